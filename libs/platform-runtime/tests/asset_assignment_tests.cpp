/*
 * Tests how uploads are handled: sniff_media_type names a type from a file's first bytes alone;
 * assign_files refuses bad paths before it sends anything and otherwise sends every file in one
 * browser_evaluate request; applyUpload, run in a real page, places the files on the input or
 * gives a reason. The fixture installs a fake runtime and builds two bridges that differ only in
 * platform. page_answers scripts what the fake bridge replies, and calls reads back the requests
 * it logged, both through the shared workspace directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "veltrim/platform-runtime/asset_assignment.hpp"
#include "veltrim/platform-runtime/runtime_layout.hpp"
#include "veltrim/testing/fake_runtime.hpp"
#include "veltrim/testing/page_runner.hpp"
#include "veltrim/testing/temp_dir.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::string_literals;
using namespace veltrim::platform_runtime;
using veltrim::testing::TempDir;

namespace {

// Headers the sniffer accepts; the assets in these tests are built from them.
const std::string png = "\x89PNG\r\n\x1A\n"s;
const std::string mp4 =
    "\0\0\0\x18"
    "ftypisom"s;
const std::string webm = "\x1A\x45\xDF\xA3"s;
// The rejection text expected for any header the sniffer does not recognise.
const std::string unsupported = "不支持的素材文件头；拒绝上传未知或可执行文件";

// Reduces a result to one comparable string: the value itself or the error's display text.
std::string outcome_of(
    const std::expected<std::string_view, veltrim::agent_harness::HarnessError>& r) {
    return r ? std::string(*r) : r.error().display();
}

std::string outcome_of(const BridgeResult<json>& r) {
    // The "answer " prefix keeps a page answer apart from an error text in the comparisons.
    return r ? "answer " + r->dump() : r.error().display();
}

}  // namespace

TEST(SniffMediaType, TellsTheTypeByTheHeaderAlone) {
    const struct {
        std::string header;
        std::string expected;
    } cases[] = {
        {png, "image/png"},
        {png.substr(0, 7), "invalid request: " + unsupported},
        {"\xFF\xD8\xFF"s, "image/jpeg"},
        {"\xFF\xD8"s, "invalid request: " + unsupported},
        {"GIF87a", "image/gif"},
        {"GIF89a" + std::string(10, 'x'), "image/gif"},
        {"GIF88a", "invalid request: " + unsupported},
        {"RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
        {"RIFF\x10\0\0\0WAVEfmt "s, "invalid request: " + unsupported},
        {"RIFF\x10\0\0\0WEB"s, "invalid request: " + unsupported},
        // The marks are tried in order: a WebP whose size field reads "ftyp" stays a WebP.
        {"RIFFftypWEBPVP8 "s, "image/webp"},
        {"\0"s + png, "invalid request: " + unsupported},
        // Any ISO media brand counts as MP4.
        {"\0\0\0\x20"
         "ftypM4A "s,
         "video/mp4"},
        {mp4.substr(0, 8), "video/mp4"},
        {webm, "video/webm"},
        {"MZ\x90\0\x03\0\0\0"s, "invalid request: " + unsupported},
        {"\x7F"
         "ELF"s,
         "invalid request: " + unsupported},
        {"#!/bin/sh\n", "invalid request: " + unsupported},
        {"", "invalid request: " + unsupported},
    };
    for (const auto& c : cases) {
        // The header is dumped as JSON so that binary bytes print readably when a case fails.
        EXPECT_EQ(outcome_of(sniff_media_type(c.header)), c.expected) << json(c.header).dump();
    }
}

class AssignFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        veltrim::testing::install_fake_runtime(dir.path());
        const fs::path account = *account_dir(dir.path(), "dy-1");
        douyin = {profile_dir(account),
                  runtime_python(runtime_root(dir.path())),
                  locate_bridge_script(dir.path()),
                  session_dir(account),
                  120,
                  BridgePlatform::Douyin};
        // The copy shares every path with douyin, workspace directory included, so page_answers
        // and calls cover requests made through either bridge.
        xiaohongshu = douyin;
        xiaohongshu.platform = BridgePlatform::Xiaohongshu;
        fs::create_directories(assets);
    }

    // A file that starts with `header` and is `size` bytes long (the rest a hole).
    std::string asset(const std::string& name, const std::string& header, std::uintmax_t size) {
        const fs::path path = assets / name;
        std::ofstream(path, std::ios::binary) << header;
        // Growing the file past the header leaves the rest unwritten; a size smaller than the
        // header cuts the header short.
        fs::resize_file(path, size);
        return path.string();
    }
    std::string asset(const std::string& name, const std::string& bytes) {
        return asset(name, bytes, bytes.size());
    }

    // The reply is nested under "result" here, and the tests below expect the inner value back as
    // the answer.
    void page_answers(const json& result) {
        veltrim::testing::write_fake_scenario(douyin.workspace_dir,
                                              {{"browser_evaluate", {{"result", result}}}});
    }
    std::vector<json> calls() const {
        // One entry per request the fake received, in order; the log grows across calls within a
        // test.
        return veltrim::testing::read_fake_calls(douyin.workspace_dir);
    }

    TempDir dir;
    const fs::path assets = dir / "assets";
    SessionBridge douyin, xiaohongshu;
};

TEST_F(AssignFilesTest, RefusesABadAssetBeforeAnythingReachesThePage) {
    const std::string good = asset("good.png", png + "x");
    // On Douyin an image just over the image limit is refused with a message that names its type.
    const std::string big_png = asset("big.png", png, image_size_limit + 1);
    // An MP4 of this size passes on Douyin (see TakesAssetsUpToTheirLimits), but Xiaohongshu
    // refuses it against the 10 MiB limit.
    const std::string big_mp4 = asset("big.mp4", mp4, image_size_limit + 1);
    const std::string huge = asset("huge.mp4", mp4, video_size_limit + 1);
    const std::string empty = asset("empty.png", "");
    // A file too short to hold the whole PNG signature is refused as an unknown type, not for its
    // size.
    const std::string tiny = asset("tiny.png", "\x89P");
    const std::string text = asset("notes.png", "just some text");
    const std::string folder = (assets / "folder.png").string();
    // A directory, even one named like an image, gets the size message rather than a read error.
    fs::create_directory(folder);
    const std::string link = (assets / "link.png").string();
    // The link is refused with the size message even though its target is a good file.
    fs::create_symlink(good, link);
    // A path that does not exist reports the system's error text together with the path.
    const std::string missing = (assets / "missing.png").string();

    const struct {
        const SessionBridge& bridge;
        std::vector<std::string> paths;
        std::string expected;
    } cases[] = {
        {douyin, {big_png}, "素材超过 10 MiB 上限（image/png）：" + big_png},
        {douyin, {huge}, "素材必须非空且不超过 100 MiB：" + huge},
        {xiaohongshu, {big_mp4}, "素材必须非空且不超过 10 MiB：" + big_mp4},
        {douyin, {empty}, "素材必须非空且不超过 100 MiB：" + empty},
        {douyin, {folder}, "素材必须非空且不超过 100 MiB：" + folder},
        {xiaohongshu, {link}, "素材必须非空且不超过 10 MiB：" + link},
        {douyin, {missing}, "读取素材失败（" + missing + "）：No such file or directory"},
        {douyin, {tiny}, unsupported},
        {xiaohongshu, {text}, unsupported},
        // The second path ends it: the missing third one is never looked at.
        {douyin, {good, tiny, missing}, unsupported},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome_of(assign_files(c.bridge, "input[type=file]", c.paths)),
                  "invalid request: " + c.expected)
            << json(c.paths).dump();
    }
    // The checks run before anything is sent: even where earlier paths were good, no request
    // reached the fake.
    EXPECT_TRUE(calls().empty());
}

TEST_F(AssignFilesTest, HandsEveryFileToApplyUploadInOneEvaluation) {
    const std::string answer =
        R"({"count":3,"names":["封面.png","clip.mp4","asset"],"status":"assigned_unverified"})";
    page_answers({{"result", json::parse(answer)}});
    // The third name is not valid UTF-8, and the request carries "asset" in its place; each type
    // comes from the file's header, whatever its extension.
    const std::vector<std::string> paths = {asset("封面.png", png + "x"), asset("clip.mp4", mp4),
                                            asset("\xFF.webm", webm + "\x01")};

    EXPECT_EQ(outcome_of(assign_files(douyin, "input[type=file]", paths)), "answer " + answer);

    const auto logged = calls();
    // All three files travel in a single evaluation.
    ASSERT_EQ(logged.size(), 1u);
    const json request = json::parse(logged[0]["request"].get<std::string>());
    EXPECT_EQ(request["tool"], "browser_evaluate");
    // The expression wraps the script in a function and calls applyUpload with the file list and
    // the selector as a JSON string; each file carries its bytes in Base64, its name and its type.
    EXPECT_EQ(request["arguments"]["expression"],
              "(function () {\n" + std::string(apply_upload_script()) +
                  "\nreturn applyUpload("
                  R"([{"base64":"iVBORw0KGgp4","name":"封面.png","type":"image/png"},)"
                  R"({"base64":"AAAAGGZ0eXBpc29t","name":"clip.mp4","type":"video/mp4"},)"
                  R"({"base64":"GkXfowE=","name":"asset","type":"video/webm"}])"
                  ", \"input[type=file]\");\n})()");
}

// A file is encoded piece by piece as it is read; the pieces join into the Base64 text
// of the whole file, whatever its length.
TEST_F(AssignFilesTest, AFileReadInPiecesEncodesAsAWhole) {
    page_answers({{"status", "assigned_unverified"}, {"count", 1}});
    // 196'608 is divisible by three, while 196'609 and 600'001 each leave one byte over a whole
    // number of three-byte groups.
    for (const std::size_t size :
         {std::size_t{196'608}, std::size_t{196'609}, std::size_t{600'001}}) {
        std::string bytes = mp4;
        // Filler after the MP4 header, so the sniffer still sees a video and the bytes vary.
        for (std::size_t i = bytes.size(); i < size; ++i)
            bytes.push_back(static_cast<char>((i * 7919) % 251));
        const std::string path = asset("clip-" + std::to_string(size) + ".mp4", bytes);
        std::string whole;
        // The expected text is the whole buffer encoded in a single call.
        append_base64(whole, bytes);

        ASSERT_TRUE(assign_files(douyin, "input[type=file]", {path}));

        // back() reads the request of this pass, since the log keeps those of earlier sizes.
        const json request = json::parse(calls().back()["request"].get<std::string>());
        EXPECT_EQ(request["arguments"]["expression"],
                  "(function () {\n" + std::string(apply_upload_script()) +
                      "\nreturn applyUpload([{\"base64\":\"" + whole + "\",\"name\":\"clip-" +
                      std::to_string(size) +
                      ".mp4\",\"type\":\"video/mp4\"}], \"input[type=file]\");\n})()")
            << size;
    }
    // Each call pads its own input on its own, and an empty input adds nothing: "f" gives "Zg=="
    // and "foob" gives "Zm9vYg==".
    std::string encoded;
    append_base64(encoded, "");
    append_base64(encoded, "f");
    append_base64(encoded, "fo");
    append_base64(encoded, "foo");
    append_base64(encoded, "foob");
    EXPECT_EQ(encoded, "Zg==Zm8=Zm9vZm9vYg==");
}

// Sizes right at a limit are taken: images at image_size_limit on both platforms, and on Douyin an
// MP4 past the image limit.
TEST_F(AssignFilesTest, TakesAssetsUpToTheirLimits) {
    page_answers({{"status", "assigned_unverified"}, {"count", 1}});
    const struct {
        const SessionBridge& bridge;
        std::string path;
    } cases[] = {
        {douyin, asset("video.mp4", mp4, image_size_limit + 1)},
        {douyin, asset("image.png", png, image_size_limit)},
        {xiaohongshu, asset("note.png", png, image_size_limit)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome_of(assign_files(c.bridge, "input[type=file]", {c.path})),
                  R"(answer {"count":1,"status":"assigned_unverified"})")
            << c.path;
    }
}

// The page's answer is read whether or not it is wrapped in "result" once more; a null answer, a
// status other than assigned_unverified, or a non-string error gives "unknown", and a failing
// bridge passes its stderr on.
TEST_F(AssignFilesTest, FailsWhenThePageDoesNotTakeTheFiles) {
    const std::string path = asset("a.png", png);
    const struct {
        json scenario_step;
        std::string expected;
    } cases[] = {
        {{{"result", {{"result", {{"status", "error"}, {"error", "multiple_not_supported"}}}}}},
         "invalid request: 页面未接受素材：multiple_not_supported"},
        {{{"result", {{"status", "error"}, {"error", "upload_input_not_unique"}}}},
         "invalid request: 页面未接受素材：upload_input_not_unique"},
        {{{"result", nullptr}}, "invalid request: 页面未接受素材：unknown"},
        {{{"result", {{"status", "assigned"}, {"error", 7}}}},
         "invalid request: 页面未接受素材：unknown"},
        {{{"exit", 1}, {"stderr", "bridge down\n"}},
         "invalid request: 会话桥返回错误: bridge down\n"},
    };
    for (const auto& c : cases) {
        veltrim::testing::write_fake_scenario(douyin.workspace_dir,
                                              {{"browser_evaluate", c.scenario_step}});
        EXPECT_EQ(outcome_of(assign_files(douyin, "input[type=file]", {path})), c.expected)
            << c.scenario_step.dump();
    }
}

TEST(ApplyUploadInAPage, PlacesTheFilesOrSaysWhyNot) {
    // Builds the same expression that assign_files sends.
    const auto expression = [](const json& files, const std::string& selector) {
        return "(function () {\n" + std::string(apply_upload_script()) + "\nreturn applyUpload(" +
               files.dump() + ", " + json(selector).dump() + ");\n})()";
    };
    const json one =
        json::array({{{"base64", "iVBORw0KGgp4"}, {"name", "封面.png"}, {"type", "image/png"}}});
    const json two =
        json::array({one[0], {{"base64", "GkXfowE="}, {"name", "b.webm"}, {"type", "video/webm"}}});
    // What the input holds afterwards, and how many change events reached its parent.
    const std::string look =
        "(function () { const i = document.querySelector('input');"
        " return { files: Array.from(i.files).map(function (f) { return [f.name, f.type, f.size]; "
        "}),"
        " changes: Number(document.body.firstChild.dataset.changes || 0) }; })()";
    // The form counts the change events that bubble up from the input into its data-changes
    // attribute.
    const std::string form =
        R"(<form onchange="this.dataset.changes = Number(this.dataset.changes || 0) + 1">)";

    // Cases in order: one file onto a single input; two onto a multiple input; two onto a single
    // input; an empty list; two matching inputs; a disabled input; a non-input; a text input. The
    // cases without a look step report a null "after".
    const auto results = veltrim::testing::run_page_cases({
        {"", form + R"(<input type="file"></form>)", expression(one, "input[type=file]"), look},
        {"", form + R"(<input type="file" multiple></form>)", expression(two, "input[type=file]"),
         look},
        {"", form + R"(<input type="file"></form>)", expression(two, "input[type=file]"), look},
        {"", form + R"(<input type="file"></form>)", expression(json::array(), "input[type=file]"),
         look},
        {"", R"(<input type="file"><input type="file">)", expression(one, "input[type=file]")},
        {"", R"(<input type="file" disabled>)", expression(one, "input[type=file]")},
        {"", R"(<div class="upload"></div>)", expression(one, ".upload")},
        {"", R"(<input type="text">)", expression(one, "input")},
    });
    // The sizes 9 and 5 are the byte lengths of png + "x" and webm + "\x01". A refused pair leaves
    // the input empty and fires no change, while an empty list still fires one.
    const std::vector<json> expected = {
        {{"value", {{"status", "assigned_unverified"}, {"count", 1}, {"names", {"封面.png"}}}},
         {"after", {{"files", {{"封面.png", "image/png", 9}}}, {"changes", 1}}}},
        {{"value",
          {{"status", "assigned_unverified"}, {"count", 2}, {"names", {"封面.png", "b.webm"}}}},
         {"after",
          {{"files", {{"封面.png", "image/png", 9}, {"b.webm", "video/webm", 5}}},
           {"changes", 1}}}},
        {{"value", {{"status", "error"}, {"error", "multiple_not_supported"}}},
         {"after", {{"files", json::array()}, {"changes", 0}}}},
        {{"value", {{"status", "assigned_unverified"}, {"count", 0}, {"names", json::array()}}},
         {"after", {{"files", json::array()}, {"changes", 1}}}},
        {{"value", {{"status", "error"}, {"error", "upload_input_not_unique"}}},
         {"after", nullptr}},
        {{"value", {{"status", "error"}, {"error", "not_enabled_file_input"}}}, {"after", nullptr}},
        {{"value", {{"status", "error"}, {"error", "not_enabled_file_input"}}}, {"after", nullptr}},
        {{"value", {{"status", "error"}, {"error", "not_enabled_file_input"}}}, {"after", nullptr}},
    };
    EXPECT_EQ(json(results), json(expected));
}
