/*
 * Builds the harness's identifiers and its UTC timestamp text. new_id joins a nanosecond
 * wall-clock reading with a process-wide counter, both as unpadded lowercase hex, and
 * intent_id_for derives a fixed id from a run and step. utc_text_from_unix_seconds turns seconds
 * into ISO-style text by civil-date arithmetic, and now_utc_text feeds it the current time.
 */
#include "veltrim/agent-harness/ids.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>

namespace veltrim::agent_harness {

namespace {

std::atomic<std::uint64_t> g_id_counter{0};

// Writes most significant digit first. The 32-char buffer fits the 32 hex digits of a 128-bit
// value, and the do-while makes zero write "0".
void append_hex(std::string& out, Uint128 value) {
    static constexpr char digits[] = "0123456789abcdef";
    char buffer[32];
    int n = 0;
    do {
        buffer[n++] = digits[static_cast<unsigned>(value & 0xF)];
        value >>= 4;
    } while (value != 0);
    while (n > 0) out.push_back(buffer[--n]);
}

}  // namespace

// No padding or separator, so nanos 0x1f and counter 0x2 give "1f2".
std::string id_from(Uint128 nanos, std::uint64_t counter) {
    std::string out;
    append_hex(out, nanos);
    append_hex(out, counter);
    return out;
}

std::string new_id() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    const Uint128 nanos = ns < 0 ? 0 : static_cast<Uint128>(ns);
    // Relaxed order is enough: the counter only has to hand each call a distinct value, not order
    // other memory.
    return id_from(nanos, g_id_counter.fetch_add(1, std::memory_order_relaxed));
}

std::string intent_id_for(const std::string& run_id, std::int64_t step) {
    return "int_" + run_id + "_" + std::to_string(step);
}

std::string utc_text_from_unix_seconds(std::int64_t seconds) {
    const std::int64_t s = seconds < 0 ? 0 : seconds;
    const std::int64_t days = s / 86400;
    const std::int64_t rest = s % 86400;

    // Days to civil date over 400-year eras (proleptic Gregorian).
    const std::int64_t z = days + 719468;
    // 146097 is the day count of a 400-year Gregorian era and the shift makes years start in
    // March. For seconds 0: z 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, giving
    // 1970-01-01T00:00:00Z.
    const std::int64_t era = z / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                  static_cast<long long>(year), static_cast<long long>(month),
                  static_cast<long long>(day), static_cast<long long>(rest / 3600),
                  static_cast<long long>((rest % 3600) / 60), static_cast<long long>(rest % 60));
    return buffer;
}

std::string now_utc_text() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return utc_text_from_unix_seconds(
        std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

}  // namespace veltrim::agent_harness
