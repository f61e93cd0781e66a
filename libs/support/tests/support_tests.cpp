/*
 * Tests the support helpers against fixed expectations: known FNV-1a hex values, UTF-8 replacement
 * of each kind of invalid sequence, and echoed's limit and quoted start for long texts. It also
 * checks that LockFile lets one holder in at a time and how it refuses links and missing folders.
 * The last tests check that UniqueFd closes what it owns and that write_all stops on a deadline or
 * a closed peer with an error code.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "veltrim/support/file_descriptor.hpp"
#include "veltrim/support/fnv1a.hpp"
#include "veltrim/support/lock_file.hpp"
#include "veltrim/support/text.hpp"

using namespace veltrim::support;

TEST(Fnv1a, KnownValues) {
    EXPECT_EQ(fnv1a64_hex(""), "cbf29ce484222325");
    EXPECT_EQ(fnv1a64_hex("a"), "af63dc4c8601ec8c");
}

TEST(Utf8Lossy, Table) {
    // The UTF-8 encoding of U+FFFD, which each replaced unit becomes.
    const std::string r = "\xEF\xBF\xBD";
    // "\xC0\xAF" gives two replacements because C0 is never a lead byte. "\xF4\x90\x80\x80" gives
    // four because 90 is above F4's second-byte limit, and each 80 after it then stands alone.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain 中文", "plain 中文"},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"\xC0\xAF", r + r},  // overlong: each byte replaced
        {"\xE4\xB8", r},      // truncated 3-byte sequence: one replacement
        {"\xE4\xB8"
         "x",
         r + "x"},
        {"\xED\xA0\x80", r + r + r},          // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(utf8_lossy(in), out);
    // A path is shown through utf8_lossy on its native bytes.
    EXPECT_EQ(path_display(std::filesystem::path("/tmp/\xFF.png")), "/tmp/" + r + ".png");
}

// A refusal repeats what the caller sent unchanged up to 256 bytes; a longer text is
// named by its length and its first 16 characters, quoted, whatever it holds.
TEST(Echoed, ShortTextsStayAsSentLongOnesAreDescribed) {
    const std::string cjk = "桂花拿铁回归第二杯半价到店出示这条视频可享优惠";  // 23 characters
    std::string cjk_long;
    while (cjk_long.size() <= 256) cjk_long += cjk;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"exec-missing", "exec-missing"},
        {"a \"quoted\"\n\u202e id", "a \"quoted\"\n\u202e id"},
        {std::string(256, 'a'), std::string(256, 'a')},
        {std::string(257, 'a'), "string of 257 bytes starting \"aaaaaaaaaaaaaaaa\""},
        {std::string(20'971'520, 'x'), "string of 20971520 bytes starting \"xxxxxxxxxxxxxxxx\""},
        {cjk_long, "string of 276 bytes starting \"桂花拿铁回归第二杯半价到店出示这\""},
        {"\"\n\u202e" + std::string(300, 'z'),
         "string of 305 bytes starting \"\\\"\\n\\u{202e}zzzzzzzzzzzzz\""},
    };
    for (const auto& [sent, shown] : cases) EXPECT_EQ(echoed(sent), shown) << sent.substr(0, 40);
}

TEST(LockFile, OneHolderAtATimeUntilItLetsGo) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("lock-file-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto path = folder / "held";

    auto first = LockFile::try_lock(path);
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(first->has_value()) << "a fresh file is free";
    // The second try opens the file anew in the same process, and flock holds per open, so it
    // finds the lock taken.
    auto second = LockFile::try_lock(path);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_FALSE(second->has_value()) << "another open of the file finds it held";
    // Destroying the first LockFile closes its descriptor, which frees the lock.
    first->reset();
    auto third = LockFile::try_lock(path);
    ASSERT_TRUE(third.has_value()) << third.error();
    EXPECT_TRUE(third->has_value()) << "free again once its holder is gone";

    // Opening with O_NOFOLLOW refuses the link with ELOOP instead of locking its target.
    std::filesystem::create_symlink(path, folder / "link");
    EXPECT_EQ(LockFile::try_lock(folder / "link").error(),
              "cannot open " + (folder / "link").string() + ": Too many levels of symbolic links");
    // O_CREAT does not make parent folders, so a missing folder fails the open.
    EXPECT_EQ(
        LockFile::try_lock(folder / "missing" / "held").error(),
        "cannot open " + (folder / "missing" / "held").string() + ": No such file or directory");
    std::filesystem::remove_all(folder);
}

TEST(UniqueFd, ClosesWhatItOwnsWhenReplacedOrGone) {
    // F_GETFD fails on a closed descriptor, which is how the test checks whether one is open.
    const auto is_open = [](int fd) { return ::fcntl(fd, F_GETFD) != -1; };
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        UniqueFd read_end(fds[0]);
        UniqueFd write_end(fds[1]);
        // Move assignment closes the descriptor the target held right away and leaves the source
        // at -1.
        read_end = std::move(write_end);  // the read end goes now, not with the moved-from one
        EXPECT_FALSE(is_open(fds[0]));
        EXPECT_EQ(write_end.get(), -1);
        EXPECT_EQ(read_end.get(), fds[1]);
        // release hands the descriptor back without closing it; reset takes it again, so the end
        // of the scope closes fds[1].
        const int kept = read_end.release();
        EXPECT_EQ(read_end.get(), -1);
        read_end.reset(kept);
    }
    EXPECT_FALSE(is_open(fds[1]));
    UniqueFd none;
    // Closing an empty UniqueFd reports EBADF and does not fail silently.
    EXPECT_EQ(none.close(), std::error_code(EBADF, std::system_category()));
}

TEST(WriteAll, WritesEverythingOrSaysWhatStoppedIt) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    UniqueFd pipe_read(pipe_fds[0]);
    UniqueFd pipe_write(pipe_fds[1]);
    EXPECT_EQ(write_all(pipe_write.get(), "whole text"), std::error_code());
    // The write end is closed before the single read, which then gets the whole text.
    pipe_write.reset();
    std::string read(64, '\0');
    read.resize(static_cast<std::size_t>(::read(pipe_read.get(), read.data(), read.size())));
    EXPECT_EQ(read, "whole text");

    // A socket whose other end never reads: the deadline ends the write.
    int sockets[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    UniqueFd mine(sockets[0]);
    UniqueFd theirs(sockets[1]);
    // One MiB is more than the pair's buffers hold, so the write must block, and a deadline of now
    // stops it with timed_out.
    const std::string frame(1 << 20, 'x');  // more than the pair's buffers hold
    EXPECT_EQ(write_all(mine.get(), frame, std::chrono::steady_clock::now()),
              std::make_error_code(std::errc::timed_out));
    // Closing the peer makes the next write fail with EPIPE.
    theirs.reset();
    // A peer that went away is an error, never a SIGPIPE that ends the program.
    EXPECT_EQ(
        write_all(mine.get(), "more", std::chrono::steady_clock::now() + std::chrono::seconds(10)),
        std::error_code(EPIPE, std::system_category()));
}
