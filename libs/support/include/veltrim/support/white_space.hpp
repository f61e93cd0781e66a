#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace veltrim::support {

// Code points from `first` to `last`, both included.
struct CodePointRange {
    char32_t first;
    char32_t last;
};

// The code points with the Unicode White_Space property (the ideographic space U+3000
// included: the creator pages and the owner's titles are Chinese). The one definition
// of white space: the program reads it from here, and so do the page scripts, through
// white_space_script_class.
inline constexpr std::array<CodePointRange, 10> white_space_ranges{{
    {0x09, 0x0D},
    {0x20, 0x20},
    {0x85, 0x85},
    {0xA0, 0xA0},
    {0x1680, 0x1680},
    {0x2000, 0x200A},
    {0x2028, 0x2029},
    {0x202F, 0x202F},
    {0x205F, 0x205F},
    {0x3000, 0x3000},
}};

// Whether a code point is in white_space_ranges.
bool is_white_space(char32_t code_point);

// White space as a character class of a JavaScript regular expression, each code point
// a \u escape: "[\u0009-\u000D\u0020…]". A page script that must see white space as
// the program does uses it instead of \s, which takes U+FEFF and not U+0085.
std::string white_space_script_class();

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
