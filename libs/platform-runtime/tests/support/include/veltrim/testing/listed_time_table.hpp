#pragma once

// The one table of listed times (tests/data/listed_times.json of platform-runtime):
// the program's reader and every page script that finds a time run the same rows.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "veltrim/platform-runtime/listed_time.hpp"

namespace veltrim::testing {

struct ListedTimeRow {
    std::string clock_text;
    std::chrono::system_clock::time_point clock;
    // What the card shows, and what the page script hands on (nothing: no time).
    std::string shown;
    std::optional<std::string> text;
    // What the program reads the text as (nothing: not read).
    std::optional<platform_runtime::ListedRange> range;
};

// "2024-03-08 10:05:30" in Beijing as an instant.
inline std::chrono::sys_seconds beijing_instant(const std::string& text) {
    using namespace std::chrono;
    int year = 0;
    unsigned month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;
    if (std::sscanf(text.c_str(), "%d-%u-%u %d:%d:%d", &year, &month, &day, &hour, &minute,
                    &second) != 6) {
        ADD_FAILURE() << "not a Beijing time: " << text;
    }
    return sys_seconds(sys_days(std::chrono::year(year) / month / day)) + hours(hour - 8) +
           minutes(minute) + seconds(second);
}

inline std::vector<ListedTimeRow> listed_time_table() {
    std::ifstream file(VELTRIM_LISTED_TIMES_TABLE);
    const auto table = nlohmann::json::parse(file, nullptr, false);
    if (!table.is_object() || !table.contains("clocks")) {
        ADD_FAILURE() << "unreadable table " << VELTRIM_LISTED_TIMES_TABLE;
        return {};
    }
    std::vector<ListedTimeRow> rows;
    for (const auto& group : table["clocks"]) {
        const std::string clock = group["clock"];
        for (const auto& row : group["rows"]) {
            ListedTimeRow made{clock, beijing_instant(clock), "", std::nullopt, std::nullopt};
            if (row["text"].is_string()) made.text = row["text"].get<std::string>();
            made.shown = row.value("shown", made.text.value_or(""));
            if (row.contains("range") && row["range"].is_array()) {
                made.range = platform_runtime::ListedRange{beijing_instant(row["range"][0]),
                                                           beijing_instant(row["range"][1])};
            }
            rows.push_back(std::move(made));
        }
    }
    return rows;
}

}  // namespace veltrim::testing
