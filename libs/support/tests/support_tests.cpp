#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "veltrim/support/fnv1a.hpp"
#include "veltrim/support/lock_file.hpp"
#include "veltrim/support/text.hpp"

using namespace veltrim::support;

TEST(Fnv1a, KnownValues) {
    EXPECT_EQ(fnv1a64_hex(""), "cbf29ce484222325");
    EXPECT_EQ(fnv1a64_hex("a"), "af63dc4c8601ec8c");
}

TEST(Utf8Lossy, Table) {
    const std::string r = "\xEF\xBF\xBD";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain 中文", "plain 中文"},
        {"a\xFF" "b", "a" + r + "b"},
        {"\xC0\xAF", r + r},                  // overlong: each byte replaced
        {"\xE4\xB8", r},                      // truncated 3-byte sequence: one replacement
        {"\xE4\xB8" "x", r + "x"},
        {"\xED\xA0\x80", r + r + r},          // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(utf8_lossy(in), out);
    EXPECT_EQ(path_display(std::filesystem::path("/tmp/\xFF.png")), "/tmp/" + r + ".png");
}

TEST(LockFile, OneHolderAtATimeUntilItLetsGo) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("lock-file-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto path = folder / "held";

    auto first = LockFile::try_lock(path);
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(first->has_value()) << "a fresh file is free";
    auto second = LockFile::try_lock(path);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_FALSE(second->has_value()) << "another open of the file finds it held";
    first->reset();
    auto third = LockFile::try_lock(path);
    ASSERT_TRUE(third.has_value()) << third.error();
    EXPECT_TRUE(third->has_value()) << "free again once its holder is gone";

    std::filesystem::create_symlink(path, folder / "link");
    EXPECT_EQ(LockFile::try_lock(folder / "link").error(),
              "cannot open " + (folder / "link").string() + ": Too many levels of symbolic links");
    EXPECT_EQ(LockFile::try_lock(folder / "missing" / "held").error(),
              "cannot open " + (folder / "missing" / "held").string() + ": No such file or directory");
    std::filesystem::remove_all(folder);
}
