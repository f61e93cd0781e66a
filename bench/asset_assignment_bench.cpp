// Handing the largest video the creator site takes to its upload page: one 100 MiB
// MP4 through asset assignment and the session bridge call, up to the request file
// written and the bridge script's reply read.
//
// Measured in the same run: the same work done the way it was done before, with the
// file, its Base64 text, the entries JSON, the expression and the request text each
// held whole (the same encoder, request format, file and child process). Targets: the
// assignment's peak memory (resident memory above what the process held before)
// within 4x of the file, and its time no worse than that way's.
//
// The bridge script is a stand-in that answers at once without reading the request,
// so that both sides measure the host's own work. The files lie in the system's
// temporary folder (TMPDIR).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/peak_memory.hpp"
#include "support/ratio_report.hpp"
#include "support/sample_video.hpp"
#include "veltrim/platform-runtime/asset_assignment.hpp"
#include "veltrim/platform-runtime/child_process.hpp"
#include "veltrim/platform-runtime/session_bridge.hpp"
#include "veltrim/support/json_writer.hpp"

namespace {

using namespace veltrim::bench;
namespace fs = std::filesystem;
namespace runtime = veltrim::platform_runtime;
using nlohmann::json;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

// A data folder with the video and a bridge whose interpreter answers "assigned" at once.
struct Setup {
    fs::path folder;
    fs::path video;
    runtime::SessionBridge bridge;

    Setup() {
        std::string pattern = (fs::temp_directory_path() / "assign-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) fail("cannot create a temporary folder");
        folder = pattern;
        video = folder / "clip.mp4";
        std::ofstream(video, std::ios::binary) << video_bytes();
        const fs::path python = folder / "python.exe";
        std::ofstream(python)
            << "#!/bin/sh\nprintf '%s' '{\"status\":\"tool_completed\",\"result\":{\"result\":"
               "{\"status\":\"assigned_unverified\",\"count\":1,\"names\":[\"clip.mp4\"]}}}'\n";
        fs::permissions(python, fs::perms::owner_all);
        std::ofstream(folder / "browser_session.py") << "# answered by python.exe\n";
        bridge = {folder / "profile", python, folder / "browser_session.py",
                  folder / "session", 120,    runtime::BridgePlatform::Douyin};
        fs::create_directories(bridge.workspace_dir / "requests");
    }
    ~Setup() { fs::remove_all(folder); }
};

const Setup& setup() {
    static const Setup prepared;
    return prepared;
}

std::string read_whole(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string bytes;
    bytes.reserve(fs::file_size(path));
    std::vector<char> chunk(1 << 16);
    for (ssize_t n; (n = ::read(fd, chunk.data(), chunk.size())) > 0;)
        bytes.append(chunk.data(), static_cast<std::size_t>(n));
    ::close(fd);
    return bytes;
}

void write_whole(const fs::path& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0) fail("cannot write the request");
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

// The way before: every stage a whole copy of the one before it.
json assign_with_whole_copies(const runtime::SessionBridge& bridge, const std::string& path) {
    std::string bytes = read_whole(path);
    std::string base64;
    base64.reserve((bytes.size() + 2) / 3 * 4);
    runtime::append_base64(base64, bytes);
    json entries = json::array();
    entries.push_back(json{{"base64", base64}, {"name", "clip.mp4"}, {"type", "video/mp4"}});
    bytes = std::string();
    base64 = std::string();

    std::string expression = "(function () {\n";
    expression += runtime::apply_upload_script();
    expression += "\nreturn applyUpload(" + veltrim::support::compact_json(entries) +
                  ", \"input[type=file]\");\n})()";
    entries = nullptr;

    const runtime::BridgeRequest request{"browser_evaluate", {{"expression", expression}}};
    const json body = {{"tool", request.tool}, {"arguments", request.arguments}};
    const fs::path file = bridge.workspace_dir / "requests" / "request-whole.json";
    write_whole(file, veltrim::support::canonical_json(body));
    const auto run = runtime::run_child(
        {bridge.python.native(), bridge.bridge_script.native(), "call", "--workspace",
         bridge.workspace_dir.native(), "--profile", bridge.profile_dir.native(), "--request",
         file.native(), "--timeout", "120"},
        runtime::bridge_deadline(bridge));
    fs::remove(file);
    if (!run || !run->status.success()) fail("the stand-in bridge did not answer");
    return json::parse(run->out)["result"]["result"];
}

// The highest peak of each side over all its runs, as a multiple of the file.
double assign_peak = 0;
double whole_copies_peak = 0;

template <class Assign>
void measure(benchmark::State& state, double& side_peak, Assign assign) {
    double peak = 0;
    for (auto _ : state) {
        peak = std::max(peak, peak_bytes_during([&] {
                            const json answer = assign();
                            if (answer.value("status", "") != "assigned_unverified")
                                fail(answer.dump());
                        }));
    }
    side_peak = std::max(side_peak, peak / static_cast<double>(kVideoBytes));
    state.counters["peak_x_file"] = peak / static_cast<double>(kVideoBytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kVideoBytes));
}

void BM_AssignThroughTheBridge(benchmark::State& state) {
    const Setup& in = setup();
    measure(state, assign_peak, [&] {
        auto answer = runtime::assign_files(in.bridge, "input[type=file]", {in.video.string()});
        if (!answer) fail(answer.error().display());
        return *answer;
    });
}

void BM_WholeCopies(benchmark::State& state) {
    const Setup& in = setup();
    measure(state, whole_copies_peak,
            [&] { return assign_with_whole_copies(in.bridge, in.video.string()); });
}

BENCHMARK(BM_AssignThroughTheBridge)
    ->Apply(compare_by_fastest)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5);
BENCHMARK(BM_WholeCopies)->Apply(compare_by_fastest)->UseRealTime()->Iterations(1)->Repetitions(5);

// Answers false when a target is missed.
bool summarise(const RatioReporter& report) {
    const auto assign = report.fastest_time("BM_AssignThroughTheBridge");
    const auto whole = report.fastest_time("BM_WholeCopies");
    if (!assign || !whole) return true;
    std::printf("100 MiB MP4: assignment %.1f ms, whole copies %.1f ms\n", *assign, *whole);
    const bool fast = report_ratio("assignment / whole copies", *assign / *whole, 1.0);
    std::printf("whole copies peak memory / file: %.2fx\n", whole_copies_peak);
    const bool small = report_ratio("assignment peak memory / file", assign_peak, 4.0);
    return fast && small;
}

}  // namespace

int main(int argc, char** argv) {
    setup();  // prepared before anything is measured
    return run_and_summarise(argc, argv, summarise);
}
