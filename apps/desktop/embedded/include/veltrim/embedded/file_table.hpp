#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace veltrim::embedded {

// One front-end file as the build stored it: its key ("/" + path under the page
// folder) and its bytes as one Brotli stream.
struct EmbeddedFile {
    std::string_view key;
    std::span<const unsigned char> brotli;
    std::size_t size;  // bytes after decompression
};

// A read-only table of files made when the program is built. Lookups need no lock.
struct FileTable {
    std::span<const EmbeddedFile> files;
    // "'sha256-<base64>'" for every ".js" file, taken over its text with LF line ends.
    std::span<const std::string_view> script_hashes;

    // The file's bytes, decompressed into a fresh buffer, or nothing for an unknown key.
    // Keys match exactly, case included.
    std::optional<std::string> lookup(std::string_view key) const;
};

// The page's files (the folder apps/desktop/ui).
const FileTable& front_end_files();

// The content type a file is served with, by its extension.
std::string_view content_type_for(std::string_view key);

}  // namespace veltrim::embedded
