#pragma once

// The answers of a creator page, drawn from the fuzzer's bytes: each is a JSON text
// read as the session bridge reads a reply, or a failed step, until the bytes run out.

#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <optional>
#include <string>

#include "veltrim/agent-harness/error.hpp"
#include "veltrim/platform-runtime/publish_types.hpp"
#include "veltrim/platform-runtime/read_back_guard.hpp"
#include "veltrim/platform-runtime/session_bridge.hpp"
#include "veltrim/support/json_reader.hpp"

namespace veltrim::fuzz {

class PageAnswers {
  public:
    PageAnswers(const std::uint8_t* data, std::size_t size) : input_(data, size) {}

    platform_runtime::BridgeResult<nlohmann::json> json() {
        if (input_.remaining_bytes() == 0 || input_.ConsumeIntegralInRange(0, 7) == 0)
            return failed();
        auto value = support::read_json_text(input_.ConsumeRandomLengthString(4096));
        if (!value) return failed();
        return std::move(*value);
    }

    platform_runtime::BridgeResult<std::string> text() {
        if (input_.remaining_bytes() == 0 || input_.ConsumeIntegralInRange(0, 7) == 0)
            return failed();
        return input_.ConsumeRandomLengthString(4096);
    }

    platform_runtime::BridgeResult<std::optional<std::string>> maybe_text() {
        if (input_.remaining_bytes() == 0 || input_.ConsumeIntegralInRange(0, 7) == 0)
            return failed();
        if (input_.ConsumeBool()) return std::nullopt;
        return input_.ConsumeRandomLengthString(64);
    }

    platform_runtime::BridgeResult<void> pause() { return {}; }

  private:
    static std::unexpected<agent_harness::HarnessError> failed() {
        return std::unexpected(agent_harness::HarnessError::invalid_request("页面没有回答"));
    }

    FuzzedDataProvider input_;
};

inline const nlohmann::json publish_args = {
    {"accountId", "dy-main"},   {"versionDigest", "0123456789abcdef"},
    {"contentId", "content-1"}, {"title", "春季新品"},
    {"body", "到店有礼"},       {"assetPaths", {"/data/assets/a.mp4", "/data/assets/b.png"}}};

// Every submission may be sent: the pages' answers after the submit get fuzzed too.
class AcceptingMark final : public platform_runtime::SubmitMark {
  public:
    std::expected<void, std::string> mark_submitted() override { return {}; }
};

// A work another publication holds, a submission whose moment is known, the account's
// other publications of the title (one holding no work yet, one of unknown moment) and
// a clock of its own, so the read-back's rules all meet the pages' answers.
inline platform_runtime::ReadBackGuard read_back_guard() {
    using namespace std::chrono;
    const system_clock::time_point submitted(sys_days(year(2025) / 3 / 7) + hours(2));
    return {submitted,
            {"7100000"},
            {{"exec-a", "春季新品", submitted - minutes(1), false},
             {"exec-b", "春季新品", std::nullopt, true}},
            [submitted] { return submitted + minutes(3); }};
}

}  // namespace veltrim::fuzz
