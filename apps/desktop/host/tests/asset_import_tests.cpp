/*
 * Exercises asset import at three levels: the save_asset command through the fixture's call,
 * store_asset and remove_unfinished_imports called directly, and a separately started server
 * reached over HTTP at /__invoke. Helpers build byte strings whose leading bytes the importer
 * takes for an image or a video, and Base64 texts of very large files without ever holding their
 * bytes. The tests pin down the exact refusal texts and which refusal wins, size limits chosen by
 * the detected kind, and ids built from a cleaned stem, a stamp and a counter. They also check
 * that failed, killed or unmovable writes leave nothing under an asset's name. Unfinished writes
 * show up as hidden .import-*.part files, which start-up removes unless an flock is held on them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "base64_encoder.hpp"
#include "host_fixture.hpp"
#include "largest_allocation.hpp"
#include "test_server_process.hpp"
#include "veltrim/host/assets/asset_import.hpp"
#include "veltrim/support/text.hpp"

using namespace veltrim::host;
using namespace veltrim::host::testing;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A file of `size` bytes that the header test takes for the given kind.
std::string png(std::size_t size) {
    // The result always begins with the whole eight-byte header, because std::max keeps a
    // requested size below eight from cutting it; the rest is filled with 'p', so png(16) is the
    // header and eight 'p's.
    std::string bytes = "\x89PNG\r\n\x1a\n";
    bytes.resize(std::max(size, bytes.size()), 'p');
    return bytes;
}
std::string mp4(std::size_t size) {
    // The explicit length 12 keeps the three leading zero bytes, where constructing from the
    // literal alone would stop at the first of them.
    std::string bytes(
        "\0\0\0\x20"
        "ftypisom",
        12);
    // Every caller here asks for at least 64 bytes, so resize only pads with 'v' and never cuts
    // into the twelve header bytes.
    bytes.resize(size, 'v');
    return bytes;
}

// The Base64 text of `header` followed by zero bytes up to `size` bytes in all, made without
// the bytes themselves; `header` is whole groups of three.
std::string base64_of_zeros_after(std::string_view header, std::size_t size) {
    // Zero bytes encode as 'A', so every three add four 'A's and a remainder of one or two adds
    // "AA==" or "AAA="; for a 9-byte header and size 10'485'761 there are 10'485'752 zeros, giving
    // 3'495'250 groups (13'981'000 'A's) and a remainder of 2, hence "AAA=". The header must
    // encode without padding, or the zeros would not start on a group boundary.
    std::string text = encode_base64(header);
    // size must be at least header.size(), since the subtraction is unsigned.
    const std::size_t zeros = size - header.size();
    text.append(zeros / 3 * 4, 'A');
    if (zeros % 3 == 1) text += "AA==";
    if (zeros % 3 == 2) text += "AAA=";
    return text;
}

// Binary mode returns the bytes unchanged, zero bytes and line endings included, for exact
// comparison with what was imported.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Lists every entry, hidden files and folders included, sorted by name so tests can compare
// against a fixed vector; directory_iterator throws if the folder does not exist.
std::vector<std::string> files_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

// Imports here go through the fixture's in-process call; assets() is where stored files and hidden
// unfinished ones appear.
class AssetImport : public HostFixture {
  protected:
    Reply import(const std::string& name, const std::string& base64) {
        // Building the arguments with json and dump quotes and escapes the name and the text, so
        // names with backslashes or non-ASCII characters arrive as valid JSON.
        return call("save_asset", json{{"name", name}, {"bytesBase64", base64}}.dump());
    }
    fs::path assets() const { return data_dir() / "assets"; }
};

// The loopback test server on a data folder whose file system has neither hard links nor
// rename flags, as many FUSE and network mounts answer: a preloaded stand-in for such a
// mount refuses them there (tests/support/no_hard_links).
class ImportWithoutHardLinks : public ::testing::Test {
  protected:
    // A caller's variables are kept and three are set on top of them: the library to preload, the
    // folder it acts on, and sanitizer options; "--port 0" leaves the port to the server, which
    // listening_port then reports.
    void start(std::map<std::string, std::string> variables = {}) {
        // An existing ASAN_OPTIONS value is kept with the extra flag appended after a colon; an
        // unset or empty value gives the flag alone.
        const char* asan = std::getenv("ASAN_OPTIONS");
        variables["LD_PRELOAD"] = VELTRIM_NO_HARD_LINKS_LIBRARY;
        variables["VELTRIM_NO_HARD_LINKS"] = data_dir().string();
        // A sanitizer build wants its runtime loaded first; the stand-in has none.
        variables["ASAN_OPTIONS"] =
            (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : std::string()) +
            "verify_asan_link_order=0";
        server_.emplace(temp_.path(), std::vector<std::string>{"--port", "0"},
                        std::move(variables));
        port_ = server_->listening_port();
        ASSERT_NE(port_, 0);
    }

    // start() passes this same path to the library, so the folder the library is told about and
    // the folder the tests inspect are one.
    fs::path data_dir() const { return temp_ / "VeltrimMedia"; }
    fs::path assets() const { return data_dir() / "assets"; }

    // Unlike AssetImport::import this encodes the raw bytes itself and returns the whole response
    // body, an envelope whose "ok" and "body" fields the tests read.
    std::string import(const std::string& name, std::string_view bytes) {
        return post(port_, "/__invoke",
                    json{{"cmd", "save_asset"},
                         {"args", {{"name", name}, {"bytesBase64", encode_base64(bytes)}}}}
                        .dump())
            .body;
    }

    veltrim::testing::TempDir temp_{"no-hard-links"};
    std::optional<ServerProcess> server_;
    // Stays 0 until start() stores the server's listening port.
    std::uint16_t port_ = 0;
};

}  // namespace

TEST_F(AssetImport, RefusalsNameTheFileAndWriteNothing) {
    struct Case {
        std::string base64;
        std::string text;
    };
    // Only the Base64 refusals leave out the file name; the empty, format and size refusals end
    // with "x.png". "AAAA" is valid Base64 for three zero bytes, which match no header; the last
    // case is one byte over the image limit of 10'485'760.
    const std::vector<Case> cases = {
        {"", "素材为空：x.png"},
        {"AAAA", "不支持的素材格式（只接受明确的图片/视频文件头）：x.png"},
        {encode_base64("GIF86a-not-quite"),
         "不支持的素材格式（只接受明确的图片/视频文件头）：x.png"},
        {"AA", "素材内容不是合法的 base64：Invalid padding"},
        {"AAAA\nAAAA", "素材内容不是合法的 base64：Invalid symbol 10, offset 4."},
        {"AB==", "素材内容不是合法的 base64：Invalid last symbol 66, offset 1."},
        {"A", "素材内容不是合法的 base64：Invalid input length: 1"},
        // Unpadded Base64 of a real PNG header: refused before any type test.
        {encode_base64(png(16)).substr(0, 22), "素材内容不是合法的 base64：Invalid padding"},
        {encode_base64(png(10'485'761)), "素材超过 10485760 字节上限：x.png（10485761 字节）"},
    };
    for (const Case& c : cases) EXPECT_EQ(import("x.png", c.base64), rejected(c.text)) << c.text;
    // With an empty name the refusal ends right after the colon, so the name is appended exactly
    // as given.
    EXPECT_EQ(import("", ""), rejected("素材为空："));
    // A name longer than any file name is described, never repeated whole; one longer
    // than an import's name may be is refused before anything else.
    EXPECT_EQ(import("新品" + std::string(1'000, 'x') + ".png", "AAAA"),
              rejected("不支持的素材格式（只接受明确的图片/视频文件头）："
                       R"(string of 1010 bytes starting "新品xxxxxxxxxxxxxx")"));
    // 1025 bytes is one over the bound, so the argument reader refuses it before the empty Base64
    // text could give the empty refusal.
    EXPECT_EQ(import(std::string(1025, 'n'), ""),
              rejected("invalid args `name` for command `save_asset`: invalid length 1025, "
                       "expected a string of at most 1024 bytes"));
    // A missing key and a null name are refused in the argument reader's wording, not the
    // import's.
    EXPECT_EQ(call("save_asset", R"({"name":"x.png"})"),
              rejected("invalid args `bytesBase64` for command `save_asset`: "
                       "command save_asset missing required key bytesBase64"));
    EXPECT_EQ(
        call("save_asset", R"({"name":null,"bytesBase64":""})"),
        rejected(
            "invalid args `name` for command `save_asset`: invalid type: null, expected a string"));
    // No refusal creates even the assets folder.
    EXPECT_FALSE(fs::exists(assets()));
}

TEST_F(AssetImport, AFileOverItsLimitIsRefusedWithoutRoomForItsBytes) {
    // Nine bytes: the eight-byte header plus one zero, so the header fills three whole Base64
    // groups as base64_of_zeros_after needs.
    const std::string png_header("\x89PNG\r\n\x1a\n\0", 9);
    const std::string mp4_header(
        "\0\0\0\x20"
        "ftypisom",
        12);
    // save_asset's arguments for "clip.mp4" with the header, then zero bytes up to `size`.
    const auto args_of = [](std::string_view header, std::size_t size,
                            const std::function<void(std::string&)>& spoil = {}) {
        std::string base64 = base64_of_zeros_after(header, size);
        if (spoil) spoil(base64);
        return R"({"name":"clip.mp4","bytesBase64":")" + base64 + R"("})";
    };
    struct Case {
        std::string label;
        std::string args;
        std::string text;
    };
    std::vector<Case> cases;
    // Every case is named clip.mp4, yet the limit follows the header: the image header meets
    // 10'485'760 and the video header 104'857'600, each exceeded by one byte.
    cases.push_back({"an image past its limit", args_of(png_header, 10'485'761),
                     "素材超过 10485760 字节上限：clip.mp4（10485761 字节）"});
    cases.push_back({"a video past its limit", args_of(mp4_header, 104'857'601),
                     "素材超过 104857600 字节上限：clip.mp4（104857601 字节）"});
    // Twelve 'x' bytes match no header, so the format refusal comes even though the size is over
    // the image limit.
    cases.push_back({"no known header", args_of(std::string(12, 'x'), 10'485'761),
                     "不支持的素材格式（只接受明确的图片/视频文件头）：clip.mp4"});
    // The text's own faults come first, wherever they are.
    cases.push_back(
        {"a stray symbol far in",
         args_of(png_header, 10'485'761, [](std::string& text) { text[10'000'000] = '*'; }),
         "素材内容不是合法的 base64：Invalid symbol 42, offset 10000000."});
    // The text is 12 + 13'981'000 + 4 = 13'981'016 characters; dropping the final '=' leaves a
    // length of 3 modulo 4, which is refused as padding rather than as an invalid length.
    cases.push_back({"padding left out",
                     args_of(png_header, 10'485'761, [](std::string& text) { text.pop_back(); }),
                     "素材内容不是合法的 base64：Invalid padding"});
    for (Case& c : cases) {
        // A fresh LargestAllocation per case measures only that case's call.
        const LargestAllocation largest;
        EXPECT_EQ(call("save_asset", std::move(c.args)), rejected(c.text)) << c.label;
        // Nothing near the decoded size: not a buffer for the bytes, nor a copy of the text.
        EXPECT_LT(largest.bytes(), 1u << 20) << c.label;
    }
    EXPECT_FALSE(fs::exists(assets()));

    // Within its kind's limit a file larger than an image may be is stored, up to the limit.
    for (const std::size_t size : {10'485'761u, 104'857'600u}) {
        const Reply stored = call("save_asset", args_of(mp4_header, size));
        ASSERT_TRUE(stored.ok) << stored.body;
        const fs::path file = assets() / json::parse(stored.body)["id"].get<std::string>();
        EXPECT_EQ(fs::file_size(file), size);
        fs::remove(file);
    }
}

TEST_F(AssetImport, StoresTheBytesUnderACleanedStemAndTheHeadersExtension) {
    const std::string bytes = png(4096);
    const std::uint64_t before = unix_time_nanos();
    // Only the part after the last backslash counts; its stem loses the non-ASCII characters, the
    // space and the dot, leaving "final", and the extension comes from the PNG header, not from
    // ".jpg".
    const Answered answered = call_answered(
        "save_asset",
        json{{"name", R"(C:\pics\新品 照片.final.jpg)"}, {"bytesBase64", encode_base64(bytes)}}
            .dump());
    // The clock readings before and after the call bracket the stamp that ends up in the id.
    const std::uint64_t after = unix_time_nanos();

    // The answer must come from a thread other than the calling one.
    EXPECT_FALSE(answered.on_calling_thread);
    const json answer = json::parse(answered.reply.body, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << answered.reply.body;
    const std::string id = answer.value("id", "");
    ASSERT_TRUE(id.starts_with("final-") && id.ends_with(".png")) << id;
    // The stamp sits between the 6-character "final-" and the 4-character ".png", hence substr(6,
    // size - 10).
    const std::uint64_t stamp = std::stoull(id.substr(6, id.size() - 10));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    // The whole reply is compared, so field order, the displayed path, the size and the mime type
    // are all fixed.
    EXPECT_EQ(answered.reply, ok(R"({"id":")" + id + R"(","path":")" +
                                 veltrim::support::path_display(assets() / id) +
                                 R"(","size":4096,"mime":"image/png"})"));
    EXPECT_EQ(read_file(assets() / id), bytes);
}

TEST_F(AssetImport, TheSizeLimitGoesByTheKind) {
    // An image of exactly the limit is taken.
    const Reply at_limit = import("photo.png", encode_base64(png(10'485'760)));
    ASSERT_TRUE(at_limit.ok) << at_limit.body;
    EXPECT_EQ(fs::file_size(assets() / json::parse(at_limit.body)["id"].get<std::string>()),
              10'485'760u);

    // A video may be ten times as large.
    const auto video = store_asset(data_dir(), "clip.mov", mp4(10'485'761), 5);
    ASSERT_TRUE(video) << format_asset_error(video.error());
    EXPECT_EQ(*video,
              (StoredAsset{"clip-5.mp4", veltrim::support::path_display(assets() / "clip-5.mp4"),
                           "video/mp4", 10'485'761}));
    // One byte over the video limit comes back as TooLarge carrying the name, the size and the
    // limit.
    EXPECT_EQ(
        store_asset(data_dir(), "clip.mp4", mp4(104'857'601), 6),
        std::unexpected(AssetError{AssetError::TooLarge{"clip.mp4", 104'857'601, 104'857'600}}));
}

TEST(AssetStem, OnlyTheLastComponentCleaned) {
    const veltrim::testing::TempDir temp("asset-stem");
    struct Case {
        std::string name;
        std::string id;
    };
    // Traced through these cases: only the last path component counts, or the one before a
    // trailing separator; the final extension is removed; dots, spaces, '~' and non-ASCII
    // characters are dropped while letters, digits, '-' and '_' stay; the stem is cut to 40
    // characters; an empty result, as from ".png", "" or "..", becomes "asset".
    const std::vector<Case> cases = {
        {"photo.jpg", "photo"},
        {"/Users/shop/新品 照片.final.png", "final"},
        {R"(C:\pics\新品 照片.final.jpg)", "final"},
        {"新品照片.png", "asset"},
        {std::string(50, 'a') + ".png", std::string(40, 'a')},
        {std::string(45, '-') + std::string(45, 'b'), std::string(40, '-')},
        {"a.b.c.png", "abc"},
        {".png", "asset"},
        {"README", "README"},
        {"x y-z_1~.gif", "xy-z_1"},
        {"", "asset"},
        {"folder/", "folder"},
        {"shots\\", "shots"},
        {"a/..", "asset"},
        {"..", "asset"},
        {"a/.", "a"},
    };
    // The stamp grows per case so ids never collide in the shared folder; each id ends in ".png"
    // because each file is png(64), even for the ".gif" name.
    std::uint64_t stamp = 1;
    for (const Case& c : cases) {
        const auto stored = store_asset(temp.path(), c.name, png(64), stamp);
        ASSERT_TRUE(stored) << c.name;
        EXPECT_EQ(stored->id, c.id + "-" + std::to_string(stamp) + ".png") << c.name;
        ++stamp;
    }
    // "Ünïcode" loses Ü and ï, and the dot before "final" is dropped, so the two parts join.
    EXPECT_EQ(sanitize_asset_stem("新品 照片-Ünïcode_9.final"), "-ncode_9final");
}

TEST(AssetStore, ANameTakenByAnyEntryIsNeverReused) {
    const veltrim::testing::TempDir temp("asset-names");
    const fs::path assets = temp / "assets";
    fs::create_directories(assets);
    // A file photo-7.png and a folder photo-7-2.png already exist, so the plain name and counter 2
    // are taken.
    std::ofstream(assets / "photo-7.png") << "an earlier file";
    fs::create_directories(assets / "photo-7-2.png");

    std::vector<std::string> ids;
    // Fifteen imports with the same name and stamp 7 get counters 1, 3, 4 and so on up to 16,
    // skipping the folder at 2.
    for (int n = 0; n < 15; ++n) {
        const auto stored = store_asset(temp.path(), "photo.png", png(32), 7);
        ASSERT_TRUE(stored) << format_asset_error(stored.error());
        ids.push_back(stored->id);
    }
    EXPECT_EQ(ids.front(), "photo-7-1.png");
    EXPECT_EQ(ids[1], "photo-7-3.png");
    EXPECT_EQ(ids.back(), "photo-7-16.png");
    EXPECT_EQ(read_file(assets / "photo-7.png"), "an earlier file");

    // All seventeen names taken: refused, nothing overwritten.
    const auto refused = store_asset(temp.path(), "photo.png", png(32), 7);
    EXPECT_EQ(refused, std::unexpected(AssetError{AssetError::Write{"File exists"}}));
    EXPECT_EQ(format_asset_error(refused.error()), "素材落盘失败：File exists");
    EXPECT_EQ(read_file(assets / "photo-7.png"), "an earlier file");
    EXPECT_EQ(files_in(assets).size(), 17u);
}

TEST(AssetStore, AFailedWriteLeavesNoFileBehind) {
    const veltrim::testing::TempDir temp("asset-write");
    fs::create_directories(temp / "assets");
    // Files of this process may not grow beyond 4 KiB for the moment: the write
    // stops part of the way.
    rlimit original{};
    // The original limit is saved so it can be restored right after the call, before any
    // expectation could leave the test early.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &original), 0);
    // With SIGXFSZ ignored, a write past the limit fails with "File too large" instead of ending
    // the process.
    const auto previous_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = original;
    // Only the soft limit drops, to 4096 bytes, so the 10'000-byte write stops partway.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto stored = store_asset(temp.path(), "big.png", png(10'000), 1);
    ::setrlimit(RLIMIT_FSIZE, &original);
    ::signal(SIGXFSZ, previous_handler);

    EXPECT_EQ(stored, std::unexpected(AssetError{AssetError::Write{"File too large"}}));
    // The partly written file is removed too, leaving the folder empty.
    EXPECT_TRUE(files_in(temp / "assets").empty());
}

// An import killed part of the way through its write, as by kill -9 or a crash:
// the child dies of SIGXFSZ the moment its file passes 1 MiB of a 5 MiB video.
TEST_F(AssetImport, AnImportKilledMidWriteLeavesNoFileUnderAnAssetsNameAndStartUpClearsWhatItLeft) {
    const auto import_until_killed = [&] {
        // Soft limit 1 MiB with no hard limit, core dumps off, and SIGXFSZ at its default action,
        // so the child dies when the 5 MiB write passes 1 MiB.
        const rlimit small{1 << 20, RLIM_INFINITY}, no_core{0, 0};
        ::setrlimit(RLIMIT_FSIZE, &small);
        ::setrlimit(RLIMIT_CORE, &no_core);
        ::signal(SIGXFSZ, SIG_DFL);
        (void)store_asset(data_dir(), "clip.mp4", mp4(5 << 20), 1);
        // Reached only if store_asset returns, which EXPECT_EXIT then reports as the wrong way to
        // end.
        std::_Exit(0);
    };
    // EXPECT_EXIT runs the lambda in a child process, so the limits and the signal setting never
    // reach the test process.
    EXPECT_EXIT(import_until_killed(), ::testing::KilledBySignal(SIGXFSZ), "");

    // Only a hidden unfinished file is left, never a file under an answered-looking name.
    const auto left = files_in(assets());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].starts_with(".import-") && left[0].ends_with(".part")) << left[0];
    // Exactly 1 MiB was written before the signal.
    EXPECT_EQ(fs::file_size(assets() / left[0]), 1u << 20);

    // After the fixture's start-up the unfinished file is gone and a new import succeeds.
    start();
    EXPECT_EQ(files_in(assets()), std::vector<std::string>{});
    EXPECT_TRUE(import("clip.mp4", encode_base64(mp4(64))).ok);
}

TEST(AssetStore, StartUpLeavesAnUnfinishedFileThatARunningImportHolds) {
    const veltrim::testing::TempDir temp("asset-unfinished");
    const fs::path assets = temp / "assets";
    fs::create_directories(assets);
    std::ofstream(assets / ".import-held.part") << "being written";
    std::ofstream(assets / ".import-left.part") << "left by a killed import";
    std::ofstream(assets / "photo-1.png") << "an asset";
    // An exclusive flock on this descriptor plays an import still writing the file.
    const int held = ::open((assets / ".import-held.part").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    // The first cleanup removes only the unlocked .part file and never touches the asset.
    remove_unfinished_imports(temp.path());
    EXPECT_EQ(files_in(assets), (std::vector<std::string>{".import-held.part", "photo-1.png"}));
    ::close(held);
    // Once close releases the lock, a second cleanup removes the file it spared.
    remove_unfinished_imports(temp.path());
    EXPECT_EQ(files_in(assets), std::vector<std::string>{"photo-1.png"});
}

TEST(AssetStore, AFolderThatCannotBeMadeIsAWriteFailure) {
    const veltrim::testing::TempDir temp("asset-folder");
    // A regular file where the folder belongs makes creating the folder fail with ENOTDIR,
    // reported as the write refusal with the system's text.
    std::ofstream(temp / "assets") << "a file where the folder belongs";
    const auto stored = store_asset(temp.path(), "x.png", png(32), 1);
    ASSERT_FALSE(stored);
    EXPECT_EQ(format_asset_error(stored.error()), "素材落盘失败：Not a directory");
}

TEST_F(ImportWithoutHardLinks, ImportsOfOneNameAreStoredWholeUnderNamesOfTheirOwnAndNothingElse) {
    start();
    std::map<std::string, std::string> stored;
    // Three sizes, from 1'000 bytes to 3 MiB, under one name; the all-Chinese stem cleans to
    // nothing, so each id starts with "asset-".
    for (const std::size_t size : {1'000u, 70'000u, 3u << 20}) {
        const std::string bytes = png(size);
        const auto reply = json::parse(import("门店.png", bytes), nullptr, false);
        ASSERT_TRUE(reply.is_object() && reply.value("ok", false)) << reply.dump();
        const std::string body = reply.value("body", "");
        const std::string id = json::parse(body, nullptr, false).value("id", "");
        ASSERT_TRUE(id.starts_with("asset-") && id.ends_with(".png")) << body;
        EXPECT_EQ(body, R"({"id":")" + id + R"(","path":")" +
                            veltrim::support::path_display(assets() / id) + R"(","size":)" +
                            std::to_string(size) + R"(,"mime":"image/png"})");
        stored.emplace(id, bytes);
    }
    // Three distinct keys show no two imports shared an id.
    ASSERT_EQ(stored.size(), 3u);
    // Under each name its own bytes, whole; no unfinished part, no spare name.
    std::vector<std::string> ids;
    for (const auto& [id, bytes] : stored) {
        EXPECT_EQ(read_file(assets() / id), bytes) << id;
        ids.push_back(id);
    }
    // std::map iterates in key order, matching files_in's sort, so equality means exactly these
    // three files and no .part file remain.
    EXPECT_EQ(files_in(assets()), ids);
}

TEST_F(ImportWithoutHardLinks, AMoveThatFailsLeavesNeitherTheFileNorTheNameItReserved) {
    // The extra variable makes the rename fail; the refusal carries the system's "Input/output
    // error" text, and the folder ends with neither the unfinished file nor the reserved name.
    start({{"VELTRIM_NO_HARD_LINKS_RENAME_FAILS", "1"}});
    EXPECT_EQ(import("门店.png", png(4096)), envelope(false, "素材落盘失败：Input/output error"));
    EXPECT_EQ(files_in(assets()), std::vector<std::string>{});
}
