#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltrim::support {

// Whether a code point has the Unicode White_Space property (the ideographic space
// U+3000 included: the creator pages and the owner's titles are Chinese).
bool is_white_space(char32_t code_point);

// The text without white space at either end. The text is UTF-8; bytes that do not
// form a valid character are never trimmed.
std::string_view trim_white_space(std::string_view text);

// The words of the text joined by one blank: every run of white space becomes one
// blank and none is left at either end.
std::string collapse_white_space(std::string_view text);

// A title as a works list shows it once compared: without zero-width spaces, its
// white space collapsed. Titles that differ only where a page cannot show a
// difference have the same words.
std::string title_words(std::string_view title);

// Every beginning of a title's words (title_words) that is the words of a title too:
// each one ending at a whole character and not at a blank, in order of length; the
// empty text alone for empty words. A card's title begins with a publication's title,
// or is it, just when the publication's words are one of these.
std::vector<std::string> title_word_beginnings(std::string_view words);

}  // namespace veltrim::support
