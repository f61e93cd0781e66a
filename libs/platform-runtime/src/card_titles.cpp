/*
 * Matches card titles to publication titles and derives a card title's keys from its title words.
 */
#include "veltrim/platform-runtime/card_titles.hpp"

#include "veltrim/support/white_space.hpp"

namespace veltrim::platform_runtime {

bool names_publication(const TitleRule& matches, std::string_view card_title,
                       std::string_view publication_title) {
    // A miss on the raw publication title retries with its title words.
    return matches(card_title, publication_title) ||
           matches(card_title, support::title_words(publication_title));
}

std::vector<std::string> card_title_keys(std::string_view card_title) {
    return support::title_word_beginnings(support::title_words(card_title));
}

}  // namespace veltrim::platform_runtime
