#pragma once

// What tells a media file's kind and how large a file of that kind may be. Headers only,
// with no other of our headers: the build tool that writes the page's import rules takes
// them from here, so that the page judges a chosen file by the very marks the host does.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace veltrim::platform_runtime {

inline constexpr std::uintmax_t mebibyte = 1'048'576;
// The largest image and the largest video the creator sites take.
inline constexpr std::uintmax_t image_size_limit = 10 * mebibyte;
inline constexpr std::uintmax_t video_size_limit = 100 * mebibyte;

// How many leading bytes of a file decide its media type.
inline constexpr std::size_t media_header_size = 16;

// Bytes a header carries at an offset. A mark without bytes stands for no mark.
struct HeaderMark {
    std::size_t offset = 0;
    std::string_view bytes;
};

// A media type and the marks its header carries, all of them.
struct MediaSignature {
    std::string_view mime;
    HeaderMark marks[2];
};

// Tried in this order, the first whose marks a header carries telling its type: a header may
// carry the marks of two (a WebP's size field may read "ftyp").
inline constexpr MediaSignature media_signatures[] = {
    {"image/png", {{0, std::string_view("\x89PNG\r\n\x1A\n")}}},
    {"image/jpeg", {{0, std::string_view("\xFF\xD8\xFF")}}},
    {"image/gif", {{0, std::string_view("GIF87a")}}},
    {"image/gif", {{0, std::string_view("GIF89a")}}},
    {"image/webp", {{0, std::string_view("RIFF")}, {8, std::string_view("WEBP")}}},
    {"video/mp4", {{4, std::string_view("ftyp")}}},
    {"video/webm", {{0, std::string_view("\x1A\x45\xDF\xA3")}}},
};

// The largest file of a media type: a video's, or an image's.
constexpr std::uintmax_t media_size_limit(std::string_view mime) {
    return mime.starts_with("video/") ? video_size_limit : image_size_limit;
}

// Every mark lies within the bytes that decide the type.
static_assert([] {
    for (const MediaSignature& signature : media_signatures) {
        for (const HeaderMark& mark : signature.marks) {
            if (mark.offset + mark.bytes.size() > media_header_size) return false;
        }
    }
    return true;
}());

}  // namespace veltrim::platform_runtime
