#pragma once

// The titles of listed cards as the platforms compare them with the titles of
// publications.

#include <string>
#include <string_view>
#include <vector>

#include "veltrim/platform-runtime/read_back_guard.hpp"

namespace veltrim::platform_runtime {

// Whether a listed card may be the work of another publication of that title: by the
// platform's rule, or by the rule on the title's words. A page lists a title typed
// with a zero-width space or a run of blanks by its words, which the rule may not
// match to the title as typed; that publication's card must still never pass for
// another one's.
bool names_publication(const TitleRule& matches, std::string_view card_title,
                       std::string_view publication_title);

// The words (support::title_words) of every title a publication can have published
// for a card of this title to be its work, by either platform's rule, also where the
// rule is read leniently for another publication (see names_publication): the
// beginnings of the card's words (support::title_word_beginnings). The store looks
// publications up by them.
std::vector<std::string> card_title_keys(std::string_view card_title);

}  // namespace veltrim::platform_runtime
