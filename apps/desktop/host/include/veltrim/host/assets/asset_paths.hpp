#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veltrim::host {

// Where the file of one asset reference lies. A reference that already names a
// path (absolute, or with "/" or "\" anywhere) is kept as it is; anything else,
// the empty text included, is an asset id in the data folder's "assets" folder.
std::string resolve_asset_path(const std::filesystem::path& data_dir, std::string_view reference);

// Where the data folder keeps the file of an asset id, or nothing for a reference that
// names a path of its own (which resolve_asset_path keeps as it is).
std::optional<std::filesystem::path> stored_asset_path(const std::filesystem::path& data_dir,
                                                       std::string_view reference);

}  // namespace veltrim::host
