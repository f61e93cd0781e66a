#include "veltrim/embedded/file_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace veltrim::embedded {

std::optional<std::string> FileTable::lookup(std::string_view key) const {
    const auto found = std::find_if(files.begin(), files.end(),
                                    [&](const EmbeddedFile& f) { return f.key == key; });
    if (found == files.end()) return std::nullopt;
    std::string out(found->size, '\0');
    std::size_t decoded = out.size();
    const auto result =
        BrotliDecoderDecompress(found->brotli.size(), found->brotli.data(), &decoded,
                                reinterpret_cast<std::uint8_t*>(out.data()));
    // The table is built from the same bytes it answers, so a failure here means a
    // broken build, not bad input; answer nothing rather than a partial file.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != found->size) return std::nullopt;
    return out;
}

std::string_view content_type_for(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> types{{
        {".html", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    for (const auto& [extension, type] : types) {
        if (key.ends_with(extension)) return type;
    }
    return "application/octet-stream";
}

}  // namespace veltrim::embedded
