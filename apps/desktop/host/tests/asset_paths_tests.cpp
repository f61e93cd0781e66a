/*
 * Tests resolve_asset_path on a fixed data folder: each reference here holding a slash or
 * backslash comes back unchanged, while a bare file name, spaces and non-ASCII included, is joined
 * onto the assets folder beneath it; an empty reference gives that folder with a trailing slash.
 */
#include <gtest/gtest.h>

#include "veltrim/host/assets/asset_paths.hpp"

using veltrim::host::resolve_asset_path;

TEST(ResolveAssetPath, KeepsPathsAndPlacesBareIdsInTheAssetsFolder) {
    const std::filesystem::path data_dir = "/home/owner/.local/share/VeltrimMedia";
    const struct {
        std::string reference;
        std::string expected;
    } cases[] = {
        {"/srv/media/a.png", "/srv/media/a.png"},
        {"shoots/a.png", "shoots/a.png"},
        {"shoots\\a.png", "shoots\\a.png"},
        {"../a.png", "../a.png"},
        {"asset-1.png", "/home/owner/.local/share/VeltrimMedia/assets/asset-1.png"},
        {"封面 1.jpg", "/home/owner/.local/share/VeltrimMedia/assets/封面 1.jpg"},
        {"", "/home/owner/.local/share/VeltrimMedia/assets/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve_asset_path(data_dir, c.reference), c.expected) << c.reference;
}

// The byte 0xff is not UTF-8, so the folder name is shown with the three bytes of U+FFFD in its
// place.
TEST(ResolveAssetPath, ShowsAnInvalidDataFolderNameWithReplacementCharacters) {
    EXPECT_EQ(resolve_asset_path(std::filesystem::path("/data/\xff"), "a.png"),
              "/data/\xEF\xBF\xBD/assets/a.png");
}
