#pragma once

// The owner's four moves on a publication: request it, approve it, deny it, take
// it over by hand. Each is blocking and runs on a worker thread.

#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veltrim/host/publish/publish_flow.hpp"
#include "veltrim/media-store/records.hpp"

namespace veltrim::host {

struct PublishRequestOutcome {
    std::string execution_id;
    std::string run_id;
    std::string approval_id;
    std::string version_digest;
    std::string summary;  // "{account id} · {title}"

    bool operator==(const PublishRequestOutcome&) const = default;
};

struct ApproveOutcome {
    std::string execution_id;
    std::string status;  // the tool's status text, not the execution's new status
    std::optional<std::string> work_id;

    bool operator==(const ApproveOutcome&) const = default;
};

std::vector<std::string> collect_asset_ids(const std::vector<media_store::ContentAsset>& assets);
std::vector<std::string> resolve_asset_paths(const std::vector<media_store::ContentAsset>& assets,
                                             const std::filesystem::path& data_dir);

// The frozen call of "media.content.publish" for one version of a content.
nlohmann::json build_publish_arguments(const std::filesystem::path& data_dir,
                                       const media_store::Content& content,
                                       const std::string& version_digest);

// The approval id, or the rule text "执行 {} 缺少审批标识".
std::expected<std::string, PublishError> missing_approval_error(
    const std::optional<std::string>& approval_id, std::string_view execution_id);

// Turns the content as it stands into a publication waiting for approval, or
// answers the one already waiting for this very version.
std::expected<PublishRequestOutcome, PublishError> request_publish_execution(
    const PublishFlow& flow, std::string_view content_id);

// Approves a waiting publication, publishes it and records the outcome and a
// receipt. Right before the platform's submit the flow has the execution marked
// "submitted_unverified" (committed), so that after any end of the program it is
// read back, never submitted again. An approval whose earlier attempt failed before
// that mark is attempted again; one that arrives while another approval of the
// same execution runs is refused at once. The publication runs under the account's
// lock, and the outcome, its receipt and the claim on the work are written in one
// commit before the lock is let go; a work the database knows as another
// execution's leaves this one "submitted_unverified" with a receipt saying so. The
// writes after the publication leave a take-over or a final status reached meanwhile
// as it is.
std::expected<ApproveOutcome, PublishError> approve_publish_execution(
    const PublishFlow& flow, std::string_view execution_id);

// Refuses a waiting publication with the owner's reason (empty allowed).
std::expected<void, PublishError> deny_publish(const PublishFlow& flow,
                                               std::string_view execution_id,
                                               std::string_view reason);

// Records that `by` took the execution over by hand, whatever its status, and
// answers the execution as stored afterwards in the page's JSON form.
std::expected<std::string, PublishError> takeover_execution(const PublishFlow& flow,
                                                            std::string_view execution_id,
                                                            std::string_view by);

}  // namespace veltrim::host
