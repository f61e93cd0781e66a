/*
 * Checks JSON text for what to refuse before parsing: a leading byte order mark, any NUL byte, or
 * brackets nested deeper than json_depth_limit. Each refusal names the line and column of the
 * offending byte, taken from text_place.
 */
#include "veltrim/support/json_reader.hpp"

#include "veltrim/support/text_place.hpp"

namespace veltrim::support {

namespace {

std::string refusal_at(std::string_view text, std::size_t at, std::string_view reason) {
    const TextPlace place = text_place(text, at);
    return "parse error at line " + std::to_string(place.line) + ", column " +
           std::to_string(place.column) + ": " + std::string(reason);
}

}  // namespace

std::optional<std::string> json_text_refusal(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF"))
        return refusal_at(text, 0, "byte order mark before the value");
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
        return refusal_at(text, nul, "NUL byte in the text");
    }
    // Brackets inside strings do not count; the parser itself judges everything else.
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                // Skips the escaped character, so an escaped quote does not end the string.
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // The opener that first makes depth one more than the limit is refused, and its own
            // position is the one reported.
            if (++depth > json_depth_limit) {
                return refusal_at(
                    text, i, "nesting deeper than " + std::to_string(json_depth_limit) + " levels");
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return std::nullopt;
}

}  // namespace veltrim::support
