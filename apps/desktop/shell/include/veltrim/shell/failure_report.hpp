#pragma once

#include <string>
#include <string_view>

namespace veltrim::shell {

// The exit code of a start-up that could not go on.
inline constexpr int startup_failure_exit_code = 101;

// "<fixed text>: <quoted cause>", the message line of a start-up report: the cause
// in double quotes, with backslashes, double quotes and control characters escaped.
std::string failure_line(std::string_view fixed_text, std::string_view cause);

}  // namespace veltrim::shell
