/*
 * Turns an asset reference into a path to show.
 */
#include "veltrim/host/asset_paths.hpp"

#include "veltrim/support/text.hpp"

namespace veltrim::host {

std::string resolve_asset_path(const std::filesystem::path& data_dir, std::string_view reference) {
    const std::filesystem::path as_path(reference);
    // A bare name such as "clip.mp4" goes under data_dir/assets, while "media/clip.mp4" or an
    // absolute path is returned unchanged.
    if (as_path.is_absolute() || reference.find_first_of("/\\") != std::string_view::npos) {
        return std::string(reference);
    }
    return support::path_display(data_dir / "assets" / as_path);
}

}  // namespace veltrim::host
