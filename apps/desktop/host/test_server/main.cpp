// Test-only: the host core without a window, on a loopback HTTP server.
//
//   veltrim-media-test-server [--port N] [--max-seconds S] [--pauses real|none]
//
// Runs the program's own start-up (same data folder, same failure texts and exit
// code); with "--pauses none" the platform flows and the read-back go on at once
// where the program waits for a creator page (the stand-in runtime renders nothing).
// Listens on 127.0.0.1:N (0: any free port) and prints
// "listening on http://127.0.0.1:PORT" as its first line. Then:
//   GET /<key>      a file of the page's embedded table, with its content type; 404 otherwise
//   POST /__invoke  {"cmd": name, "args": {...}} through the real dispatcher, answered
//                   {"ok": true, "body": "<answer JSON text>"} or {"ok": false, "body": "<rejection
//                   text>"}; a call in parts (header "X-Veltrim-Call: parts") larger than the
//                   window takes one is refused with the window's text, unread
//   GET /__window   what the window commands did to the fake window:
//                   {"calls": ["maximize", ...], "maximized": bool}
// It ends by itself after S seconds (default 600) or on SIGTERM / SIGINT.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http.hpp"
#include "veltrim/embedded/file_table.hpp"
#include "veltrim/host/command_interface.hpp"
#include "veltrim/host/commands/call_args.hpp"
#include "veltrim/host/commands/dispatcher.hpp"
#include "veltrim/host/startup.hpp"
#include "veltrim/media-store/json.hpp"
#include "veltrim/support/text.hpp"

namespace {

using namespace veltrim;
using host::Reply;
using nlohmann::ordered_json;

constexpr int kMaxConnections = 64;
// The envelope around a call's arguments: {"cmd":<name>,"args":...}, the name at most 22 bytes.
constexpr std::size_t kEnvelopeRoom = 64;
constexpr std::chrono::seconds kSocketTimeout{30};

// Stands in for the desktop window: remembers what the window commands asked.
class RecordingWindow final : public host::WindowHandle {
  public:
    void close() override { record("close"); }
    void minimize() override { record("minimize"); }
    bool is_maximized() override {
        std::lock_guard lock(mutex_);
        return maximized_;
    }
    void maximize() override { record("maximize", true); }
    void unmaximize() override { record("unmaximize", false); }

    std::string report() {
        std::lock_guard lock(mutex_);
        return media_store::json_text(ordered_json{{"calls", calls_}, {"maximized", maximized_}});
    }

  private:
    void record(const char* call, std::optional<bool> maximized = std::nullopt) {
        std::lock_guard lock(mutex_);
        calls_.emplace_back(call);
        if (maximized) maximized_ = *maximized;
    }

    std::mutex mutex_;
    std::vector<std::string> calls_;
    bool maximized_ = false;
};

struct Server {
    host::CommandDispatcher dispatcher;
    RecordingWindow window;
    // The desktop shell hands the dispatcher one call at a time from its UI thread;
    // the connections take turns the same way.
    std::mutex ui_thread;
    std::atomic<int> connections{0};

    Reply invoke(const std::string& command, std::string args_json) {
        auto answered = std::make_shared<std::promise<Reply>>();
        std::future<Reply> reply = answered->get_future();
        bool handled;
        {
            std::lock_guard turn(ui_thread);
            handled = dispatcher.invoke(
                command, std::move(args_json), window,
                [answered](Reply answer) { answered->set_value(std::move(answer)); });
        }
        if (!handled) return Reply{false, "Command " + support::echoed(command) + " not found"};
        return reply.get();
    }

    // The envelope is read the way the dispatcher reads arguments, building nothing
    // of them, and "args" goes on as the page wrote it, repeated keys and all: a
    // call's memory stays bounded by its text here too.
    void serve_invoke(int fd, std::string body) {
        const host::CallArgs envelope("__invoke", body);
        auto command = envelope.text("cmd");
        if (!command) {
            test_server::write_response(fd, 400, "text/plain; charset=utf-8",
                                        "expected {\"cmd\": name, \"args\": {...}}");
            return;
        }
        std::string args = "null";
        if (const auto written = envelope.json_text("args")) {
            // Cut out of the body in place, so the largest call is never held twice.
            const std::size_t start = static_cast<std::size_t>(written->data() - body.data());
            const std::size_t size = written->size();
            body.resize(start + size);
            body.erase(0, start);
            args = std::move(body);
        }
        write_reply(fd, invoke(*command, std::move(args)));
    }

    static void write_reply(int fd, Reply reply) {
        ordered_json answer = ordered_json::object();
        answer["ok"] = reply.ok;
        answer["body"] = std::move(reply.body);
        test_server::write_response(fd, 200, "application/json", media_store::json_text(answer));
    }

    // As the window takes calls in parts: a call passing the largest call the host can accept
    // is refused with the window's text, and its body never held.
    static constexpr test_server::Limits kLimits{.max_parts_body =
                                                     host::largest_call_in_parts + kEnvelopeRoom};

    void serve(int fd) {
        auto request = test_server::read_request(fd, kLimits);
        if (!request) {
            if (request.error() != 0) {
                test_server::write_response(fd, request.error(), "text/plain; charset=utf-8",
                                            test_server::status_text(request.error()));
            }
            return;
        }
        const std::string_view target = request->target;
        const std::string_view path = target.substr(0, target.find('?'));
        if (request->oversized_parts) {
            if (request->method == "POST" && path == "/__invoke") {
                write_reply(fd, Reply{false, host::oversized_call_refusal()});
            } else {
                test_server::write_response(fd, 413, "text/plain; charset=utf-8",
                                            test_server::status_text(413));
            }
        } else if (request->method == "POST" && path == "/__invoke") {
            serve_invoke(fd, std::move(request->body));
        } else if (request->method == "GET" && path == "/__window") {
            test_server::write_response(fd, 200, "application/json", window.report());
        } else if (request->method == "GET") {
            if (auto file = embedded::front_end_files().lookup(path)) {
                test_server::write_response(fd, 200, embedded::content_type_for(path), *file);
            } else {
                test_server::write_response(fd, 404, "text/plain; charset=utf-8", "Not Found");
            }
        } else {
            test_server::write_response(
                fd, request->method == "POST" ? 404 : 405, "text/plain; charset=utf-8",
                request->method == "POST" ? "Not Found" : "Method Not Allowed");
        }
    }
};

struct Options {
    std::uint16_t port = 0;
    long max_seconds = 600;
    bool pauses = true;
};

// A pause that returns at once.
class NoPauses final : public platform_runtime::Pacer {
  public:
    void pause(std::chrono::milliseconds) override {}
};

template <class Number>
bool parse_number(std::string_view text, Number& out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc{} && end == text.data() + text.size();
}

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (i + 1 >= argc) return std::nullopt;
        const std::string_view value = argv[++i];
        if (flag == "--port" && parse_number(value, options.port)) continue;
        if (flag == "--max-seconds" && parse_number(value, options.max_seconds) &&
            options.max_seconds > 0)
            continue;
        if (flag == "--pauses" && (value == "real" || value == "none")) {
            options.pauses = value == "real";
            continue;
        }
        return std::nullopt;
    }
    return options;
}

// A socket on 127.0.0.1 only, and the port it got.
std::optional<std::pair<int, std::uint16_t>> listen_on_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return std::pair{fd, ntohs(address.sin_port)};
}

void set_timeouts(int fd) {
    const timeval timeout{.tv_sec = kSocketTimeout.count(), .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// Calls may still be running (a publication can take minutes) and the process is
// a test fixture: it ends at once, the way a killed desktop program would.
[[noreturn]] void finish() {
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse_options(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: %s [--port N] [--max-seconds S] [--pauses real|none]\n",
                     argv[0]);
        return 2;
    }

    // Blocked before any thread starts, so every thread leaves them to the signalfd.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    const int signal_fd = ::signalfd(-1, &stop_signals, SFD_CLOEXEC);

    auto state = host::start_host_core(host::process_environment,
                                       options->pauses ? nullptr : std::make_shared<NoPauses>());
    if (!state) return host::report_startup_failure(state.error());

    const auto listener = listen_on_loopback(options->port);
    if (!listener || signal_fd < 0) {
        std::perror("veltrim-media-test-server");
        return 1;
    }
    const auto [listen_fd, port] = *listener;
    std::printf("listening on http://127.0.0.1:%u\n", static_cast<unsigned>(port));
    std::fflush(stdout);

    // Never destroyed: `finish` ends the process with calls possibly still running.
    auto* server = new Server{host::CommandDispatcher(std::move(*state)), {}, {}, {}};
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options->max_seconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) finish();
        pollfd watched[] = {{listen_fd, POLLIN, 0}, {signal_fd, POLLIN, 0}};
        if (::poll(watched, 2, static_cast<int>(std::min<long long>(left.count(), 60'000))) < 0)
            continue;
        if (watched[1].revents != 0) finish();
        if ((watched[0].revents & POLLIN) == 0) continue;

        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        set_timeouts(fd);
        if (server->connections.fetch_add(1) >= kMaxConnections) {
            test_server::write_response(fd, 503, "text/plain; charset=utf-8",
                                        "Service Unavailable");
            server->connections.fetch_sub(1);
            ::close(fd);
            continue;
        }
        std::thread([server, fd] {
            server->serve(fd);
            ::close(fd);
            server->connections.fetch_sub(1);
        }).detach();
    }
}
