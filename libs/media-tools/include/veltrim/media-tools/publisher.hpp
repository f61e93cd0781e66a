#pragma once

// What the content-publish tool needs from whoever publishes: kept free of heavy
// includes because every platform flow answers these types.

#include <expected>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "veltrim/agent-harness/error.hpp"

namespace veltrim::media_tools {

// What a publication answers the tool: "verified" (with the work id read back, when
// one was found) or "pending".
struct PublisherOutput {
    std::string status;
    std::optional<std::string> work_id;

    bool operator==(const PublisherOutput&) const = default;
};

// Where the publisher finds the private runtime: the program's data folder and the
// session-bridge script found for it.
struct BridgeLocation {
    std::filesystem::path data_dir;
    std::filesystem::path bridge_script;

    bool operator==(const BridgeLocation&) const = default;
};

class ContentPublishTool;

// Publishes one approved call. Blocking (a publication can take minutes); called
// from worker threads, possibly several at once.
class Publisher {
public:
    virtual ~Publisher() = default;

    // `args` is the complete approved call; the tool's bridge location says where
    // the runtime lives.
    virtual std::expected<PublisherOutput, agent_harness::HarnessError> run_publisher_body(
        const ContentPublishTool& tool, const nlohmann::json& args) const = 0;
};

}  // namespace veltrim::media_tools
