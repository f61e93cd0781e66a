// Calls of 200 MB made of small elements, in the shapes a hostile or broken page
// could send: a list of one-letter texts, a content with millions of tiny asset
// pairs, millions of small members beside a command's own, a member of small
// nested lists that no command reads, and one long text. Beside them, calls that
// are refused for one long text where it does not belong, of unprintable
// characters that a quoted text would write six bytes each: 20 MB where a number
// belongs, 100 MB where a record belongs. Their answer must stay a few hundred bytes.
//
// Each goes through the dispatcher exactly as the window hands it over and,
// when the test programs are built, through the loopback test server's
// envelope over HTTP. Measured: the peak of resident memory while the call is
// answered, above the level before it and beyond the call's text itself (which
// the window holds before it hands the call over, and the server as it receives
// it), as a multiple of that text, measured in the same run. Target: at most 4x
// for every shape and both paths.
//
// The data folders lie in the system's temporary folder (TMPDIR).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/host_call.hpp"
#include "support/peak_memory.hpp"
#include "support/ratio_report.hpp"
#include "veltrim/host/startup.hpp"
#ifdef VELTRIM_TEST_SERVER
#include "veltrim/testing/test_server_process.hpp"
#endif

namespace {

using namespace veltrim::bench;
namespace fs = std::filesystem;

constexpr std::size_t kCallBytes = 200'000'000;
constexpr double kTarget = 4.0;
constexpr std::size_t kRefusalBytes = 512;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

fs::path fresh_folder() {
    std::string pattern = (fs::temp_directory_path() / "large-call-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) fail("cannot create a temporary folder");
    return pattern;
}

// `head`, then `element` repeated with `separator` between until the text is
// about 200 MB, then `tail`.
std::string repeated(const std::string& head, const std::string& element,
                     const std::string& separator, const std::string& tail) {
    std::string text = head;
    text.reserve(kCallBytes + element.size() + tail.size());
    const std::size_t room = kCallBytes - head.size() - tail.size();
    for (bool first = true; text.size() - head.size() + separator.size() + element.size() <= room;
         first = false) {
        if (!first) text += separator;
        text += element;
    }
    return text + tail;
}

struct Shape {
    std::string command;
    std::string args;
    bool refused = false;  // answered with a refusal of at most kRefusalBytes
};

const std::map<std::string, Shape>& shapes() {
    static const std::map<std::string, Shape> all = [] {
        const std::string edit_head = R"({"edit":{"accountId":"dy-1","format":"视频","body":"b",)"
                                      R"("script":"s","scheduledTime":"",)";
        const std::string plan_fields =
            R"("accountId":"xhs-main","frequency":"daily","quantityLimit":4,)"
            R"("scheduledAt":"2025-03-07 09:00","contentScope":["content-1"])";
        std::map<std::string, Shape> shapes;
        shapes["one_letter_texts"] = {
            "create_plan",
            repeated(R"({"accountId":"xhs-main","frequency":"daily","quantityLimit":4,)"
                     R"("scheduledAt":"2025-03-07 09:00","contentScope":[)",
                     R"("a")", ",", "]}")};
        shapes["tiny_asset_pairs"] = {
            "save_content",
            repeated(edit_head + R"("title":"t","assets":[)", R"(["a","b"])", ",", "]}}")};
        shapes["content_ids"] = {
            "create_plan",
            repeated(R"({"accountId":"xhs-main","frequency":"daily","quantityLimit":4,)"
                     R"("scheduledAt":"2025-03-07 09:00","contentScope":[)",
                     R"("content-0f8fad5b-d9cb-469f-a165-70867728950e")", ",", "]}")};
        shapes["asset_names"] = {
            "save_content",
            repeated(edit_head + R"("title":"t","assets":[)",
                     R"(["IMG_2041-1717200000123456789.jpg","image"])", ",", "]}}")};
        shapes["long_texts"] = {
            "create_plan",
            repeated(R"({"accountId":"xhs-main","frequency":"daily","quantityLimit":4,)"
                     R"("scheduledAt":"2025-03-07 09:00","contentScope":[)",
                     // Not "\"" + a temporary: g++ 12 warns falsely on that at -O3 (-Wrestrict).
                     std::string("\"").append(20'000, 'c').append("\""), ",", "]}")};
        shapes["small_members"] = {"create_plan",
                                   repeated("{", R"("m":0)", ",", "," + plan_fields + "}")};
        shapes["nested_lists_unread"] = {"get_workbench_snapshot",
                                         repeated(R"({"junk":[)", "[[0]]", ",", "]}")};
        shapes["one_long_text"] = {
            "save_content",
            repeated(edit_head + R"("assets":[["a.png","image"]],"title":")", "x", "", "\"}}")};
        shapes["refused_text_for_a_number"] = {
            "create_plan",
            R"({"accountId":"xhs-main","frequency":"daily","quantityLimit":")" +
                std::string(20'000'000, '\x7f') +
                R"(","contentScope":["content-1"],"scheduledAt":"2025-03-07 09:00"})",
            true};
        shapes["refused_text_for_a_record"] = {
            "save_content", R"({"edit":")" + std::string(100'000'000, '\x7f') + R"("})", true};
        return shapes;
    }();
    return all;
}

// Peak memory of each shape and path, as a multiple of the call's text.
std::map<std::string, double> ratios;
// The answer's size of each refused shape and path, or 0 when it was not refused.
std::map<std::string, std::size_t> refusals;

void BM_ThroughTheDispatcher(benchmark::State& state, const std::string& shape_name) {
    const fs::path folder = fresh_folder();
    auto started =
        veltrim::host::start_host_core([&](std::string_view name) -> std::optional<std::string> {
            if (name == "LOCALAPPDATA") return folder.string();
            return std::nullopt;
        });
    if (!started) fail(started.error().message_line());
    auto dispatcher = std::make_unique<veltrim::host::CommandDispatcher>(std::move(*started));
    const Shape& shape = shapes().at(shape_name);

    double peak = 0;
    veltrim::host::Reply reply;
    for (auto _ : state) {
        state.PauseTiming();
        std::string args = shape.args;
        state.ResumeTiming();
        peak = std::max(peak, peak_bytes_during([&] {
                            reply = call(*dispatcher, shape.command, std::move(args));
                        }));
    }
    const double ratio = peak / static_cast<double>(shape.args.size());
    ratios["dispatcher, " + shape_name] = ratio;
    if (shape.refused) refusals["dispatcher, " + shape_name] = reply.ok ? 0 : reply.body.size();
    state.counters["peak_x_text"] = ratio;
    dispatcher.reset();
    fs::remove_all(folder);
}

#ifdef VELTRIM_TEST_SERVER
// The loopback test server in a process of its own, on a fresh data folder.
class TestServer {
  public:
    TestServer() {
        port_ = veltrim::testing::TestServerProcess::port_in(process_.first_line());
        if (port_ == 0) fail("the test server did not start");
    }

    std::string pid() const { return std::to_string(process_.pid()); }

    // Posts one call to /__invoke and reads the answer to its end: the answer's body,
    // or nothing when the server did not answer (the command's own failure is an
    // answer too).
    std::optional<std::string> invoke(const std::string& envelope) const {
        // A 200 MB call takes its time on a loaded machine.
        auto reply = veltrim::testing::http_exchange(
            port_, veltrim::testing::post_request("/__invoke", envelope),
            std::chrono::seconds(600));
        if (reply.status != 200) return std::nullopt;
        return std::move(reply.body);
    }

  private:
    // Removed once the server is gone (members end in reverse order).
    struct Folder {
        fs::path path = fresh_folder();
        ~Folder() { fs::remove_all(path); }
    } folder_;
    veltrim::testing::TestServerProcess process_{
        VELTRIM_TEST_SERVER, folder_.path, {"--port", "0"}};
    std::uint16_t port_ = 0;
};

void BM_ThroughTheTestServer(benchmark::State& state, const std::string& shape_name) {
    const TestServer server;
    const Shape& shape = shapes().at(shape_name);
    const std::string envelope = R"({"cmd":")" + shape.command + R"(","args":)" + shape.args + "}";
    double peak = 0;
    std::string answer;
    for (auto _ : state) {
        peak = std::max(peak, peak_bytes_during(
                                  [&] {
                                      auto body = server.invoke(envelope);
                                      if (!body)
                                          fail("the test server did not answer " + shape_name);
                                      answer = std::move(*body);
                                  },
                                  server.pid()));
    }
    if (shape.refused) {
        refusals["test server, " + shape_name] =
            answer.starts_with(R"({"ok":false,)") ? answer.size() : 0;
    }
    // The server holds the text it receives, as the window holds what it hands over;
    // what the call costs is the growth beyond it.
    const double ratio = std::max(0.0, peak - static_cast<double>(envelope.size())) /
                         static_cast<double>(envelope.size());
    ratios["test server, " + shape_name] = ratio;
    state.counters["peak_x_text"] = ratio;
}
#endif

void register_all() {
    for (const auto& [name, shape] : shapes()) {
        benchmark::RegisterBenchmark(("BM_ThroughTheDispatcher/" + name).c_str(),
                                     BM_ThroughTheDispatcher, name)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
#ifdef VELTRIM_TEST_SERVER
        benchmark::RegisterBenchmark(("BM_ThroughTheTestServer/" + name).c_str(),
                                     BM_ThroughTheTestServer, name)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
#endif
    }
}

bool summarise(const RatioReporter&) {
    bool met = true;
    for (const auto& [what, ratio] : ratios)
        met = report_ratio("peak memory / call text, " + what, ratio, kTarget) && met;
    for (const auto& [what, bytes] : refusals) {
        const bool small = bytes > 0 && bytes <= kRefusalBytes;
        std::printf("refusal answer, %s: %zu bytes (target: refused, <= %zu bytes) %s\n",
                    what.c_str(), bytes, kRefusalBytes, small ? "met" : "NOT MET");
        met = small && met;
    }
    return met;
}

}  // namespace

int main(int argc, char** argv) {
    shapes();  // prepared before anything is measured
    register_all();
    return run_and_summarise(argc, argv, summarise);
}
