/*
 * Formats a failure as the fixed text, ": ", then the cause passed through support::debug_quote.
 */
#include "veltrim/shell/failure_report.hpp"

#include "veltrim/support/text.hpp"

namespace veltrim::shell {

std::string failure_line(std::string_view fixed_text, std::string_view cause) {
    return std::string(fixed_text) + ": " + support::debug_quote(cause);
}

}  // namespace veltrim::shell
