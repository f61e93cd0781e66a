#pragma once

// The publisher behind the content-publish tool: it picks the platform flow by the
// account id and hands it the account's folders and the runtime's paths.

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "veltrim/agent-harness/error.hpp"
#include "veltrim/media-tools/content_publish.hpp"
#include "veltrim/platform-runtime/publish_outcome.hpp"
#include "veltrim/platform-runtime/publish_types.hpp"
#include "veltrim/platform-runtime/read_back_guard.hpp"
#include "veltrim/platform-runtime/runtime_layout.hpp"

namespace veltrim::host {

using platform_runtime::PublisherConfig;
using platform_runtime::PublisherOutput;
using platform_runtime::ReadBackGuard;
using platform_runtime::SubmitMark;

// A platform's publish flow: the account's paths, the whole approved call, the mark
// it must have made right before the platform's submit and what its read-back weighs
// the listed works by (the works that receipts of other publications hold, the
// account's other publications; the moment of the submit is the flow's own) in, the
// publication's output or the flow's error out. Blocking.
using PlatformEntry = std::function<std::expected<PublisherOutput, agent_harness::HarnessError>(
    const PublisherConfig&, const nlohmann::json&, SubmitMark&, const ReadBackGuard&)>;

// A platform's read-back of a work submitted earlier, for resuming its publication:
// the account's paths, the title it published and what the listed works are weighed by
// in, the read-back's outcome out (Verified with the work's id, SubmittedUnverified,
// or NeedsUser saying which page step failed). Blocking.
using PlatformReadBack = std::function<platform_runtime::PublishOutcome(
    const PublisherConfig&, const std::string& title, const ReadBackGuard&)>;

// What a publication's read-back is to weigh the works of the account by, read when
// the publication starts, for the account, the title the call publishes and the
// execution it publishes (empty when none): the account's other publications that
// reached the platform and could own a card of the title, and the look-ups of
// claimed works and published titles, which leave that execution out.
using ReadBackFacts = std::function<std::expected<ReadBackGuard, std::string>(
    const std::string& account_id, const std::string& title, const std::string& execution_id)>;

// The flow of each platform. Production passes the real browser flows; tests pass
// fakes, so that everything above the browser runs without one.
struct PlatformEntries {
    PlatformEntry douyin;
    PlatformEntry xiaohongshu;
};

// Routes the approved call by its "accountId": "xhs-…" to Xiaohongshu, "dy-…" to
// Douyin (byte for byte, case-sensitive), any other account "pending" at once with
// nothing touched and no mark made. A flow's error comes back wrapped with the
// platform's name and keeps whether it happened after the platform took the
// submission. The read-back's facts are read before the browser is touched (the
// caller holds the account's lock, so they cannot change meanwhile); a failure to
// read them ends the publication there.
std::expected<PublisherOutput, agent_harness::HarnessError> platform_publish_body(
    const platform_runtime::BridgeLocation& location, const nlohmann::json& args,
    const PlatformEntries& entries, SubmitMark& mark, const ReadBackFacts& facts,
    const std::string& execution_id = {});

// Publishes with the mark the approval hands down in the call's PublishCall, and
// leaves there what the flow's read-back left to the owner.
class PlatformPublisher final : public media_tools::Publisher {
  public:
    PlatformPublisher(PlatformEntries entries, ReadBackFacts facts)
        : entries_(std::move(entries)), facts_(std::move(facts)) {}

    std::expected<PublisherOutput, agent_harness::HarnessError> run_publisher_body(
        const media_tools::ContentPublishTool& tool, const nlohmann::json& args,
        media_tools::PublishCall& call) const override;

  private:
    PlatformEntries entries_;
    ReadBackFacts facts_;
};

}  // namespace veltrim::host
