#pragma once

// Peak memory of a piece of work, from the kernel's own accounting: the highest
// resident memory a process reached while the work ran, above what it held before.

#include <sys/types.h>

#include <cstddef>
#include <fstream>
#include <string>
#include <string_view>

namespace veltrim::bench {

// A field of /proc/<pid>/status in KiB ("VmRSS:", "VmHWM:"); `pid` "self" for this process.
inline std::size_t status_kib(const std::string& pid, std::string_view field) {
    std::ifstream status("/proc/" + pid + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field)) return std::stoul(line.substr(field.size()));
    }
    return 0;
}

// Bytes by which the process's resident memory peaked above its level before `run`.
template <class Run>
double peak_bytes_during(Run run, const std::string& pid = "self") {
    std::ofstream("/proc/" + pid + "/clear_refs") << "5";  // starts the peak afresh
    const std::size_t before = status_kib(pid, "VmRSS:");
    run();
    const std::size_t peak = status_kib(pid, "VmHWM:");
    return peak > before ? static_cast<double>(peak - before) * 1024.0 : 0.0;
}

}  // namespace veltrim::bench
