/*
 * Maps an asset reference to its file under the data folder's assets folder when the reference is
 * a bare file name, and otherwise leaves it as given.
 */
#include "veltrim/host/assets/asset_paths.hpp"

#include "veltrim/support/text.hpp"

namespace veltrim::host {

std::optional<std::filesystem::path> stored_asset_path(const std::filesystem::path& data_dir,
                                                       std::string_view reference) {
    const std::filesystem::path as_path(reference);
    if (as_path.is_absolute() || reference.find_first_of("/\\") != std::string_view::npos) {
        return std::nullopt;
    }
    return data_dir / "assets" / as_path;
}

std::string resolve_asset_path(const std::filesystem::path& data_dir, std::string_view reference) {
    const auto stored = stored_asset_path(data_dir, reference);
    // E.g. "cat-1.png" becomes the displayed path of data_dir/assets/cat-1.png, while "x/cat.png"
    // is returned unchanged.
    return stored ? support::path_display(*stored) : std::string(reference);
}

}  // namespace veltrim::host
