// The window layer's parts that need no display: configuration, start-up report
// text, the page's origin and the single-instance protocol.

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>

#include "page_origin.hpp"
#include "resize_border.hpp"
#include "veltrim/shell/config.hpp"
#include "veltrim/shell/failure_report.hpp"
#include "veltrim/shell/single_instance.hpp"
#include "veltrim/support/lock_file.hpp"
#include "veltrim/testing/temp_dir.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace veltrim::shell;
using namespace std::chrono_literals;
using namespace std::string_literals;
using single_instance::Handover;
using veltrim::testing::eventually;
using veltrim::testing::TempDir;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string base64_decode(std::string_view text) {
    gsize size = 0;
    guchar* bytes = g_base64_decode(std::string(text).c_str(), &size);
    std::string out(reinterpret_cast<const char*>(bytes), size);
    g_free(bytes);
    return out;
}

}  // namespace

TEST(Config, IdentityAndWindowAreTheProgramsOwn) {
    const AppConfig& config = app_config();
    EXPECT_EQ(config.identity.product_name, "栖禾掌柜");
    EXPECT_EQ(config.identity.version, "0.1.3");
    EXPECT_EQ(config.identity.identifier, "com.veltrim.media");
    EXPECT_EQ(config.identity.package_name, "veltrim-media-desktop");
    EXPECT_EQ(config.identity.description, "栖禾掌柜新媒体账号运营工作台桌面壳");
    EXPECT_EQ(config.identity.authors, "");

    const WindowConfig& window = config.window;
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.url, "index.html");
    EXPECT_EQ(window.title, "栖禾掌柜 · 账号运营");
    EXPECT_EQ(std::tuple(window.width, window.height, window.min_width, window.min_height),
              std::tuple(1440, 960, 1120, 720));
    EXPECT_TRUE(window.center);
    EXPECT_FALSE(window.decorations);
    EXPECT_TRUE(window.resizable);
}

TEST(Config, UpdaterHasItsAddressPatternAMinisignKeyAndPassiveInstalls) {
    const UpdaterConfig& updater = app_config().updater;
    EXPECT_TRUE(updater.endpoint.starts_with("https://")) << updater.endpoint;
    EXPECT_TRUE(
        updater.endpoint.ends_with("/v1/updates/media/{{target}}/{{arch}}/{{current_version}}"))
        << updater.endpoint;
    EXPECT_EQ(updater.install_mode, "passive");

    ASSERT_EQ(updater.pubkey.size(), 152u);
    const std::string file = base64_decode(updater.pubkey);
    const auto newline = file.find('\n');
    ASSERT_NE(newline, std::string::npos);
    const std::string comment = file.substr(0, newline);
    const std::string prefix = "untrusted comment: minisign public key ";
    ASSERT_TRUE(comment.starts_with(prefix)) << comment;
    const std::string key_id = comment.substr(prefix.size());
    ASSERT_EQ(key_id.size(), 16u);

    std::string key_line = file.substr(newline + 1);
    if (key_line.ends_with('\n')) key_line.pop_back();
    const std::string key = base64_decode(key_line);
    ASSERT_EQ(key.size(), 42u) << "Ed + 8-byte key id + 32-byte Ed25519 key";
    EXPECT_EQ(key.substr(0, 2), "Ed");
    std::string id_hex;  // the comment shows the id as a little-endian number
    for (int i = 9; i >= 2; --i) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(key[i]));
        id_hex += digits;
    }
    EXPECT_EQ(id_hex, key_id);
}

TEST(Config, ContextCarriesThePageFilesAndTheBridgeScript) {
    const AppContext context = generated_context(veltrim::embedded::front_end_files());
    EXPECT_EQ(context.config, &app_config());
    EXPECT_EQ(context.files, &veltrim::embedded::front_end_files());
    EXPECT_EQ(context.bridge_script, read_file(fs::path(VELTRIM_SHELL_DIR) / "bridge/bridge.js"));
}

TEST(Config, PackageInformationHoldsTheVersionParsed) {
    const AppContext context = generated_context(veltrim::embedded::front_end_files());
    EXPECT_EQ(context.package.name, "veltrim-media-desktop");
    EXPECT_EQ(context.package.version, (SemanticVersion{0, 1, 3, "", ""}));
    EXPECT_EQ(context.package.authors, "");
    EXPECT_EQ(context.package.description, "栖禾掌柜新媒体账号运营工作台桌面壳");
}

TEST(Config, SemanticVersionsAndWhatIsNotOne) {
    const std::vector<std::pair<std::string, SemanticVersion>> versions = {
        {"0.1.3", {0, 1, 3, "", ""}},
        {"10.20.30", {10, 20, 30, "", ""}},
        {"1.0.0-alpha.1", {1, 0, 0, "alpha.1", ""}},
        {"1.0.0-x-y.0.a0", {1, 0, 0, "x-y.0.a0", ""}},
        {"1.0.0+001.sha-5114f85", {1, 0, 0, "", "001.sha-5114f85"}},
        {"1.0.0-rc.1+build.1", {1, 0, 0, "rc.1", "build.1"}},
        {"18446744073709551615.0.0", {18446744073709551615u, 0, 0, "", ""}},
    };
    for (const auto& [text, version] : versions)
        EXPECT_EQ(parse_semantic_version(text), version) << text;

    for (const std::string text :
         {"",        "1",         "1.2",    "1.2.3.4",  "01.2.3",
          "1.02.3",  "1.2.03",    "v1.2.3", " 1.2.3",   "1.2.3 ",
          "1..3",    "1.2.3-",    "1.2.3+", "1.2.3-01", "1.2.3-a..b",
          "1.2.3-é", "1.2.3+a_b", "-1.2.3", "1.2.-3",   "18446744073709551616.0.0"}) {
        EXPECT_EQ(parse_semantic_version(text), std::nullopt) << text;
    }
}

TEST(Config, CallsThatNoCommandAnswersAreRefusedByName) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        // The shell's own plug-ins: the page is granted none of them.
        {"plugin:updater|check", "Command plugin:updater|check not allowed by ACL"},
        {"plugin:window|close", "Command plugin:window|close not allowed by ACL"},
        {"plugin:event|listen", "Command plugin:event|listen not allowed by ACL"},
        {"plugin:resources|close", "Command plugin:resources|close not allowed by ACL"},
        // Anything else is not a command at all.
        {"plugin:unknown|check", "Command plugin:unknown|check not found"},
        {"plugin:updater|", "Command plugin:updater| not found"},
        {"plugin:updater", "Command plugin:updater not found"},
        {"updater|check", "Command updater|check not found"},
        {"Plugin:updater|check", "Command Plugin:updater|check not found"},
        {"get_workbench_snapshot ", "Command get_workbench_snapshot  not found"},
        {"", "Command  not found"},
        // A long name is named by its length and start, never repeated whole.
        {std::string(20'971'520, 'x'),
         R"(Command string of 20971520 bytes starting "xxxxxxxxxxxxxxxx" not found)"},
        {"plugin:updater|" + std::string(300, 'x'),
         R"(Command string of 315 bytes starting "plugin:updater|x" not allowed by ACL)"},
    };
    for (const auto& [command, text] : cases)
        EXPECT_EQ(refused_command_text(command), text) << command.substr(0, 40);
}

TEST(ResizeBorder, EdgesAndLongerCornersOfTheWindow) {
    using enum ResizeEdge;
    constexpr int width = 1440;
    constexpr int height = 960;
    const std::vector<std::tuple<double, double, std::optional<ResizeEdge>>> cases = {
        {720, 480, std::nullopt}, {5, 480, std::nullopt}, {1434, 480, std::nullopt},
        {720, 954, std::nullopt}, {0, 480, West},         {4.5, 480, West},
        {1435, 480, East},        {1439, 480, East},      {720, 0, North},
        {720, 959, South},        {0, 0, NorthWest},      {15, 2, NorthWest},
        {2, 15, NorthWest},       {16, 2, North},         {2, 16, West},
        {1439, 0, NorthEast},     {1424, 3, NorthEast},   {0, 959, SouthWest},
        {1439, 959, SouthEast},   {1437, 944, SouthEast}, {1424, 957, SouthEast},
        {1423, 957, South},
    };
    for (const auto& [x, y, edge] : cases)
        EXPECT_EQ(resize_edge_at(x, y, width, height), edge) << x << ", " << y;
}

TEST(FailureReport, CauseIsQuotedWithEscapes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"cannot open display :99", R"("cannot open display :99")"},
        {R"(C:\data\VeltrimMedia)", R"("C:\\data\\VeltrimMedia")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
        {"nul\0\x01\x1b\x7f"s, R"("nul\0\u{1}\u{1b}\u{7f}")"},
        {"无法确定 LOCALAPPDATA 目录", R"("无法确定 LOCALAPPDATA 目录")"},
        {"", R"("")"},
    };
    for (const auto& [cause, shown] : cases) {
        EXPECT_EQ(failure_line("栖禾掌柜桌面宿主启动失败", cause),
                  "栖禾掌柜桌面宿主启动失败: " + shown)
            << cause;
    }
}

TEST(PageOrigin, OnlyTheEmbeddedOriginIsTheMainWindowsOwn) {
    EXPECT_EQ(page_uri("index.html"), "veltrim://localhost/index.html");
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"veltrim://localhost/index.html", "/index.html"},
        {"veltrim://localhost/vendor/veltrim-workbench-ui/index.js",
         "/vendor/veltrim-workbench-ui/index.js"},
        {"veltrim://localhost/app.js?v=2#top", "/app.js"},
        {"veltrim://localhost/assets/%E6%A0%96.png", "/assets/栖.png"},
        {"veltrim://localhost", "/"},
        {"veltrim://localhost:80/index.html", std::nullopt},
        {"veltrim://user@localhost/index.html", std::nullopt},
        {"veltrim://localhost.evil/index.html", std::nullopt},
        {"veltrim://other/index.html", std::nullopt},
        {"file:///home/owner/picture.png", std::nullopt},
        {"https://localhost/index.html", std::nullopt},
        {"about:blank", std::nullopt},
        {"veltrim://localhost/%00", std::nullopt},
        {"not a uri", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [uri, key] : cases) {
        EXPECT_EQ(file_key(uri), key) << uri;
        EXPECT_EQ(is_page_origin(uri), key.has_value()) << uri;
    }
}

namespace si = single_instance;

TEST(HandoverPayload, WorkingFolderThenEachArgumentAfterANul) {
    const std::string payload = si::encode_payload("/home/店主", {"/opt/veltrim-media", "--x", ""});
    EXPECT_EQ(payload, "/home/店主\0/opt/veltrim-media\0--x\0"s);
    EXPECT_EQ(si::decode_payload(si::handover_tag, payload),
              (Handover{"/home/店主", {"/opt/veltrim-media", "--x", ""}}));
    EXPECT_EQ(si::encode_frame(si::handover_tag, "ab"), "\x07\x06\0\0\x02\0\0\0ab"s);
}

TEST(HandoverPayload, DecodesBothTagsLossilyAndNothingElse) {
    const std::vector<std::tuple<std::uint32_t, std::string, std::optional<Handover>>> cases = {
        {1543, "", Handover{"", {}}},
        {1543, "/w", Handover{"/w", {}}},
        {1543, "/w\0a|b\0"s, Handover{"/w", {"a|b", ""}}},
        {1543,
         "/w\xff\0a\xff"
         "b"s,
         Handover{"/w\uFFFD", {"a\uFFFDb"}}},
        {1542, "/w|prog|--x", Handover{"/w", {"prog", "--x"}}},
        {1542, "/w|prog\0|ignored"s, Handover{"/w", {"prog"}}},
        {1542, "", Handover{"", {}}},
        {1544, "/w", std::nullopt},
        {0, "", std::nullopt},
    };
    for (const auto& [tag, payload, expected] : cases) {
        EXPECT_EQ(si::decode_payload(tag, payload), expected) << tag << " " << payload;
    }
}

TEST(HandoverPayload, CurrentProcessIsTheWorkingFolderAndTheCommandLine) {
    const Handover self = si::current_process();
    EXPECT_EQ(self.working_folder, fs::current_path().string());
    ASSERT_FALSE(self.arguments.empty());
    EXPECT_EQ(self.arguments.front(), program_invocation_name);
}

TEST(SingleInstance, NamesLieInTheDataFolder) {
    EXPECT_EQ(si::names_in("/home/店主/.local/share/VeltrimMedia", "com.veltrim.media").lock,
              "/home/店主/.local/share/VeltrimMedia/com.veltrim.media-sim");
    EXPECT_EQ(si::names_in("/home/店主/.local/share/VeltrimMedia", "com.veltrim.media").socket,
              "/home/店主/.local/share/VeltrimMedia/com.veltrim.media-sic");
}

namespace {

// Collects hand-overs as the listening thread delivers them.
struct Received {
    std::mutex mutex;
    std::vector<Handover> handovers;

    si::PrimaryInstance::OnHandover callback() {
        return [this](Handover handover) {
            std::lock_guard lock(mutex);
            handovers.push_back(std::move(handover));
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return handovers.size();
    }
};

struct RecordedPauses {
    std::vector<std::chrono::milliseconds> pauses;
    si::Pause pause() {
        return [this](std::chrono::milliseconds duration) { pauses.push_back(duration); };
    }
};

std::unique_ptr<si::PrimaryInstance> claim(const si::Names& names, Received& received) {
    auto claimed = si::PrimaryInstance::claim(names, received.callback());
    EXPECT_TRUE(claimed.has_value()) << claimed.error();
    return claimed ? std::move(*claimed) : nullptr;
}

// Sends raw bytes as another launch would, without the protocol's own sender.
void send_raw(const fs::path& socket_path, const std::string& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

std::set<int> open_descriptors() {
    std::set<int> fds;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
        fds.insert(std::stoi(entry.path().filename()));
    return fds;
}

}  // namespace

TEST(SingleInstance, SecondClaimFindsTheFirstAndHandsOverToIt) {
    TempDir temp;
    const auto names = si::names_in(temp.path(), "com.veltrim.media");
    Received first;
    const auto primary = claim(names, first);
    ASSERT_NE(primary, nullptr);

    Received second;
    const auto again = si::PrimaryInstance::claim(names, second.callback());
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*again, nullptr) << "the lock is taken";

    RecordedPauses pauses;
    const std::string payload =
        si::encode_payload("/home/店主", {"veltrim-media", "--open", "x.png"});
    EXPECT_TRUE(si::hand_over(names, payload, pauses.pause()));
    ASSERT_TRUE(eventually([&] { return first.count() == 1; }));
    EXPECT_EQ(first.handovers[0], (Handover{"/home/店主", {"veltrim-media", "--open", "x.png"}}));
    EXPECT_TRUE(pauses.pauses.empty());
    EXPECT_EQ(second.count(), 0u);
}

// The desktop program's host takes the folder's lock before anything else; the
// window layer then only listens. A data folder deeper than a socket address can
// name is reached all the same.
TEST(SingleInstance, AFolderHeldAlreadyIsListenedOnEvenWhenItLiesDeep) {
    TempDir temp;
    fs::path folder = temp.path();
    while (folder.native().size() <= sizeof(sockaddr_un::sun_path)) folder /= "栖禾掌柜的数据";
    fs::create_directories(folder);
    const auto names = si::names_in(folder, "com.veltrim.media");
    auto held = veltrim::support::LockFile::try_lock(names.lock);
    ASSERT_TRUE(held.has_value() && held->has_value());

    auto primary = si::PrimaryInstance::listen(names, {});
    ASSERT_TRUE(primary.has_value()) << primary.error();
    Received received;
    (*primary)->set_on_handover(received.callback());
    EXPECT_TRUE(si::hand_over(names, si::encode_payload("/w", {"veltrim-media"}), si::real_pause));
    ASSERT_TRUE(eventually([&] { return received.count() == 1; }));
    EXPECT_EQ(received.handovers, (std::vector<Handover>{{"/w", {"veltrim-media"}}}));

    const auto again = si::PrimaryInstance::claim(names, {});
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*again, nullptr) << "the folder is held";
}

TEST(SingleInstance, ListenerTakesTheOlderTagIgnoresOthersAndKeepsServing) {
    TempDir temp;
    const auto names = si::names_in(temp.path(), "com.veltrim.media");
    Received received;
    const auto primary = claim(names, received);
    ASSERT_NE(primary, nullptr);

    send_raw(names.socket, si::encode_frame(1544, "/ignored"));
    send_raw(names.socket, si::encode_frame(si::handover_tag, "/cut").substr(0, 10));  // ends early
    send_raw(names.socket, si::encode_frame(si::pipe_handover_tag, "/w|a|b\0rest"s));
    ASSERT_TRUE(eventually([&] { return received.count() == 1; }));
    EXPECT_TRUE(si::hand_over(names, si::encode_payload("/last", {}), si::real_pause));
    ASSERT_TRUE(eventually([&] { return received.count() == 2; }));
    EXPECT_EQ(received.handovers, (std::vector<Handover>{{"/w", {"a", "b"}}, {"/last", {}}}));
}

TEST(SingleInstance, NoListenerMeansFortyLooksTwentyFiveMillisecondsApartAndNoDelivery) {
    TempDir temp;
    RecordedPauses pauses;
    EXPECT_FALSE(
        si::hand_over(si::names_in(temp.path(), "com.veltrim.media"), "/w", pauses.pause()));
    EXPECT_EQ(pauses.pauses, std::vector<std::chrono::milliseconds>(40, 25ms));
}

TEST(SingleInstance, SocketLeftByAnEndedInstanceIsReplaced) {
    TempDir temp;
    const auto names = si::names_in(temp.path(), "com.veltrim.media");
    std::ofstream(names.socket) << "stale";
    Received received;
    const auto primary = claim(names, received);
    ASSERT_NE(primary, nullptr);
    EXPECT_TRUE(si::hand_over(names, "/w", si::real_pause));
    ASSERT_TRUE(eventually([&] { return received.count() == 1; }));
}

TEST(SingleInstance, DescriptorsAreCloseOnExecSoAChildNeverKeepsTheLock) {
    TempDir temp;
    const auto names = si::names_in(temp.path(), "com.veltrim.media");
    const auto before = open_descriptors();
    Received received;
    auto primary = claim(names, received);
    ASSERT_NE(primary, nullptr);
    for (const int fd : open_descriptors()) {
        if (!before.contains(fd)) {
            EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
        }
    }

    // A long-lived child started while the lock is held, like the account browser.
    int input[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    char cat[] = "cat";
    char* argv[] = {cat, nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawnp(&child, "cat", &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);

    primary.reset();
    auto next = si::PrimaryInstance::claim(names, received.callback());
    ASSERT_TRUE(next.has_value()) << next.error();
    EXPECT_NE(*next, nullptr) << "the child must not hold the lock";

    ::close(input[1]);  // the child ends at end of input
    int status = 0;
    ::waitpid(child, &status, 0);
}
