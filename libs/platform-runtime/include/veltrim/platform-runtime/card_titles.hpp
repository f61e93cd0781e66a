#pragma once

// The titles of listed cards as the platforms compare them with the titles of
// publications.

#include <string>
#include <string_view>
#include <vector>

namespace veltrim::platform_runtime {

// A card's title as Douyin compares it: without zero-width spaces, every run of white
// space one blank, none at either end.
std::string card_title_words(std::string_view card_title);

// The titles, trimmed, that a publication can have published for a card of this title
// to be its work by either platform's rule (its title equals the card's, or, trimmed,
// begins card_title_words): every non-empty beginning, ending at a whole character,
// of the trimmed card title and of its words, each once; the empty title alone for a
// card whose title is white space or nothing.
std::vector<std::string> card_title_keys(std::string_view card_title);

}  // namespace veltrim::platform_runtime
