#pragma once

// The loopback test server in a process of its own (its own start-up, its own data
// folder), spoken to over real HTTP: for the tests and the benchmarks that meet the
// host as the page does. Free of any test framework, so a benchmark can use it too.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "veltrim/testing/hang_deadline.hpp"

extern char** environ;

namespace veltrim::testing {

// The server `program` started with the given arguments, LOCALAPPDATA and further
// variables, its standard output kept for the first line; killed if it is left running.
class TestServerProcess {
  public:
    TestServerProcess(const std::string& program, const std::filesystem::path& local_app_data,
                      std::vector<std::string> arguments,
                      std::map<std::string, std::string> variables = {}) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        variables["LOCALAPPDATA"] = local_app_data.string();
        std::vector<std::string> environment;
        for (const auto& [name, value] : variables) environment.push_back(name + "=" + value);
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string_view text(*variable);
            if (!variables.contains(std::string(text.substr(0, text.find('=')))))
                environment.emplace_back(text);
        }
        arguments.insert(arguments.begin(), program);
        const auto pointers = [](std::vector<std::string>& texts) {
            std::vector<char*> out;
            for (auto& text : texts) out.push_back(text.data());
            out.push_back(nullptr);
            return out;
        };
        auto argv = pointers(arguments);
        auto envp = pointers(environment);
        const int spawned =
            ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_ = out[0];
        if (spawned != 0) throw std::runtime_error("cannot start " + program);
    }

    TestServerProcess(const TestServerProcess&) = delete;
    TestServerProcess& operator=(const TestServerProcess&) = delete;

    ~TestServerProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }

    // The first line of standard output, within a deadline that only guards against a
    // hang.
    std::string first_line() {
        std::string line;
        const auto until = std::chrono::steady_clock::now() + hang_deadline;
        while (!line.ends_with('\n')) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd watched{out_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) <= 0)
                break;
            char c;
            if (::read(out_, &c, 1) != 1) break;
            line.push_back(c);
        }
        return line;
    }

    // The port the first line announces, or 0 when it announces none.
    static std::uint16_t port_in(const std::string& line) {
        const std::string prefix = "listening on http://127.0.0.1:";
        if (!line.starts_with(prefix) || !line.ends_with('\n')) return 0;
        return static_cast<std::uint16_t>(std::stoi(line.substr(prefix.size())));
    }

    pid_t pid() const { return pid_; }

    void signal(int number) { ::kill(pid_, number); }

    // From now on the process may map at most this many bytes, as on a machine that
    // has no more to give: beyond it an allocation fails instead of growing.
    bool limit_address_space(rlim_t bytes) {
        const rlimit limit{bytes, bytes};
        return ::prlimit(pid_, RLIMIT_AS, &limit, nullptr) == 0;
    }

  protected:
    // Whoever reaped the process says so, so that it is not killed and waited for again.
    void reaped() { pid_ = -1; }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
};

struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// Sends the request text as it is and reads the reply to the end, waiting at most
// `timeout` for each piece of it. An empty reply (status 0) when the server cannot
// be reached or answers nothing readable.
inline HttpReply http_exchange(std::uint16_t port, const std::string& request,
                               std::chrono::seconds timeout = hang_deadline) {
    HttpReply reply;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval wait{.tv_sec = timeout.count(), .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return reply;
    }
    for (std::string_view left = request; !left.empty();) {
        const ssize_t sent = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL);
        if (sent <= 0) break;
        left.remove_prefix(static_cast<std::size_t>(sent));
    }
    std::string received;
    char chunk[65536];
    for (ssize_t got; (got = ::recv(fd, chunk, sizeof chunk, 0)) > 0;)
        received.append(chunk, static_cast<std::size_t>(got));
    ::close(fd);

    const std::size_t head_end = received.find("\r\n\r\n");
    if (head_end == std::string::npos) return reply;
    std::istringstream head(received.substr(0, head_end));
    std::string line;
    std::getline(head, line);
    reply.status = std::stoi(line.substr(line.find(' ') + 1));
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        reply.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    reply.body = received.substr(head_end + 4);
    return reply;
}

// A POST request with a JSON body, as the page's fetch transport sends it.
inline std::string post_request(const std::string& path, const std::string& body) {
    return "POST " + path +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace veltrim::testing
