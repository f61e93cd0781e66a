#pragma once

// What every benchmark program here shares: each side is measured in several
// repetitions and compared by its fastest (the run the busy machine disturbed
// least), and the program ends by printing each target as a ratio, met or missed,
// with exit code 1 when one is missed.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace veltrim::bench {

inline double fastest(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

// Registration shared by every compared side: milliseconds, and only the
// repetitions' aggregates shown, the fastest among them.
inline void compare_by_fastest(benchmark::internal::Benchmark* side) {
    side->Unit(benchmark::kMillisecond)
        ->ComputeStatistics("min", fastest)
        ->DisplayAggregatesOnly(true);
}

// The console table as usual; keeps each benchmark's fastest time per iteration
// and its counters (of the fastest repetition, or of its only run).
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool fastest_repetition =
                run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
            if (!fastest_repetition && run.run_type != Run::RT_Iteration) continue;
            const std::string name = run.run_name.function_name;
            if (fastest_repetition) times_[name] = run.GetAdjustedRealTime();
            for (const auto& [counter, value] : run.counters) counters_[name][counter] = value;
        }
    }

    std::optional<double> fastest_time(const std::string& benchmark) const {
        const auto found = times_.find(benchmark);
        if (found == times_.end()) return std::nullopt;
        return found->second;
    }

    std::optional<double> counter(const std::string& benchmark, const std::string& name) const {
        const auto of_benchmark = counters_.find(benchmark);
        if (of_benchmark == counters_.end()) return std::nullopt;
        const auto found = of_benchmark->second.find(name);
        if (found == of_benchmark->second.end()) return std::nullopt;
        return found->second;
    }

  private:
    std::map<std::string, double> times_;
    std::map<std::string, std::map<std::string, double>> counters_;
};

// Prints "<what>: <ratio>x (target <= <target>x) met|MISSED"; answers whether met.
inline bool report_ratio(const std::string& what, double ratio, double target) {
    const bool met = ratio <= target;
    std::printf("%s: %.2fx (target <= %gx) %s\n", what.c_str(), ratio, target,
                met ? "met" : "MISSED");
    return met;
}

// Runs the benchmarks named on the command line (all by default), then the
// summary; exit code 0 when it answers that every target was met.
template <class Summary>
int run_and_summarise(int argc, char** argv, Summary summarise) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return summarise(static_cast<const RatioReporter&>(reporter)) ? 0 : 1;
}

}  // namespace veltrim::bench
