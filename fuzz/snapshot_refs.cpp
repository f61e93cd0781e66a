// A page snapshot as the session bridge answers it: the element references the
// flows look for in it.

#include "veltrim/platform-runtime/snapshot_refs.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string role = input.ConsumeRandomLengthString(16);
    const std::string name = input.ConsumeRandomLengthString(32);
    const std::string snapshot = input.ConsumeRemainingBytesAsString();
    using namespace veltrim::platform_runtime;
    (void)first_quoted_text(snapshot);
    (void)find_ref_containing(snapshot, role, name);
    (void)find_ref_exact(snapshot, role, name);
    (void)find_ref_containing(snapshot, "textbox", "标题");
    return 0;
}
