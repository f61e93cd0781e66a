/*
 * Drives the media store against a real SQLite file through the StoreTest fixture. It covers
 * content saves and asset order, the workbench snapshot and its JSON, tasks, account modes,
 * executions and their conditional writes, receipts, work claims, publication titles and plans.
 * Most tests act through store(), then inspect or tamper with the file through raw(), exec() and
 * query(), whose rows come back as columns joined by '|' with SQL NULL spelled NULL.
 * AfterContentList and StatementLog register a SQLite auto extension, so that each connection
 * opened while one of them lives reports its statements to a static current_ pointer; only one
 * instance of each can be live at a time. SaveBesideReader runs a writer on a second connection
 * whose busy handler lets one test place a commit between two reads of a snapshot.
 */
#include <gmock/gmock.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

#include "fixture.hpp"
#include "veltrim/media-store/json.hpp"

using namespace veltrim::media_store;
using namespace veltrim::media_store::testing;
using ::testing::AnyOf;
using ::testing::Eq;

namespace {

// Lowercase text form of a version 4 UUID: the third group must start with 4 and the fourth with
// 8, 9, a or b; uppercase ids would fail to match.
const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
// Seconds-precision "YYYY-MM-DD HH:MM:SS" with a space separator and no fraction or zone, the
// shape the tests expect for created_at and observed_at.
const std::regex kTimestamp("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}");

// True only when the id starts with the prefix and everything after it is one whole UUID;
// regex_match needs the full remainder to match, so "content-" + uuid + "x" fails.
bool prefixed_uuid(const std::string& id, const std::string& prefix) {
    return id.starts_with(prefix) && std::regex_match(id.substr(prefix.size()), kUuid);
}

// Every test execution starts from these fields, and several tests rely on them: account xhs-main,
// status pending_approval, steps {"requested"}, and set run, intent and approval ids. No title is
// given, so the store falls back to the content's title, as the Executions and Publications tests
// show.
NewExecution new_execution(const std::string& content_id) {
    return NewExecution{
        content_id, "xhs-main",    "publish", "0d169e543dad0cdc", "pending_approval", {"requested"},
        "run_1",    "int_run_1_1", "apr_1"};
}

}  // namespace

// Each group derives from StoreTest only to get a name of its own; each test gets its own store
// and file from the fixture.
class Contents : public StoreTest {};

// A null id makes the store create "content-" plus a fresh UUID, and the new content is a draft
// carrying the save helper's default fields.
TEST_F(Contents, SavingANewContentMakesADraftWithItsAssetsInOrder) {
    const Content saved = save(std::nullopt, {"c.png", "a.png", "b.png"});
    EXPECT_TRUE(prefixed_uuid(saved.id, "content-")) << saved.id;
    // Assets arrive as c, a, b and stay in that order, so the store keeps the caller's order
    // rather than sorting by asset id; each has the helper's default kind "image".
    EXPECT_EQ(saved, (Content{saved.id,
                              "xhs-main",
                              "新品上架",
                              "正文",
                              "脚本",
                              "图文",
                              "草稿",
                              "18:30",
                              {{"c.png", "image"}, {"a.png", "image"}, {"b.png", "image"}}}));
    // Reading back must equal what the save returned, so the returned Content matches the stored
    // row and is not just an echo of the input.
    EXPECT_EQ(*store().get_content(saved.id), saved);
}

// A re-save replaces the editable columns and the asset list, and leaves the
// rest of the content's life (status, creation time, tasks, executions) alone.
TEST_F(Contents, ResavingReplacesAssetsAndKeepsTheContentsHistory) {
    // A task and an execution are attached before the re-save so the test can later check that
    // both survive it.
    const Content first = save(std::nullopt, {"a", "b", "c"});
    ASSERT_TRUE(store().insert_task({first.id, "拍摄", "", "待处理"}));
    ASSERT_TRUE(store().insert_execution(new_execution(first.id)));
    // The raw connection back-dates all three columns, so that each of the re-save's rules shows:
    // status must stay 已发布, created_at must stay in 2000, and updated_at must move past it.
    exec(raw(),
         "UPDATE contents SET status = '已发布', created_at = '2000-01-01 00:00:00', "
         "updated_at = '2000-01-01 00:00:00'");

    // The edit changes account, format, title and body, empties script and scheduled time, drops
    // asset b, reverses the order and turns c into a video.
    ContentEdit edit{first.id, "dy-1", "视频", "新标题",
                     "新正文", "",     "",     {{"c", "video"}, {"a", "image"}}};
    auto saved = store().upsert_content_with_assets(edit);
    ASSERT_TRUE(saved) << saved.error().display();
    // The status still reads 已发布 from the raw update, not 草稿: a re-save does not reset a content
    // to draft. The empty script and scheduled time are stored as given.
    EXPECT_EQ(*saved, (Content{first.id,
                               "dy-1",
                               "新标题",
                               "新正文",
                               "",
                               "视频",
                               "已发布",
                               "",
                               {{"c", "video"}, {"a", "image"}}}));
    // Positions are renumbered from 0 in the new list order, so c is at 0 and a at 1. The old row
    // for b is gone, not left behind.
    EXPECT_EQ(query("SELECT asset_id, kind, position FROM content_assets ORDER BY position"),
              (std::vector<std::string>{"c|video|0", "a|image|1"}));
    // The comparison yields 1 for true in SQLite, and comparing the text works because this
    // timestamp shape sorts the same way as the moments it names.
    EXPECT_EQ(query("SELECT created_at, updated_at > '2000-01-01 00:00:00' FROM contents"),
              (std::vector<std::string>{"2000-01-01 00:00:00|1"}));
    // Both the task and the execution still count one each, so replacing the asset list does not
    // delete the content's dependants.
    EXPECT_EQ(query("SELECT (SELECT count(*) FROM tasks), (SELECT count(*) FROM executions)"),
              (std::vector<std::string>{"1|1"}));
}

// An id the file lacks is taken literally, and that includes the empty string; it is not swapped
// for a generated one.
TEST_F(Contents, AnIdTheDatabaseDoesNotKnowIsUsedAsGiven) {
    EXPECT_EQ(save("mine-7", {"a"}).id, "mine-7");
    EXPECT_EQ(save("", {"a"}).id, "");
    // ORDER BY id puts the empty id first, which is why the first row starts with the separator:
    // "|草稿".
    EXPECT_EQ(query("SELECT id, status FROM contents ORDER BY id"),
              (std::vector<std::string>{"|草稿", "mine-7|草稿"}));
}

// Covers four refusals: no assets, an asset id given twice, and an unknown account both for a new
// and for an existing content. After each one, the earlier content must read exactly as saved.
TEST_F(Contents, RefusedSavesWriteNothing) {
    const Content kept = save("content-kept", {"a", "b"});
    // Duplicates go by asset id alone, so x as an image and x as a video still count as one asset
    // twice. The first two texts are the store's own checks. The account cases surface SQLite's
    // foreign-key failure behind the store's database-error prefix.
    const std::vector<std::pair<ContentEdit, std::string>> cases = {
        {{std::nullopt, "xhs-main", "图文", "t", "", "", "", {}}, "内容必须至少包含一份素材"},
        {{"content-kept",
          "xhs-main",
          "图文",
          "t",
          "",
          "",
          "",
          {{"x", "image"}, {"y", "image"}, {"x", "video"}}},
         "素材 x 在内容中重复"},
        {{std::nullopt, "nobody", "图文", "t", "", "", "", {{"x", "image"}}},
         "媒体事实表读写失败：error returned from database: (code: 787) FOREIGN KEY constraint "
         "failed"},
        {{"content-kept", "nobody", "图文", "t", "", "", "", {{"x", "image"}}},
         "媒体事实表读写失败：error returned from database: (code: 787) FOREIGN KEY constraint "
         "failed"},
    };
    // Each case is refused on its own, so a refusal must also leave nothing that the next case
    // would trip over.
    for (const auto& [edit, text] : cases) {
        auto refused = store().upsert_content_with_assets(edit);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().display(), text);
    }
    // Only the kept row exists, with its old account and title. So neither the new-content
    // refusals nor the re-save against content-kept with an unknown account wrote a row.
    EXPECT_EQ(query("SELECT id, account_id, title FROM contents"),
              (std::vector<std::string>{"content-kept|xhs-main|新品上架"}));
    // Comparing the whole Content also proves the asset list of content-kept is untouched.
    EXPECT_EQ(*store().get_content("content-kept"), kept);
}

// An asset insert failing half-way through a re-save must not cost the content
// its previous links or its previous title.
TEST_F(Contents, AFailedAssetInsertRollsTheWholeSaveBack) {
    // The explicit third argument sets the title, so the later check can tell a rolled-back title
    // from a committed one.
    const Content before = save("content-1", {"a", "b"}, "旧标题");
    // The trigger aborts only the insert of asset 'boom'. The edit lists x first, so one asset row
    // of the new list is already written when the abort comes, and the rollback must undo that row
    // too.
    exec(raw(),
         "CREATE TRIGGER refuse_boom BEFORE INSERT ON content_assets WHEN NEW.asset_id = 'boom' "
         "BEGIN SELECT RAISE(ABORT, 'asset refused'); END");

    // The edit also changes the title, so a rollback that covered only the assets would still show
    // 新标题.
    ContentEdit edit{"content-1", "xhs-main", "图文", "新标题",
                     "",          "",         "",     {{"x", "image"}, {"boom", "image"}}};
    auto failed = store().upsert_content_with_assets(edit);
    ASSERT_FALSE(failed);
    // The trigger's RAISE message reaches the caller inside the store's database-error text,
    // together with SQLite's extended code.
    EXPECT_EQ(failed.error().display(),
              "媒体事实表读写失败：error returned from database: (code: 1811) asset refused");
    // Content and assets read as before the failed save: title 旧标题, assets a and b at positions 0
    // and 1.
    EXPECT_EQ(*store().get_content("content-1"), before);
    EXPECT_EQ(query("SELECT asset_id, position FROM content_assets ORDER BY position"),
              (std::vector<std::string>{"a|0", "b|1"}));

    // No transaction is left open on the store's connection: others can write,
    // and the store's next save goes through.
    exec(raw(), "DROP TRIGGER refuse_boom");
    // The retry runs on the store's own connection with the trigger gone; it succeeds only if the
    // failed save left no transaction open there.
    edit.assets = {{"x", "image"}, {"y", "image"}};
    ASSERT_TRUE(store().upsert_content_with_assets(edit));
    // A single contents row carrying the new title shows that the retry updated content-1 and did
    // not add a second content.
    EXPECT_EQ(query("SELECT title FROM contents"), (std::vector<std::string>{"新标题"}));
}

// The not-found text is the store's prefix followed directly by the id that was asked for.
TEST_F(Contents, ReadingAnUnknownContentIsNotFound) {
    auto missing = store().get_content("content-none");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "业务对象不存在：content-none");
}

// Snapshot tests read the whole workbench in one call and, in several cases, compare its
// serialized JSON character for character.
class Snapshot : public StoreTest {};

// A file with no writes still holds the four seeded accounts, in seeded order, with their
// placeholder figures; the contents and tasks lists are empty and persistedState is an empty
// object.
TEST_F(Snapshot, AFreshFileGivesTheSeedAccountsAndEmptyLists) {
    auto snapshot = store().load_workbench_snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error().display();
    // Comparing the whole string fixes key order and camelCase key names as well as values, so any
    // change to field order in the serializer breaks this test.
    EXPECT_EQ(
        serialize_workbench_snapshot(std::move(*snapshot)),
        R"({"project":"我的运营","accounts":[)"
        R"({"id":"xhs-main","platform":"xiaohongshu","name":"松坡咖啡｜官方号","note":"门店日常与新品",)"
        R"("profileRef":"独立环境 1","mode":"连续运营","status":"待登录","fans":"—","views":"—","interactions":"—"},)"
        R"({"id":"xhs-staff","platform":"xiaohongshu","name":"咖啡师小棠","note":"咖啡师日常",)"
        R"("profileRef":"独立环境 2","mode":"单次发布","status":"待登录","fans":"—","views":"—","interactions":"—"},)"
        R"({"id":"dy-1","platform":"douyin","name":"松坡咖啡（西湖店）","note":"门店短视频",)"
        R"("profileRef":"独立环境 3","mode":"连续运营","status":"待登录","fans":"—","views":"—","interactions":"—"},)"
        R"({"id":"dy-2","platform":"douyin","name":"松坡咖啡 · 滨江店","note":"分店账号",)"
        R"("profileRef":"独立环境 4","mode":"只做内容","status":"待登录","fans":"—","views":"—","interactions":"—"}],)"
        R"("contents":[],"tasks":[],"persistedState":{}})");
}

// Contents go newest updated first, each content's assets go by position, and tasks go newest
// created first.
TEST_F(Snapshot, ContentsNewestUpdatedFirstWithAssetsByPositionAndTasksNewestFirst) {
    // Rows are inserted raw so updated_at and created_at can be chosen: new is March, mid is
    // February, old is January. The assets of new go in as positions 2, 0, 1, and mid gets none.
    exec(raw(),
         "INSERT INTO contents (id, account_id, title, format, status, updated_at) VALUES "
         "('old', 'dy-1', '旧', '视频', '草稿', '2024-01-01 00:00:00'), "
         "('new', 'dy-1', '新', '视频', '草稿', '2024-03-01 00:00:00'), "
         "('mid', 'dy-1', '中', '视频', '草稿', '2024-02-01 00:00:00');"
         "INSERT INTO content_assets VALUES ('new', 'z', 'image', 2), ('new', 'x', 'image', 0), "
         "('new', 'y', 'video', 1), ('old', 'o', 'image', 0);"
         "INSERT INTO tasks (id, content_id, title, detail, status, created_at) VALUES "
         "('t1', 'old', 'a', '', 's', '2024-01-01 00:00:00'), ('t2', 'new', 'b', '', 's', "
         "'2024-02-01 00:00:00')");
    auto snapshot = store().load_workbench_snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error().display();
    ASSERT_EQ(snapshot->contents.size(), 3u);
    // new comes first as the latest update, and its assets are re-sorted by position to x, y, z
    // whatever their insert order. Columns the insert left out read back as empty text.
    EXPECT_EQ(snapshot->contents[0], (Content{"new",
                                              "dy-1",
                                              "新",
                                              "",
                                              "",
                                              "视频",
                                              "草稿",
                                              "",
                                              {{"x", "image"}, {"y", "video"}, {"z", "image"}}}));
    EXPECT_EQ(snapshot->contents[1].id, "mid");
    // A content without assets is still listed, with an empty asset vector.
    EXPECT_TRUE(snapshot->contents[1].assets.empty());
    EXPECT_EQ(snapshot->contents[2].assets, (std::vector<ContentAsset>{{"o", "image"}}));
    ASSERT_EQ(snapshot->tasks.size(), 2u);
    // t2 (created in February) comes before t1 (created in January), whatever their ids or insert
    // order.
    EXPECT_EQ(snapshot->tasks[0], (Task{"t2", "new", "b", "", "s", "2024-02-01 00:00:00"}));
    EXPECT_EQ(snapshot->tasks[1].id, "t1");
    // Nothing has been persisted, so persisted_state is an empty ordered_json object rather than
    // null.
    EXPECT_EQ(snapshot->persisted_state, nlohmann::ordered_json::object());
}

// A shop's answer as the page receives it, whole: contents updated in the same second,
// a content's assets written apart from each other, or out of position order (and, as
// only an outside edit can write them, in one position: by asset id then, or of a
// content that is gone), a content without assets, tasks created in the same second,
// texts that JSON must escape, and a content whose id is the empty text.
TEST_F(Snapshot, AShopsAnswerIsExactlyThis) {
    // Deleting two seeded accounts shows that the accounts array follows the table. content-a's
    // body holds a real newline inside the SQL literal, which JSON must write as \n. content-d's
    // title holds quotes and a backslash that JSON must escape, and an emoji that passes through
    // as is. content-b's three assets all sit at position 0.
    exec(raw(),
         "DELETE FROM accounts WHERE id IN ('xhs-staff', 'dy-2');"
         "INSERT INTO contents (id, account_id, title, body, script, format, status, "
         "scheduled_time, "
         "updated_at) VALUES "
         "('content-a', 'xhs-main', '第1期 · 新品', '第一行\n第二行', '', '图文', '草稿', "
         "'2024-06-01 18:30', "
         "'2024-03-01 08:00:00'), "
         "('content-b', 'dy-1', '同一秒', '', '开场', '视频', '草稿', '', '2024-03-01 08:00:00'), "
         "('content-c', 'dy-1', '没有素材', '', '', '视频', '草稿', '', '2024-02-01 08:00:00'), "
         "('content-d', 'xhs-main', '\"引号\" \\ 😀', '', '', '图文', '已发布', '', '2024-04-01 "
         "08:00:00'), "
         "('', 'dy-1', '空 id', '', '', '视频', '草稿', '', '2024-01-01 08:00:00');"
         "INSERT INTO content_assets VALUES ('', 'first.mp4', 'video', 0), ('content-a', "
         "'IMG_3.jpg', 'image', 2), "
         "('content-a', 'IMG_1.jpg', 'image', 0), ('content-a', 'clip.mp4', 'video', 1), "
         "('content-d', 'y.png', 'image', 0), ('content-b', 'b.mp4', 'video', 0), ('content-d', "
         "'z.png', 'image', 1), "
         "('content-b', 'a.jpg', 'image', 0), ('content-b', 'c.jpg', 'image', 0);"
         // Rows whose content is gone, as only an edit with foreign keys off leaves them.
         "PRAGMA foreign_keys = OFF;"
         "INSERT INTO content_assets VALUES ('content-gone', 'lost.jpg', 'image', 0);"
         "PRAGMA foreign_keys = ON;"
         "INSERT INTO tasks (id, content_id, title, detail, status, created_at) VALUES "
         "('task-1', 'content-a', '拍摄', '', '待处理', '2024-05-01 08:00:00'), "
         "('task-2', 'content-b', '剪辑', '细节', '进行中', '2024-05-02 08:00:00'), "
         "('task-3', 'content-a', '同一秒', '', '待处理', '2024-05-01 08:00:00')");
    // The snapshot is read on the store's own connection after the raw edits, including the rows
    // written with foreign keys off.
    auto snapshot = store().load_workbench_snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error().display();
    // Order worked from the rows: content-d (April) first, then content-a and content-b (same
    // second in March), then content-c (February), then the empty id (January). content-b's
    // position-0 assets come as a.jpg, b.mp4, c.jpg by asset id. lost.jpg appears nowhere, and the
    // empty-id content gets only first.mp4. task-2 comes first, then task-1 and task-3, which were
    // created in the same second.
    EXPECT_EQ(
        serialize_workbench_snapshot(std::move(*snapshot)),
        R"({"project":"我的运营","accounts":[)"
        R"({"id":"xhs-main","platform":"xiaohongshu","name":"松坡咖啡｜官方号","note":"门店日常与新品",)"
        R"("profileRef":"独立环境 1","mode":"连续运营","status":"待登录","fans":"—","views":"—","interactions":"—"},)"
        R"({"id":"dy-1","platform":"douyin","name":"松坡咖啡（西湖店）","note":"门店短视频",)"
        R"("profileRef":"独立环境 3","mode":"连续运营","status":"待登录","fans":"—","views":"—","interactions":"—"}],)"
        R"("contents":[)"
        R"({"id":"content-d","accountId":"xhs-main","title":"\"引号\" \\ 😀","body":"","script":"",)"
        R"("format":"图文","status":"已发布","scheduledTime":"",)"
        R"("assets":[{"id":"y.png","kind":"image"},{"id":"z.png","kind":"image"}]},)"
        R"({"id":"content-a","accountId":"xhs-main","title":"第1期 · 新品","body":"第一行\n第二行","script":"",)"
        R"("format":"图文","status":"草稿","scheduledTime":"2024-06-01 18:30","assets":[)"
        R"({"id":"IMG_1.jpg","kind":"image"},{"id":"clip.mp4","kind":"video"},{"id":"IMG_3.jpg","kind":"image"}]},)"
        R"({"id":"content-b","accountId":"dy-1","title":"同一秒","body":"","script":"开场","format":"视频",)"
        R"("status":"草稿","scheduledTime":"","assets":[)"
        R"({"id":"a.jpg","kind":"image"},{"id":"b.mp4","kind":"video"},{"id":"c.jpg","kind":"image"}]},)"
        R"({"id":"content-c","accountId":"dy-1","title":"没有素材","body":"","script":"","format":"视频",)"
        R"("status":"草稿","scheduledTime":"","assets":[]},)"
        R"({"id":"","accountId":"dy-1","title":"空 id","body":"","script":"","format":"视频",)"
        R"("status":"草稿","scheduledTime":"","assets":[{"id":"first.mp4","kind":"video"}]}],)"
        R"("tasks":[)"
        R"({"id":"task-2","contentId":"content-b","title":"剪辑","detail":"细节","status":"进行中",)"
        R"("createdAt":"2024-05-02 08:00:00"},)"
        R"({"id":"task-1","contentId":"content-a","title":"拍摄","detail":"","status":"待处理",)"
        R"("createdAt":"2024-05-01 08:00:00"},)"
        R"({"id":"task-3","contentId":"content-a","title":"同一秒","detail":"","status":"待处理",)"
        R"("createdAt":"2024-05-01 08:00:00"}],)"
        R"("persistedState":{}})");
}

// Positions that are no integers (only an outside edit writes them) come in the order
// SQLite gives them: numbers by value, then texts; the other contents as ever.
TEST_F(Snapshot, PositionsThatAreNoIntegersComeInSQLitesOrder) {
    // content-1 is saved with the current time, so it lists before the raw content-2 dated 2000,
    // and its positions are the ordinary 0 and 1.
    save("content-1", {"a.jpg", "b.jpg"});
    // The four positions of content-2 are stored with four value types: text 'abc', integer 2,
    // real 1.5 and integer 1.
    exec(raw(),
         "INSERT INTO contents (id, account_id, title, format, status, updated_at) VALUES "
         "('content-2', 'dy-1', '手改', '视频', '草稿', '2000-01-01 00:00:00');"
         "INSERT INTO content_assets VALUES ('content-2', 'text.jpg', 'image', 'abc'), "
         "('content-2', 'two.jpg', 'image', 2), ('content-2', 'half.jpg', 'image', 1.5), "
         "('content-2', 'one.jpg', 'video', 1)");
    auto snapshot = store().load_workbench_snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error().display();
    ASSERT_EQ(snapshot->contents.size(), 2u);
    // content-1's assets keep their ordinary order, unaffected by the odd positions next to them.
    EXPECT_EQ(snapshot->contents[0].assets,
              (std::vector<ContentAsset>{{"a.jpg", "image"}, {"b.jpg", "image"}}));
    // SQLite orders numeric values before text, and integers and reals by value, so 1, 1.5, 2 come
    // first and 'abc' last.
    EXPECT_EQ(snapshot->contents[1].assets, (std::vector<ContentAsset>{{"one.jpg", "video"},
                                                                       {"half.jpg", "image"},
                                                                       {"two.jpg", "image"},
                                                                       {"text.jpg", "image"}}));
}

// A row that cannot be read ends the snapshot with the decoding error, and its read
// transaction ends with it: the file is free for writers at once.
TEST_F(Snapshot, AnUnreadableRowFailsItAndLeavesTheFileFree) {
    // One saved asset gives the snapshot a row whose kind can then be spoiled.
    save("content-1", {"a.jpg"});
    // Replaces kind with a blob literal, which the store's reader refuses to decode as TEXT.
    exec(raw(), "UPDATE content_assets SET kind = x'07'");
    auto failed = store().load_workbench_snapshot();
    ASSERT_FALSE(failed);
    // The whole snapshot fails; it does not skip the bad row, and the error names the column and
    // the expected type.
    EXPECT_EQ(failed.error().display(),
              "媒体事实表读写失败：error occurred while decoding column \"kind\": mismatched "
              "types; expected TEXT");

    // Another connection writes and commits the repair in one immediate transaction, right after
    // the failure.
    exec(raw(), "BEGIN IMMEDIATE; UPDATE content_assets SET kind = 'image'; COMMIT");
    // A fresh snapshot on the same store must now succeed, so the failed one left nothing behind
    // that blocks reads.
    auto snapshot = store().load_workbench_snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error().display();
    // at(0) throws rather than reading past the end if the contents list came back empty.
    EXPECT_EQ(snapshot->contents.at(0).assets, (std::vector<ContentAsset>{{"a.jpg", "image"}}));
}

namespace {

// Runs `run` on the snapshot's own thread the moment its connection starts the first
// statement after the content list: where a save committing in between would show a
// content with another version's assets. Connections opened while the hook is
// installed report their statements to it through SQLite's trace.
class AfterContentList {
  public:
    // current_ is set before the extension is registered, so the first statement of any new
    // connection already finds this hook. sqlite3_auto_extension applies to every connection the
    // process opens afterwards, not just to the store's.
    explicit AfterContentList(std::function<void()> run) : run_(std::move(run)) {
        current_ = this;
        // SQLite takes every extension entry point as void (*)(void).
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&trace_connection));
    }
    // Registration stops first, and then current_ is cleared, after which on_statement ignores any
    // connection that is still traced.
    ~AfterContentList() {
        stop_tracing();
        current_ = nullptr;
    }
    // Connections opened from now on are not traced; those opened so far still are.
    void stop_tracing() {
        // SQLite stops applying the entry point to connections opened later; connections already
        // opened keep their trace.
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&trace_connection));
    }
    // Becomes true once run_ has been called, which the test uses to confirm that the hook really
    // hit its moment.
    bool ran() const { return ran_; }

  private:
    // Matches the signature of an extension entry point. It installs a statement trace with a null
    // context, which is why on_statement reaches the hook through current_.
    static int trace_connection(sqlite3* db, const char**, const sqlite3_api_routines*) {
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &on_statement, nullptr);
        return SQLITE_OK;
    }
    // For SQLITE_TRACE_STMT the last argument is the statement's unexpanded SQL text. The callback
    // runs on the thread that runs the statement, here the snapshot's thread.
    static int on_statement(unsigned, void*, void*, void* sql) {
        AfterContentList* self = current_;
        // Fires at most once and does nothing when no hook is live.
        if (self == nullptr || self->ran_) return 0;
        const std::string_view text(static_cast<const char*>(sql));
        // This prefix must match the store's content-list query exactly. If that SQL changes, the
        // hook never fires and the test fails on hook.ran().
        if (text.starts_with(
                "SELECT id, account_id, title, body, script, format, status, scheduled_time "
                "FROM contents ORDER BY")) {
            self->content_list_started_ = true;
        } else if (self->content_list_started_) {
            self->ran_ = true;
            // ran_ is set before run_ is called, so statements traced while run_ executes cannot
            // start it again. run_ blocks the reader's statement until it returns.
            self->run_();
        }
        return 0;
    }

    // One pointer for the whole process, so only one hook can be live at a time.
    static inline AfterContentList* current_ = nullptr;
    std::function<void()> run_;
    bool content_list_started_ = false;
    bool ran_ = false;
};

// A save of another connection and the reader it may have to wait for. The save's
// busy handler tells when its commit waits for a reader, then waits until the reader
// is done; nothing here waits past the deadline.
class SaveBesideReader {
  public:
    // content-a with a new title and one new asset, and a task for it, in one commit.
    void run(const std::filesystem::path& path) {
        // The writer opens a raw connection of its own, so its locks compete with the reader's
        // connection like any other process would.
        auto connection = open_raw(path);
        // With this handler in place, SQLite calls on_busy when the file is locked rather than
        // failing at once with SQLITE_BUSY.
        sqlite3_busy_handler(connection->handle(), &SaveBesideReader::on_busy, this);
        // The title, the asset list and the task are written in one immediate transaction.
        // updated_at goes a day ahead, so content-a sorts first afterwards and the snapshot after
        // the save cannot equal the one before it.
        auto saved = connection->execute_batch(
            "BEGIN IMMEDIATE;"
            "UPDATE contents SET title = '新标题', updated_at = datetime('now', '+1 day') WHERE id "
            "= 'content-a';"
            "DELETE FROM content_assets WHERE content_id = 'content-a';"
            "INSERT INTO content_assets VALUES ('content-a', 'new-1.jpg', 'image', 0);"
            "INSERT INTO tasks (id, content_id, title, detail, status) VALUES ('task-new', "
            "'content-a', '拍摄', '', '');"
            "COMMIT");
        // The error is reported but does not stop the thread: committed_ is still set below, so a
        // waiting reader is released even when the save failed.
        EXPECT_TRUE(saved) << saved.error().text();
        // The flag is set under the mutex before notifying, so a waiter checking its predicate
        // cannot miss the change.
        std::lock_guard lock(mutex_);
        committed_ = true;
        changed_.notify_all();
    }

    // Until the save has committed or waits for the reader to let go of the file.
    void wait_until_committed_or_waiting() {
        // Runs inside run_, on the reader's thread. The reader stays paused until the writer has
        // either committed or is blocked on the reader's lock; in both cases the reader's
        // remaining reads see one fixed state of the file.
        std::unique_lock lock(mutex_);
        // wait_until with a predicate returns false only when the deadline passes with neither
        // flag set.
        if (!changed_.wait_until(lock, deadline_, [&] { return committed_ || waiting_; })) {
            ADD_FAILURE() << "the save neither committed nor waited for the reader";
        }
    }

    // Called after the snapshot returns, which releases the busy handler so the writer's lock
    // attempt can go on.
    void reader_done() {
        std::lock_guard lock(mutex_);
        reader_done_ = true;
        changed_.notify_all();
    }

  private:
    // The retry count that SQLite passes is ignored. The first call sets waiting_ to wake the
    // paused reader, then blocks until reader_done_ is set or the deadline passes.
    static int on_busy(void* self_pointer, int) {
        auto& self = *static_cast<SaveBesideReader*>(self_pointer);
        std::unique_lock lock(self.mutex_);
        self.waiting_ = true;
        self.changed_.notify_all();
        // Nonzero: SQLite tries the lock again.
        return self.changed_.wait_until(lock, self.deadline_, [&] { return self.reader_done_; }) &&
               std::chrono::steady_clock::now() < self.deadline_;
    }

    // The deadline is fixed when the object is built, so every wait in this class shares one
    // bound.
    const std::chrono::steady_clock::time_point deadline_ =
        std::chrono::steady_clock::now() + veltrim::testing::hang_deadline;
    // The mutex guards all three flags below; both the busy handler and the reader's thread wait
    // on changed_.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool committed_ = false;
    bool waiting_ = false;
    bool reader_done_ = false;
};

// On failure it records the error and returns an empty string, so the comparisons that follow fail
// visibly rather than dereferencing an error.
std::string page_json(std::expected<WorkbenchSnapshot, StoreError> snapshot) {
    EXPECT_TRUE(snapshot) << snapshot.error().display();
    return snapshot ? serialize_workbench_snapshot(std::move(*snapshot)) : std::string();
}

}  // namespace

// The snapshot is one view of the file: a save that commits while it reads shows in
// it whole (title, assets and task) or not at all.
TEST_F(Snapshot, ASaveCommittingBetweenItsReadsIsSeenWholeOrNotAtAll) {
    // content-a starts with two old assets and the title 旧标题; the writer will replace all of
    // these.
    save("content-a", {"old-1.jpg", "old-2.jpg"}, "旧标题");
    save("content-b", {"b.jpg"});
    // Read on the fixture's store, whose connection was opened before any hook and is not traced.
    const std::string before = page_json(store().load_workbench_snapshot());

    // The writer and its thread are declared outside the lambda, so they outlive run_ and can be
    // joined below.
    SaveBesideReader save_beside;
    std::jthread saving;
    // The hook starts the writer only at the paused moment of the read, and then holds the reader
    // until the writer has committed or is waiting.
    AfterContentList hook([&] {
        saving = std::jthread([&] { save_beside.run(path()); });
        save_beside.wait_until_committed_or_waiting();
    });
    // This store is opened while the trace is registered, so its connections are the ones traced.
    auto reader = init_media_store(path());
    // Registration stops before the snapshot, so the writer's connection, opened inside run_, is
    // not traced.
    hook.stop_tracing();
    ASSERT_TRUE(reader) << reader.error().display();
    // Taken while the writer runs beside the read; this is the snapshot under test.
    const std::string during = page_json(reader->load_workbench_snapshot());
    // Must follow the snapshot: until it is called, a writer blocked on the reader stays in its
    // busy handler.
    save_beside.reader_done();
    // The thread is started only if the hook ran, hence the joinable check before the join.
    if (saving.joinable()) saving.join();
    // Without this check the test could pass without ever placing the save between the reads.
    ASSERT_TRUE(hook.ran());

    // The read after the writer is done must differ from the read before it, which proves the
    // writer committed.
    const std::string after = page_json(store().load_workbench_snapshot());
    ASSERT_NE(after, before);
    // The snapshot taken during the save equals one of the two whole states and never a mix of
    // them, such as the new title with the old assets.
    EXPECT_THAT(during, AnyOf(Eq(before), Eq(after)));
}

class Tasks : public StoreTest {};

TEST_F(Tasks, ATaskIsStoredAgainstAnExistingContent) {
    const Content content = save("content-1", {"a"});
    // An empty title and an empty status are accepted; the store generates the id and sets
    // created_at.
    auto task = store().insert_task({content.id, "", "细节", ""});
    ASSERT_TRUE(task) << task.error().display();
    EXPECT_TRUE(prefixed_uuid(task->id, "task-")) << task->id;
    EXPECT_TRUE(std::regex_match(task->created_at, kTimestamp)) << task->created_at;
    // The returned task carries exactly the given fields plus the generated id and time.
    EXPECT_EQ(*task, (Task{task->id, "content-1", "", "细节", "", task->created_at}));
    // A second identical task gets a new id, so identical input is not merged with an existing
    // task.
    EXPECT_NE(store().insert_task({content.id, "", "细节", ""})->id, task->id);
}

class Accounts : public StoreTest {};

TEST_F(Accounts, ModeIsAnyTextAndTheRestOfTheAccountStays) {
    // Any text is a valid mode, including the empty one, and each update returns the whole
    // account.
    for (const std::string mode : {"只做内容", "", "随便写"}) {
        auto account = store().update_account_mode("dy-1", mode);
        ASSERT_TRUE(account) << account.error().display();
        // Only the mode differs between the three rounds; every other field keeps its seeded
        // value.
        EXPECT_EQ(*account, (Account{"dy-1", Platform::Douyin, "松坡咖啡（西湖店）", "门店短视频",
                                     "独立环境 3", mode, "待登录", "—", "—", "—"}));
    }
    // A second account reads back its own platform value, so the result is not just dy-1's data.
    EXPECT_EQ(store().update_account_mode("xhs-staff", "单次发布")->platform,
              Platform::Xiaohongshu);
}

class Executions : public StoreTest {};

namespace {

// A store of its own on a file whose connections report every statement they run,
// through SQLite's trace: connections opened while the log lives are traced.
class StatementLog {
  public:
    // The extension is registered before the store opens, so every connection of this store is
    // traced, including ones it opens later.
    explicit StatementLog(const std::filesystem::path& path) {
        current_ = this;
        // SQLite takes every extension entry point as void (*)(void).
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&trace_connection));
        auto opened = init_media_store(path);
        EXPECT_TRUE(opened) << opened.error().display();
        // The store is kept only when it opened; the failure has already been recorded above.
        if (opened) store_.emplace(std::move(*opened));
    }
    // The store is destroyed first, while current_ is still set, so statements run as its
    // connections close are still collected; then tracing stops.
    ~StatementLog() {
        store_.reset();
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&trace_connection));
        current_ = nullptr;
    }

    const MediaStore& store() const { return *store_; }
    // The statements run since the last call that name the text, in order.
    std::vector<std::string> take(std::string_view naming) {
        std::vector<std::string> taken;
        std::lock_guard lock(mutex_);
        // Matching statements are moved out, and then the whole buffer is cleared. Statements that
        // did not match are dropped too, so the next take sees only statements run after this
        // call.
        for (std::string& statement : statements_) {
            if (statement.find(naming) != std::string::npos) taken.push_back(std::move(statement));
        }
        statements_.clear();
        return taken;
    }

  private:
    static int trace_connection(sqlite3* db, const char**, const sqlite3_api_routines*) {
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &on_statement, nullptr);
        return SQLITE_OK;
    }
    // Statements are recorded only while a log is live; the text is the unexpanded SQL with its ?
    // placeholders, which is why the tests compare against placeholder text.
    static int on_statement(unsigned, void*, void*, void* sql) {
        if (current_ == nullptr) return 0;
        // The pool may run a statement on a thread of its own.
        std::lock_guard lock(current_->mutex_);
        // The SQL text is copied into a std::string before the callback returns.
        current_->statements_.emplace_back(static_cast<const char*>(sql));
        return 0;
    }

    static inline StatementLog* current_ = nullptr;
    std::optional<MediaStore> store_;
    std::mutex mutex_;
    std::vector<std::string> statements_;
};

}  // namespace

// An execution's content is counted, not read; its title is read only for a call that
// came without the title it publishes.
TEST_F(Executions, TheContentIsCountedAndItsTitleReadOnlyForACallWithoutOne) {
    // The content's title 本周新品 is what an untitled execution must take.
    save("content-1", {"a"}, "本周新品");
    // The log opens a second store on the same file; only that store's statements are recorded.
    StatementLog log(path());
    // The exact text of the existence check, compared character for character.
    const std::string count = "SELECT COUNT(*) FROM contents WHERE id = ?";
    NewExecution titled = new_execution("content-1");
    titled.title = "上周新品";
    // With a title given, the store runs only the existence count against contents.
    ASSERT_TRUE(log.store().insert_execution(titled));
    EXPECT_EQ(log.take("FROM contents"), std::vector<std::string>{count});

    ASSERT_TRUE(log.store().insert_execution(new_execution("content-1")));
    // Without a title, the count comes first and then a read of the content's title.
    EXPECT_EQ(log.take("FROM contents"),
              (std::vector<std::string>{count, "SELECT title FROM contents WHERE id = ?"}));

    // A missing content stops after the count, with a not-found error naming the content id.
    const auto missing = log.store().insert_execution(new_execution("c-x"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "业务对象不存在：c-x");
    EXPECT_EQ(log.take("FROM contents"), std::vector<std::string>{count});
    // Rows in insert order: the given title, then the content's title. The failed call added no
    // row.
    EXPECT_EQ(query("SELECT title FROM execution_titles ORDER BY rowid"),
              (std::vector<std::string>{"上周新品", "本周新品"}));
}

TEST_F(Executions, InsertUpdateAndTakeOver) {
    save("content-1", {"a"});
    // A fresh execution takes every field from NewExecution and gets an "exec-" UUID id.
    auto inserted = store().insert_execution(new_execution("content-1"));
    ASSERT_TRUE(inserted) << inserted.error().display();
    const std::string id = inserted->id;
    EXPECT_TRUE(prefixed_uuid(id, "exec-")) << id;
    // Both optionals after the steps stay empty at insert, and created_at equals updated_at.
    EXPECT_EQ(*inserted, (Execution{id,
                                    "content-1",
                                    "xhs-main",
                                    "publish",
                                    "0d169e543dad0cdc",
                                    "run_1",
                                    "int_run_1_1",
                                    "apr_1",
                                    "pending_approval",
                                    {"requested"},
                                    {},
                                    {},
                                    inserted->created_at,
                                    inserted->created_at}));

    NewExecution bare = new_execution("content-1");
    // All three ids are set to nullopt to check that they are stored as SQL NULL.
    bare.run_id = bare.intent_id = bare.approval_id = std::nullopt;
    // A step holding quotes checks that steps are stored as JSON array text with proper escaping.
    bare.steps = {"含\"引号\""};
    const std::string bare_id = store().insert_execution(bare)->id;
    EXPECT_EQ(query("SELECT run_id, intent_id, approval_id, steps FROM executions WHERE id = '" +
                    bare_id + "'"),
              (std::vector<std::string>{"NULL|NULL|NULL|[\"含\\\"引号\\\"\"]"}));

    // Back-dating makes the renewal of updated_at by the next update visible.
    exec(raw(), "UPDATE executions SET updated_at = '2000-01-01 00:00:00'");
    // update_execution writes status, steps and error together, so empty steps become "[]" and a
    // nullopt error becomes NULL, rather than keeping the old values.
    auto updated = store().update_execution(id, "failed", {}, std::nullopt);
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->status, "failed");
    EXPECT_NE(updated->updated_at, "2000-01-01 00:00:00");
    EXPECT_EQ(query("SELECT steps, error FROM executions WHERE id = '" + id + "'"),
              (std::vector<std::string>{"[]|NULL"}));
    // An empty error text is stored as "", kept apart from an absent error.
    EXPECT_EQ(store().update_execution(id, "failed", {"requested", "denied"}, "")->error,
              std::optional<std::string>(""));

    ASSERT_TRUE(store().update_execution(id, "verified", {"requested", "verified"}, "旧错误"));
    // A takeover sets the status and takeover_by and leaves steps and error as the last update
    // wrote them.
    auto taken = store().mark_execution_takeover(id, "店主");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->status, "takeover");
    EXPECT_EQ(taken->takeover_by, std::optional<std::string>("店主"));
    EXPECT_EQ(taken->steps, (std::vector<std::string>{"requested", "verified"}));
    EXPECT_EQ(taken->error, std::optional<std::string>("旧错误"));
}

TEST_F(Executions, ConditionalWritesLeaveWhatHappenedMeanwhile) {
    save("content-1", {"a"});
    const std::string id = store().insert_execution(new_execution("content-1"))->id;
    // A second execution is taken over at once, to show that conditional writes leave it alone.
    const std::string taken = store().insert_execution(new_execution("content-1"))->id;
    ASSERT_TRUE(store().mark_execution_takeover(taken, "店主"));
    const auto stored = [&](const std::string& execution_id) {
        return query("SELECT status, steps, error, takeover_by FROM executions WHERE id = '" +
                     execution_id + "'");
    };

    // update_execution_if writes only when the current status is in the expected list.
    // pending_approval is not in the list, so the result holds an empty optional and the row is
    // unchanged.
    EXPECT_EQ(
        store()
            .update_execution_if(id, {"submitted_unverified"}, "verified", {"x"}, std::nullopt)
            .value(),
        std::nullopt);
    EXPECT_EQ(stored(id), (std::vector<std::string>{"pending_approval|[\"requested\"]|NULL|NULL"}));

    // pending_approval is in the list now, so status, steps and error are all written and the
    // updated execution is returned.
    auto written = store().update_execution_if(id, {"pending_approval", "submitted_unverified"},
                                               "submitted_unverified",
                                               {"requested", "approved", "submitted"}, "超时");
    // Both layers must be engaged: the call did not fail, and the row was written.
    ASSERT_TRUE(written && *written);
    EXPECT_EQ((*written)->status, "submitted_unverified");
    EXPECT_EQ(stored(id),
              (std::vector<std::string>{
                  "submitted_unverified|[\"requested\",\"approved\",\"submitted\"]|超时|NULL"}));

    // A taken-over execution is outside the list, so its status, steps and takeover_by stay as
    // they were.
    EXPECT_EQ(store()
                  .update_execution_if(taken, {"pending_approval", "submitted_unverified"},
                                       "verified", {}, std::nullopt)
                  .value(),
              std::nullopt);
    EXPECT_EQ(stored(taken), (std::vector<std::string>{"takeover|[\"requested\"]|NULL|店主"}));
    // An unknown id also gives an empty optional rather than the not-found error that
    // update_execution gives.
    EXPECT_EQ(store()
                  .update_execution_if("e-x", {"pending_approval"}, "verified", {}, std::nullopt)
                  .value(),
              std::nullopt);
}

TEST_F(Executions, TheSubmitMarkMovesOnlyAWaitingExecutionAndKeepsItsMoment) {
    save("content-1", {"a"});
    const std::vector<std::string> steps{"requested", "approved", "submitted"};
    const std::string id = store().insert_execution(new_execution("content-1"))->id;
    // The execution is given two steps and an old error, so that the mark can be seen replacing
    // both.
    ASSERT_TRUE(
        store().update_execution(id, "pending_approval", {"requested", "approved"}, "上次的错误"));
    // No submission moment is stored yet, so the lookup succeeds with an empty optional.
    EXPECT_EQ(store().execution_submitted_at(id).value(), std::nullopt);

    // The mark moves pending_approval to submitted_unverified, writes the given steps and clears
    // the error to NULL.
    EXPECT_EQ(store().mark_execution_submitted(id, steps), true);
    EXPECT_EQ(query("SELECT status, steps, error FROM executions WHERE id = '" + id + "'"),
              (std::vector<std::string>{
                  "submitted_unverified|[\"requested\",\"approved\",\"submitted\"]|NULL"}));
    const auto moment = store().execution_submitted_at(id);
    ASSERT_TRUE(moment && *moment);
    // The moment's shape is checked with SQLite GLOB on the raw connection: four digits, two, two,
    // then a time to the second.
    EXPECT_EQ(
        query("SELECT '" + **moment +
              "' GLOB "
              "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'"),
        (std::vector<std::string>{"1"}));

    // Marked once: a second mark finds nothing waiting and keeps the first moment.
    exec(raw(), "UPDATE execution_submissions SET submitted_at = '2024-01-01 00:00:00'");
    // The status is no longer pending_approval, so the mark reports false, and the moment keeps
    // its back-dated value.
    EXPECT_EQ(store().mark_execution_submitted(id, steps), false);
    EXPECT_EQ(store().execution_submitted_at(id).value(), "2024-01-01 00:00:00");

    const std::string taken = store().insert_execution(new_execution("content-1"))->id;
    ASSERT_TRUE(store().mark_execution_takeover(taken, "店主"));
    // The status is forced back to pending_approval on a taken-over execution.
    exec(raw(), "UPDATE executions SET status = 'pending_approval' WHERE id = '" + taken + "'");
    // Even with the status reset, a taken-over execution is not marked, and it gets no moment.
    EXPECT_EQ(store().mark_execution_submitted(taken, steps), false);
    EXPECT_EQ(store().execution_submitted_at(taken).value(), std::nullopt);

    // The move and its moment are one commit.
    const std::string refused = store().insert_execution(new_execution("content-1"))->id;
    // The trigger refuses every insert into execution_submissions. The mark then fails, and status
    // and steps stay as inserted, so the moment and the move commit together or not at all.
    exec(raw(),
         "CREATE TRIGGER refuse BEFORE INSERT ON execution_submissions "
         "BEGIN SELECT RAISE(ABORT, 'moments refused'); END");
    const auto failed = store().mark_execution_submitted(refused, steps);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(),
              "媒体事实表读写失败：error returned from database: (code: 1811) moments refused");
    EXPECT_EQ(query("SELECT status, steps FROM executions WHERE id = '" + refused + "'"),
              (std::vector<std::string>{"pending_approval|[\"requested\"]"}));
}

TEST_F(Executions, ListsComeNewestFirstAndUnknownKeysGiveEmptyLists) {
    save("content-1", {"a"});
    save("content-2", {"a"});
    // e1 is created first but updated last, so the two lists below are ordered by different
    // columns.
    exec(raw(),
         "INSERT INTO executions (id, content_id, account_id, action, version_digest, status, "
         "created_at, "
         "updated_at) VALUES "
         "('e1', 'content-1', 'dy-1', 'publish', 'd', 'verified', '2024-01-01 00:00:00', "
         "'2024-01-09 00:00:00'),"
         "('e2', 'content-1', 'dy-1', 'publish', 'd', 'failed', '2024-01-02 00:00:00', '2024-01-03 "
         "00:00:00'),"
         "('e3', 'content-2', 'dy-1', 'publish', 'd', 'failed', '2024-01-03 00:00:00', '2024-01-04 "
         "00:00:00')");
    const auto ids = [](const std::vector<Execution>& executions) {
        std::vector<std::string> out;
        for (const Execution& e : executions) out.push_back(e.id);
        return out;
    };
    // By content, newest created first: e2 (January 2) before e1 (January 1).
    EXPECT_EQ(ids(*store().list_executions_for_content("content-1")),
              (std::vector<std::string>{"e2", "e1"}));
    // All executions, newest updated first: e1 (January 9), e3 (January 4), e2 (January 3).
    EXPECT_EQ(ids(*store().load_all_executions()), (std::vector<std::string>{"e1", "e3", "e2"}));
    // Unknown keys give empty lists, not not-found errors.
    EXPECT_TRUE(store().list_executions_for_content("content-none")->empty());
    EXPECT_TRUE(store().list_receipts_for_execution("e-none")->empty());
}

class Receipts : public StoreTest {};

TEST_F(Receipts, AReceiptKeepsAnEmptyAddressAndANullWorkId) {
    save("content-1", {"a"});
    const std::string execution = store().insert_execution(new_execution("content-1"))->id;
    // The work address is empty and the work id absent; both are kept exactly as given.
    auto pending =
        store().record_receipt({execution, "", "pending", "已提交，等待回读", std::nullopt});
    ASSERT_TRUE(pending) << pending.error().display();
    EXPECT_TRUE(prefixed_uuid(pending->id, "receipt-")) << pending->id;
    EXPECT_TRUE(std::regex_match(pending->observed_at, kTimestamp));
    // The absent work id reads back as an empty optional and the address as "", alongside the
    // generated id and time.
    EXPECT_EQ(
        *pending,
        (Receipt{
            pending->id, execution, {}, "", "pending", "已提交，等待回读", pending->observed_at}));
    // work_id is stored as NULL and work_url as the empty text, not the other way round.
    EXPECT_EQ(query("SELECT work_id, work_url = '' FROM receipts"),
              (std::vector<std::string>{"NULL|1"}));

    auto verified =
        store().record_receipt({execution, "https://example.test/w/7", "verified", "", "7"});
    ASSERT_TRUE(verified);
    // The pending receipt is back-dated, so the list's newest-first order puts the verified
    // receipt ahead of it.
    exec(raw(), "UPDATE receipts SET observed_at = '2000-01-01 00:00:00' WHERE work_id IS NULL");
    auto listed = store().list_receipts_for_execution(execution);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    // The listed receipt equals the one record_receipt returned.
    EXPECT_EQ((*listed)[0], *verified);
    EXPECT_EQ((*listed)[1].id, pending->id);
}

// A work is another's when a receipt of any other execution names it; an empty or
// absent work id names none.
TEST_F(Receipts, AWorkIsClaimedByAnyOtherExecutionsReceipt) {
    save("content-1", {"a"});
    const std::string first = store().insert_execution(new_execution("content-1"))->id;
    const std::string second = store().insert_execution(new_execution("content-1"))->id;
    // first records 7300001 plus two receipts that name no work; second records 7100000 and
    // 7300001.
    for (const auto& [execution, work_id] :
         std::vector<std::pair<std::string, std::optional<std::string>>>{{first, "7300001"},
                                                                         {first, std::nullopt},
                                                                         {first, ""},
                                                                         {second, "7100000"},
                                                                         {second, "7300001"}}) {
        ASSERT_TRUE(store().record_receipt({execution, "", "published", "", work_id}));
    }
    const struct {
        std::string work_id;
        std::string except;
        bool claimed;
    } cases[] = {
        {"7300001", first, true}, {"7300001", second, true},
        {"7100000", first, true}, {"7100000", second, false},
        {"7100000", "", true},    {"7399999", "", false},
        {"", "", false},
    };
    // 7300001 is held by both executions, so excluding either one still finds the other. 7100000
    // belongs only to second, so it is claimed unless second is excluded, and an empty exclusion
    // excludes nobody. An empty work id is never claimed, even though first has a receipt whose
    // work id is "".
    for (const auto& c : cases) {
        EXPECT_EQ(*store().work_claimed_elsewhere(c.work_id, c.except), c.claimed)
            << c.work_id << " except " << c.except;
    }
}

class Publications : public StoreTest {
  protected:
    // An execution of the content on the account with these steps, publishing `title`
    // (its content's title when none).
    std::string add(const std::string& content, const std::string& account,
                    const std::string& steps = R"(["requested","approved","submitted"])",
                    std::optional<std::string> title = std::nullopt) {
        // The execution takes the account and title given, and the content's title when the title
        // is nullopt.
        NewExecution execution = new_execution(content);
        execution.account_id = account;
        execution.title = std::move(title);
        const std::string id = store().insert_execution(execution)->id;
        // Steps are overwritten raw with the given text, so the test can store an unreadable list
        // such as "not a list".
        exec(raw(), "UPDATE executions SET steps = '" + steps + "' WHERE id = '" + id + "'");
        return id;
    }
};

// Only the executions that reached the platform, hold no work and carry a title a card
// of the asked one could carry too, compared by their words: the same, a beginning of
// them, or words beginning with them.
TEST_F(Publications, OpenPublicationsThatCouldOwnACardOfTheTitle) {
    // The content's title equals the asked title in several cases, but every execution here is
    // given an explicit title.
    save("content-1", {"a"}, "本周新品");
    const auto titled = [&](const std::string& title) {
        return add("content-1", "dy-1", R"(["requested","approved","submitted"])", title);
    };
    const std::string same = titled("本周新品");
    // A leading ideographic space and a trailing space must not keep a title from matching.
    const std::string padded = titled("\u3000本周新品 ");
    const std::string shorter = titled("本周");
    const std::string longer = titled("本周新品 第二期");
    const std::string sibling = titled("本周特惠");
    titled("新品");
    const std::string glued = titled("本周新品第二期 ");
    const std::string hidden_space = titled("本周\u200B新品");
    const std::string doubled = titled("本周  新品");
    // Steps that cannot be read as a list still keep the execution among the candidates.
    const std::string unreadable = add("content-1", "dy-1", "not a list", "本周新品");
    // Steps that stop at "requested", or that end in a denial, never reached the platform, and
    // both executions are left out.
    add("content-1", "dy-1", R"(["requested"])", "本周新品");
    add("content-1", "dy-1", R"(["requested","denied"])", "本周新品");
    // The same title on dy-2 is left out, since the list is per account.
    add("content-1", "dy-2", R"(["requested","approved","submitted"])", "本周新品");
    const std::string holding = titled("本周新品");
    // A receipt naming work 7300001 makes holding ineligible.
    ASSERT_TRUE(store().record_receipt({holding, "", "published", "", "7300001"}));
    const std::string no_work = titled("本周新品");
    // Receipts whose work id is absent or empty name no work, so no_work stays open.
    ASSERT_TRUE(store().record_receipt({no_work, "", "pending", "", std::nullopt}));
    ASSERT_TRUE(store().record_receipt({no_work, "", "verified", "", ""}));
    // Only same gets a recorded submission moment, which the newest-first check at the end reads.
    exec(raw(), "INSERT INTO execution_submissions VALUES ('" + same + "', '2024-03-08 02:00:30')");

    // Sorted ids, so the set comparisons ignore the store's order; order is checked separately
    // below.
    const auto listed = [&](const std::string& title, const std::string& except = "") {
        const auto publications = store().list_open_publications("dy-1", title, except);
        std::vector<std::string> ids;
        for (const auto& publication : *publications) ids.push_back(publication.execution_id);
        std::ranges::sort(ids);
        return ids;
    };
    const auto sorted = [](std::vector<std::string> ids) {
        std::ranges::sort(ids);
        return ids;
    };
    // Included: same, the padded title, the beginning "本周", titles that start with the words, the
    // zero-width-space title and the two special cases. Left out: 本周特惠, 新品, the double-spaced "本周
    // 新品", and the three excluded by steps, account or work.
    EXPECT_EQ(listed("本周新品"),
              sorted({same, padded, shorter, longer, glued, hidden_space, unreadable, no_work}));
    // The asked title is trimmed and its zero-width space ignored, so it gives the same set minus
    // the excluded execution same.
    EXPECT_EQ(listed(" 本周新\u200B品\t", same),
              sorted({padded, shorter, longer, glued, hidden_space, unreadable, no_work}));
    // With two words asked, glued no longer matches, while the one-word beginnings still do.
    EXPECT_EQ(listed("本周新品  第二期"),
              sorted({same, padded, shorter, longer, hidden_space, unreadable, no_work}));
    // A one-character title matches every title that starts with it, now including sibling and
    // doubled.
    EXPECT_EQ(listed("本"), sorted({same, padded, shorter, longer, glued, hidden_space, doubled,
                                    sibling, unreadable, no_work}));
    EXPECT_EQ(listed("冷萃"), std::vector<std::string>{});
    // A blank title matches nothing.
    EXPECT_EQ(listed(" "), std::vector<std::string>{});
    EXPECT_EQ(*store().list_open_publications("xhs-main", "本周新品", ""),
              std::vector<AccountPublication>{});

    // Newest first, with the title each published and its recorded submission.
    const auto newest = store().list_open_publications("dy-1", "本周新品 第二期", "");
    ASSERT_TRUE(newest);
    ASSERT_EQ(newest->size(), 7u);
    // no_work, the last eligible execution added, comes first, with no submission moment.
    EXPECT_EQ(newest->front(), (AccountPublication{no_work, "本周新品", std::nullopt}));
    // same, the oldest candidate, comes last, carrying the moment inserted raw above.
    EXPECT_EQ(newest->back(), (AccountPublication{same, "本周新品", "2024-03-08 02:00:30"}));
}

// Each distinct title under the keys, with the newest execution of it that reached the
// platform, whether it holds its work or not.
TEST_F(Publications, PublishedTitlesWithTheirNewestExecution) {
    save("content-1", {"a"}, "本周新品");
    // older and newer both take the content's title 本周新品, because no title is given.
    const std::string older = add("content-1", "dy-1");
    const std::string newer = add("content-1", "dy-1");
    // Holding a work does not remove newer from this list, unlike the list of open publications.
    ASSERT_TRUE(store().record_receipt({newer, "", "published", "", "7300002"}));
    // Only "requested" in its steps, so this execution never reached the platform.
    add("content-1", "dy-1", R"(["requested"])");
    // The trailing space makes a distinct title, listed apart from 本周新品.
    const std::string padded =
        add("content-1", "dy-1", R"(["requested","approved","submitted"])", "本周新品 ");
    const std::string shorter =
        add("content-1", "dy-1", R"(["requested","approved","submitted"])", "本周");
    add("content-1", "dy-1", R"(["requested","approved","submitted"])", "冷萃");
    add("content-1", "dy-2", R"(["requested","approved","submitted"])", "本周");

    const auto titles = [&](std::vector<std::string> keys, const std::string& except = "") {
        return *store().list_published_titles("dy-1", keys, except);
    };
    // A key selects the titles whose trimmed form equals it, so "本" selects none and 本周新品 selects
    // both the padded and the bare title. Each title comes with its newest qualifying execution,
    // listed here newest first.
    EXPECT_EQ(titles({"本", "本周", "本周新品"}),
              (std::vector<PublishedTitle>{
                  {"本周", shorter}, {"本周新品 ", padded}, {"本周新品", newer}}));
    // Excluding newer makes older the newest execution of 本周新品.
    EXPECT_EQ(titles({"本周新品"}, newer),
              (std::vector<PublishedTitle>{{"本周新品 ", padded}, {"本周新品", older}}));
    // Keys that only begin with, or only end, a stored title select nothing, and no keys give an
    // empty list.
    EXPECT_EQ(titles({"冷萃上新", "新品"}), std::vector<PublishedTitle>{});
    EXPECT_EQ(titles({}), std::vector<PublishedTitle>{});
}

// An execution keeps the title it was requested with, whatever its content is called
// later; the store takes the content's title only when none is given.
TEST_F(Publications, AnExecutionIsKnownByTheTitleItPublishes) {
    save("content-1", {"a"}, "本周新品");
    const std::string frozen =
        add("content-1", "dy-1", R"(["requested","approved","submitted"])", "上周新品");
    // No title given, so the content's title at insert time, 本周新品, is stored.
    const std::string current = add("content-1", "dy-1");
    // Renaming the content afterwards changes neither stored title.
    save("content-1", {"a"}, "改名之后");
    EXPECT_EQ(*store().published_title(frozen), std::optional<std::string>("上周新品"));
    EXPECT_EQ(*store().published_title(current), std::optional<std::string>("本周新品"));
    // An unknown execution gives an empty optional rather than a not-found error.
    EXPECT_EQ(*store().published_title("exec-none"), std::optional<std::string>());
    // No execution published the new name, so it finds no open publication.
    EXPECT_EQ(*store().list_open_publications("dy-1", "改名之后", ""),
              std::vector<AccountPublication>{});
}

// Executions written before the titles were kept get theirs once, in one commit: the
// caller's title for each, its key trimmed and whether a receipt of it names a work.
TEST_F(Publications, ExecutionsOfEarlierVersionsGetTheirTitlesOnce) {
    save("content-1", {"a"}, "本周新品");
    // Right after an ordinary insert, no execution lacks a title.
    EXPECT_EQ(*store().list_untitled_executions(), std::vector<UntitledExecution>{});
    const std::string first = add("content-1", "dy-1");
    const std::string second = add("content-1", "dy-1");
    // second loses its intent id, so its entry below shows an empty optional there.
    exec(raw(), "UPDATE executions SET intent_id = NULL WHERE id = '" + second + "'");
    ASSERT_TRUE(store().record_receipt({second, "", "published", "", "7300002"}));
    // Deleting every stored title recreates a file whose executions have none.
    exec(raw(), "DELETE FROM execution_titles");
    // Without stored titles, no execution appears as an open publication.
    EXPECT_EQ(*store().list_open_publications("dy-1", "本周新品", ""),
              std::vector<AccountPublication>{});

    // Each untitled execution is listed with its intent id and its content's current title, in
    // insert order.
    EXPECT_EQ(*store().list_untitled_executions(),
              (std::vector<UntitledExecution>{{first, "int_run_1_1", "本周新品"},
                                              {second, std::nullopt, "本周新品"}}));
    // The titles are stored exactly as the caller gives them; " 上周新品" keeps its leading space.
    ASSERT_TRUE(store().record_published_titles({{first, " 上周新品"}, {second, "本周新品"}}));
    EXPECT_EQ(*store().list_untitled_executions(), std::vector<UntitledExecution>{});
    // title_key is the trimmed title, and holds_work is 1 only for second, whose receipt names a
    // work.
    EXPECT_EQ(query("SELECT execution_id, account_id, title, title_key, holds_work FROM "
                    "execution_titles ORDER BY rowid"),
              (std::vector<std::string>{first + "|dy-1| 上周新品|上周新品|0",
                                        second + "|dy-1|本周新品|本周新品|1"}));
}

class Claims : public StoreTest {
  protected:
    // Each claim test starts from an execution already submitted and unverified, on the given
    // account.
    std::string execution(const std::string& account_id = "dy-1") {
        NewExecution made = new_execution("content-1");
        made.account_id = account_id;
        made.status = "submitted_unverified";
        return store().insert_execution(made)->id;
    }

    // The outcome moves submitted_unverified to verified and brings a published receipt naming
    // work_id.
    ExecutionOutcome verified(const std::string& id, std::optional<std::string> work_id) {
        return {.execution_id = id,
                .expected_statuses = {"submitted_unverified"},
                .status = "verified",
                .steps = {"requested", "approved", "submitted", "verified"},
                .error = std::nullopt,
                .receipt = NewReceipt{id, "", "published", "回读到作品", std::move(work_id)}};
    }

    // Each execution's status, its receipts' work ids and its claims.
    std::vector<std::string> state() {
        // One line per execution, in insert order: id, status, the work ids of its receipts (NULL
        // for absent ones), and its claims as account:work.
        return query(
            "SELECT e.id || ' ' || e.status || ' [' || "
            "COALESCE((SELECT group_concat(COALESCE(work_id, 'NULL'), ',') FROM receipts r WHERE "
            "r.execution_id = e.id), "
            "'') || '] {' || COALESCE((SELECT group_concat(account_id || ':' || work_id, ',') FROM "
            "work_claims w "
            "WHERE w.execution_id = e.id), '') || '}' FROM executions e ORDER BY e.rowid");
    }

    // Every Claims test needs content-1 in place before executions can reference it.
    void SetUp() override {
        StoreTest::SetUp();
        save("content-1", {"a"});
    }
};

TEST_F(Claims, AnOutcomeItsReceiptAndItsClaimLandTogetherOrNotAtAll) {
    const std::string first = execution();
    const std::string second = execution();
    const std::string other_account = execution("dy-2");

    // The three results work out as: status written, receipt written, and the execution that
    // already holds the work. The first claim writes all of them and names no holder.
    EXPECT_EQ(store().record_execution_outcome(verified(first, "7300001")),
              (OutcomeRecorded{true, true, {}}));
    // A work of the account is held by one execution only; one of another account is
    // another work.
    EXPECT_EQ(store().record_execution_outcome(verified(second, "7300001")),
              (OutcomeRecorded{false, false, first}));
    // The same work id on dy-2 is a separate claim, so it succeeds.
    EXPECT_EQ(store().record_execution_outcome(verified(other_account, "7300001")),
              (OutcomeRecorded{true, true, {}}));
    // An execution's own work again, and an empty id that names no work.
    EXPECT_EQ(store().record_execution_outcome(
                  {.execution_id = first,
                   .expected_statuses = {"verified"},
                   .status = "verified",
                   .steps = {"requested", "approved", "submitted", "verified"},
                   .error = std::nullopt,
                   .receipt = NewReceipt{first, "", "published", "", "7300001"}}),
              (OutcomeRecorded{true, true, {}}));
    // second gained no receipt and no claim from its refused outcome.
    EXPECT_EQ(state(),
              (std::vector<std::string>{first + " verified [7300001,7300001] {dy-1:7300001}",
                                        second + " submitted_unverified [] {}",
                                        other_account + " verified [7300001] {dy-2:7300001}"}));

    // A refused receipt takes the status and the claim with it.
    exec(raw(),
         "CREATE TRIGGER refuse BEFORE INSERT ON receipts BEGIN SELECT RAISE(ABORT, 'receipts "
         "refused'); END");
    const auto refused = store().record_execution_outcome(verified(second, "7300002"));
    // The trigger is dropped before the asserts, so an assert failure cannot leave it in place for
    // the later steps.
    exec(raw(), "DROP TRIGGER refuse");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              "媒体事实表读写失败：error returned from database: (code: 1811) receipts refused");
    // The status and the claim rolled back with the refused receipt.
    EXPECT_EQ(state()[1], second + " submitted_unverified [] {}");

    // An execution that moved on meanwhile keeps its status; its receipt and claim are
    // written only when the outcome asks for them regardless.
    exec(raw(), "UPDATE executions SET status = 'takeover' WHERE id = '" + second + "'");
    // The status is no longer expected, so nothing is written and no holder is named.
    EXPECT_EQ(store().record_execution_outcome(verified(second, "7300002")),
              (OutcomeRecorded{false, false, {}}));
    EXPECT_EQ(state()[1], second + " takeover [] {}");
    ExecutionOutcome regardless = verified(second, "7300002");
    regardless.receipt_whatever_the_status = true;
    // With receipt_whatever_the_status set, the receipt and its claim are written while the status
    // stays takeover.
    EXPECT_EQ(store().record_execution_outcome(regardless), (OutcomeRecorded{false, true, {}}));
    EXPECT_EQ(state()[1], second + " takeover [7300002] {dy-1:7300002}");

    // An unknown execution is a not-found error, not a result with false flags.
    const auto unknown = store().record_execution_outcome(verified("exec-missing", "7300003"));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().display(), "业务对象不存在：exec-missing");
}

// Receipts written before the claims existed claim their works when the file is
// opened: the earliest receipt of a work wins, and opening again changes nothing.
TEST_F(Claims, ReceiptsFromBeforeTheClaimsClaimTheirWorksAtStartUp) {
    const std::string first = execution();
    const std::string second = execution();
    // second's receipt of 7300001 is recorded first in wall-clock order.
    ASSERT_TRUE(store().record_receipt({second, "", "published", "", "7300001"}));
    ASSERT_TRUE(store().record_receipt({first, "", "published", "", "7300001"}));
    ASSERT_TRUE(store().record_receipt({first, "", "published", "", "7300002"}));
    // A pending receipt with no work id claims nothing at startup.
    ASSERT_TRUE(store().record_receipt({first, "", "pending", "", std::nullopt}));
    // first's receipts are back-dated to 2000, so first is earliest on both works although second
    // recorded 7300001 earlier.
    exec(raw(), "UPDATE receipts SET observed_at = '2000-01-01 00:00:00' WHERE execution_id = '" +
                    first + "'");
    // Dropping the table recreates a file from before claims were kept.
    exec(raw(), "DROP TABLE work_claims");

    // Two opens: the first rebuilds the claims, and the second must leave exactly the same rows.
    for (int open = 0; open < 2; ++open) {
        ASSERT_TRUE(init_media_store(path()));
        // Both works go to first, each claim's claimed_at is its receipt's observed_at, and the
        // pending receipt adds no row.
        EXPECT_EQ(query("SELECT account_id, work_id, execution_id, claimed_at FROM work_claims "
                        "ORDER BY work_id"),
                  (std::vector<std::string>{"dy-1|7300001|" + first + "|2000-01-01 00:00:00",
                                            "dy-1|7300002|" + first + "|2000-01-01 00:00:00"}));
    }
}

class Plans : public StoreTest {};

TEST_F(Plans, APlanIsStoredActiveForAnyAccountWithTheFullLimitRange) {
    // The account nobody is accepted, and the limit is the top of its unsigned 32-bit range.
    auto plan = store().insert_plan({"nobody", "daily", "18:30", 4294967295u, {"门店日常"}});
    ASSERT_TRUE(plan) << plan.error().display();
    // Plan ids are bare UUIDs with no prefix, unlike contents, tasks, executions and receipts.
    EXPECT_TRUE(std::regex_match(plan->id, kUuid)) << plan->id;
    // The numeric field before the limit starts at zero, the status starts as active, and
    // created_at equals updated_at.
    EXPECT_EQ(*plan, (Plan{plan->id,
                           "nobody",
                           "daily",
                           0,
                           4294967295u,
                           {"门店日常"},
                           "18:30",
                           "active",
                           plan->created_at,
                           plan->created_at}));
    // The limit survives storage unchanged, and the scope is stored as JSON array text.
    EXPECT_EQ(query("SELECT quantity_limit, content_scope FROM plans"),
              (std::vector<std::string>{"4294967295|[\"门店日常\"]"}));
    EXPECT_EQ(*store().get_plan(plan->id), *plan);
}

TEST_F(Plans, StatusChangesRenewTheUpdateTimeAndOrderTheList) {
    const std::string first = store().insert_plan({"xhs-main", "daily", "18:30", 4, {"a"}})->id;
    const std::string second = store().insert_plan({"dy-1", "weekly", "09:00", 1, {""}})->id;
    // The CASE gives first 2000-01-01 and second 2000-01-02, so second lists first.
    exec(raw(), "UPDATE plans SET updated_at = '2000-01-0' || (CASE id WHEN '" + first +
                    "' THEN 1 ELSE 2 END) "
                    "|| ' 00:00:00'");
    EXPECT_EQ((*store().load_all_plans())[0].id, second);

    // Any text is accepted as a status, the empty one too, and each change returns the plan.
    for (const std::string status : {"cancelled", "active", ""}) {
        auto changed = store().update_plan_status(first, status);
        ASSERT_TRUE(changed) << changed.error().display();
        EXPECT_EQ(changed->status, status);
    }
    auto listed = store().load_all_plans();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    // The status changes renewed first's updated_at, which puts it back on top.
    EXPECT_EQ((*listed)[0].id, first);
    EXPECT_NE((*listed)[0].updated_at, "2000-01-01 00:00:00");
    // A scope holding one empty string is accepted, unlike an empty scope.
    EXPECT_EQ((*listed)[1].content_scope, (std::vector<std::string>{""}));
}

TEST_F(Plans, ZeroLimitAndEmptyScopeAreRefusedLimitFirst) {
    // The first case breaks both rules and reports only the limit, so the limit is checked first.
    const std::vector<std::pair<NewPlan, std::string>> cases = {
        {{"xhs-main", "daily", "18:30", 0, {}}, "业务输入不合法：连续运营计划的数量上限必须大于 0"},
        {{"xhs-main", "daily", "18:30", 0, {"a"}},
         "业务输入不合法：连续运营计划的数量上限必须大于 0"},
        {{"xhs-main", "daily", "18:30", 1, {}}, "业务输入不合法：连续运营计划必须指定内容范围"},
    };
    for (const auto& [plan, text] : cases) {
        auto refused = store().insert_plan(plan);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().display(), text);
    }
    // None of the refused inserts left a plan behind.
    EXPECT_EQ(query("SELECT count(*) FROM plans"), (std::vector<std::string>{"0"}));
}

// Every operation that names a missing record answers its not-found text and
// leaves the file as it was.
TEST_F(StoreTest, UnknownIdsAreNotFoundAndChangeNothing) {
    // Turns a result into "ok" or its error text, so any result type can be compared in one line.
    const auto text = [](const auto& result) {
        return result ? std::string("ok") : result.error().display();
    };
    EXPECT_EQ(text(store().get_execution("e-x")), "业务对象不存在：e-x");
    EXPECT_EQ(text(store().update_execution("e-x", "failed", {}, std::nullopt)),
              "业务对象不存在：e-x");
    EXPECT_EQ(text(store().mark_execution_takeover("e-x", "店主")), "业务对象不存在：e-x");
    // Plan texts put 计划 and a space before the id; the others show the id alone.
    EXPECT_EQ(text(store().get_plan("p-x")), "业务对象不存在：计划 p-x");
    EXPECT_EQ(text(store().update_plan_status("p-x", "paused")), "业务对象不存在：计划 p-x");
    EXPECT_EQ(text(store().insert_task({"c-x", "t", "d", "s"})), "业务对象不存在：c-x");
    EXPECT_EQ(text(store().insert_execution(new_execution("c-x"))), "业务对象不存在：c-x");
    EXPECT_EQ(text(store().record_receipt({"e-x", "", "pending", "", std::nullopt})),
              "业务对象不存在：e-x");
    EXPECT_EQ(text(store().update_account_mode("xhs-none", "单次发布")),
              "业务对象不存在：xhs-none");
    // An empty id gives the bare prefix.
    EXPECT_EQ(text(store().get_content("")), "业务对象不存在：");
    // Every table is still empty, and the account modes are still the seeded ones, so the failed
    // mode update touched no account.
    EXPECT_EQ(query("SELECT (SELECT count(*) FROM contents), (SELECT count(*) FROM tasks), "
                    "(SELECT count(*) FROM executions), (SELECT count(*) FROM receipts), "
                    "(SELECT count(*) FROM plans), (SELECT group_concat(mode, ',') FROM accounts)"),
              (std::vector<std::string>{"0|0|0|0|0|连续运营,单次发布,连续运营,只做内容"}));
}
