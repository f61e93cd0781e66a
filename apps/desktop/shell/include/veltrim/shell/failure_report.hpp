#pragma once

#include <string>
#include <string_view>

namespace veltrim::shell {

// The exit code of a start-up that could not go on.
inline constexpr int startup_failure_exit_code = 101;

// A text cause as a start-up report shows it: in double quotes, with backslashes,
// double quotes and control characters escaped.
std::string quoted_cause(std::string_view text);

// "<fixed text>: <quoted cause>", the message line of a start-up report.
std::string failure_line(std::string_view fixed_text, std::string_view cause);

}  // namespace veltrim::shell
