#pragma once

// Free of any test framework, so that the benchmarks' helpers may use it too.

#include <chrono>

namespace veltrim::testing {

// How long a test waits for what should come at once before it calls it a hang. It only
// guards against a hang, so it is minutes: a loaded machine is slow, not hung (a stand-in
// publication with two Chromium runs took over three minutes beside two test runs of
// sixteen at once on eight cores), and a passing test never waits it out.
inline constexpr std::chrono::minutes hang_deadline{10};

}  // namespace veltrim::testing
