#pragma once

#include <sys/types.h>

#include <fstream>
#include <iterator>
#include <string>

namespace veltrim::testing {

// Whether a process (not necessarily a child of the test) has ended: gone, or a
// zombie that only its parent can still reap.
inline bool process_ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), {});
    return content.empty() || content.substr(content.rfind(')') + 2, 1) == "Z";
}

}  // namespace veltrim::testing
