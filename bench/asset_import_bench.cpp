// Importing the largest video the page may send: 100 MiB of MP4 as Base64 text
// inside the call's JSON arguments, through the dispatcher exactly as the window
// hands it over (argument reading, strict decoding, header test, exclusive
// create, one write, size check).
//
// Measured in the same run: GLib's Base64 decoder on the same text and a plain
// write of the decoded bytes into the same folder. Targets: the import within
// 1.5x of that baseline, and its peak memory (resident memory above what the
// process held before, the caller's argument text excluded) within 3x of the
// Base64 text.
//
// The files lie in the system's temporary folder (TMPDIR); both sides write the
// same bytes there.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <glib.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "support/host_call.hpp"
#include "support/peak_memory.hpp"
#include "support/ratio_report.hpp"
#include "support/sample_video.hpp"
#include "veltrim/host/commands/dispatcher.hpp"
#include "veltrim/host/startup.hpp"

namespace {

using namespace veltrim::host;
using namespace veltrim::bench;
namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

std::string base64_of(const std::string& bytes) {
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string text(encoded);
    g_free(encoded);
    return text;
}

struct Input {
    std::string base64 = base64_of(video_bytes());
    std::string args_json = R"({"name":"门店新品.mp4","bytesBase64":")" + base64 + "\"}";
};

const Input& input() {
    static const Input prepared;
    return prepared;
}

// The highest peak of each side over all its runs, as a multiple of the Base64 text.
double import_peak = 0;
double baseline_peak = 0;

void BM_ImportThroughTheDispatcher(benchmark::State& state) {
    std::string folder = (fs::temp_directory_path() / "import-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) fail("cannot create a temporary folder");
    auto started = start_host_core([&](std::string_view name) -> std::optional<std::string> {
        if (name == "LOCALAPPDATA") return folder;
        return std::nullopt;
    });
    if (!started) fail(started.error().message_line());
    const fs::path assets = (*started)->data_dir / "assets";
    auto dispatcher = std::make_unique<CommandDispatcher>(std::move(*started));
    const Input& in = input();

    // The window hands over the text it read from the page; the call takes it over.
    std::string args_json;
    const auto import = [&] {
        const Reply got = call(*dispatcher, "save_asset", std::move(args_json));
        if (!got.ok) fail(got.body);
    };
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        args_json = in.args_json;
        state.ResumeTiming();
        peak = std::max(peak, peak_bytes_during(import));
        state.PauseTiming();
        fs::remove_all(assets);
        state.ResumeTiming();
    }
    import_peak = std::max(import_peak, peak / static_cast<double>(in.base64.size()));
    state.counters["peak_x_base64"] = peak / static_cast<double>(in.base64.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kVideoBytes));
    dispatcher.reset();
    fs::remove_all(folder);
}

void BM_GLibDecodeAndWrite(benchmark::State& state) {
    std::string folder = (fs::temp_directory_path() / "import-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) fail("cannot create a temporary folder");
    const fs::path file = fs::path(folder) / "clip.mp4";
    const Input& in = input();

    const auto decode_and_write = [&] {
        gsize size = 0;
        guchar* bytes = g_base64_decode(in.base64.c_str(), &size);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 || ::write(fd, bytes, size) != static_cast<ssize_t>(size) || ::close(fd) != 0)
            fail("write failed");
        g_free(bytes);
    };
    double peak = 0;
    for (auto _ : state) {
        peak = std::max(peak, peak_bytes_during(decode_and_write));
        state.PauseTiming();
        fs::remove(file);
        state.ResumeTiming();
    }
    baseline_peak = std::max(baseline_peak, peak / static_cast<double>(in.base64.size()));
    state.counters["peak_x_base64"] = peak / static_cast<double>(in.base64.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kVideoBytes));
    fs::remove_all(folder);
}

BENCHMARK(BM_ImportThroughTheDispatcher)
    ->Apply(compare_by_fastest)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5);
BENCHMARK(BM_GLibDecodeAndWrite)
    ->Apply(compare_by_fastest)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5);

// Answers false when a target is missed.
bool summarise(const RatioReporter& report) {
    const auto import = report.fastest_time("BM_ImportThroughTheDispatcher");
    const auto baseline = report.fastest_time("BM_GLibDecodeAndWrite");
    if (!import || !baseline) return true;
    std::printf("100 MiB MP4: import %.1f ms, GLib decode + write %.1f ms\n", *import, *baseline);
    const bool fast = report_ratio("import / decode + write", *import / *baseline, 1.5);
    std::printf("GLib decode + write peak memory / Base64 text: %.2fx\n", baseline_peak);
    const bool small = report_ratio("import peak memory / Base64 text", import_peak, 3.0);
    return fast && small;
}

}  // namespace

int main(int argc, char** argv) {
    input();  // prepared before anything is measured
    return run_and_summarise(argc, argv, summarise);
}
