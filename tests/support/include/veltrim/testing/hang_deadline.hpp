#pragma once

// Free of any test framework, so that the benchmarks' helpers may use it too.

#include <chrono>

namespace veltrim::testing {

// How long a test waits for what should come at once before it calls it a hang. It only
// guards against a hang, so it is minutes: a loaded machine is slow, not hung, and a
// passing test never waits it out.
inline constexpr std::chrono::minutes hang_deadline{3};

}  // namespace veltrim::testing
