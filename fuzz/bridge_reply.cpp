// What the session bridge script prints: its reply, as either platform reads it,
// after a run that succeeded or failed.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "veltrim/platform-runtime/child_process.hpp"
#include "veltrim/platform-runtime/session_bridge.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace veltrim::platform_runtime;
    FuzzedDataProvider input(data, size);
    const auto platform =
        input.ConsumeBool() ? BridgePlatform::Douyin : BridgePlatform::Xiaohongshu;
    const ExitStatus status{
        input.ConsumeBool() ? ExitStatus::Kind::Exited : ExitStatus::Kind::Signalled,
        input.ConsumeBool() ? 0 : input.ConsumeIntegral<int>()};
    std::string err = input.ConsumeRandomLengthString(256);
    std::string out = input.ConsumeRemainingBytesAsString();
    (void)bridge_answer(platform, ChildOutput{status, std::move(out), std::move(err)});
    return 0;
}
