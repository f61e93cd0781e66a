#pragma once

// The page's origin, veltrim://localhost: the embedded files are served under it and
// the window never leaves it.

#include <optional>
#include <string>
#include <string_view>

namespace veltrim::shell {

inline constexpr std::string_view page_scheme = "veltrim";
inline constexpr std::string_view page_host = "localhost";

// "veltrim://localhost/<start page>"
std::string page_uri(std::string_view start_page);

// True when the address belongs to the page's origin (scheme, host and no port or
// user part); anything unparsable is foreign.
bool is_page_origin(std::string_view uri);

// The file-table key an address of the page's origin asks for: its decoded path
// ("/app.js"); nothing for a foreign or malformed address.
std::optional<std::string> file_key(std::string_view uri);

}  // namespace veltrim::shell
