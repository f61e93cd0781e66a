/*
 * Checks a content's asset list and computes a version digest over its fields; both functions are
 * pure and keep no state between calls.
 */
#include "veltrim/media-domain/content_rules.hpp"

#include <unordered_set>

#include "veltrim/support/fnv1a.hpp"

namespace veltrim::media_domain {

std::expected<void, DomainError> validate_content_assets(std::span<const ContentAsset> assets) {
    if (assets.empty()) return std::unexpected(DomainError::no_assets());
    // Walking in list order, the first id already seen is the first asset that
    // repeats an earlier one.
    std::unordered_set<std::string_view> seen;
    for (const ContentAsset& asset : assets) {
        // The set holds views into the span's strings, which outlive this call's loop; ids compare
        // byte for byte and kinds are never looked at.
        if (!seen.insert(asset.id).second) {
            return std::unexpected(DomainError::duplicate_asset(asset.id));
        }
    }
    return {};
}

std::string content_version_digest(std::string_view account_id, std::string_view title,
                                   std::string_view body, std::span<const std::string> asset_ids) {
    std::string text;
    // Each of the three fields is followed by 0x1F, so splitting ab into a and b across two fields
    // gives a different text.
    text.append(account_id).push_back('\x1F');
    text.append(title).push_back('\x1F');
    text.append(body).push_back('\x1F');
    for (std::size_t i = 0; i < asset_ids.size(); ++i) {
        // 0x1E goes only between ids, so an empty list adds nothing after the body's separator.
        if (i > 0) text.push_back('\x1E');
        text.append(asset_ids[i]);
    }
    return support::fnv1a64_hex(text);
}

}  // namespace veltrim::media_domain
