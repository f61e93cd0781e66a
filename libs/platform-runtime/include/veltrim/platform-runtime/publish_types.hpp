#pragma once

// The types a platform publish flow shares with the publisher that calls it and the
// content-publish tool that calls the publisher. Kept free of heavy includes.

#include <filesystem>
#include <optional>
#include <string>

namespace veltrim::platform_runtime {

// What a publication answers: "verified" (with the work id read back, when one was
// found) or "pending".
struct PublisherOutput {
    std::string status;
    std::optional<std::string> work_id;

    bool operator==(const PublisherOutput&) const = default;
};

// The four paths a platform flow (or the Douyin read-back) works with: the account's
// browser profile folder, the runtime's interpreter, the session bridge script and
// the account's session folder.
struct PublisherConfig {
    std::filesystem::path profile_dir;
    std::filesystem::path python;
    std::filesystem::path bridge_script;
    std::filesystem::path session_dir;

    bool operator==(const PublisherConfig&) const = default;
};

}  // namespace veltrim::platform_runtime
