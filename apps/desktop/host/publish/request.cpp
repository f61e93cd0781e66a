/*
 * Turns a content item into a publication request that waits for the owner's approval.
 * request_publish_execution holds the content's lock, checks that every stored asset file exists
 * and digests the version. It reuses a pending execution with the same digest; otherwise it
 * creates a harness run, records the publish intent with frozen arguments, which yields an
 * approval id, and inserts an execution in "pending_approval". The argument and asset helpers
 * build the tool's input, and missing_approval_error turns an absent approval id into a store
 * error.
 */
#include <system_error>

#include "veltrim/agent-harness/ids.hpp"
#include "veltrim/host/assets/asset_paths.hpp"
#include "veltrim/host/publish/publish_steps.hpp"
#include "veltrim/media-domain/content_rules.hpp"
#include "veltrim/media-tools/content_publish.hpp"
#include "veltrim/support/text.hpp"

namespace veltrim::host {

// The ids are kept in the assets' order and passed to the version digest.
std::vector<std::string> collect_asset_ids(const std::vector<media_store::ContentAsset>& assets) {
    std::vector<std::string> ids;
    ids.reserve(assets.size());
    for (const auto& asset : assets) ids.push_back(asset.id);
    return ids;
}

// Yields one path per asset, in the same order, each resolved through resolve_asset_path.
std::vector<std::string> resolve_asset_paths(const std::vector<media_store::ContentAsset>& assets,
                                             const std::filesystem::path& data_dir) {
    std::vector<std::string> paths;
    paths.reserve(assets.size());
    for (const auto& asset : assets) paths.push_back(resolve_asset_path(data_dir, asset.id));
    return paths;
}

// These are the arguments frozen with the intent; their "title" is what record_missing_titles and
// the execution's stored title later use.
nlohmann::json build_publish_arguments(const std::filesystem::path& data_dir,
                                       const media_store::Content& content,
                                       const std::string& version_digest) {
    return {
        {"accountId", content.account_id},
        {"versionDigest", version_digest},
        {"contentId", content.id},
        {"title", content.title},
        {"body", content.body},
        {"assetPaths", resolve_asset_paths(content.assets, data_dir)},
    };
}

// An execution without an approval id cannot be decided; the error quotes the execution id through
// support::echoed.
std::expected<std::string, PublishError> missing_approval_error(
    const std::optional<std::string>& approval_id, std::string_view execution_id) {
    if (approval_id) return *approval_id;
    return std::unexpected(
        PublishError::store("执行 " + support::echoed(execution_id) + " 缺少审批标识"));
}

namespace {

// A version can be published only with every file it names. An asset id without a file in
// the data folder (a sample of the page's library, an import removed since) would otherwise
// be approved and fail only in the browser, after the owner said yes. A reference that names
// a path of its own is read where it lies, as ever.
std::expected<void, PublishError> require_asset_files(
    const std::filesystem::path& data_dir, const std::vector<media_store::ContentAsset>& assets) {
    for (const auto& asset : assets) {
        const auto file = stored_asset_path(data_dir, asset.id);
        std::error_code error;
        // The error_code overload does not throw, so a filesystem failure makes is_regular_file
        // false and is reported like a missing file.
        if (file && !std::filesystem::is_regular_file(*file, error)) {
            return std::unexpected(PublishError::store("素材 " + support::echoed(asset.id) +
                                                       " 在数据目录中没有文件，请先上传再发布"));
        }
    }
    return {};
}

}  // namespace

std::expected<PublishRequestOutcome, PublishError> request_publish_execution(
    const PublishFlow& flow, std::string_view content_id) {
    const std::string id(content_id);
    // The guard lives until return, so two requests for one content run one after the other, and
    // the second finds the first's pending execution instead of inserting a duplicate.
    const auto held = flow.content_locks().lock(id);
    const auto store_error = [](const media_store::StoreError& error) {
        return std::unexpected(PublishError::store(error.display()));
    };

    auto content = flow.store().get_content(id);
    if (!content) return store_error(content.error());
    if (auto files = require_asset_files(flow.data_dir(), content->assets); !files) {
        return std::unexpected(std::move(files.error()));
    }
    // The digest covers account, title, body and asset ids, so an edit to any of them makes a new
    // version and a new execution.
    const std::string digest = media_domain::content_version_digest(
        content->account_id, content->title, content->body, collect_asset_ids(content->assets));
    std::string summary = content->account_id + " · " + content->title;

    auto executions = flow.store().list_executions_for_content(id);
    if (!executions) return store_error(executions.error());
    for (const auto& execution : *executions) {
        // Only an execution still pending approval with this exact digest is reused; older
        // versions and executions past approval are skipped.
        if (execution.status != "pending_approval" || execution.version_digest != digest) continue;
        // A reusable execution must carry its run and approval ids; a missing one is reported as
        // an error rather than creating a second execution.
        if (!execution.run_id) {
            return std::unexpected(PublishError::store("执行 " + execution.id + " 缺少 run 标识"));
        }
        auto approval_id = missing_approval_error(execution.approval_id, execution.id);
        if (!approval_id) return std::unexpected(approval_id.error());
        return PublishRequestOutcome{execution.id, *execution.run_id, std::move(*approval_id),
                                     digest, std::move(summary)};
    }

    // The run key joins the content id and the digest, and the intent is the run's first, number
    // 1.
    auto run = flow.ledger().create_run(agent_harness::new_run_request(
        "publish-" + id + "-" + digest, "veltrim-media", {{"contentId", id}}));
    if (!run) return std::unexpected(PublishError::harness(run.error()));
    const std::string intent_id = agent_harness::intent_id_for(run->run_id, 1);
    const nlohmann::json args = build_publish_arguments(flow.data_dir(), *content, digest);
    // The approval id returned here is stored in the execution, where deny_publish later looks it
    // up.
    auto approval_id = flow.executor().record_intent(
        run->run_id, intent_id, std::string(media_tools::ContentPublishTool::tool_name), args,
        std::nullopt);
    if (!approval_id) return std::unexpected(PublishError::harness(approval_id.error()));

    auto execution = flow.store().insert_execution(media_store::NewExecution{
        .content_id = id,
        .account_id = content->account_id,
        .action = "publish",
        .version_digest = digest,
        .status = "pending_approval",
        .steps = {"requested"},
        .run_id = run->run_id,
        .intent_id = intent_id,
        .approval_id = *approval_id,
        // The execution is known by the title its frozen call publishes.
        .title = args.value("title", std::string()),
    });
    if (!execution) return store_error(execution.error());
    // Returns the new execution's id with the run, approval, digest and the "account · title"
    // summary built earlier.
    return PublishRequestOutcome{execution->id, run->run_id, std::move(*approval_id), digest,
                                 std::move(summary)};
}

}  // namespace veltrim::host
