#pragma once

// Peak resident memory of the benchmark process around one call, from the kernel's
// own accounting.

#include <fstream>
#include <string>
#include <string_view>

namespace veltrim::bench {

// A field of /proc/self/status, in KiB.
inline std::size_t status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field)) return std::stoul(line.substr(std::string_view(field).size()));
    }
    return 0;
}

// The highest resident memory reached while `run` runs, above the level before it.
template <class Run>
double peak_bytes_during(Run run) {
    std::ofstream("/proc/self/clear_refs") << "5";  // starts the peak afresh
    const std::size_t before = status_kib("VmRSS:");
    run();
    return static_cast<double>(status_kib("VmHWM:") - before) * 1024.0;
}

}  // namespace veltrim::bench
