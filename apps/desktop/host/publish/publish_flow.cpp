#include "veltrim/host/publish/publish_flow.hpp"

#include <set>
#include <system_error>

#include "veltrim/media-tools/content_publish.hpp"
#include "veltrim/platform-runtime/runtime_layout.hpp"

namespace veltrim::host {

namespace fs = std::filesystem;
using agent_harness::HarnessError;

std::string PublishError::display() const {
    if (const auto* harness = std::get_if<HarnessError>(&value)) return harness->display();
    return "业务存储失败：" + std::get<StoreFailure>(value).text;
}

PublishFlow::PublishFlow(fs::path data_dir, media_store::MediaStore store,
                         std::shared_ptr<const agent_harness::ToolExecutor> executor)
    : data_dir_(std::move(data_dir)), store_(std::move(store)), executor_(std::move(executor)) {}

namespace {

std::expected<std::shared_ptr<const PublishFlow>, PublishError> open_flow(const fs::path& data_dir,
                                                                          PlatformEntries entries) {
    std::error_code created;
    fs::create_directories(data_dir, created);
    if (created) return std::unexpected(PublishError::store(created.message()));

    auto store = media_store::init_media_store(data_dir / "app.db");
    if (!store) return std::unexpected(PublishError::store(store.error().display()));

    auto ledger = agent_harness::open_harness_store(data_dir / "harness.db");
    if (!ledger) return std::unexpected(PublishError::harness(agent_harness::storage_error(ledger.error())));

    // A publication is approved while it has no receipt yet, so every work id a
    // receipt holds belongs to another one.
    ClaimedWorkIds claimed = [store = *store]() -> std::expected<std::set<std::string>, std::string> {
        auto ids = store.list_claimed_work_ids("");
        if (!ids) return std::unexpected("业务存储失败：" + ids.error().display());
        return std::set<std::string>(ids->begin(), ids->end());
    };
    auto tool = std::make_shared<const media_tools::ContentPublishTool>(
        platform_runtime::bridge_paths_for_data_dir(data_dir),
        std::make_shared<const PlatformPublisher>(std::move(entries), std::move(claimed)));
    agent_harness::ToolList tools;
    if (auto registered = agent_harness::register_tool(tools, std::move(tool)); !registered) {
        return std::unexpected(PublishError::harness(registered.error()));
    }
    auto executor = std::make_shared<const agent_harness::ToolExecutor>(std::move(tools), std::move(*ledger));
    return std::make_shared<const PublishFlow>(data_dir, std::move(*store), std::move(executor));
}

}  // namespace

std::expected<std::shared_ptr<const PublishFlow>, std::string> open_publish_flow(const fs::path& data_dir,
                                                                                 PlatformEntries entries) {
    auto flow = open_flow(data_dir, std::move(entries));
    if (!flow) return std::unexpected(flow.error().display());
    return std::move(*flow);
}

}  // namespace veltrim::host
