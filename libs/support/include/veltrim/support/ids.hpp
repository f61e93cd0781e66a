#pragma once

#include <string>

namespace veltrim::support {

// A random (version 4) UUID in lower case with hyphens, from the system's random source.
std::string new_uuid();

}  // namespace veltrim::support
