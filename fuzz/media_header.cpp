// The first bytes of an imported file, which alone decide its type.

#include <cstdint>
#include <string_view>

#include "veltrim/platform-runtime/asset_assignment.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)veltrim::platform_runtime::sniff_media_type(
        std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
