#pragma once

// The video the upload and import benchmarks move around: 100 MiB that neither
// compress nor repeat, so that no layer can take a shortcut over them.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace veltrim::bench {

inline constexpr std::size_t kVideoBytes = 100 * 1024 * 1024;

// An MP4 header followed by bytes that do not compress or repeat, the same at every run.
inline std::string video_bytes() {
    std::string bytes(kVideoBytes, '\0');
    std::mt19937_64 random(42);
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        const std::uint64_t word = random();
        std::memcpy(bytes.data() + i, &word, 8);
    }
    std::memcpy(bytes.data(),
                "\0\0\0\x20"
                "ftypisom",
                12);
    return bytes;
}

}  // namespace veltrim::bench
