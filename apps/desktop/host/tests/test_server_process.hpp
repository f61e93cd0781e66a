#pragma once

// The loopback test server as its tests and the crash tests meet it: the shared
// process and HTTP helpers, with the checks every test makes of them.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "veltrim/platform-runtime/child_process.hpp"
#include "veltrim/testing/temp_dir.hpp"
#include "veltrim/testing/test_server_process.hpp"

namespace veltrim::host::testing {

using veltrim::testing::HttpReply;

// The test server of this build, started with the given arguments and LOCALAPPDATA.
class ServerProcess : public veltrim::testing::TestServerProcess {
  public:
    ServerProcess(const std::filesystem::path& local_app_data, std::vector<std::string> arguments,
                  std::map<std::string, std::string> variables = {})
        : TestServerProcess(VELTRIM_TEST_SERVER, local_app_data, std::move(arguments),
                            std::move(variables)) {}

    std::uint16_t listening_port() {
        const std::string line = first_line();
        const std::uint16_t port = port_in(line);
        EXPECT_NE(port, 0) << line;
        return port;
    }

    // How the process ended, once it has, within the deadline.
    std::optional<veltrim::platform_runtime::ExitStatus> ended(
        std::chrono::seconds deadline = veltrim::testing::hang_deadline) {
        int status = 0;
        const bool reaped_now = veltrim::testing::eventually(
            [&] { return ::waitpid(pid(), &status, WNOHANG) == pid(); }, deadline);
        if (!reaped_now) return std::nullopt;
        reaped();
        using Kind = veltrim::platform_runtime::ExitStatus::Kind;
        if (WIFEXITED(status))
            return veltrim::platform_runtime::ExitStatus{Kind::Exited, WEXITSTATUS(status)};
        return veltrim::platform_runtime::ExitStatus{Kind::Signalled, WTERMSIG(status)};
    }
};

// Sends the request text as it is and reads the reply to the end; every reply
// carries its body's exact length.
inline HttpReply http_exchange(std::uint16_t port, const std::string& request) {
    HttpReply reply = veltrim::testing::http_exchange(port, request);
    if (reply.status != 0) {
        EXPECT_EQ(reply.headers["content-length"], std::to_string(reply.body.size()));
    }
    return reply;
}

inline HttpReply get(std::uint16_t port, const std::string& path) {
    return http_exchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

inline HttpReply post(std::uint16_t port, const std::string& path, const std::string& body) {
    return http_exchange(port, veltrim::testing::post_request(path, body));
}

// The envelope a command call is answered with.
inline std::string envelope(bool ok, const std::string& body) {
    return nlohmann::ordered_json{{"ok", ok}, {"body", body}}.dump();
}

}  // namespace veltrim::host::testing
