/*
 * Formats a double in JSON-style decimal. It takes the shortest digits from to_chars and uses
 * plain notation when the point falls within sixteen places before or four zeros after, otherwise
 * exponent form.
 */
#include "veltrim/host/commands/float_text.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace veltrim::host {

std::string float_text(double value) {
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                       std::chars_format::scientific);
    const std::string_view scientific(buffer, written.ptr);  // d[.ddd]e±XX
    const std::size_t e = scientific.find('e');
    std::string digits(scientific.substr(0, e));
    std::erase(digits, '.');
    int exponent = 0;
    // from_chars accepts no '+' sign, so a '+' is skipped while a '-' is kept.
    std::from_chars(scientific.data() + e + (scientific[e + 1] == '+' ? 2 : 1),
                    scientific.data() + scientific.size(), exponent);

    const int length = static_cast<int>(digits.size());
    const int point = exponent + 1;  // digits before the decimal point
    std::string out = std::signbit(value) ? "-" : "";
    // Examples: 100 gives 1e+02, point 3, so "100.0"; 1e-5 has point -4 and gives "0.00001"; 1e-6
    // gives "1e-6"; 1.5e20 gives "1.5e20".
    if (point >= length && point <= 16) {
        out += digits + std::string(point - length, '0') + ".0";
    } else if (point > 0 && point <= 16) {
        out += digits.substr(0, point) + "." + digits.substr(point);
    } else if (point > -5 && point <= 0) {
        out += "0." + std::string(-point, '0') + digits;
    } else if (length == 1) {
        out += digits + "e" + std::to_string(exponent);
    } else {
        out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(exponent);
    }
    return out;
}

}  // namespace veltrim::host
