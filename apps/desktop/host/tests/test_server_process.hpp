#pragma once

// The loopback test server as its tests and the crash tests meet it: a real process
// (its own start-up, its own data folder) spoken to over real HTTP.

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

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "veltrim/platform-runtime/child_process.hpp"
#include "veltrim/testing/temp_dir.hpp"

extern char** environ;

namespace veltrim::host::testing {

// The server started with the given arguments and LOCALAPPDATA; killed if a test
// leaves it running.
class ServerProcess {
public:
    ServerProcess(const std::filesystem::path& local_app_data, std::vector<std::string> arguments) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<std::string> environment = {"LOCALAPPDATA=" + local_app_data.string()};
        for (char** variable = environ; *variable != nullptr; ++variable) {
            if (!std::string_view(*variable).starts_with("LOCALAPPDATA=")) environment.emplace_back(*variable);
        }
        arguments.insert(arguments.begin(), VELTRIM_TEST_SERVER);
        const auto pointers = [](std::vector<std::string>& texts) {
            std::vector<char*> out;
            for (auto& text : texts) out.push_back(text.data());
            out.push_back(nullptr);
            return out;
        };
        auto argv = pointers(arguments);
        auto envp = pointers(environment);
        const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_ = out[0];
        if (spawned != 0) throw std::runtime_error("spawn");
    }

    ~ServerProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }

    // The first line of standard output, within a deadline.
    std::string first_line() {
        std::string line;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!line.ends_with('\n')) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd watched{out_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) <= 0) break;
            char c;
            if (::read(out_, &c, 1) != 1) break;
            line.push_back(c);
        }
        return line;
    }

    std::uint16_t listening_port() {
        const std::string line = first_line();
        const std::string prefix = "listening on http://127.0.0.1:";
        EXPECT_TRUE(line.starts_with(prefix) && line.ends_with('\n')) << line;
        return line.starts_with(prefix) ? static_cast<std::uint16_t>(std::stoi(line.substr(prefix.size()))) : 0;
    }

    void signal(int number) { ::kill(pid_, number); }

    // From now on the process may map at most this many bytes, as on a machine that
    // has no more to give: beyond it an allocation fails instead of growing.
    bool limit_address_space(rlim_t bytes) {
        const rlimit limit{bytes, bytes};
        return ::prlimit(pid_, RLIMIT_AS, &limit, nullptr) == 0;
    }

    // How the process ended, once it has, within the deadline.
    std::optional<veltrim::platform_runtime::ExitStatus> ended(std::chrono::seconds deadline) {
        int status = 0;
        const bool reaped = veltrim::testing::eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, deadline);
        if (!reaped) return std::nullopt;
        pid_ = -1;
        using Kind = veltrim::platform_runtime::ExitStatus::Kind;
        if (WIFEXITED(status)) return veltrim::platform_runtime::ExitStatus{Kind::Exited, WEXITSTATUS(status)};
        return veltrim::platform_runtime::ExitStatus{Kind::Signalled, WTERMSIG(status)};
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// Sends the request text as it is and reads the reply to the end.
inline HttpReply http_exchange(std::uint16_t port, const std::string& request) {
    HttpReply reply;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A publication through the server waits its real pauses (about 14 seconds).
    const timeval timeout{.tv_sec = 120, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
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
    for (ssize_t got; (got = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) received.append(chunk, static_cast<std::size_t>(got));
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
    EXPECT_EQ(reply.headers["content-length"], std::to_string(reply.body.size()));
    return reply;
}

inline HttpReply get(std::uint16_t port, const std::string& path) {
    return http_exchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

inline HttpReply post(std::uint16_t port, const std::string& path, const std::string& body) {
    return http_exchange(port, "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

// The envelope a command call is answered with.
inline std::string envelope(bool ok, const std::string& body) {
    return nlohmann::ordered_json{{"ok", ok}, {"body", body}}.dump();
}

}  // namespace veltrim::host::testing
