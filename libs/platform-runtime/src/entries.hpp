#pragma once

#include <filesystem>

namespace veltrim::platform_runtime {

// Whether the file system reports an entry at the path, links followed.
inline bool entry_exists(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    return !ec && std::filesystem::exists(status);
}

// Whether there is an entry at the path that is not a folder, links followed.
inline bool is_non_folder_entry(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

}  // namespace veltrim::platform_runtime
