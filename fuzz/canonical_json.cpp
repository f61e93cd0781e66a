// A JSON text from outside read with the program's reader, then written
// canonically: the canonical text reads back to itself.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "veltrim/support/json_reader.hpp"
#include "veltrim/support/json_writer.hpp"

namespace {

template <class Json>
void check(std::string_view text) {
    const auto value = veltrim::support::read_json_text<Json>(text);
    if (!value) return;
    const std::string canonical = veltrim::support::canonical_json(*value);
    const auto again = veltrim::support::read_json_text<Json>(canonical);
    if (!again || veltrim::support::canonical_json(*again) != canonical) std::abort();
    (void)veltrim::support::json_digest(*value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check<nlohmann::json>(text);
    check<nlohmann::ordered_json>(text);
    return 0;
}
