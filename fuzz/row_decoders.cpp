// Stored column texts of the business store: the platform and the two list
// columns, and a list written and read back.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "veltrim/media-store/records.hpp"
#include "veltrim/media-store/rows.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace veltrim::media_store;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)parse_platform(text);
    const auto list = decode_text_list(text);
    if (decode_text_list(encode_text_list(list)) != list) std::abort();
    return 0;
}
