// The loopback test server as a page test meets it: a real process spoken to over
// real HTTP.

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

#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "host_fixture.hpp"
#include "publish_answers.hpp"
#include "veltrim/embedded/file_table.hpp"
#include "veltrim/platform-runtime/child_process.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using veltrim::host::testing::kFreshSnapshot;
using veltrim::testing::eventually;

// The server started with the given arguments and LOCALAPPDATA; killed if a test
// leaves it running.
class ServerProcess {
public:
    ServerProcess(const fs::path& local_app_data, std::vector<std::string> arguments) {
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
        const bool reaped = eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, deadline);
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
HttpReply http_exchange(std::uint16_t port, const std::string& request) {
    HttpReply reply;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval timeout{.tv_sec = 20, .tv_usec = 0};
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

HttpReply get(std::uint16_t port, const std::string& path) {
    return http_exchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

HttpReply post(std::uint16_t port, const std::string& path, const std::string& body) {
    return http_exchange(port, "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

// The envelope a command call is answered with.
std::string envelope(bool ok, const std::string& body) {
    return nlohmann::ordered_json{{"ok", ok}, {"body", body}}.dump();
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class TestServer : public ::testing::Test {
protected:
    veltrim::testing::TempDir temp_{"test-server"};
};

}  // namespace

TEST_F(TestServer, AnswersCommandsThroughTheRealDispatcher) {
    ServerProcess server(temp_ / "fresh" / "local", {"--port", "0"});
    const std::uint16_t port = server.listening_port();
    ASSERT_NE(port, 0);
    // A fresh data folder, parents and all, is made at start-up.
    EXPECT_TRUE(fs::is_regular_file(temp_ / "fresh" / "local" / "VeltrimMedia" / "app.db"));

    HttpReply reply = post(port, "/__invoke", R"({"cmd":"get_workbench_snapshot","args":{}})");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers["content-type"], "application/json");
    EXPECT_EQ(reply.body, envelope(true, kFreshSnapshot));

    EXPECT_EQ(post(port, "/__invoke", R"({"cmd":"Get_workbench_snapshot","args":{}})").body,
              envelope(false, "Command Get_workbench_snapshot not found"));
    EXPECT_EQ(post(port, "/__invoke", R"({"cmd":"set_account_mode","args":{"mode":"x"}})").body,
              envelope(false, "invalid args `accountId` for command `set_account_mode`: "
                              "command set_account_mode missing required key accountId"));
    // The arguments reach the dispatcher as the page wrote them, a repeated key included.
    EXPECT_EQ(post(port, "/__invoke",
                   R"({"cmd":"save_content","args":{"edit":{"accountId":"dy-1","accountId":"dy-2"}}})").body,
              envelope(false, "invalid args `edit` for command `save_content`: duplicate field `accountId`"));
    EXPECT_EQ(post(port, "/__invoke", R"({"cmd":"create_plan","args":{"accountId":"a","frequency":"daily",)"
                                      R"("quantityLimit":-1,"contentScope":["x"],"scheduledAt":""}})").body,
              envelope(false, "invalid args `quantityLimit` for command `create_plan`: invalid value: integer `-1`, expected u32"));

    reply = post(port, "/__invoke", R"({"cmd":"set_account_mode","args":{"accountId":"dy-2","mode":"每篇确认"}})");
    EXPECT_EQ(reply.body, envelope(true, R"({"id":"dy-2","platform":"douyin","name":"松坡咖啡 · 滨江店","note":"分店账号",)"
                                         R"("profileRef":"独立环境 4","mode":"每篇确认","status":"待登录","fans":"—",)"
                                         R"("views":"—","interactions":"—"})"));

    // The window commands act on a recording window.
    EXPECT_EQ(get(port, "/__window").body, R"({"calls":[],"maximized":false})");
    EXPECT_EQ(post(port, "/__invoke", R"({"cmd":"window_maximize","args":{}})").body, envelope(true, "null"));
    EXPECT_EQ(get(port, "/__window").body, R"({"calls":["maximize"],"maximized":true})");
    EXPECT_EQ(post(port, "/__invoke", R"({"cmd":"window_maximize","args":{}})").body, envelope(true, "null"));
    EXPECT_EQ(get(port, "/__window").body, R"({"calls":["maximize","unmaximize"],"maximized":false})");

    server.signal(SIGTERM);
    const auto ended = server.ended(std::chrono::seconds(20));
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(ended->success()) << veltrim::platform_runtime::fmt_exit_status(*ended);
}

TEST_F(TestServer, CarriesAPublicationFromRequestToApprovalResumptionDenialAndTakeover) {
    using namespace veltrim::host::testing;
    ServerProcess server(temp_.path(), {"--port", "0"});
    const std::uint16_t port = server.listening_port();
    ASSERT_NE(port, 0);
    const fs::path app_db = temp_ / "VeltrimMedia" / "app.db";
    EXPECT_TRUE(fs::is_regular_file(temp_ / "VeltrimMedia" / "harness.db"));
    exec(app_db, kInsertAccountWithoutPlatform);

    const auto invoke = [&](const std::string& command, const nlohmann::json& args) {
        return post(port, "/__invoke", nlohmann::json{{"cmd", command}, {"args", args}}.dump()).body;
    };
    // Each content requested through the page's commands, with its waiting execution.
    const auto requested = [&](const std::string& title) {
        const auto saved = nlohmann::json::parse(post(port, "/__invoke", R"({"cmd":"save_content","args":)" +
                                                                          content_edit_args(title) + "}").body,
                                                 nullptr, false);
        const auto content = nlohmann::json::parse(saved.value("body", ""), nullptr, false);
        const std::string content_id = content.is_object() ? content.value("id", "") : "";
        const std::string answer = invoke("request_publish", {{"contentId", content_id}});
        const Columns execution = newest_execution(app_db, content_id);
        EXPECT_EQ(answer, envelope(true, request_answer(execution, title)));
        return execution;
    };

    const Columns approved = requested("周末新品");
    EXPECT_EQ(invoke("approve_publish", {{"executionId", approved.at("id")}}),
              envelope(true, R"({"executionId":")" + approved.at("id") + R"(","status":"pending","workId":null})"));
    const std::string note =
        "指纹浏览器运行时不可用：随包运行时目录不存在：" + (temp_ / "VeltrimMedia" / "runtime").string();
    EXPECT_EQ(invoke("resume_execution", {{"executionId", approved.at("id")}}),
              envelope(true, R"({"executionId":")" + approved.at("id") + R"(","decision":{"needsManualReview":")" +
                                 note +
                                 R"("},"status":"submitted_unverified","steps":["requested","approved","submitted","recovery_needs_review"]})"));

    const Columns denied = requested("不发了");
    EXPECT_EQ(invoke("deny_publish", {{"executionId", denied.at("id")}, {"reason", "图片不清楚"}}), envelope(true, "null"));
    EXPECT_EQ(newest_execution(app_db, denied.at("content_id")).at("status"), "failed");
    EXPECT_EQ(invoke("resume_execution", {{"executionId", denied.at("id")}}),
              envelope(true, R"({"executionId":")" + denied.at("id") +
                                 R"(","decision":{"alreadyTerminal":"failed"},"status":"failed","steps":["requested","denied"]})"));

    const Columns taken = requested("我自己发");
    const std::string answer = invoke("takeover_execution", {{"executionId", taken.at("id")}, {"by", "店主"}});
    EXPECT_EQ(answer, envelope(true, execution_answer(newest_execution(app_db, taken.at("content_id")))));
    EXPECT_EQ(invoke("takeover_execution", {{"executionId", "exec-missing"}, {"by", "店主"}}),
              envelope(false, "业务存储失败：业务对象不存在：exec-missing"));
}

TEST_F(TestServer, ServesEveryEmbeddedFileWithItsContentType) {
    ServerProcess server(temp_.path(), {"--port", "0"});
    const std::uint16_t port = server.listening_port();
    ASSERT_NE(port, 0);
    std::size_t served = 0;
    for (const auto& entry : fs::recursive_directory_iterator(VELTRIM_UI_DIR)) {
        if (!entry.is_regular_file()) continue;
        const std::string key = "/" + fs::relative(entry.path(), VELTRIM_UI_DIR).generic_string();
        HttpReply reply = get(port, key);
        EXPECT_EQ(reply.status, 200) << key;
        EXPECT_EQ(reply.headers["content-type"], veltrim::embedded::content_type_for(key)) << key;
        EXPECT_TRUE(reply.body == read_file(entry.path())) << key;
        ++served;
    }
    EXPECT_GE(served, 13u);
    EXPECT_EQ(get(port, "/app.js").headers["content-type"], "text/javascript; charset=utf-8");
    EXPECT_EQ(get(port, "/index.html?v=1").headers["content-type"], "text/html; charset=utf-8");
    for (const std::string missing : {"/favicon.ico", "/", "/APP.JS", "/__invoke", "/assets/../app.js"}) {
        EXPECT_EQ(get(port, missing).status, 404) << missing;
    }
}

TEST_F(TestServer, RefusesRequestsItDoesNotServe) {
    ServerProcess server(temp_.path(), {"--port", "0"});
    const std::uint16_t port = server.listening_port();
    ASSERT_NE(port, 0);
    EXPECT_EQ(post(port, "/__invoke", "{\"args\":{}}").status, 400);
    EXPECT_EQ(post(port, "/__invoke", "not json").status, 400);
    EXPECT_EQ(post(port, "/elsewhere", "{}").status, 404);
    EXPECT_EQ(http_exchange(port, "PUT /app.js HTTP/1.1\r\nContent-Length: 0\r\n\r\n").status, 405);
    EXPECT_EQ(http_exchange(port, "GET /app.js HTTP/1.1\r\nX-Filler: " + std::string(20000, 'a') + "\r\n\r\n").status, 431);
    EXPECT_EQ(http_exchange(port, "POST /__invoke HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n").status, 501);
    EXPECT_EQ(http_exchange(port, "POST /__invoke HTTP/1.1\r\nContent-Length: 999999999999\r\n\r\n").status, 413);
    EXPECT_EQ(http_exchange(port, "POST /__invoke HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}").status, 400);
    EXPECT_EQ(http_exchange(port, "garbage\r\n\r\n").status, 400);
    // Still serving after all that.
    EXPECT_EQ(post(port, "/__invoke", R"({"cmd":"list_plans","args":{}})").body, envelope(true, "[]"));
}

TEST_F(TestServer, AnswersACallOfTwoHundredMegabytesOfSmallElementsWithinThreeGigabytes) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
    ServerProcess server(temp_.path(), {"--port", "0"});
    const std::uint16_t port = server.listening_port();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(server.limit_address_space(3ULL << 30));

    const std::string head = R"({"cmd":"create_plan","args":{"accountId":"xhs-main","frequency":"daily",)"
                             R"("quantityLimit":4,"scheduledAt":"2025-03-07 09:00","contentScope":[)";
    const std::size_t elements = (200'000'000 - head.size()) / 4;
    std::string call = head;
    call.reserve(200'000'000);
    for (std::size_t i = 0; i < elements; ++i) call += i == 0 ? R"("a")" : R"(,"a")";
    call += "]}}";
    EXPECT_EQ(post(port, "/__invoke", call).body,
              envelope(false, "invalid args `contentScope` for command `create_plan`: a sequence of " +
                                  std::to_string(elements) + " elements is too large to hold"));
    call = {};
    // Still serving, and nothing was stored.
    EXPECT_EQ(post(port, "/__invoke", R"({"cmd":"list_plans","args":{}})").body, envelope(true, "[]"));
}

TEST_F(TestServer, EndsByItselfAfterItsTime) {
    ServerProcess server(temp_.path(), {"--port", "0", "--max-seconds", "1"});
    ASSERT_NE(server.listening_port(), 0);
    const auto ended = server.ended(std::chrono::seconds(30));
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(ended->success()) << veltrim::platform_runtime::fmt_exit_status(*ended);
}

TEST_F(TestServer, WithoutADataFolderVariableStopsLikeTheProgram) {
    const auto run = veltrim::platform_runtime::run_child({"/usr/bin/env", "-i", VELTRIM_TEST_SERVER, "--port", "0"},
                                                          std::chrono::seconds(30));
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->status, (veltrim::platform_runtime::ExitStatus{veltrim::platform_runtime::ExitStatus::Kind::Exited, 101}));
    EXPECT_EQ(run->err, "无法确定用户数据目录: \"无法确定 LOCALAPPDATA 目录\"\n");
    EXPECT_EQ(run->out, "");
}
