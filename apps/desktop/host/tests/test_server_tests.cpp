// The loopback test server as a page test meets it: a real process spoken to over
// real HTTP.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>

#include "base64_encoder.hpp"
#include "host_fixture.hpp"
#include "publish_answers.hpp"
#include "test_server_process.hpp"
#include "veltrim/embedded/file_table.hpp"
#include "veltrim/host/command_interface.hpp"
#include "veltrim/testing/fake_runtime.hpp"

namespace {

namespace fs = std::filesystem;
using veltrim::host::testing::encode_base64;
using veltrim::host::testing::envelope;
using veltrim::host::testing::get;
using veltrim::host::testing::http_exchange;
using veltrim::host::testing::HttpReply;
using veltrim::host::testing::kFreshSnapshot;
using veltrim::host::testing::post;
using veltrim::host::testing::ServerProcess;

// Reads the whole file in binary mode so embedded files compare byte for byte with what the server
// sends.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Each test gets a fresh temporary folder, used as LOCALAPPDATA or below it.
class TestServer : public ::testing::Test {
  protected:
    veltrim::testing::TempDir temp_{"test-server"};
};

}  // namespace

TEST_F(TestServer, AnswersCommandsThroughTheRealDispatcher) {
    // Port 0 lets the system pick a free port, which listening_port reads from the process's first
    // output line.
    ServerProcess server(temp_ / "fresh" / "local", {"--port", "0"});
    const std::uint16_t port = server.listening_port();
    ASSERT_NE(port, 0);
    // A fresh data folder, parents and all, is made at start-up.
    EXPECT_TRUE(fs::is_regular_file(temp_ / "fresh" / "local" / "VeltrimMedia" / "app.db"));

    HttpReply reply = post(port, "/__invoke", R"({"cmd":"get_workbench_snapshot","args":{}})");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers["content-type"], "application/json");
    EXPECT_EQ(reply.body, envelope(true, kFreshSnapshot));

    // Command names are matched case-sensitively, so a capital G is not found.
    EXPECT_EQ(post(port, "/__invoke", R"({"cmd":"Get_workbench_snapshot","args":{}})").body,
              envelope(false, "Command Get_workbench_snapshot not found"));
    // A 1000-byte name is reported by its size and first 16 bytes instead of being echoed in full.
    EXPECT_EQ(
        post(port, "/__invoke", R"({"cmd":")" + std::string(1000, 'g') + R"(","args":{}})").body,
        envelope(false, R"(Command string of 1000 bytes starting "gggggggggggggggg" not found)"));
    // A missing required key is reported with the argument name, the command name and the missing
    // key.
    EXPECT_EQ(post(port, "/__invoke", R"({"cmd":"set_account_mode","args":{"mode":"x"}})").body,
              envelope(false,
                       "invalid args `accountId` for command `set_account_mode`: "
                       "command set_account_mode missing required key accountId"));
    // The arguments reach the dispatcher as the page wrote them, a repeated key included.
    EXPECT_EQ(
        post(port, "/__invoke",
             R"({"cmd":"save_content","args":{"edit":{"accountId":"dy-1","accountId":"dy-2"}}})")
            .body,
        envelope(false,
                 "invalid args `edit` for command `save_content`: duplicate field `accountId`"));
    // A negative quantityLimit is refused because the field is an unsigned 32-bit integer.
    EXPECT_EQ(post(port, "/__invoke",
                   R"({"cmd":"create_plan","args":{"accountId":"a","frequency":"daily",)"
                   R"("quantityLimit":-1,"contentScope":["x"],"scheduledAt":""}})")
                  .body,
              envelope(false,
                       "invalid args `quantityLimit` for command `create_plan`: invalid value: "
                       "integer `-1`, expected u32"));

    // A successful call's body is the changed account as JSON, with the new mode in it.
    reply = post(port, "/__invoke",
                 R"({"cmd":"set_account_mode","args":{"accountId":"dy-2","mode":"每篇确认"}})");
    EXPECT_EQ(
        reply.body,
        envelope(true,
                 R"({"id":"dy-2","platform":"douyin","name":"松坡咖啡 · 滨江店","note":"分店账号",)"
                 R"("profileRef":"独立环境 4","mode":"每篇确认","status":"待登录","fans":"—",)"
                 R"("views":"—","interactions":"—"})"));

    // The window commands act on a recording window.
    EXPECT_EQ(get(port, "/__window").body, R"({"calls":[],"maximized":false})");
    // Calling window_maximize twice toggles: the first call maximizes, the second unmaximizes, and
    // /__window records both.
    EXPECT_EQ(post(port, "/__invoke", R"({"cmd":"window_maximize","args":{}})").body,
              envelope(true, "null"));
    EXPECT_EQ(get(port, "/__window").body, R"({"calls":["maximize"],"maximized":true})");
    EXPECT_EQ(post(port, "/__invoke", R"({"cmd":"window_maximize","args":{}})").body,
              envelope(true, "null"));
    EXPECT_EQ(get(port, "/__window").body,
              R"({"calls":["maximize","unmaximize"],"maximized":false})");

    // SIGTERM ends the server with a successful exit status, not a signalled one.
    server.signal(SIGTERM);
    const auto ended = server.ended();
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(ended->success()) << veltrim::platform_runtime::fmt_exit_status(*ended);
}

TEST_F(TestServer, CarriesAPublicationFromRequestToApprovalResumptionDenialAndTakeover) {
    using namespace veltrim::host::testing;
    // LOCALAPPDATA is the temporary folder itself, so the data folder is temp_/VeltrimMedia.
    ServerProcess server(temp_.path(), {"--port", "0"});
    const std::uint16_t port = server.listening_port();
    ASSERT_NE(port, 0);
    const fs::path app_db = temp_ / "VeltrimMedia" / "app.db";
    EXPECT_TRUE(fs::is_regular_file(temp_ / "VeltrimMedia" / "harness.db"));
    // The account row and the imported asset are written straight to the data folder before any
    // page command runs.
    exec(app_db, kInsertAccountWithoutPlatform);
    import_content_asset(temp_ / "VeltrimMedia");

    const auto invoke = [&](const std::string& command, const nlohmann::json& args) {
        return post(port, "/__invoke", nlohmann::json{{"cmd", command}, {"args", args}}.dump())
            .body;
    };
    // Each content requested through the page's commands, with its waiting execution.
    const auto requested = [&](const std::string& title) {
        // Parsing with exceptions off yields a discarded value on bad text, so a failed save gives
        // an empty content id and a failed comparison rather than a throw.
        const auto saved = nlohmann::json::parse(
            post(port, "/__invoke",
                 R"({"cmd":"save_content","args":)" + content_edit_args(title) + "}")
                .body,
            nullptr, false);
        const auto content = nlohmann::json::parse(saved.value("body", ""), nullptr, false);
        const std::string content_id = content.is_object() ? content.value("id", "") : "";
        const std::string answer = invoke("request_publish", {{"contentId", content_id}});
        // The execution row is read from app.db after the request, and the expected answer is
        // built from that row.
        const Columns execution = newest_execution(app_db, content_id);
        EXPECT_EQ(answer, envelope(true, request_answer(execution, title)));
        return execution;
    };

    const Columns approved = requested("周末新品");
    // Approval leaves the execution pending with no work id yet.
    EXPECT_EQ(invoke("approve_publish", {{"executionId", approved.at("id")}}),
              envelope(true, R"({"executionId":")" + approved.at("id") +
                                 R"(","status":"pending","workId":null})"));
    // The browser runtime folder does not exist in this data folder, so resuming cannot submit
    // normally and ends as submitted_unverified with a manual-review note naming that folder.
    const std::string note = "指纹浏览器运行时不可用：随包运行时目录不存在：" +
                             (temp_ / "VeltrimMedia" / "runtime").string();
    EXPECT_EQ(
        invoke("resume_execution", {{"executionId", approved.at("id")}}),
        envelope(
            true,
            R"({"executionId":")" + approved.at("id") + R"(","decision":{"needsManualReview":")" +
                note +
                R"("},"status":"submitted_unverified","steps":["requested","approved","submitted","recovery_needs_review"]})"));

    const Columns denied = requested("不发了");
    // Denial answers null and marks the execution failed in the database.
    EXPECT_EQ(invoke("deny_publish", {{"executionId", denied.at("id")}, {"reason", "图片不清楚"}}),
              envelope(true, "null"));
    EXPECT_EQ(newest_execution(app_db, denied.at("content_id")).at("status"), "failed");
    // Resuming a denied execution does nothing new: it reports the terminal status already reached
    // and the two steps taken.
    EXPECT_EQ(
        invoke("resume_execution", {{"executionId", denied.at("id")}}),
        envelope(
            true,
            R"({"executionId":")" + denied.at("id") +
                R"(","decision":{"alreadyTerminal":"failed"},"status":"failed","steps":["requested","denied"]})"));

    const Columns taken = requested("我自己发");
    // The takeover answer must equal the execution as stored after the takeover.
    const std::string answer =
        invoke("takeover_execution", {{"executionId", taken.at("id")}, {"by", "店主"}});
    EXPECT_EQ(answer,
              envelope(true, execution_answer(newest_execution(app_db, taken.at("content_id")))));
    // An unknown execution id fails the call with the store's error text.
    EXPECT_EQ(invoke("takeover_execution", {{"executionId", "exec-missing"}, {"by", "店主"}}),
              envelope(false, "业务存储失败：业务对象不存在：exec-missing"));
}

TEST_F(TestServer, ServesEveryEmbeddedFileWithItsContentType) {
    // The loop below walks both source folders, requests each regular file by its path relative to
    // that folder with a leading slash, and compares status, content type and bytes.
    ServerProcess server(temp_.path(), {"--port", "0"});
    const std::uint16_t port = server.listening_port();
    ASSERT_NE(port, 0);
    std::size_t served = 0;
    // The page's folder and the page's files the build writes.
    for (const fs::path folder : {VELTRIM_UI_DIR, VELTRIM_UI_GENERATED_DIR}) {
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (!entry.is_regular_file()) continue;
            const std::string key = "/" + fs::relative(entry.path(), folder).generic_string();
            HttpReply reply = get(port, key);
            EXPECT_EQ(reply.status, 200) << key;
            EXPECT_EQ(reply.headers["content-type"], veltrim::embedded::content_type_for(key))
                << key;
            EXPECT_TRUE(reply.body == read_file(entry.path())) << key;
            ++served;
        }
    }
    // At least 14 files served guards against both folders being empty, which would let the loop
    // pass without checking anything.
    EXPECT_GE(served, 14u);
    EXPECT_EQ(get(port, "/app.js").headers["content-type"], "text/javascript; charset=utf-8");
    // The query string does not change the type chosen for the file.
    EXPECT_EQ(get(port, "/index.html?v=1").headers["content-type"], "text/html; charset=utf-8");
    // All of these answer 404: an unembedded file, the root, a path differing only in case, the
    // command endpoint fetched with GET, and a path containing "..".
    for (const std::string missing :
         {"/favicon.ico", "/", "/APP.JS", "/__invoke", "/assets/../app.js"}) {
        EXPECT_EQ(get(port, missing).status, 404) << missing;
    }
}

// Each malformed request is answered with its own status, and the server keeps serving afterwards.
TEST_F(TestServer, RefusesRequestsItDoesNotServe) {
    ServerProcess server(temp_.path(), {"--port", "0"});
    const std::uint16_t port = server.listening_port();
    ASSERT_NE(port, 0);
    // A body without "cmd" or one that is not JSON gets 400, and a POST to an unknown path gets
    // 404.
    EXPECT_EQ(post(port, "/__invoke", "{\"args\":{}}").status, 400);
    EXPECT_EQ(post(port, "/__invoke", "not json").status, 400);
    EXPECT_EQ(post(port, "/elsewhere", "{}").status, 404);
    EXPECT_EQ(http_exchange(port, "PUT /app.js HTTP/1.1\r\nContent-Length: 0\r\n\r\n").status, 405);
    // A 20000-byte header is refused with 431 before the request is served.
    EXPECT_EQ(http_exchange(
                  port, "GET /app.js HTTP/1.1\r\nX-Filler: " + std::string(20000, 'a') + "\r\n\r\n")
                  .status,
              431);
    // Chunked bodies are refused with 501, and an oversized Content-Length with 413.
    EXPECT_EQ(http_exchange(
                  port, "POST /__invoke HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
                  .status,
              501);
    EXPECT_EQ(http_exchange(port, "POST /__invoke HTTP/1.1\r\nContent-Length: 999999999999\r\n\r\n")
                  .status,
              413);
    // Two differing Content-Length headers make the body length ambiguous, so the request gets
    // 400.
    EXPECT_EQ(
        http_exchange(port,
                      "POST /__invoke HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}")
            .status,
        400);
    EXPECT_EQ(http_exchange(port, "garbage\r\n\r\n").status, 400);
    // Still serving after all that.
    EXPECT_EQ(post(port, "/__invoke", R"({"cmd":"list_plans","args":{}})").body,
              envelope(true, "[]"));
}

// The X-Veltrim-Call: parts header marks the call as sent in parts, whose size limit is
// largest_call_in_parts.
TEST_F(TestServer, BoundsACallInPartsAsTheWindowDoes) {
    ServerProcess server(temp_.path(), {"--port", "0"});
    const std::uint16_t port = server.listening_port();
    ASSERT_NE(port, 0);
    // save_asset's call of an MP4 header and then Base64 of zero bytes, the Base64 of the
    // given length.
    const auto save_asset_call = [](std::size_t base64) {
        std::string call = R"({"cmd":"save_asset","args":{"name":"x.mp4","bytesBase64":")" +
                           encode_base64(std::string("\0\0\0\x20"
                                                     "ftypisom",
                                                     12));
        call.resize(call.size() - 16 + base64, 'A');
        return call + R"("}})";
    };
    const auto in_parts = [&](const std::string& body) {
        return http_exchange(port,
                             "POST /__invoke HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "X-Veltrim-Call: parts\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body);
    };
    // around is the 33 bytes of the argument object with an empty Base64 string, so the string's
    // room is the limit minus 33.
    const std::size_t around = std::string(R"({"name":"x.mp4","bytesBase64":""})").size();

    // The largest call the host can accept reaches it, and the host refuses the file itself.
    std::size_t base64 = (veltrim::host::largest_call_in_parts - around) / 4 * 4;
    EXPECT_EQ(in_parts(save_asset_call(base64)).body,
              envelope(false, "素材超过 104857600 字节上限：x.mp4（" +
                                  std::to_string(base64 / 4 * 3) + " 字节）"));
    // Past it (and the envelope's room) the body is read and dropped, and the window's
    // refusal answers.
    base64 = (veltrim::host::largest_call_in_parts + 64 - around) / 4 * 4 + 4;
    EXPECT_EQ(in_parts(save_asset_call(base64)).body,
              envelope(false, "call arguments longer than 139816308 bytes are refused"));
    EXPECT_EQ(post(port, "/__invoke", R"({"cmd":"list_plans","args":{}})").body,
              envelope(true, "[]"));
    // Neither call stored anything, so no assets folder was made.
    EXPECT_FALSE(fs::exists(temp_ / "VeltrimMedia" / "assets"));
}

TEST_F(TestServer, AnswersACallOfTwoHundredMegabytesOfSmallElementsWithinThreeGigabytes) {
#if defined(__SANITIZE_ADDRESS__)
    // The skip exists because the address sanitizer needs more address space than the 3 GiB limit
    // below allows.
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
    ServerProcess server(temp_.path(), {"--port", "0"});
    const std::uint16_t port = server.listening_port();
    ASSERT_NE(port, 0);
    // The server's address space is capped at 3 GiB, so handling the call must stay within it.
    ASSERT_TRUE(server.limit_address_space(3ULL << 30));

    const std::string head =
        R"({"cmd":"create_plan","args":{"accountId":"xhs-main","frequency":"daily",)"
        R"("quantityLimit":4,"scheduledAt":"2025-03-07 09:00","contentScope":[)";
    // Each element after the first adds 4 bytes, ,"a", so dividing the room left after head by 4
    // keeps the whole call close to 200,000,000 bytes.
    const std::size_t elements = (200'000'000 - head.size()) / 4;
    std::string call = head;
    // Reserving up front keeps the test process from reallocating while the string grows to 200
    // MB.
    call.reserve(200'000'000);
    for (std::size_t i = 0; i < elements; ++i) call += i == 0 ? R"("a")" : R"(,"a")";
    call += "]}}";
    EXPECT_EQ(
        post(port, "/__invoke", call).body,
        envelope(false, "invalid args `contentScope` for command `create_plan`: a sequence of " +
                            std::to_string(elements) + " elements is too large to hold"));
    // Assigning an empty string releases the 200 MB before the next request.
    call = {};
    // Still serving, and nothing was stored.
    EXPECT_EQ(post(port, "/__invoke", R"({"cmd":"list_plans","args":{}})").body,
              envelope(true, "[]"));
}

TEST_F(TestServer, EndsByItselfAfterItsTime) {
    // --max-seconds 1 makes the server exit by itself after about a second, with a successful
    // status.
    ServerProcess server(temp_.path(), {"--port", "0", "--max-seconds", "1"});
    ASSERT_NE(server.listening_port(), 0);
    const auto ended = server.ended();
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(ended->success()) << veltrim::platform_runtime::fmt_exit_status(*ended);
}

TEST_F(TestServer, WithoutADataFolderVariableStopsLikeTheProgram) {
    // env -i starts the server with an empty environment, so no data folder variable is set.
    const auto run = veltrim::platform_runtime::run_child(
        {"/usr/bin/env", "-i", VELTRIM_TEST_SERVER, "--port", "0"},
        veltrim::testing::hang_deadline);
    ASSERT_TRUE(run.has_value());
    // The failed start exits with 101 and writes the failure's message line plus a newline to
    // standard error, and nothing to standard output.
    EXPECT_EQ(run->status, (veltrim::platform_runtime::ExitStatus{
                               veltrim::platform_runtime::ExitStatus::Kind::Exited, 101}));
    EXPECT_EQ(run->err, "无法确定用户数据目录: \"无法确定 LOCALAPPDATA 目录\"\n");
    EXPECT_EQ(run->out, "");
}

namespace {

// Every entry below the folder with its size and time, to show that nothing changed.
std::vector<std::string> folder_state(const fs::path& folder) {
    // Directories are written with "-" instead of a size, and sorting makes the result independent
    // of the iteration order.
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const auto written = entry.last_write_time().time_since_epoch().count();
        entries.push_back(entry.path().string() + " " +
                          (entry.is_regular_file() ? std::to_string(entry.file_size()) : "-") +
                          " " + std::to_string(written));
    }
    std::ranges::sort(entries);
    return entries;
}

}  // namespace

// One program per data folder: a second server on a folder that a running one holds
// stops before it opens anything there, with the program's own start-up report.
TEST_F(TestServer, ASecondServerOnAHeldDataFolderIsRefusedAndChangesNothing) {
    ServerProcess first(temp_.path(), {"--port", "0"});
    const std::uint16_t port = first.listening_port();
    ASSERT_NE(port, 0);
    const fs::path data_dir = temp_ / "VeltrimMedia";
    // The state is taken after the first server is running, so the comparison covers only what the
    // second one might change.
    const auto before = folder_state(data_dir);

    // The second server runs to its end as a child with only LOCALAPPDATA added to the
    // environment.
    const auto second = veltrim::platform_runtime::run_child(
        {"/usr/bin/env", "LOCALAPPDATA=" + temp_.path().string(), VELTRIM_TEST_SERVER, "--port",
         "0"},
        veltrim::testing::hang_deadline);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->status, (veltrim::platform_runtime::ExitStatus{
                                  veltrim::platform_runtime::ExitStatus::Kind::Exited, 101}));
    // The refusal's message line quotes the held data folder's path.
    EXPECT_EQ(second->err, "数据目录已被另一个栖禾掌柜占用: \"" + data_dir.string() + "\"\n");
    EXPECT_EQ(second->out, "");
    EXPECT_EQ(folder_state(data_dir), before);
    // The first server still answers as on a fresh start after the refused second one.
    EXPECT_EQ(post(port, "/__invoke", R"({"cmd":"get_workbench_snapshot","args":{}})").body,
              envelope(true, kFreshSnapshot));
}

// An account browser outlives the program by design; it must not keep the data folder
// from the next start.
TEST_F(TestServer, StartsAgainAtOnceAfterItEndedWithAnAccountBrowserStillOpen) {
    namespace rt = veltrim::platform_runtime;
    // A fake runtime and launcher are put in the data folder, and the runtime's browser file and
    // package folder are created, so opening an account browser succeeds without a real browser.
    const fs::path data_dir = temp_ / "VeltrimMedia";
    veltrim::testing::install_fake_runtime(data_dir);
    const fs::path root = rt::runtime_root(data_dir);
    fs::create_directories(rt::runtime_chromium(root).parent_path());
    std::ofstream(rt::runtime_chromium(root)) << "";
    fs::create_directories(rt::runtime_mcp_package(root));
    veltrim::testing::install_fake_launcher(data_dir);

    auto first =
        std::make_unique<ServerProcess>(temp_.path(), std::vector<std::string>{"--port", "0"});
    const std::uint16_t port = first->listening_port();
    ASSERT_NE(port, 0);
    const auto opened = nlohmann::json::parse(
        nlohmann::json::parse(
            post(port, "/__invoke",
                 R"({"cmd":"open_account_browser","args":{"accountId":"xhs-main"}})")
                .body)
            .value("body", "null"));
    // The answer's body carries the launcher's pid, 0 when the field is missing, which fails the
    // check below.
    const pid_t launcher = opened.value("pid", 0);
    ASSERT_GT(launcher, 0) << opened.dump();
    const fs::path session = data_dir / "accounts" / "xhs-main" / "session";
    // Waiting for the fake launcher's record shows the browser was really started before the
    // server is killed.
    ASSERT_TRUE(veltrim::testing::eventually(
        [&] { return veltrim::testing::read_fake_launches(session).size() == 1; }));

    // SIGKILL gives the server no chance to clean up, so whatever it held is left as the system
    // leaves it.
    first->signal(SIGKILL);
    ASSERT_TRUE(first->ended().has_value());
    first.reset();
    // Signal 0 only checks that the launcher process still exists.
    ASSERT_EQ(::kill(launcher, 0), 0) << "the account browser is still open";

    // The next server starting on the same folder while the launcher lives shows the launcher does
    // not keep the data folder held.
    ServerProcess next(temp_.path(), {"--port", "0"});
    EXPECT_NE(next.listening_port(), 0);
    ::kill(-launcher, SIGKILL);  // its process group: the launcher and its browser
}
