#pragma once

#include <cstdint>
#include <string>

namespace veltrim::agent_harness {

__extension__ typedef unsigned __int128 Uint128;

// Hex of the clock in nanoseconds followed by hex of a process-wide counter;
// unique within the process. Callers add "run_" or "apr_".
std::string new_id();

// "int_{run id}_{step}".
std::string intent_id_for(const std::string& run_id, std::int64_t step);

// Current UTC time as "YYYY-MM-DDTHH:MM:SSZ", whole seconds.
std::string now_utc_text();

// The pure halves of the two clock readers, for callers that already hold the clock.
// A negative reading (a clock before 1970) counts as 1970-01-01T00:00:00Z.
std::string utc_text_from_unix_seconds(std::int64_t seconds);
std::string id_from(Uint128 nanos, std::uint64_t counter);

}  // namespace veltrim::agent_harness
