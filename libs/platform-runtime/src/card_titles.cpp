#include "veltrim/platform-runtime/card_titles.hpp"

#include <set>

#include "veltrim/platform-runtime/white_space.hpp"
#include "veltrim/support/utf8.hpp"

namespace veltrim::platform_runtime {

std::string card_title_words(std::string_view card_title) {
    constexpr std::string_view zero_width_space = "\u200B";
    std::string without_zero_width;
    for (std::size_t at = 0; at < card_title.size();) {
        if (card_title.substr(at).starts_with(zero_width_space)) {
            at += zero_width_space.size();
        } else {
            without_zero_width += card_title[at++];
        }
    }
    return collapse_white_space(without_zero_width);
}

std::vector<std::string> card_title_keys(std::string_view card_title) {
    std::set<std::string> seen;
    std::vector<std::string> keys;
    const auto add_beginnings = [&](std::string_view text) {
        for (std::size_t end = 0; end < text.size();) {
            const auto decoded = support::decode_utf8_at(text, end);
            end += decoded ? decoded->length : 1;
            std::string key(text.substr(0, end));
            // A title is trimmed before it is a key: one ending in white space is none.
            if (trim_white_space(key).size() != key.size()) continue;
            if (seen.insert(key).second) keys.push_back(std::move(key));
        }
    };
    add_beginnings(trim_white_space(card_title));
    add_beginnings(card_title_words(card_title));
    // A card without a title is named by a title of white space alone, where titles
    // must be equal.
    if (keys.empty()) keys.emplace_back();
    return keys;
}

}  // namespace veltrim::platform_runtime
