// The window layer's parts that need no display: configuration, start-up report
// text, the page's origin and the single-instance protocol.

#include <fcntl.h>
#include <glib.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>

#include "page_origin.hpp"
#include "resize_border.hpp"
#include "veltrim/shell/config.hpp"
#include "veltrim/shell/failure_report.hpp"
#include "veltrim/shell/single_instance.hpp"
#include "veltrim/support/file_descriptor.hpp"
#include "veltrim/support/fnv1a.hpp"
#include "veltrim/support/lock_file.hpp"
#include "veltrim/testing/temp_dir.hpp"

// The process environment, handed to posix_spawnp below so the spawned child starts with this
// test's variables.
extern char** environ;

namespace veltrim::shell::single_instance {
// A failed comparison shows the hand-over's texts.
void PrintTo(const Handover& handover, std::ostream* out) {
    *out << ::testing::PrintToString(handover.working_folder) << " "
         << ::testing::PrintToString(handover.arguments);
}
}  // namespace veltrim::shell::single_instance

namespace fs = std::filesystem;
using namespace veltrim::shell;
using namespace std::chrono_literals;
using namespace std::string_literals;
using single_instance::Handover;
using veltrim::support::UniqueFd;
using veltrim::testing::eventually;
using veltrim::testing::TempDir;

// A child waits no longer for what should come at once.
constexpr int hang_seconds =
    static_cast<int>(std::chrono::seconds(veltrim::testing::hang_deadline).count());

namespace {

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string, since a
// failed stream yields no characters.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// GLib returns a heap buffer that the caller must release with g_free. The string copies it before
// the free, so the result owns its bytes. The size comes from the out-parameter, so NUL bytes in
// the decoded data stay in the result.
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
    // Comparing one tuple reports all four sizes together on failure. Here the minimum of 1120 by
    // 720 lies below the default of 1440 by 960.
    EXPECT_EQ(std::tuple(window.width, window.height, window.min_width, window.min_height),
              std::tuple(1440, 960, 1120, 720));
    EXPECT_TRUE(window.center);
    EXPECT_FALSE(window.decorations);
    EXPECT_TRUE(window.resizable);
}

// The three placeholders {{target}}, {{arch}} and {{current_version}} stay literal in the
// configured endpoint.
TEST(Config, UpdaterHasItsAddressPatternAMinisignKeyAndPassiveInstalls) {
    const UpdaterConfig& updater = app_config().updater;
    EXPECT_TRUE(updater.endpoint.starts_with("https://")) << updater.endpoint;
    EXPECT_TRUE(
        updater.endpoint.ends_with("/v1/updates/media/{{target}}/{{arch}}/{{current_version}}"))
        << updater.endpoint;
    EXPECT_EQ(updater.install_mode, "passive");

    // The 152 base64 characters decode to a two-line text, a comment line and a key line, which
    // the checks below take apart.
    ASSERT_EQ(updater.pubkey.size(), 152u);
    const std::string file = base64_decode(updater.pubkey);
    const auto newline = file.find('\n');
    ASSERT_NE(newline, std::string::npos);
    const std::string comment = file.substr(0, newline);
    const std::string prefix = "untrusted comment: minisign public key ";
    ASSERT_TRUE(comment.starts_with(prefix)) << comment;
    const std::string key_id = comment.substr(prefix.size());
    ASSERT_EQ(key_id.size(), 16u);

    // The key line may or may not end in a newline. One trailing newline is dropped before the
    // second decoding.
    std::string key_line = file.substr(newline + 1);
    if (key_line.ends_with('\n')) key_line.pop_back();
    const std::string key = base64_decode(key_line);
    ASSERT_EQ(key.size(), 42u) << "Ed + 8-byte key id + 32-byte Ed25519 key";
    EXPECT_EQ(key.substr(0, 2), "Ed");
    std::string id_hex;  // the comment shows the id as a little-endian number
    // Bytes 9 down to 2 are the eight id bytes, taken from last to first. Each is printed as two
    // upper-case hex digits, so the 16 digits can be compared with the id in the comment line.
    for (int i = 9; i >= 2; --i) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(key[i]));
        id_hex += digits;
    }
    EXPECT_EQ(id_hex, key_id);
}

// The context points at the very config and file table objects, not copies, since addresses are
// compared. The bridge script must equal the source file byte for byte, read from the shell's
// folder at test time.
TEST(Config, ContextCarriesThePageFilesAndTheBridgeScript) {
    const AppContext context = generated_context(veltrim::embedded::front_end_files());
    EXPECT_EQ(context.config, &app_config());
    EXPECT_EQ(context.files, &veltrim::embedded::front_end_files());
    EXPECT_EQ(context.bridge_script, read_file(fs::path(VELTRIM_SHELL_DIR) / "bridge/bridge.js"));
}

TEST(Config, PackageInformationHoldsTheVersionParsed) {
    const AppContext context = generated_context(veltrim::embedded::front_end_files());
    EXPECT_EQ(context.package.name, "veltrim-media-desktop");
    // A plain release version has empty pre-release and build parts.
    EXPECT_EQ(context.package.version, (SemanticVersion{0, 1, 3, "", ""}));
    EXPECT_EQ(context.package.authors, "");
    EXPECT_EQ(context.package.description, "栖禾掌柜新媒体账号运营工作台桌面壳");
}

// The accepted texts are three numbers without leading zeros, an optional pre-release after '-'
// and an optional build after '+'. Each is made of dot-separated identifiers of ASCII letters,
// digits and hyphens. A numeric pre-release identifier may not start with 0, so "1.2.3-01" is
// refused, but a build identifier may, as "001" shows. The major number may reach
// 18446744073709551615, the largest 64-bit unsigned value.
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

    // Each of these yields nullopt. They cover missing or extra parts, leading zeros, a prefix or
    // surrounding space, and empty identifiers. Also refused are a bare '-' or '+', non-ASCII or
    // '_' characters, signs, and one past the 64-bit maximum.
    for (const std::string text :
         {"",        "1",         "1.2",    "1.2.3.4",  "01.2.3",
          "1.02.3",  "1.2.03",    "v1.2.3", " 1.2.3",   "1.2.3 ",
          "1..3",    "1.2.3-",    "1.2.3+", "1.2.3-01", "1.2.3-a..b",
          "1.2.3-é", "1.2.3+a_b", "-1.2.3", "1.2.-3",   "18446744073709551616.0.0"}) {
        EXPECT_EQ(parse_semantic_version(text), std::nullopt) << text;
    }
}

// Only the four shell plug-in commands listed get the ACL text. A different prefix case, an empty
// part or a trailing space makes a name unknown. The name is quoted verbatim, so the trailing
// space in the snapshot case shows as two spaces before "not found".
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
    // A name too long to repeat is shown by its byte count and its first 16 bytes.
    // "plugin:updater|" is 15 bytes, so 300 x's make 315, and the first 16 bytes end in one x. The
    // 23-byte snapshot name is still repeated whole, so the cut lies somewhere between 24 and 315
    // bytes. The failure message prints only 40 bytes of each input.
    for (const auto& [command, text] : cases)
        EXPECT_EQ(refused_command_text(command), text) << command.substr(0, 40);
}

// For a 1440 by 960 window the edge band is 5 pixels wide. Any x below 5 is West, so 4.5 counts
// but 5 does not, and x from 1435 (width minus 5) is East; rows 0 to 4 and 955 to 959 work the
// same way. A corner reaches 16 pixels along each side: (15, 2) is NorthWest, (16, 2) is North and
// (2, 16) is West. Since 1440 minus 16 is 1424, (1424, 957) is SouthEast while (1423, 957) is
// South.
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

// The payload is the working folder, then each argument preceded by a NUL. An empty last argument
// therefore still leaves a trailing NUL and decodes back intact. The frame is four bytes of tag
// and four of length, each low byte first, then the payload; the length reads 2 here for "ab".
TEST(HandoverPayload, WorkingFolderThenEachArgumentAfterANul) {
    const std::string payload = si::encode_payload("/home/店主", {"/opt/veltrim-media", "--x", ""});
    EXPECT_EQ(payload, "/home/店主\0/opt/veltrim-media\0--x\0"s);
    EXPECT_EQ(si::decode_payload(si::handover_tag, payload),
              (Handover{"/home/店主", {"/opt/veltrim-media", "--x", ""}}));
    EXPECT_EQ(si::encode_frame(si::handover_tag, "ab"), "\x07\x06\0\0\x02\0\0\0ab"s);
}

// Tag 1543 splits on NUL and tag 1542 splits on '|'; any other tag gives nullopt. Bytes that are
// not valid UTF-8 become U+FFFD instead of failing the decode. The '|' form stops at the first NUL
// and drops the rest, while the NUL form keeps '|' inside an argument. An empty payload under
// either tag is an empty folder with no arguments.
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

// The first argument must equal glibc's program_invocation_name, the argv[0] this test binary was
// started with.
TEST(HandoverPayload, CurrentProcessIsTheWorkingFolderAndTheCommandLine) {
    const Handover self = si::current_process();
    EXPECT_EQ(self.working_folder, fs::current_path().string());
    ASSERT_FALSE(self.arguments.empty());
    EXPECT_EQ(self.arguments.front(), program_invocation_name);
}

namespace {

// The expected names below all begin with this identifier: the lock, the old socket and the
// address.
const std::string app_id = "com.veltrim.media";

// A failed lookup is recorded as a test failure, and empty Names come back so the caller carries
// on instead of crashing.
si::Names names_of(const fs::path& folder) {
    auto names = si::names_in(folder, app_id);
    EXPECT_TRUE(names.has_value()) << names.error();
    return names.value_or(si::Names{});
}

// The address a folder's holder listens on: the folder's device and inode.
std::string address_of(const fs::path& folder) {
    // The address is the identifier followed by the folder's device and inode in hex. Any path
    // that reaches the same folder therefore gives the same address.
    struct stat status{};
    EXPECT_EQ(::stat(folder.c_str(), &status), 0) << folder;
    return app_id + "-sic." + veltrim::support::hex16(status.st_dev) + "." +
           veltrim::support::hex16(status.st_ino);
}

// The names are sorted so comparisons do not depend on directory order.
std::vector<std::string> files_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// `name` in the abstract namespace, as long as the name and no longer.
std::pair<sockaddr_un, socklen_t> abstract(const std::string& name) {
    // The address is zero-initialised, so sun_path[0] stays NUL, which on Linux puts the name in
    // the abstract namespace. The length covers only the family, that NUL and the name. Any
    // trailing zero bytes counted in the length would become part of the name and miss the
    // listener.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    return {address, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())};
}

}  // namespace

// Only the lock lives in the folder as a file; the address comes from the folder's identity. A
// symlink, or a path through "." and "..", names the same address, while a different folder names
// another. A missing folder fails with its path and the system's error text.
TEST(SingleInstance, OnlyTheLockIsAFileTheAddressIsTheFolderItself) {
    TempDir temp;
    const fs::path folder = temp / "VeltrimMedia";
    const fs::path other = temp / "其他数据";
    fs::create_directories(folder);
    fs::create_directories(other);
    fs::create_directory_symlink(folder, temp / "link");

    const auto names = names_of(folder);
    EXPECT_EQ(names.lock, folder / "com.veltrim.media-sim");
    EXPECT_EQ(names.old_socket, folder / "com.veltrim.media-sic");
    EXPECT_EQ(names.address, address_of(folder));
    EXPECT_EQ(names_of(temp / "link").address, names.address) << "a link reaches the same folder";
    EXPECT_EQ(names_of(folder / "." / "..").address, names_of(temp.path()).address);
    EXPECT_NE(names_of(other).address, names.address);

    const auto missing = si::names_in(temp / "missing", app_id);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(),
              "cannot look at " + (temp / "missing").string() + ": No such file or directory");
}

// A bind mount shows one folder under two paths that no resolving of links makes one;
// both launches must still meet. Mounting needs root (CI and the development machine
// run the tests as root); elsewhere the test says so and fails.
TEST(SingleInstance, ABindMountOfTheFolderNamesTheSameAddress) {
    // The two folders have different addresses before mounting, which is what makes the later
    // match prove the bind mount.
    TempDir temp;
    const fs::path folder = temp / "VeltrimMedia";
    const fs::path mounted = temp / "mounted";
    fs::create_directories(folder);
    fs::create_directories(mounted);
    const std::string expected = names_of(folder).address;
    ASSERT_NE(names_of(mounted).address, expected);

    int result[2];
    // The pipe carries the child's result back. The parent closes its write end before reading, so
    // the read loop ends once the child exits.
    ASSERT_EQ(::pipe2(result, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child exits with 2 if any mount step fails, and the parent reports that as missing
    // privilege. Making "/" recursively private stops the bind mount from propagating to the
    // parent's view.
    if (child == 0) {
        // In a mount namespace of its own, so that the mount goes with the child.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(folder.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            ::_exit(2);
        }
        // On a lookup error the error text is written instead, so the final comparison shows the
        // reason. Exit code 3 marks a short write.
        const auto names = si::names_in(mounted, app_id);
        const std::string seen = names ? names->address : names.error();
        ::_exit(::write(result[1], seen.data(), seen.size()) == static_cast<ssize_t>(seen.size())
                    ? 0
                    : 3);
    }
    ::close(result[1]);
    std::string seen;
    char buffer[256];
    // The loop reads until end of file, which arrives when the child has exited and its write end
    // is closed.
    for (ssize_t got; (got = ::read(result[0], buffer, sizeof buffer)) > 0;)
        seen.append(buffer, static_cast<std::size_t>(got));
    ::close(result[0]);
    int status = 0;
    // Reaping comes first. Exit code 2 is checked apart from other failures, so a missing
    // privilege gets its own message.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 2)
        << "cannot bind-mount a folder here: this test needs root (CAP_SYS_ADMIN)";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(seen, expected);
}

namespace {

// Collects hand-overs as the listening thread delivers them.
struct Received {
    // The mutex guards handovers, since the callback runs on the primary's listening thread while
    // the test thread reads the count.
    std::mutex mutex;
    std::vector<Handover> handovers;

    // The callback captures this, so the Received must outlive the primary that holds it. Each
    // test declares it before the primary, so it is destroyed after the primary.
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

// Records each pause the protocol asks for and returns at once without sleeping, so a test sees
// the retry schedule without waiting it out.
struct RecordedPauses {
    std::vector<std::chrono::milliseconds> pauses;
    si::Pause pause() {
        return [this](std::chrono::milliseconds duration) { pauses.push_back(duration); };
    }
};

// Forty pauses of 25 ms, one second in all. This is the schedule a launch or a holder follows when
// it finds no usable listener.
const std::vector<std::chrono::milliseconds> forty_looks(40, 25ms);

// Returns nullptr both when the claim fails, which counts as a test failure, and when the lock is
// held elsewhere. Callers assert non-null when they need a holder.
std::unique_ptr<si::PrimaryInstance> claim(const si::Names& names, Received& received) {
    auto claimed = si::PrimaryInstance::claim(names, received.callback());
    EXPECT_TRUE(claimed.has_value()) << claimed.error();
    return claimed ? std::move(*claimed) : nullptr;
}

// Sends raw bytes as another launch would, without the protocol's own sender.
void send_raw(const std::string& name, const std::string& bytes) {
    // The connection is closed right after the write, so the listener sees the bytes and then end
    // of file. A cut frame therefore arrives as a connection that ends early.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto [address, size] = abstract(name);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), size), 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// Collects the numbers of this process's open descriptors from /proc/self/fd.
std::set<int> open_descriptors() {
    std::set<int> fds;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
        fds.insert(std::stoi(entry.path().filename()));
    return fds;
}

// The user a peer of another user runs as, in a child that has left root behind. Only
// calls that are safe after fork() run in the child.
struct OtherUser {
    uid_t uid;
    gid_t gid;

    // When no "nobody" entry exists, the failure is recorded and the ids fall back to 65534.
    static OtherUser nobody() {
        const passwd* entry = ::getpwnam("nobody");
        EXPECT_NE(entry, nullptr) << "no user nobody on this machine";
        return entry ? OtherUser{entry->pw_uid, entry->pw_gid} : OtherUser{65534, 65534};
    }
    // In the child: answers false when this process cannot change its user.
    bool become() const {
        // The order matters. Supplementary groups and the group id must change while still root,
        // because after setuid to another user the process may no longer change them. The getuid
        // call confirms the switch took place.
        return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0 &&
               ::getuid() == uid;
    }
};

// No other exit path in the children uses this code, so the parent can tell missing privilege
// apart from a failed check.
constexpr int cannot_change_user = 42;
constexpr const char* needs_root =
    "cannot run a peer as another user: this test needs root (it becomes the user nobody)";

// The child's exit code, or 128 + the signal that ended it.
int wait_child(pid_t child) {
    // Returns -1 when waitpid fails, a value no exit code or signal sum can take.
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

TEST(SingleInstance, SecondClaimFindsTheFirstAndHandsOverToIt) {
    TempDir temp;
    const auto names = names_of(temp.path());
    Received first;
    const auto primary = claim(names, first);
    ASSERT_NE(primary, nullptr);
    // answers_launches is true here: the new holder is listening on the address.
    EXPECT_TRUE(primary->answers_launches());

    Received second;
    const auto again = si::PrimaryInstance::claim(names, second.callback());
    ASSERT_TRUE(again.has_value()) << again.error();
    // The call itself succeeds but yields nullptr. A taken lock is a normal outcome, not an error.
    EXPECT_EQ(*again, nullptr) << "the lock is taken";

    RecordedPauses pauses;
    const std::string payload =
        si::encode_payload("/home/店主", {"veltrim-media", "--open", "x.png"});
    // An empty pause list afterwards means the very first connection attempt delivered.
    EXPECT_TRUE(si::hand_over(names, payload, pauses.pause()));
    ASSERT_TRUE(eventually([&] { return first.count() == 1; }));
    EXPECT_EQ(first.handovers[0], (Handover{"/home/店主", {"veltrim-media", "--open", "x.png"}}));
    EXPECT_TRUE(pauses.pauses.empty());
    EXPECT_EQ(second.count(), 0u);
    // A folder that holds no socket (FAT, a network mount) serves all the same.
    EXPECT_EQ(files_in(temp.path()), std::vector<std::string>{"com.veltrim.media-sim"});
}

// The desktop program's host takes the folder's lock before anything else; the
// window layer then only listens. A data folder deeper than a socket path could
// name is reached all the same.
TEST(SingleInstance, AFolderHeldAlreadyIsListenedOnEvenWhenItLiesDeep) {
    TempDir temp;
    // The path grows past sizeof sun_path, 108 bytes on Linux, so no filesystem socket could be
    // bound under it. The abstract address, built from the folder's identity, is unaffected.
    fs::path folder = temp.path();
    while (folder.native().size() <= sizeof(sockaddr_un::sun_path)) folder /= "栖禾掌柜的数据";
    fs::create_directories(folder);
    const auto names = names_of(folder);
    // The outer result is the call's success and the inner optional is the lock itself. Both must
    // be present before listen runs.
    auto held = veltrim::support::LockFile::try_lock(names.lock);
    ASSERT_TRUE(held.has_value() && held->has_value());

    // listen starts with an empty callback. The handler is set afterwards with set_on_handover,
    // and the hand-over below arrives through it.
    auto primary = si::PrimaryInstance::listen(names, {});
    ASSERT_TRUE(primary.has_value()) << primary.error();
    Received received;
    (*primary)->set_on_handover(received.callback());
    EXPECT_TRUE(si::hand_over(names, si::encode_payload("/w", {"veltrim-media"}), si::real_pause));
    ASSERT_TRUE(eventually([&] { return received.count() == 1; }));
    EXPECT_EQ(received.handovers, (std::vector<Handover>{{"/w", {"veltrim-media"}}}));

    // The lock was taken by LockFile in this same process, and claim still reports the folder as
    // held.
    const auto again = si::PrimaryInstance::claim(names, {});
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*again, nullptr) << "the folder is held";
}

TEST(SingleInstance, ListenerTakesTheOlderTagIgnoresOthersAndKeepsServing) {
    TempDir temp;
    const auto names = names_of(temp.path());
    Received received;
    const auto primary = claim(names, received);
    ASSERT_NE(primary, nullptr);

    // Three bad frames go out first. One has the unknown tag 1544. One is cut to 10 bytes: the
    // 8-byte header and 2 of the 4 payload bytes. The third is a '|' frame whose payload stops at
    // the NUL. Only that last one is delivered, and the normal hand-over after it shows the
    // listener keeps serving.
    send_raw(names.address, si::encode_frame(1544, "/ignored"));
    send_raw(names.address,
             si::encode_frame(si::handover_tag, "/cut").substr(0, 10));  // ends early
    send_raw(names.address, si::encode_frame(si::pipe_handover_tag, "/w|a|b\0rest"s));
    ASSERT_TRUE(eventually([&] { return received.count() == 1; }));
    EXPECT_TRUE(si::hand_over(names, si::encode_payload("/last", {}), si::real_pause));
    ASSERT_TRUE(eventually([&] { return received.count() == 2; }));
    EXPECT_EQ(received.handovers, (std::vector<Handover>{{"/w", {"a", "b"}}, {"/last", {}}}));
}

// "/w" goes out as the raw payload. With nothing listening, hand_over returns false after exactly
// forty looks.
TEST(SingleInstance, NoListenerMeansFortyLooksTwentyFiveMillisecondsApartAndNoDelivery) {
    TempDir temp;
    RecordedPauses pauses;
    EXPECT_FALSE(si::hand_over(names_of(temp.path()), "/w", pauses.pause()));
    EXPECT_EQ(pauses.pauses, forty_looks);
}

// A listener whose queue stays full (a stopped holder, another user's process that
// accepts nothing) is looked at again until the send timeout and no longer; a holder
// that makes room before then, however late, still gets the hand-over.
TEST(SingleInstance, AFullQueueIsLookedAtUntilTheSendTimeoutAndNoLonger) {
    // The number of looks is send_timeout divided by find_interval, asserted to be 400. At 25 ms
    // per look that makes a 10-second timeout.
    constexpr std::size_t looks_in_time = si::send_timeout / si::find_interval;
    ASSERT_EQ(looks_in_time, 400u);
    struct Case {
        std::optional<std::size_t> room_after_pauses;
        bool delivered;
        std::size_t pauses;
    };
    // Four holders are tried. The first never makes room: 400 pauses, nothing delivered. The
    // second makes room at pause 1 and the third at pause 399; both are still delivered. The
    // fourth makes room at pause 400, but hand_over makes no look after its 400th pause and
    // returns false.
    for (const Case& holder : {Case{std::nullopt, false, looks_in_time}, Case{1, true, 1},
                               Case{looks_in_time - 1, true, looks_in_time - 1},
                               Case{looks_in_time, false, looks_in_time}}) {
        SCOPED_TRACE(holder.room_after_pauses.value_or(0));
        TempDir temp;
        const auto names = names_of(temp.path());
        // A holder of this user that accepts nothing until told: one waiting
        // connection fills a queue of none.
        const auto [address, size] = abstract(names.address);
        const auto* where = reinterpret_cast<const sockaddr*>(&address);
        UniqueFd listener{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
        ASSERT_EQ(::bind(listener.get(), where, size), 0);
        ASSERT_EQ(::listen(listener.get(), 0), 0);
        // The socket is nonblocking, so the next connect reports a full queue with EAGAIN at once
        // instead of blocking.
        UniqueFd waiting{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
        ASSERT_EQ(::connect(waiting.get(), where, size), 0);
        UniqueFd refused{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
        ASSERT_NE(::connect(refused.get(), where, size), 0);
        ASSERT_EQ(errno, EAGAIN) << "the queue is full";

        std::vector<std::chrono::milliseconds> pauses;
        UniqueFd first;
        // Accepting the waiting connection at the chosen pause frees the one queue slot, so the
        // next look by hand_over can connect. first keeps that accepted connection open until the
        // iteration ends.
        const auto pause = [&](std::chrono::milliseconds duration) {
            pauses.push_back(duration);
            if (holder.room_after_pauses == pauses.size())
                first.reset(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        };
        const std::string payload = si::encode_payload("/home/店主", {"veltrim-media"});
        EXPECT_EQ(si::hand_over(names, payload, pause), holder.delivered);
        EXPECT_EQ(pauses, std::vector(holder.pauses, 25ms));
        // Undelivered cases have nothing to read. In the 400 case the slot was freed, but
        // hand_over had already given up.
        if (!holder.delivered) continue;
        // The launch's connection is waiting in the queue. Reading to end of file works because
        // hand_over closes its end after sending the frame.
        UniqueFd launch{::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC)};
        ASSERT_GE(launch.get(), 0);
        std::string frame;
        char buffer[256];
        for (ssize_t got; (got = ::read(launch.get(), buffer, sizeof buffer)) > 0;)
            frame.append(buffer, static_cast<std::size_t>(got));
        EXPECT_EQ(frame, si::encode_frame(si::handover_tag, payload));
    }
}

// Earlier versions bound their socket in the data folder; a killed one left it
// behind, and on FAT a failed bind left a plain file of its name.
TEST(SingleInstance, WhatEarlierVersionsLeftOfTheirSocketIsRemovedAndNeverUsed) {
    // Both kinds of leftover are tried: a real socket file, bound and then closed, and a plain
    // file of the same name.
    for (const bool plain_file : {false, true}) {
        TempDir temp;
        const auto names = names_of(temp.path());
        if (plain_file) {
            std::ofstream(names.old_socket) << "stale";
        } else {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // This is a filesystem socket, so sun_path holds the path itself, unlike the abstract
            // names above. The socket file stays behind after close.
            std::strcpy(address.sun_path, names.old_socket.c_str());
            ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ::close(fd);
            ASSERT_TRUE(fs::is_socket(names.old_socket));
        }
        Received received;
        const auto primary = claim(names, received);
        ASSERT_NE(primary, nullptr);
        // The claim removes either leftover, leaving only the lock file. The hand-over still
        // arrives over the abstract address.
        EXPECT_EQ(files_in(temp.path()), std::vector<std::string>{"com.veltrim.media-sim"})
            << plain_file;
        EXPECT_TRUE(si::hand_over(names, "/w", si::real_pause));
        ASSERT_TRUE(eventually([&] { return received.count() == 1; }));
    }
}

TEST(SingleInstance, DescriptorsAreCloseOnExecSoAChildNeverKeepsTheLockNorTheAddress) {
    TempDir temp;
    const auto names = names_of(temp.path());
    // The snapshot is taken before the claim, so only descriptors the claim opened are checked for
    // close-on-exec.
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
    // dup2 gives cat its stdin, and the duplicate does not carry close-on-exec. Every descriptor
    // that has the flag is closed at exec.
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    char cat[] = "cat";
    char* argv[] = {cat, nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawnp(&child, "cat", &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);

    // Dropping the primary releases the lock and the address in this process. Had cat inherited
    // either, the next claim would find the lock taken or would pause on a busy address.
    primary.reset();
    RecordedPauses pauses;
    auto next = si::PrimaryInstance::claim(names, received.callback(), pauses.pause());
    ASSERT_TRUE(next.has_value()) << next.error();
    ASSERT_NE(*next, nullptr) << "the child must not hold the lock";
    EXPECT_TRUE((*next)->answers_launches()) << "the child must not hold the address";
    EXPECT_TRUE(pauses.pauses.empty());

    ::close(input[1]);  // the child ends at end of input
    // Reaps cat once it ends, so no zombie is left.
    int status = 0;
    ::waitpid(child, &status, 0);
}

// An abstract socket has no permissions: any user may connect. The holder takes a
// hand-over only from its own user.
TEST(SingleInstance, APeerOfAnotherUserIsIgnored) {
    TempDir temp;
    const auto names = names_of(temp.path());
    Received received;
    const auto primary = claim(names, received);
    ASSERT_NE(primary, nullptr);

    // The frame is built in the parent and sent by a child running as nobody.
    const OtherUser other = OtherUser::nobody();
    const std::string frame = si::encode_frame(si::handover_tag, si::encode_payload("/闯入者", {}));
    const auto [address, size] = abstract(names.address);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child leaves only through _exit, which skips the exit handlers and test teardown
        // inherited from the parent.
        if (!other.become()) ::_exit(cannot_change_user);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0)
            ::_exit(1);
        // The holder may have closed the connection before the frame goes out, or
        // close it with the frame unread, which the reader sees as a reset.
        const auto dealt_with = [](ssize_t result) {
            return result == 0 || (result < 0 && (errno == EPIPE || errno == ECONNRESET));
        };
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of SIGPIPE. A signal
        // would end the child, and wait_child would report 128 plus that signal.
        const ssize_t sent = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        if (sent != static_cast<ssize_t>(frame.size())) ::_exit(dealt_with(sent) ? 0 : 1);
        // Waits until the holder has dealt with the connection: it closes it.
        const timeval timeout{hang_seconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        // A read timeout returns -1 with EAGAIN, which dealt_with rejects, so a holder that never
        // closes the connection fails the test.
        char byte;
        ::_exit(dealt_with(::read(fd, &byte, 1)) ? 0 : 1);
    }
    const int exit_code = wait_child(child);
    ASSERT_NE(exit_code, cannot_change_user) << needs_root;
    ASSERT_EQ(exit_code, 0);

    // The holder serves one connection after the other: this one comes after the stranger's.
    EXPECT_TRUE(si::hand_over(names, si::encode_payload("/店主", {}), si::real_pause));
    ASSERT_TRUE(eventually([&] { return received.count() == 1; }));
    // Exactly one hand-over arrives, this user's own. That shows the stranger's frame was dropped
    // and did not stall the listener.
    EXPECT_EQ(received.handovers, (std::vector<Handover>{{"/店主", {}}}));
}

// Any user may take a free abstract name, this folder's included. Such a process
// neither keeps the holder from starting nor hears from a later launch, which ends
// as it does when it cannot reach the holder.
TEST(SingleInstance, ANameTakenByAnotherUserStopsNoHolderAndHearsNoLaunch) {
    TempDir temp;
    const auto names = names_of(temp.path());
    const OtherUser other = OtherUser::nobody();
    const auto [address, size] = abstract(names.address);
    int ready[2];
    int stop[2];
    int heard[2];
    // ready tells the parent the name is bound, closing stop tells the child to finish, and heard
    // carries the byte count back. Each side closes the ends it does not use. Without that,
    // closing stop[1] would never reach the child as end of file.
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(heard, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int fd : {ready[0], stop[1], heard[0]}) ::close(fd);
        if (!other.become()) ::_exit(cannot_change_user);
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0 ||
            ::bind(listener, reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
            ::listen(listener, 64) != 0 || ::write(ready[1], "r", 1) != 1) {
            ::_exit(1);
        }
        // Counts what every connection sends until the test says stop.
        std::uint64_t bytes = 0;
        for (;;) {
            pollfd fds[2] = {{listener, POLLIN, 0}, {stop[0], POLLIN, 0}};
            // The loop ends on a timeout, on a poll error, or on any event at stop; the parent's
            // close shows there as end of file.
            if (::poll(fds, 2, hang_seconds * 1000) <= 0 || fds[1].revents != 0) break;
            const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            const timeval timeout{hang_seconds, 0};
            ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            char buffer[256];
            // Each connection is read to end of file or timeout, and every byte is counted.
            for (ssize_t got; (got = ::read(connection, buffer, sizeof buffer)) > 0;)
                bytes += static_cast<std::uint64_t>(got);
            ::close(connection);
        }
        ::_exit(::write(heard[1], &bytes, sizeof bytes) == sizeof bytes ? 0 : 1);
    }
    for (int fd : {ready[1], stop[0], heard[1]}) ::close(fd);
    char byte = 0;
    // A failed read means the child exited without binding. Its exit code then separates missing
    // root from other failures.
    const bool squatting = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!squatting) {
        ::close(stop[1]);
        ::close(heard[0]);
        ASSERT_NE(wait_child(child), cannot_change_user) << needs_root;
        FAIL() << "the other user's process could not take the name";
    }

    RecordedPauses holder_pauses;
    Received received;
    // The claim gets the lock but finds the address held by another user. It looks forty times and
    // then holds the folder without answering launches.
    auto primary = si::PrimaryInstance::claim(names, received.callback(), holder_pauses.pause());
    ASSERT_TRUE(primary.has_value()) << primary.error();
    ASSERT_NE(*primary, nullptr);
    EXPECT_FALSE((*primary)->answers_launches());
    EXPECT_EQ(holder_pauses.pauses, forty_looks) << "a holder that has just ended gets a second";

    RecordedPauses launch_pauses;
    // The launch also looks forty times and reports failure. The count checked below shows it sent
    // the other user's listener nothing.
    EXPECT_FALSE(si::hand_over(names, si::encode_payload("/店主", {}), launch_pauses.pause()));
    EXPECT_EQ(launch_pauses.pauses, forty_looks);

    ::close(stop[1]);
    // The count starts at 1, so a read that delivers nothing cannot pass as zero bytes heard.
    std::uint64_t bytes = 1;
    EXPECT_EQ(::read(heard[0], &bytes, sizeof bytes), static_cast<ssize_t>(sizeof bytes));
    ::close(heard[0]);
    EXPECT_EQ(wait_child(child), 0);
    EXPECT_EQ(bytes, 0u) << "a launch told another user's process its command line";
    EXPECT_EQ(received.count(), 0u);
}
