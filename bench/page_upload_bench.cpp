// A 100 MiB video chosen in the page of the real window, from the owner's file choice
// to the stored file in the data folder, beside the host-only import of the same file
// measured in the same run.
//
// The window is the program's own: this program is the desktop program with its host
// core and its window layer (run_shell) in one process, on a private X server (Xvfb,
// no window manager), a fresh data folder and fresh caches. It opens a new draft in the
// page, presses the asset picker's add tile, and answers the file chooser that the web
// view raises with the video; the page then reads, encodes and hands the file on as it
// always does, and the time runs until the host has stored it under its final name.
// The host-only import is the same file imported by the host alone: read from disk,
// made into the Base64 arguments of save_asset and imported through the dispatcher.
// The dispatcher's part alone (the arguments already made) is printed beside it.
//
// Beside it, files the import refuses, chosen the same way, each sparse (its header, then a
// hole): a 3 GiB video, a 50 MiB PNG (over the image limit) and a 200 MiB ZIP archive (no
// media kind). The page judges each by its header alone and refuses it in the host's words,
// reading none of the rest.
//
// Figures, printed at the end:
// - time from the file choice to the stored file, as a ratio to the host-only import
//   (target <= 2x);
// - the longest the page's main thread went without running a 4 ms heartbeat timer
//   during the upload: an upper bound of its longest task (target <= 100 ms);
// - the peak resident memory of the web process and of the host (this process) above
//   their level before the choice, as multiples of the file;
// - for each refused file, the time from the choice to the refusal on screen (target < 1 s)
//   and the peak resident memory of the web process and of the host above their level
//   before the choice, until a second after the refusal (target < 64 MB each).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "support/host_call.hpp"
#include "support/peak_memory.hpp"
#include "support/ratio_report.hpp"
#include "support/sample_video.hpp"
#include "support/x_server.hpp"
#include "veltrim/host/commands/dispatcher.hpp"
#include "veltrim/host/startup.hpp"
#include "veltrim/shell/shell.hpp"
#include "veltrim/shell/single_instance.hpp"

namespace {

using namespace veltrim::bench;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = std::chrono::seconds(120);
constexpr const char* kStoredNotice = "已落盘 1 份本地素材";
constexpr double kMegabyte = 1e6;

// A file the import refuses, made sparse: its header, then a hole up to its size.
struct RefusedFile {
    const char* benchmark;
    const char* label;
    const char* name;
    std::string_view header;
    std::uint64_t size;
    const char* notice;  // the start of the page's notice
    // The peaks above the level before the choice, in bytes: the highest of every run.
    double web_peak = 0;
    double host_peak = 0;
};

RefusedFile refused_files[] = {
    {"BM_OversizedChosenInThePage", "3 GiB MP4", "门店全片.mp4",
     std::string_view("\0\0\0\x20"
                      "ftypisom",
                      12),
     3ULL << 30, "素材落盘失败：素材超过 104857600 字节上限：门店全片.mp4（3221225472 字节）"},
    {"BM_OversizedImageChosenInThePage", "50 MiB PNG", "新品海报.png",
     std::string_view("\x89PNG\r\n\x1A\n"), 50ULL << 20,
     "素材落盘失败：素材超过 10485760 字节上限：新品海报.png（52428800 字节）"},
    {"BM_UnsupportedChosenInThePage", "200 MiB ZIP", "门店备份.zip",
     std::string_view("PK\x03\x04\x14\0\0\0", 8), 200ULL << 20,
     "素材落盘失败：不支持的素材格式（只接受明确的图片/视频文件头）：门店备份.zip"},
};

// The run's folders: home, caches and the program's data folder under LOCALAPPDATA.
struct Folders {
    fs::path home = fresh_folder("page-upload-bench");
    fs::path data = home / "appdata" / "VeltrimMedia";
    fs::path assets = data / "assets";
    fs::path video = home / "门店新品.mp4";
};

Folders& folders() {
    static Folders made;
    return made;
}

// The sample video as a file on disk.
void write_video(const fs::path& file) {
    const std::string bytes = video_bytes();
    std::ofstream(file, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A refused file that takes no room: its header, then a hole.
void write_refused_file(const RefusedFile& refused) {
    const fs::path file = folders().home / refused.name;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool written = fd >= 0 &&
                         ::write(fd, refused.header.data(), refused.header.size()) ==
                             static_cast<ssize_t>(refused.header.size()) &&
                         ::ftruncate(fd, static_cast<off_t>(refused.size)) == 0;
    if (fd >= 0) ::close(fd);
    if (!written) fail(std::string("cannot make the ") + refused.label);
}

// Runs `work` on the window's thread (the GTK main loop) and waits for what it answers.
template <class T>
T on_window_thread(std::function<T()> work) {
    struct Job {
        std::function<T()> work;
        std::promise<T> done;
    };
    auto* job = new Job{std::move(work), {}};
    auto answer = job->done.get_future();
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            std::unique_ptr<Job> owned(static_cast<Job*>(data));
            owned->done.set_value(owned->work());
            return G_SOURCE_REMOVE;
        },
        job);
    return answer.get();
}

void find_view(GtkWidget* widget, gpointer found) {
    auto** view = static_cast<WebKitWebView**>(found);
    if (*view != nullptr) return;
    if (WEBKIT_IS_WEB_VIEW(widget)) {
        *view = WEBKIT_WEB_VIEW(widget);
    } else if (GTK_IS_CONTAINER(widget)) {
        gtk_container_forall(GTK_CONTAINER(widget), find_view, found);
    }
}

// The page of the program's window, reached from the benchmark's thread.
class WindowPage {
  public:
    // Waits for the window's web view and answers the file chooser from then on.
    void attach() {
        const auto started = Clock::now();
        while (view_ == nullptr) {
            view_ = on_window_thread<WebKitWebView*>([this] {
                WebKitWebView* view = nullptr;
                GList* windows = gtk_window_list_toplevels();
                for (GList* item = windows; item != nullptr; item = item->next) {
                    find_view(GTK_WIDGET(item->data), &view);
                }
                g_list_free(windows);
                if (view != nullptr)
                    g_signal_connect(view, "run-file-chooser", G_CALLBACK(choose), this);
                return view;
            });
            if (Clock::now() - started > kDeadline) fail("the window did not show its web view");
            if (view_ == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // The value of a plain expression in the page, as text (JSON for anything but a string).
    std::string evaluate(const std::string& expression) {
        std::promise<std::string> answered;
        auto value = answered.get_future();
        const std::string script =
            "(() => { const value = (" + expression +
            "); return typeof value === 'string' ? value : JSON.stringify(value); })()";
        on_window_thread<bool>([&] {
            webkit_web_view_evaluate_javascript(
                view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                [](GObject* view, GAsyncResult* result, gpointer data) {
                    GError* error = nullptr;
                    JSCValue* value = webkit_web_view_evaluate_javascript_finish(
                        WEBKIT_WEB_VIEW(view), result, &error);
                    auto* out = static_cast<std::promise<std::string>*>(data);
                    if (value == nullptr) {
                        out->set_value(std::string("error: ") + (error ? error->message : "?"));
                        g_clear_error(&error);
                        return;
                    }
                    char* text = jsc_value_to_string(value);
                    out->set_value(text);
                    g_free(text);
                    g_object_unref(value);
                },
                &answered);
            return true;
        });
        return value.get();
    }

    void wait_for(const std::string& condition, const std::string& what) {
        const auto started = Clock::now();
        while (evaluate(condition) != "true") {
            if (Clock::now() - started > kDeadline) fail("the page did not " + what);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // The next file chooser the page raises is answered with `file`; answers when that was.
    std::future<Clock::time_point> choose_next(const fs::path& file) {
        std::lock_guard lock(mutex_);
        next_file_ = file;
        chosen_ = {};
        return chosen_.get_future();
    }

    void close() {
        on_window_thread<bool>([this] {
            gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view_)));
            return true;
        });
    }

  private:
    static gboolean choose(WebKitWebView*, WebKitFileChooserRequest* request, gpointer self) {
        auto& page = *static_cast<WindowPage*>(self);
        std::lock_guard lock(page.mutex_);
        const std::string path = page.next_file_.string();
        const gchar* files[] = {path.c_str(), nullptr};
        webkit_file_chooser_request_select_files(request, files);
        page.chosen_.set_value(Clock::now());
        return TRUE;
    }

    WebKitWebView* view_ = nullptr;
    std::mutex mutex_;
    fs::path next_file_;
    std::promise<Clock::time_point> chosen_;
};

WindowPage page;

// Ended by the exit's static destructors, also when a step fails.
XServer& display() {
    static XServer server;
    return server;
}

veltrim::host::CommandDispatcher* dispatcher = nullptr;

std::optional<fs::path> stored_file() {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folders().assets, error)) {
        const std::string name = entry.path().filename();
        if (!name.starts_with(".") && entry.is_regular_file() && entry.file_size() == kVideoBytes)
            return entry.path();
    }
    return std::nullopt;
}

pid_t web_process() {
    for (const pid_t pid : process_tree(::getpid())) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == "WebKitWebProces") return pid;
    }
    fail("the window runs no web process");
}

// The highest of every run: the page's longest gap in milliseconds, the peaks as multiples
// of the file.
double window_longest_ms = 0;
double idle_longest_ms = 0;
double longest_post_ms = 0;
double longest_decode_ms = 0;
double web_peak = 0;
double host_peak = 0;
double import_peak = 0;

// A 4 ms timer in the page that keeps the longest gap between two of its runs, and the longest
// the page's own steps of an upload took on the main thread: handing a piece to the window's
// channel and turning the worker's bytes into text.
constexpr const char* kHeartbeat = R"((() => {
  if (!window.__steps) {
    window.__steps = { post: 0, decode: 0 };
    const timed = (name, run) => function (...args) {
      const start = performance.now();
      try {
        return run.apply(this, args);
      } finally {
        window.__steps[name] = Math.max(window.__steps[name], performance.now() - start);
      }
    };
    const channel = window.webkit.messageHandlers.veltrim;
    channel.postMessage = timed("post", channel.postMessage.bind(channel));
    TextDecoder.prototype.decode = timed("decode", TextDecoder.prototype.decode);
  }
  clearInterval(window.__beat?.timer);
  const beat = { last: performance.now(), longest: 0 };
  beat.timer = setInterval(() => {
    const now = performance.now();
    beat.longest = Math.max(beat.longest, now - beat.last);
    beat.last = now;
  }, 4);
  window.__beat = beat;
  return true;
})())";

// Opens a new draft in the page: its asset picker takes the next file chosen.
void open_new_draft() {
    page.evaluate(
        "document.querySelector('[data-action=\"close-editor\"]')?.click(), "
        "document.querySelector('#workspace [data-action=\"new-content\"]').click()");
    page.wait_for("document.querySelector('#asset-picker [data-vt-action=\"add\"]') !== null",
                  "open a new draft");
}

// Chooses the file through the open draft's asset picker: the moment it was chosen.
Clock::time_point choose_in_page(const fs::path& file) {
    auto chosen = page.choose_next(file);
    page.evaluate("document.querySelector('#asset-picker [data-vt-action=\"add\"]').click()");
    if (chosen.wait_for(kDeadline) != std::future_status::ready)
        fail("the page raised no file chooser");
    return chosen.get();
}

// The resident memory of the host (this process) and of the web process, in KiB.
struct Resident {
    std::size_t host_kib;
    std::size_t web_kib;
};

// Resets both processes' peak memory to what they hold now, and answers that.
Resident reset_peaks(pid_t web) {
    std::ofstream("/proc/self/clear_refs") << "5";
    std::ofstream("/proc/" + std::to_string(web) + "/clear_refs") << "5";
    return {status_kib("self", "VmRSS:"), status_kib(std::to_string(web), "VmRSS:")};
}

// How far the process's peak memory rose above `before_kib`, in bytes.
double peak_growth(const std::string& pid, std::size_t before_kib) {
    const std::size_t high = status_kib(pid, "VmHWM:");
    return high > before_kib ? static_cast<double>(high - before_kib) * 1024.0 : 0.0;
}

void BM_ChosenInThePage(benchmark::State& state) {
    const pid_t web = web_process();
    for (auto _ : state) {
        state.PauseTiming();
        open_new_draft();
        // The same heartbeat on the idle page first: what a busy machine alone makes of it.
        page.evaluate(kHeartbeat);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        idle_longest_ms =
            std::max(idle_longest_ms, std::stod(page.evaluate("window.__beat.longest")));
        page.evaluate("window.__beat.longest = 0, window.__beat.last = performance.now(), true");
        const Resident before = reset_peaks(web);
        const auto from = choose_in_page(folders().video);
        std::optional<fs::path> stored;
        while (!(stored = stored_file())) {
            if (Clock::now() - from > kDeadline) fail("the chosen video was not stored");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - from).count());
        page.wait_for("document.querySelector('#toast')?.textContent === '" +
                          std::string(kStoredNotice) + "'",
                      "tell that the video was stored");
        window_longest_ms =
            std::max(window_longest_ms, std::stod(page.evaluate("window.__beat.longest")));
        longest_post_ms =
            std::max(longest_post_ms, std::stod(page.evaluate("window.__steps.post")));
        longest_decode_ms =
            std::max(longest_decode_ms, std::stod(page.evaluate("window.__steps.decode")));
        host_peak = std::max(host_peak, peak_growth("self", before.host_kib) / kVideoBytes);
        web_peak =
            std::max(web_peak, peak_growth(std::to_string(web), before.web_kib) / kVideoBytes);
        page.evaluate("clearInterval(window.__beat.timer)");
        fs::remove(*stored);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kVideoBytes));
}

void BM_RefusedChosenInThePage(benchmark::State& state, RefusedFile* refused) {
    const pid_t web = web_process();
    for (auto _ : state) {
        state.PauseTiming();
        open_new_draft();
        // The last run's notice may still be on screen.
        page.evaluate("document.getElementById('toast').replaceChildren(), true");
        const Resident before = reset_peaks(web);
        const auto from = choose_in_page(folders().home / refused->name);
        page.wait_for("document.querySelector('#toast')?.textContent.startsWith('" +
                          std::string(refused->notice) + "')",
                      std::string("refuse the ") + refused->label);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - from).count());
        // Whatever the page or the host would still do with the file shows within a second.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        refused->host_peak = std::max(refused->host_peak, peak_growth("self", before.host_kib));
        refused->web_peak =
            std::max(refused->web_peak, peak_growth(std::to_string(web), before.web_kib));
        if (fs::exists(folders().assets) && !fs::is_empty(folders().assets))
            fail(std::string("the ") + refused->label + " left a file in the assets folder");
        state.ResumeTiming();
    }
}

std::string read_video() {
    std::ifstream file(folders().video, std::ios::binary);
    std::string bytes(kVideoBytes, '\0');
    if (!file.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        fail("cannot read the video");
    return bytes;
}

// The call's arguments made as the host would make them itself: the Base64 written straight
// into a text of the final length.
std::string save_asset_args(const std::string& bytes) {
    const std::string head = R"({"name":"门店新品.mp4","bytesBase64":")";
    std::string args(head.size() + (bytes.size() + 2) / 3 * 4 + 2, '\0');
    std::memcpy(args.data(), head.data(), head.size());
    gint state = 0;
    gint save = 0;
    auto* out = reinterpret_cast<gchar*>(args.data() + head.size());
    gsize written = g_base64_encode_step(reinterpret_cast<const guchar*>(bytes.data()),
                                         bytes.size(), FALSE, out, &state, &save);
    written += g_base64_encode_close(FALSE, out + written, &state, &save);
    std::memcpy(out + written, "\"}", 2);
    args.resize(head.size() + written + 2);
    return args;
}

void import_through_the_dispatcher(std::string args) {
    const veltrim::host::Reply got = call(*dispatcher, "save_asset", std::move(args));
    if (!got.ok) fail(got.body);
}

void remove_stored() {
    if (auto stored = stored_file()) fs::remove(*stored);
}

void BM_HostOnlyImport(benchmark::State& state) {
    for (auto _ : state) {
        import_peak =
            std::max(import_peak, peak_bytes_during([] {
                                      import_through_the_dispatcher(save_asset_args(read_video()));
                                  }) / kVideoBytes);
        state.PauseTiming();
        remove_stored();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kVideoBytes));
}

void BM_DispatcherImportOnly(benchmark::State& state) {
    const std::string args = save_asset_args(read_video());
    std::string taken;
    for (auto _ : state) {
        state.PauseTiming();
        taken = args;
        state.ResumeTiming();
        import_through_the_dispatcher(std::move(taken));
        state.PauseTiming();
        remove_stored();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kVideoBytes));
}

BENCHMARK(BM_HostOnlyImport)
    ->Apply(compare_by_fastest)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(BM_DispatcherImportOnly)
    ->Apply(compare_by_fastest)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(BM_ChosenInThePage)
    ->Apply(compare_by_fastest)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3);

// The refused files' figures; answers false when a target is missed.
bool summarise_refused(const RatioReporter& report) {
    bool met = true;
    for (const RefusedFile& refused : refused_files) {
        const auto time = report.fastest_time(refused.benchmark);
        if (!time) continue;
        const bool fast = *time < 1000.0;
        const bool flat = refused.web_peak < 64 * kMegabyte && refused.host_peak < 64 * kMegabyte;
        std::printf("%s: chosen in the page until refused %.1f ms (target < 1000 ms) %s\n",
                    refused.label, *time, fast ? "met" : "MISSED");
        std::printf(
            "%s: peak memory above the level before, until a second after the refusal: web "
            "process %.1f MB, host %.1f MB (target < 64 MB each) %s\n",
            refused.label, refused.web_peak / kMegabyte, refused.host_peak / kMegabyte,
            flat ? "met" : "MISSED");
        met = met && fast && flat;
    }
    return met;
}

// Answers false when a target is missed.
bool summarise(const RatioReporter& report) {
    const bool refused = summarise_refused(report);
    const auto window = report.fastest_time("BM_ChosenInThePage");
    const auto host_only = report.fastest_time("BM_HostOnlyImport");
    const auto dispatcher_only = report.fastest_time("BM_DispatcherImportOnly");
    if (!window || !host_only || !dispatcher_only) return refused;
    std::printf(
        "100 MiB MP4: chosen in the page until stored %.1f ms; host-only import %.1f ms (of which "
        "the "
        "save_asset call %.1f ms)\n",
        *window, *host_only, *dispatcher_only);
    bool met =
        report_ratio("file choice to stored file / host-only import", *window / *host_only, 2.0);
    const bool short_tasks = window_longest_ms <= 100.0;
    std::printf(
        "longest main-thread task of the page during the upload: at most %.0f ms (target <= 100 "
        "ms) %s;"
        " the idle page's longest gap over a second: %.0f ms; the page's own longest steps: a "
        "piece handed to the window %.0f ms, bytes made into text %.0f ms\n",
        window_longest_ms, short_tasks ? "met" : "MISSED", idle_longest_ms, longest_post_ms,
        longest_decode_ms);
    std::printf(
        "peak memory above the level before, as multiples of the file: web process %.2fx, host "
        "%.2fx "
        "(host-only import %.2fx)\n",
        web_peak, host_peak, import_peak);
    return met && short_tasks && refused;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    XServer& x_server = display();
    const Folders& run = folders();
    fs::create_directories(run.home / "run");
    fs::permissions(run.home / "run", fs::perms::owner_all, fs::perm_options::replace);
    for (const auto& [name, value] :
         std::map<std::string, fs::path>{{"HOME", run.home},
                                         {"LOCALAPPDATA", run.home / "appdata"},
                                         {"XDG_DATA_HOME", run.home / "data"},
                                         {"XDG_CACHE_HOME", run.home / "cache"},
                                         {"XDG_CONFIG_HOME", run.home / "config"},
                                         {"XDG_RUNTIME_DIR", run.home / "run"}}) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    ::setenv("DISPLAY", x_server.name().c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::unsetenv("VELTRIM_REMOTE_DEBUGGING");
    fs::create_directories(run.home / "appdata");
    write_video(run.video);
    for (RefusedFile& refused : refused_files) {
        write_refused_file(refused);
        benchmark::RegisterBenchmark(refused.benchmark, BM_RefusedChosenInThePage, &refused)
            ->Apply(compare_by_fastest)
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(3);
    }

    auto started = veltrim::host::start_host_core();
    if (!started) fail(started.error().message_line());
    // The window answers later launches on its data folder, as the program's does.
    auto later_launches = veltrim::shell::answer_later_launches((*started)->data_dir);
    if (!later_launches) fail(later_launches.error());
    // Never destroyed, as in the program: commands may still be running at the end.
    dispatcher = new veltrim::host::CommandDispatcher(std::move(*started));

    int code = 0;
    std::thread measuring([&] {
        page.attach();
        page.wait_for("document.getElementById('account-list')?.childElementCount > 0",
                      "show its accounts");
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
        code = summarise(reporter) ? 0 : 1;
        page.close();
    });
    const int shell = veltrim::shell::run_shell(*dispatcher, **later_launches);
    measuring.join();
    fs::remove_all(run.home);
    // The host's workers may still hold their threads; the process ends here as the
    // program does, with the X server ended by the static destructors.
    std::exit(shell != 0 ? shell : code);
}
