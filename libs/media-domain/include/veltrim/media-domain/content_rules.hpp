#pragma once

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "veltrim/media-domain/errors.hpp"

namespace veltrim::media_domain {

// One asset of a content: the id of an imported asset file and its kind.
struct ContentAsset {
    std::string id;
    std::string kind;

    bool operator==(const ContentAsset&) const = default;
};

// A content must have at least one asset, and no asset id twice (byte for byte;
// kinds are not compared). The first asset that repeats an earlier one is named.
std::expected<void, DomainError> validate_content_assets(std::span<const ContentAsset> assets);

// 16 lower-case hex digits naming one version of a content: FNV-1a 64 over
// account id, title, body and the asset ids in position order, separated by
// 0x1F between fields and 0x1E between asset ids.
std::string content_version_digest(std::string_view account_id, std::string_view title,
                                   std::string_view body, std::span<const std::string> asset_ids);

}  // namespace veltrim::media_domain
