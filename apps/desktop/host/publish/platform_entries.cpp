// Links the publisher to the two platform libraries; the only file of the host
// core that names them.

#include "veltrim/host/publish/platform_entries.hpp"

#include "veltrim/platform-douyin/publish_flow.hpp"
#include "veltrim/platform-xiaohongshu/publish_flow.hpp"

namespace veltrim::host {

// Both lambdas copy the shared pacer pointer, so every platform call made through these entries
// goes through the same pacer object, and that object lives as long as any entry does.
PlatformEntries platform_entries(std::shared_ptr<platform_runtime::Pacer> pacer) {
    return PlatformEntries{
        .douyin =
            [pacer](const PublisherConfig& config, const nlohmann::json& args, SubmitMark& mark,
                    const ReadBackGuard& guard) {
                return platform_douyin::dy_publish(config, args, mark, guard, *pacer);
            },
        .xiaohongshu =
            [pacer](const PublisherConfig& config, const nlohmann::json& args, SubmitMark& mark,
                    const ReadBackGuard& guard) {
                return platform_xiaohongshu::xhs_publish(config, args, mark, guard, *pacer);
            },
    };
}

// Only Douyin gets a read-back adapter; the lambda passes config, title and guard through
// unchanged and hands the shared pacer over by reference.
PlatformReadBack douyin_read_back(std::shared_ptr<platform_runtime::Pacer> pacer) {
    return [pacer](const PublisherConfig& config, const std::string& title,
                   const ReadBackGuard& guard) {
        return platform_douyin::dy_read_back_work(config, title, guard, *pacer);
    };
}

}  // namespace veltrim::host
