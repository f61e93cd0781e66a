// The Base64 text of an imported file, decoded strictly.

#include "veltrim/host/assets/base64.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto bytes = veltrim::host::decode_base64_strict(text);
    // Canonical Base64 is four symbols for every three bytes, no more, no less.
    if (bytes && bytes->size() != size / 4 * 3 - (text.ends_with("==")  ? 2
                                                  : text.ends_with("=") ? 1
                                                                        : 0)) {
        std::abort();
    }
    return 0;
}
