#include "veltrim/support/text.hpp"

namespace veltrim::support {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Decodes one sequence at s[i]. Answers how many bytes it takes and whether they form
// a valid character; an invalid sequence takes its maximal valid prefix (at least one
// byte), which then becomes a single U+FFFD, as the Unicode standard recommends.
struct Step {
    std::size_t length;
    bool valid;
};

Step next_sequence(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) return {1, true};
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {1, false};
    }
    std::size_t k = 1;
    for (; k < len && i + k < s.size(); ++k) {
        const unsigned char b = byte(i + k);
        const unsigned char min = k == 1 ? lo : 0x80;
        const unsigned char max = k == 1 ? hi : 0xBF;
        if (b < min || b > max) return {k, false};
    }
    return {k, k == len};
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const Step step = next_sequence(bytes, i);
        if (step.valid) {
            out.append(bytes.substr(i, step.length));
        } else {
            out += kReplacement;
        }
        i += step.length;
    }
    return out;
}

std::string path_display(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace veltrim::support
