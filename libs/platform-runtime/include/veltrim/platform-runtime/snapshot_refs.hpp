#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veltrim::platform_runtime {

// The page snapshot has one line per element, such as
//   [@e12] input[text] "标题" …
// The flows find the element they type into or click by its role and quoted name and
// hand its reference ("e12") to the browser tools. Both platforms read it alike.

// The text between the first double quote of the line and the next one. A backslash
// does not escape a quote.
std::optional<std::string> first_quoted_text(std::string_view line);

// The reference of the first element line whose role part contains `role` and whose
// quoted name contains the wanted name. A wanted name that is empty once trimmed and
// unquoted matches any line of that role.
std::optional<std::string> find_ref_containing(std::string_view snapshot, std::string_view role,
                                               std::string_view name);

// As find_ref_containing, but the quoted name must equal the wanted name exactly.
std::optional<std::string> find_ref_exact(std::string_view snapshot, std::string_view role,
                                          std::string_view name);

}  // namespace veltrim::platform_runtime
