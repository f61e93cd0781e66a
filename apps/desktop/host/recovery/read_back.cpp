/*
 * Checks on the platform whether a submitted work has appeared and reports the result as a
 * ReadBackReport. BridgeReadBack answers every non-Douyin account with its fixed note. For a
 * Douyin account it maps the id to profile and session folders and hands title and guard to the
 * injected Douyin read-back. Verified becomes a report carrying work id and URL, NeedsUser a
 * manual-handling report, and any other status an unverified report with the status text and step
 * evidence.
 */
#include "veltrim/host/recovery/read_back.hpp"

#include "veltrim/platform-runtime/publish_outcome.hpp"
#include "veltrim/platform-runtime/runtime_layout.hpp"
#include "veltrim/support/text.hpp"
#include "veltrim/support/white_space.hpp"

namespace veltrim::host {

namespace runtime = platform_runtime;
using platform_runtime::PublishOutcome;
using platform_runtime::PublishStatus;

namespace {

// An unverified report carries only evidence, with no work id, URL or status, and verified set to
// false.
ReadBackReport unverified(std::string evidence) {
    return ReadBackReport{std::move(evidence), std::nullopt, std::nullopt, std::nullopt, false};
}

ReadBackReport needs_user_report(const PublishStatus& status) {
    return unverified("抖音回读需要人工处理：" + runtime::fmt_publish_status(status));
}

// ["step", "step", …] with each step quoted as in the status text.
std::string debug_list(const std::vector<std::string>& steps) {
    std::string out = "[";
    // For example, {"a","b"} gives "[" + quote(a) + ", " + quote(b) + "]", and an empty list gives
    // "[]".
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (i > 0) out += ", ";
        out += support::debug_quote(steps[i]);
    }
    return out + "]";
}

}  // namespace

// With a runtime failure the note names it; without one it says the runtime is ready but real
// platform read-back is not connected.
std::string read_back_note(const std::optional<std::string>& runtime_failure) {
    return runtime_failure ? "指纹浏览器运行时不可用：" + *runtime_failure
                           : "运行时已就绪，但真实平台回读尚未接通";
}

BridgeReadBack::BridgeReadBack(std::filesystem::path data_dir, std::filesystem::path python,
                               std::filesystem::path bridge_script, std::string note,
                               PlatformReadBack douyin)
    : data_dir_(std::move(data_dir)),
      python_(std::move(python)),
      bridge_script_(std::move(bridge_script)),
      note_(std::move(note)),
      douyin_(std::move(douyin)) {}

// The body always produces a report, so this never returns an error.
std::expected<ReadBackReport, PublishError> BridgeReadBack::read_back_work(
    std::string_view account_id, std::string_view title, std::string_view,
    const ReadBackGuard& guard) const {
    return read_back_work_body(account_id, title, guard);
}

ReadBackReport BridgeReadBack::read_back_work_body(std::string_view account_id,
                                                   std::string_view title,
                                                   const ReadBackGuard& guard) const {
    // Any account without the "dy-" prefix gets note_ as unverified evidence and is never read
    // back on a platform here.
    if (!account_id.starts_with("dy-")) return unverified(note_);

    // The account id names the account's folders; one that could step outside the
    // accounts folder never reaches a browser.
    auto account = runtime::account_dir(data_dir_, std::string(account_id));
    // An unusable account id yields a needs-user report rather than an error, so resume records
    // the execution as unverified.
    if (!account) {
        return needs_user_report(
            PublishStatus::needs_user("定位账号目录失败: " + account.error().display()));
    }
    const PublisherConfig config{runtime::profile_dir(*account), python_, bridge_script_,
                                 runtime::session_dir(*account)};
    return douyin_read_back_body(config, title, guard);
}

ReadBackReport BridgeReadBack::douyin_read_back_body(const PublisherConfig& config,
                                                     std::string_view title,
                                                     const ReadBackGuard& guard) const {
    // A blank or whitespace-only title cannot locate a card, so the Douyin read-back is not
    // called.
    if (support::trim_white_space(title).empty())
        return unverified("缺少内容标题，无法在抖音作品管理页定位作品");

    const std::string wanted(title);
    // Copied into a std::string because the PlatformReadBack callback takes const std::string&.
    PublishOutcome outcome = douyin_(config, wanted, guard);

    switch (outcome.status.kind()) {
        case PublishStatus::Kind::Verified:
            // The evidence shows a placeholder when no work id came back, but the report's work_id
            // then stays empty, and resume does not verify an execution without one.
            return ReadBackReport{
                "抖音作品管理页回读到《" + wanted +
                    "》且状态已发布：workId=" + outcome.work_id.value_or("未取得"),
                std::move(outcome.work_id), std::move(outcome.work_url), "published", true};
        case PublishStatus::Kind::NeedsUser:
            return needs_user_report(outcome.status);
        // Every kind other than Verified and NeedsUser lands here, with the status and the steps
        // the platform library recorded.
        default:
            return unverified("抖音作品管理页未回读到《" + wanted + "》：" +
                              runtime::fmt_publish_status(outcome.status) +
                              "（steps=" + debug_list(outcome.evidence) + "）");
    }
}

}  // namespace veltrim::host
