#pragma once

#include <string>

namespace veltrim::host {

// The shortest text that reads back as the same double, always with a "." or an
// exponent so that it never looks like an integer: 4.0, 1.5, 0.001, 1e300, 1.5e-7.
std::string float_text(double value);

}  // namespace veltrim::host
