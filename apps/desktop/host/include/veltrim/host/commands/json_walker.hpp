#pragma once

// Walking a call's text that the scanner has accepted whole: nothing is checked
// again, and nothing is built but what is asked for. A megabyte-long string is
// stepped over with memchr, never copied.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace veltrim::host {

// A value as written in arguments the scanner has accepted, without blanks around it.
using Written = std::string_view;

namespace accepted {

std::size_t skip_blanks(std::string_view text, std::size_t pos);

// Past the closing quote of the string whose opening quote is at `pos`.
std::size_t string_end(std::string_view text, std::size_t pos);

// Past the end of the value that starts at `pos`.
std::size_t value_end(std::string_view text, std::size_t pos);

// Calls visit(element) for each element of an array, in order, while it answers true.
template <class Visit>
void for_each_element(std::string_view array, Visit visit) {
    std::size_t pos = skip_blanks(array, 1);
    if (array[pos] == ']') return;
    for (;;) {
        pos = skip_blanks(array, pos);
        const std::size_t end = value_end(array, pos);
        if (!visit(array.substr(pos, end - pos))) return;
        pos = skip_blanks(array, end);
        if (array[pos] != ',') return;
        ++pos;
    }
}

// Calls visit(quoted key, value) for each member of an object, in order, while it
// answers true.
template <class Visit>
void for_each_member(std::string_view object, Visit visit) {
    std::size_t pos = skip_blanks(object, 1);
    if (object[pos] == '}') return;
    for (;;) {
        pos = skip_blanks(object, pos);
        const std::size_t key_end = string_end(object, pos);
        const std::string_view key = object.substr(pos, key_end - pos);
        pos = skip_blanks(object, skip_blanks(object, key_end) + 1);
        const std::size_t end = value_end(object, pos);
        if (!visit(key, object.substr(pos, end - pos))) return;
        pos = skip_blanks(object, end);
        if (object[pos] != ',') return;
        ++pos;
    }
}

// Whether a key as written (quotes included) stands for `wanted`.
bool key_is(std::string_view quoted, std::string_view wanted);

// The value of the last member named `key`, as written.
std::optional<std::string_view> last_member(std::string_view object, std::string_view key);

// The length in bytes of the string written as `quoted` (quotes included), and
// at least its first `keep` bytes, without building the rest of it.
struct StringStart {
    std::size_t length = 0;
    std::string start;
};

StringStart string_start(std::string_view quoted, std::size_t keep);

}  // namespace accepted

}  // namespace veltrim::host
