#pragma once

// Where in a text a reader stopped, counted the way both JSON readers report it
// (the call arguments' scanner and the reader of outside JSON), so that their
// places cannot drift apart. Each reader writes the place into its own text.

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace veltrim::support {

struct TextPlace {
    std::size_t line = 1;    // from 1; a line ends at each LF
    std::size_t column = 1;  // in bytes from 1, not in characters
};

// The place of the byte at `at` (at most the text's size: the end of the text).
inline TextPlace text_place(std::string_view text, std::size_t at) {
    const std::string_view before = text.substr(0, at);
    const std::size_t line_start = before.rfind('\n');
    return {
        .line = 1 + static_cast<std::size_t>(std::ranges::count(before, '\n')),
        .column = at - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1,
    };
}

}  // namespace veltrim::support
