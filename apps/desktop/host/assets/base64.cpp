#include "veltrim/host/assets/base64.hpp"

#include <array>
#include <cstdint>

namespace veltrim::host {

namespace {

constexpr std::uint8_t kInvalid = 0xFF;
constexpr unsigned char kPad = '=';

constexpr std::array<std::uint8_t, 256> kSymbolValues = [] {
    std::array<std::uint8_t, 256> values{};
    values.fill(kInvalid);
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return values;
}();

// Why a text was refused. Kept as plain data while the output buffer is being
// written, and put into words afterwards.
struct Refusal {
    enum class Kind { None, Symbol, Length, LastSymbol, Padding };
    Kind kind = Kind::None;
    std::size_t position = 0;  // offset, or the symbol count for Length
    unsigned char byte = 0;

    std::string text() const {
        switch (kind) {
            case Kind::Symbol:
                return "Invalid symbol " + std::to_string(byte) + ", offset " +
                       std::to_string(position) + ".";
            case Kind::Length:
                return "Invalid input length: " + std::to_string(position);
            case Kind::LastSymbol:
                return "Invalid last symbol " + std::to_string(byte) + ", offset " +
                       std::to_string(position) + ".";
            case Kind::Padding:
                return "Invalid padding";
            case Kind::None:
                break;
        }
        return {};
    }
};

// The last group: up to four characters, "=" allowed only as its third and fourth.
// Its bytes go to `out` unless it is null.
std::size_t decode_last_group(const unsigned char* in, std::size_t start, std::size_t length,
                              char* out, Refusal& refusal) {
    std::uint8_t values[4] = {0, 0, 0, 0};
    std::size_t symbols = 0;
    std::size_t pads = 0;
    std::size_t first_pad = 0;
    unsigned char last_symbol = 0;
    for (std::size_t k = 0; start + k < length; ++k) {
        const unsigned char c = in[start + k];
        if (c == kPad) {
            if (k < 2) {
                refusal = {Refusal::Kind::Symbol, start + k, c};
                return 0;
            }
            if (pads++ == 0) first_pad = k;
            continue;
        }
        if (pads > 0) {  // a symbol after padding: the padding is what is out of place
            refusal = {Refusal::Kind::Symbol, start + first_pad, kPad};
            return 0;
        }
        if (kSymbolValues[c] == kInvalid) {
            refusal = {Refusal::Kind::Symbol, start + k, c};
            return 0;
        }
        last_symbol = c;
        values[symbols++] = kSymbolValues[c];
    }
    if (length > 0 && symbols < 2) {
        refusal = {Refusal::Kind::Length, start + symbols, 0};
        return 0;
    }
    if ((symbols + pads) % 4 != 0) {
        refusal = {Refusal::Kind::Padding, 0, 0};
        return 0;
    }
    const std::size_t bytes = symbols * 6 / 8;
    std::uint32_t bits = (std::uint32_t{values[0]} << 26) | (std::uint32_t{values[1]} << 20) |
                         (std::uint32_t{values[2]} << 14) | (std::uint32_t{values[3]} << 8);
    // Bits of the last symbol beyond the data would decode the same; only the
    // canonical form, with them zero, is accepted.
    if ((bits & (~std::uint32_t{0} >> (bytes * 8))) != 0) {
        refusal = {Refusal::Kind::LastSymbol, start + symbols - 1, last_symbol};
        return 0;
    }
    if (out != nullptr) {
        for (std::size_t i = 0; i < bytes; ++i, bits <<= 8) out[i] = static_cast<char>(bits >> 24);
    }
    return bytes;
}

// The one walk over a text, meeting its faults in the order they are named. With kWrite
// the bytes go to `out`; without, the text is only checked, so that refusing a large text
// never needs room for its bytes. Answers the number of bytes.
template <bool kWrite>
std::size_t walk(std::string_view text, char* out, Refusal& refusal) {
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t length = text.size();
    const std::size_t remainder = length % 4;
    // A stray last character, typically a line break, is named before anything else.
    if (remainder == 1 && in[length - 1] != kPad && kSymbolValues[in[length - 1]] == kInvalid) {
        refusal = {Refusal::Kind::Symbol, length - 1, in[length - 1]};
        return 0;
    }
    // Every group but the last, which is the only one that may be short or padded.
    const std::size_t body = remainder != 0 ? length - remainder : (length >= 4 ? length - 4 : 0);
    std::size_t written = 0;
    for (std::size_t i = 0; i < body; i += 4) {
        const std::uint32_t a = kSymbolValues[in[i]], b = kSymbolValues[in[i + 1]],
                            c = kSymbolValues[in[i + 2]], d = kSymbolValues[in[i + 3]];
        if (((a | b | c | d) & 0xC0) != 0) {
            std::size_t k = 0;
            while (kSymbolValues[in[i + k]] != kInvalid) ++k;
            refusal = {Refusal::Kind::Symbol, i + k, in[i + k]};
            return 0;
        }
        if constexpr (kWrite) {
            const std::uint32_t group = (a << 18) | (b << 12) | (c << 6) | d;
            out[written] = static_cast<char>(group >> 16);
            out[written + 1] = static_cast<char>(group >> 8);
            out[written + 2] = static_cast<char>(group);
        }
        written += 3;
    }
    return written + decode_last_group(in, body, length, kWrite ? out + written : nullptr, refusal);
}

}  // namespace

std::expected<std::string, std::string> decode_base64_strict(std::string_view text) {
    Refusal refusal;
    std::string bytes;
    // Written in place: a video's worth of Base64 is decoded without a second buffer.
    bytes.resize_and_overwrite((text.size() + 3) / 4 * 3, [&](char* out, std::size_t) {
        return walk<true>(text, out, refusal);
    });
    if (refusal.kind != Refusal::Kind::None) return std::unexpected(refusal.text());
    return bytes;
}

std::optional<std::string> base64_strict_refusal(std::string_view text) {
    Refusal refusal;
    walk<false>(text, nullptr, refusal);
    if (refusal.kind != Refusal::Kind::None) return refusal.text();
    return std::nullopt;
}

std::size_t base64_decoded_size(std::string_view text) {
    std::size_t pads = 0;
    while (pads < 2 && text.size() >= 4 && text[text.size() - 1 - pads] == kPad) ++pads;
    return text.size() / 4 * 3 - pads;
}

}  // namespace veltrim::host
