#include "veltrim/platform-runtime/card_titles.hpp"

#include "veltrim/support/utf8.hpp"
#include "veltrim/support/white_space.hpp"

namespace veltrim::platform_runtime {

std::string card_title_words(std::string_view card_title) {
    return support::title_words(card_title);
}

bool names_publication(const TitleRule& matches, std::string_view card_title,
                       std::string_view publication_title) {
    return matches(card_title, publication_title) ||
           matches(card_title, card_title_words(publication_title));
}

std::vector<std::string> card_title_keys(std::string_view card_title) {
    const std::string words = card_title_words(card_title);
    std::vector<std::string> keys;
    for (std::size_t end = 0; end < words.size();) {
        const auto decoded = support::decode_utf8_at(words, end);
        end += decoded ? decoded->length : 1;
        // Words end in no blank: a beginning that does is no title's words.
        if (words[end - 1] != ' ') keys.emplace_back(words.substr(0, end));
    }
    if (keys.empty()) keys.emplace_back();
    return keys;
}

}  // namespace veltrim::platform_runtime
