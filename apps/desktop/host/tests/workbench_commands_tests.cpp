/*
 * Tests the host's workbench commands (saving contents, account modes, tasks, plans, and execution
 * and receipt lists) by sending each command's JSON argument text through the fixture's call and
 * comparing the reply with an ok or rejected reply. The Workbench fixture adds two helpers: sql
 * edits the data folder's app.db directly so a test can change rows or drop tables, and save
 * stores a content and hands back its id. Several tests ask for the snapshot again at the end, to
 * show that a refused command stored nothing. Expected answers are compared as whole texts, so key
 * order and error wording are pinned down too.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "host_fixture.hpp"

using namespace veltrim::host;
using namespace veltrim::host::testing;
using nlohmann::json;

namespace {

// Gives the tests two ways to reach the store: directly through SQLite, and through the
// save_content command.
class Workbench : public HostFixture {
  protected:
    // Changes "app.db" behind the host's back, as another program could.
    void sql(const std::string& statement) {
        sqlite3* db = nullptr;
        // ASSERT_EQ can only return from a void function, which is why sql returns nothing; a
        // failed open ends sql early, before exec runs.
        ASSERT_EQ(sqlite3_open((data_dir() / "app.db").c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        // SQLite fills error only on failure, so the streamed text is empty when exec succeeds and
        // is printed only if the expectation fails.
        EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << (error ? error : "");
        // sqlite3_free ignores a null pointer, so it runs whether or not exec set an error.
        sqlite3_free(error);
        // Reached even when exec failed, because EXPECT_EQ does not return, so the handle is not
        // left open.
        sqlite3_close(db);
    }

    // A saved content's answer, and its id.
    std::string save(const std::string& edit_json) {
        // Every content edit is sent as the value of the "edit" key, the argument name
        // save_content reads.
        const Reply reply = call("save_content", R"({"edit":)" + edit_json + "}");
        EXPECT_TRUE(reply.ok) << reply.body;
        // On a refused save this returns an empty id so the test goes on with a recorded failure.
        // at("id") throws if an accepted answer lacks an id.
        return reply.ok ? json::parse(reply.body).at("id").get<std::string>() : std::string();
    }
};

// Carries no id, so saving it creates a content. Tests drop its last '}' and append `,"id":...}`
// to name one. The `\n` is a JSON escape inside the raw string, so the stored body holds a real
// newline.
const std::string kEdit =
    R"({"accountId":"dy-1","format":"视频","title":"新品上架","body":"第一行\n第二行","script":"口播",)"
    R"("scheduledTime":"2024-05-01 18:30","assets":[{"id":"clip.mp4","kind":"video"},{"id":"cover.png","kind":"image"}]})";

// Gives the text the host answers for a stored kEdit. Its key order (accountId, title, body,
// script, format, status…) differs from kEdit's and is compared exactly. "草稿" is the status a
// fresh save gets.
std::string content_json(const std::string& id, const std::string& status = "草稿") {
    return R"({"id":")" + id +
           R"(","accountId":"dy-1","title":"新品上架","body":"第一行\n第二行","script":"口播",)"
           R"("format":"视频","status":")" +
           status +
           R"(","scheduledTime":"2024-05-01 18:30",)"
           R"("assets":[{"id":"clip.mp4","kind":"video"},{"id":"cover.png","kind":"image"}]})";
}

// Checks only the shape of the text: "2024-13-99 99:99:99" passes, because no field's range is
// checked.
bool is_utc_second(const std::string& text) {
    // "YYYY-MM-DD HH:MM:SS"
    if (text.size() != 19) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // '0' is only a marker meaning "any digit" for every position other than the separators at
        // 4, 7, 10, 13 and 16.
        const char expected = i == 4 || i == 7     ? '-'
                              : i == 10            ? ' '
                              : i == 13 || i == 16 ? ':'
                                                   : '0';
        // The cast keeps isdigit defined for bytes above 0x7F, such as UTF-8 lead bytes, which are
        // negative as plain char.
        if (expected == '0' ? !std::isdigit(static_cast<unsigned char>(text[i]))
                            : text[i] != expected)
            return false;
    }
    return true;
}

}  // namespace

TEST_F(Workbench, FreshDataFolderSnapshot) {
    EXPECT_EQ(call("get_workbench_snapshot"), ok(kFreshSnapshot));
}

TEST_F(Workbench, SnapshotWithoutADefaultProjectIsRefused) {
    // With no project flagged default, the snapshot's lookup finds no row. The reply carries the
    // SQL error text after the store's prefix.
    sql("UPDATE projects SET is_default = 0");
    EXPECT_EQ(call("get_workbench_snapshot"),
              rejected("媒体事实表读写失败：no rows returned by a query that expected to return at "
                       "least one row"));
}

TEST_F(Workbench, SaveContentCreatesThenOverwritesAndTheSnapshotShowsIt) {
    const Reply created = call("save_content", R"({"edit":)" + kEdit + "}");
    ASSERT_TRUE(created.ok) << created.body;
    const std::string id = json::parse(created.body)["id"];
    // Only the prefix and the length are checked (36 characters after "content-"), not the
    // characters themselves.
    EXPECT_TRUE(id.starts_with("content-") && id.size() == std::string("content-").size() + 36)
        << id;
    EXPECT_EQ(created.body, content_json(id));

    // The status set elsewhere survives a save; the assets are replaced in the new order.
    sql("UPDATE contents SET status = '已发布' WHERE id = '" + id + "'");
    // Mixes an array-form asset with an object-form one whose keys are out of order and carry an
    // extra "note". An unknown top-level "x" and empty strings are accepted as well.
    const std::string again =
        R"({"id":")" + id +
        R"(","accountId":"dy-2","format":"图文","title":"改","body":"","script":"",)"
        R"("scheduledTime":"","assets":[["c.png","image"],{"kind":"image","id":"a.png","note":"ignored"}],"x":1})";
    EXPECT_EQ(call("save_content", R"({"edit":)" + again + "}"),
              ok(R"({"id":")" + id +
                 R"(","accountId":"dy-2","title":"改","body":"","script":"","format":"图文",)"
                 R"("status":"已发布","scheduledTime":"","assets":[{"id":"c.png","kind":"image"},)"
                 R"({"id":"a.png","kind":"image"}]})"));

    // The snapshot lists assets in the order the last save gave them (c.png before a.png), not
    // sorted and not the first save's.
    const json snapshot = json::parse(call("get_workbench_snapshot").body);
    ASSERT_EQ(snapshot["contents"].size(), 1u);
    EXPECT_EQ(snapshot["contents"][0]["assets"],
              json::parse(R"([{"id":"c.png","kind":"image"},{"id":"a.png","kind":"image"}])"));
}

TEST_F(Workbench, SaveContentAnswersTheContentAsStored) {
    const std::string id = save(kEdit);
    // Overwrites the content with its own values, so the answer equals the first save's answer.
    EXPECT_EQ(call("save_content", R"({"edit":)" + kEdit.substr(0, kEdit.size() - 1) +
                                       R"(,"id":")" + id + R"("}})"),
              ok(content_json(id)));
    // The array form, in the order id, accountId, format, title, body, script, scheduledTime,
    // assets.
    const std::string array_form =
        R"(["content-array","dy-1","视频","新品上架","第一行\n第二行","口播",)"
        R"("2024-05-01 18:30",[["clip.mp4","video"],["cover.png","image"]]])";
    // An id that no content has yet creates a content under exactly that id.
    EXPECT_EQ(call("save_content", R"({"edit":)" + array_form + "}"),
              ok(content_json("content-array")));
    // An empty id is an id like any other.
    EXPECT_EQ(json::parse(call("save_content",
                               R"({"edit":)" + kEdit.substr(0, kEdit.size() - 1) + R"(,"id":""}})")
                              .body)["id"],
              "");
    // null stands for no id: a new content.
    const std::string fresh = save(kEdit.substr(0, kEdit.size() - 1) + R"(,"id":null})");
    // A null id gets a freshly made id, unlike the empty string above, which is kept as given.
    EXPECT_TRUE(fresh.starts_with("content-") && fresh != id) << fresh;
}

TEST_F(Workbench, ContentEditDecodingRejectsBeforeTheStoreIsTouched) {
    // Seven elements fail with a length error; nine fail with a different message, raised once the
    // eighth element has been read and an extra one follows.
    const std::string seven = R"(["c","dy-1","视频","t","b","s","2024"])";
    const std::string nine = R"(["c","dy-1","视频","t","b","s","2024",[["a","image"]],"extra"])";
    struct Case {
        std::string edit;
        std::string reason;
    };
    // Each reason is appended to one fixed prefix naming the `edit` argument and the command.
    const std::vector<Case> cases = {
        {R"({})", "missing field `accountId`"},
        {R"({"format":"视频","title":"t","body":"b","script":"s","scheduledTime":""})",
         "missing field `accountId`"},
        {R"({"accountId":"dy-1","format":"视频","title":"t","body":"b","script":"s","scheduledTime":""})",
         "missing field `assets`"},
        {seven, "invalid length 7, expected struct ContentEdit with 8 elements"},
        {nine, "invalid length 9, expected fewer elements in array"},
        {R"(["c","dy-1",5,"t","b","s","2024",[],"extra"])",
         "invalid type: integer `5`, expected a string"},
        {R"(["c","dy-1","视频","t","b","s","2024",[["a"]]])",
         "invalid length 1, expected struct ContentAsset with 2 elements"},
        {R"(["c","dy-1","视频","t","b","s","2024",[["a","image","x"]]])",
         "invalid length 3, expected fewer elements in array"},
        {R"(["c","dy-1","视频","t","b","s","2024",["a"]])",
         "invalid type: string \"a\", expected struct ContentAsset"},
        {R"(["c","dy-1","视频","t","b","s","2024",[{"id":"a"}]])", "missing field `kind`"},
        {R"(["c","dy-1","视频","t","b","s","2024",[{}]])", "missing field `id`"},
        {R"(["c","dy-1","视频","t","b","s","2024",[{"id":"a","id":"b","kind":"image"}]])",
         "duplicate field `id`"},
        {R"(["c","dy-1","视频","t","b","s","2024",[{"id":"a","kind":7}]])",
         "invalid type: integer `7`, expected a string"},
        {R"(["c","dy-1","视频","t","b","s","2024","a.png"])",
         "invalid type: string \"a.png\", expected a sequence"},
        {R"({"accountId":"dy-1","accountId":"dy-2","format":"视频","title":"t","body":"b","script":"s",)"
         R"("scheduledTime":"","assets":[["a","image"]]})",
         "duplicate field `accountId`"},
        {R"({"id":5})", "invalid type: integer `5`, expected a string"},
        {R"({"id":"c","title":null})", "invalid type: null, expected a string"},
        // Keys are taken in byte order, so "body" is read before "title".
        {R"({"title":1,"body":2})", "invalid type: integer `2`, expected a string"},
        {R"("编辑\"稿\"")", "invalid type: string \"编辑\\\"稿\\\"\", expected struct ContentEdit"},
        {R"(null)", "invalid type: null, expected struct ContentEdit"},
        {R"(2.50)", "invalid type: floating point `2.5`, expected struct ContentEdit"},
    };
    // Streaming c.edit names the case that failed, since all cases share one loop.
    for (const Case& c : cases) {
        EXPECT_EQ(call("save_content", R"({"edit":)" + c.edit + "}"),
                  rejected("invalid args `edit` for command `save_content`: " + c.reason))
            << c.edit;
    }
    // A wrong argument key is reported as the missing `edit` key, under the same prefix as
    // decoding errors.
    EXPECT_EQ(call("save_content", R"({"content":{}})"),
              rejected("invalid args `edit` for command `save_content`: command save_content "
                       "missing required key edit"));
    // After all these refusals, an unchanged fresh snapshot shows that no decode failure reached
    // the store.
    EXPECT_EQ(call("get_workbench_snapshot"), ok(kFreshSnapshot));
}

TEST_F(Workbench, ArgumentsThatAreNoJsonAreRefusedWithTheReadersReason) {
    // A text field can hand the page's JSON writer half of a surrogate pair.
    const std::string edit =
        R"({"edit":{"accountId":"dy-1","format":"视频","title":"新品\ud800","body":"b",)"
        R"("script":"s","scheduledTime":"","assets":[["a.png","image"]]}})";
    EXPECT_EQ(call("save_content", edit),
              rejected("invalid args `edit` for command `save_content`: arguments are not valid "
                       "JSON: lone leading "
                       "surrogate in hex escape at line 1 column 68"));
    // A snapshot equal to kFreshSnapshot shows the refused argument text stored nothing.
    EXPECT_EQ(call("get_workbench_snapshot"), ok(kFreshSnapshot));
}

TEST_F(Workbench, SaveContentRulesAndStoreFailures) {
    const std::string base =
        R"({"accountId":"dy-1","format":"视频","title":"t","body":"b","script":"s","scheduledTime":"",)";
    // An empty asset list is refused by a rule, not by decoding, since the edit decodes fine.
    EXPECT_EQ(call("save_content", R"({"edit":)" + base + R"("assets":[]}})"),
              rejected("内容必须至少包含一份素材"));
    // Assets count as duplicates by id alone: a.png as image and as video clash. The message names
    // the repeated id.
    EXPECT_EQ(call("save_content",
                   R"({"edit":)" + base +
                       R"("assets":[["a.png","image"],["b.png","image"],["a.png","video"]]}})"),
              rejected("素材 a.png 在内容中重复"));
    // An unknown account passes every rule and fails only at insert, with SQLite's foreign key
    // error (code 787) passed through.
    EXPECT_EQ(call("save_content",
                   R"({"edit":{"accountId":"nobody","format":"","title":"","body":"","script":"",)"
                   R"("scheduledTime":"","assets":[["a","image"]]}})"),
              rejected("媒体事实表读写失败：error returned from database: (code: 787) FOREIGN KEY "
                       "constraint failed"));
    EXPECT_EQ(call("get_workbench_snapshot"), ok(kFreshSnapshot));
}

TEST_F(Workbench, AccountMode) {
    // The answer is the whole stored account with the new mode, not just the mode.
    EXPECT_EQ(
        call("set_account_mode", R"({"accountId":"dy-1","mode":"只做内容"})"),
        ok(R"({"id":"dy-1","platform":"douyin","name":"松坡咖啡（西湖店）","note":"门店短视频",)"
           R"("profileRef":"独立环境 3","mode":"只做内容","status":"待登录","fans":"—","views":"—","interactions":"—"})"));
    // An empty mode is stored like any other.
    EXPECT_EQ(
        call("set_account_mode", R"({"accountId":"xhs-staff","mode":""})"),
        ok(R"({"id":"xhs-staff","platform":"xiaohongshu","name":"咖啡师小棠","note":"咖啡师日常",)"
           R"("profileRef":"独立环境 2","mode":"","status":"待登录","fans":"—","views":"—","interactions":"—"})"));
    EXPECT_EQ(call("set_account_mode", R"({"accountId":"nobody","mode":"单次发布"})"),
              rejected("业务对象不存在：nobody"));
    // A missing key is refused while the arguments are read, before any account is looked up.
    EXPECT_EQ(call("set_account_mode", R"({"accountId":"dy-1"})"),
              rejected("invalid args `mode` for command `set_account_mode`: command "
                       "set_account_mode missing required key mode"));
}

TEST_F(Workbench, CreateTask) {
    const std::string content = save(kEdit);
    const Reply created =
        call("create_task", R"({"task":{"contentId":")" + content +
                                R"(","title":"拍摄","detail":"","status":"待处理","x":1}})");
    ASSERT_TRUE(created.ok) << created.body;
    const json task = json::parse(created.body);
    const std::string id = task["id"];
    const std::string created_at = task["createdAt"];
    // 41 characters is "task-" plus 36.
    EXPECT_TRUE(id.starts_with("task-") && id.size() == 41) << id;
    EXPECT_TRUE(is_utc_second(created_at)) << created_at;
    EXPECT_EQ(created.body, R"({"id":")" + id + R"(","contentId":")" + content +
                                R"(","title":"拍摄","detail":"","status":"待处理","createdAt":")" +
                                created_at + R"("})");

    // The array form takes contentId, title, detail and status in that order. Each create gets a
    // new id.
    const Reply from_array =
        call("create_task", R"({"task":[")" + content + R"(","拍摄","细节","待处理"]})");
    ASSERT_TRUE(from_array.ok) << from_array.body;
    EXPECT_NE(json::parse(from_array.body)["id"], id);
    EXPECT_EQ(json::parse(call("get_workbench_snapshot").body)["tasks"].size(), 2u);

    EXPECT_EQ(
        call("create_task", R"({"task":{"contentId":"none","title":"","detail":"","status":""}})"),
        rejected("业务对象不存在：none"));
}

TEST_F(Workbench, TaskCreateDecoding) {
    struct Case {
        std::string task;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {R"({})", "missing field `contentId`"},
        {R"({"contentId":"c","title":"t","status":"s"})", "missing field `detail`"},
        {R"({"contentId":5})", "invalid type: integer `5`, expected a string"},
        {R"({"contentId":"c","title":1,"detail":2,"status":"s"})",
         "invalid type: integer `2`, expected a string"},
        {R"({"contentId":"c","contentId":"d","title":"t","detail":"d","status":"s"})",
         "duplicate field `contentId`"},
        {R"(["c","t","d"])", "invalid length 3, expected struct TaskCreate with 4 elements"},
        {R"(["c","t","d","s","x"])", "invalid length 5, expected fewer elements in array"},
        {R"(["c","t",false,"s"])", "invalid type: boolean `false`, expected a string"},
        {R"("c")", "invalid type: string \"c\", expected struct TaskCreate"},
        {R"(1e3)", "invalid type: floating point `1000.0`, expected struct TaskCreate"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call("create_task", R"({"task":)" + c.task + "}"),
                  rejected("invalid args `task` for command `create_task`: " + c.reason))
            << c.task;
    }
}

TEST_F(Workbench, Plans) {
    EXPECT_EQ(call("list_plans"), ok("[]"));
    const Reply created =
        call("create_plan", R"({"accountId":"xhs-main","frequency":"daily","quantityLimit":4,)"
                            R"("contentScope":["门店日常"],"scheduledAt":"18:30"})");
    ASSERT_TRUE(created.ok) << created.body;
    const json plan = json::parse(created.body);
    const std::string id = plan["id"];
    const std::string at = plan["createdAt"];
    EXPECT_EQ(id.size(), 36u);
    EXPECT_TRUE(is_utc_second(at)) << at;
    // A new plan starts with executedCount 0 and status "active", with updatedAt equal to
    // createdAt.
    const std::string plan_json =
        R"({"id":")" + id +
        R"(","accountId":"xhs-main","frequency":"daily","executedCount":0,)"
        R"("quantityLimit":4,"contentScope":["门店日常"],"scheduledAt":"18:30","status":"active",)"
        R"("createdAt":")" +
        at + R"(","updatedAt":")" + at + R"("})";
    EXPECT_EQ(created.body, plan_json);
    EXPECT_EQ(call("list_plans"), ok("[" + plan_json + "]"));

    // No account check, and the largest limit is a limit like any other.
    const Reply largest = call(
        "create_plan", R"({"accountId":"nobody","frequency":"weekly","quantityLimit":4294967295,)"
                       R"("contentScope":[""],"scheduledAt":""})");
    ASSERT_TRUE(largest.ok) << largest.body;
    EXPECT_EQ(json::parse(largest.body)["quantityLimit"], 4294967295u);

    const Reply paused = call("set_plan_status", R"({"planId":")" + id + R"(","status":"paused"})");
    ASSERT_TRUE(paused.ok) << paused.body;
    EXPECT_EQ(json::parse(paused.body)["status"], "paused");
    // Unlike account and content misses, the message puts "计划" before the unknown plan id.
    EXPECT_EQ(call("set_plan_status", R"({"planId":"nope","status":"active"})"),
              rejected("业务对象不存在：计划 nope"));
    // Pausing keeps the plan in the list, beside the one created with the largest limit.
    EXPECT_EQ(json::parse(call("list_plans").body).size(), 2u);
}

TEST_F(Workbench, CreatePlanArgumentsAndRules) {
    // Builds create_plan arguments with a chosen quantityLimit text and, by default, a one-item
    // content scope.
    const auto args = [](const std::string& limit, const std::string& scope = R"(["门店日常"])") {
        return R"({"accountId":"xhs-main","frequency":"daily","quantityLimit":)" + limit +
               R"(,"contentScope":)" + scope + R"(,"scheduledAt":"18:30"})";
    };
    const std::string prefix = "invalid args `quantityLimit` for command `create_plan`: ";
    // Any floating point token is refused, even an integral one like 4.0 or 4e0. 4294967296 is one
    // past the u32 maximum.
    const std::vector<std::pair<std::string, std::string>> limits = {
        {"4.0", "invalid type: floating point `4.0`, expected u32"},
        {"1.5", "invalid type: floating point `1.5`, expected u32"},
        {"4e0", "invalid type: floating point `4.0`, expected u32"},
        {"-1", "invalid value: integer `-1`, expected u32"},
        {"4294967296", "invalid value: integer `4294967296`, expected u32"},
        {"\"4\"", "invalid type: string \"4\", expected u32"},
        {"null", "invalid type: null, expected u32"},
    };
    for (const auto& [limit, reason] : limits)
        EXPECT_EQ(call("create_plan", args(limit)), rejected(prefix + reason)) << limit;

    // With both a zero limit and an empty scope, the limit rule is the one reported, so it is
    // checked first.
    EXPECT_EQ(call("create_plan", args("0", "[]")),
              rejected("业务输入不合法：连续运营计划的数量上限必须大于 0"));
    EXPECT_EQ(call("create_plan", args("1", "[]")),
              rejected("业务输入不合法：连续运营计划必须指定内容范围"));
    EXPECT_EQ(call("create_plan", args("1", "[1]")),
              rejected("invalid args `contentScope` for command `create_plan`: invalid type: "
                       "integer `1`, expected a string"));
    EXPECT_EQ(call("create_plan", args("1", R"("门店日常")")),
              rejected("invalid args `contentScope` for command `create_plan`: invalid type: "
                       "string \"门店日常\", expected a sequence"));
    // Every argument is read before a rule looks at any.
    EXPECT_EQ(call("create_plan",
                   R"({"accountId":"a","frequency":"daily","quantityLimit":0,"contentScope":[]})"),
              rejected("invalid args `scheduledAt` for command `create_plan`: command create_plan "
                       "missing required key scheduledAt"));
    // The empty list shows that none of the refused creates stored a plan.
    EXPECT_EQ(call("list_plans"), ok("[]"));
}

TEST_F(Workbench, ExecutionAndReceiptLists) {
    EXPECT_EQ(call("list_all_executions"), ok("[]"));
    const std::string content = save(kEdit);
    EXPECT_EQ(call("list_executions", R"({"contentId":")" + content + R"("})"), ok("[]"));

    // No command creates an execution, so the test inserts one through the host's store and
    // compares the lists against what the store returns.
    auto execution = state().store.insert_execution({content,
                                                     "dy-1",
                                                     "publish",
                                                     "0d169e543dad0cdc",
                                                     "pending_approval",
                                                     {"requested"},
                                                     {},
                                                     {},
                                                     {}});
    ASSERT_TRUE(execution.has_value());
    // The ids and timestamps come from the inserted row. Fields the insert left empty are answered
    // as null.
    const std::string execution_json =
        R"({"id":")" + execution->id + R"(","contentId":")" + content +
        R"(","accountId":"dy-1","action":"publish","versionDigest":"0d169e543dad0cdc","runId":null,"intentId":null,)"
        R"("approvalId":null,"status":"pending_approval","steps":["requested"],"error":null,"takeoverBy":null,)"
        R"("createdAt":")" +
        execution->created_at + R"(","updatedAt":")" + execution->updated_at + R"("})";
    EXPECT_EQ(call("list_executions", R"({"contentId":")" + content + R"("})"),
              ok("[" + execution_json + "]"));
    EXPECT_EQ(call("list_all_executions"), ok("[" + execution_json + "]"));
    // Listing is by content id: an unknown id gives an empty list, not a refusal.
    EXPECT_EQ(call("list_executions", R"({"contentId":"other"})"), ok("[]"));

    EXPECT_EQ(call("list_receipts", R"({"executionId":")" + execution->id + R"("})"), ok("[]"));
    auto receipt =
        state().store.record_receipt({execution->id, "", "pending", "已提交，等待平台回读", {}});
    ASSERT_TRUE(receipt.has_value());
    EXPECT_EQ(
        call("list_receipts", R"({"executionId":")" + execution->id + R"("})"),
        ok(R"([{"id":")" + receipt->id + R"(","executionId":")" + execution->id +
           R"(","workId":null,"workUrl":"","status":"pending","evidence":"已提交，等待平台回读","observedAt":")" +
           receipt->observed_at + R"("}])"));
    EXPECT_EQ(call("list_receipts", R"({"executionId":"none"})"), ok("[]"));

    // A number where the execution id is expected is refused while reading the arguments, before
    // the store is asked.
    EXPECT_EQ(call("list_receipts", R"({"executionId":7})"),
              rejected("invalid args `executionId` for command `list_receipts`: invalid type: "
                       "integer `7`, expected a string"));
}

TEST_F(Workbench, ListsAnswerTheStoresFailureText) {
    // Drops the tables behind the three list commands so that each one fails inside the store.
    sql("DROP TABLE receipts; DROP TABLE executions; DROP TABLE plans;");
    const std::string no_table =
        "媒体事实表读写失败：error returned from database: (code: 1) no such table: ";
    EXPECT_EQ(call("list_receipts", R"({"executionId":"e"})"), rejected(no_table + "receipts"));
    EXPECT_EQ(call("list_executions", R"({"contentId":"c"})"), rejected(no_table + "executions"));
    // list_all_executions reads the same executions table as list_executions, so it fails with the
    // same table name.
    EXPECT_EQ(call("list_all_executions"), rejected(no_table + "executions"));
    EXPECT_EQ(call("list_plans"), rejected(no_table + "plans"));
}
