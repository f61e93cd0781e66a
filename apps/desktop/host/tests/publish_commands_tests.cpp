// The publishing commands through the dispatcher, with the program's own platform
// flows on an account of neither platform.

#include <gtest/gtest.h>

#include "host_fixture.hpp"
#include "publish_answers.hpp"

using namespace veltrim::host;
using namespace veltrim::host::testing;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Fixture whose SetUp adds an account with no platform to app.db and imports a content asset.
// Every test here can therefore save contents and request their publication, but no platform flow
// can take the work.
class PublishCommands : public HostFixture {
  protected:
    // The base SetUp runs first because exec and import_content_asset both act on data_dir(),
    // which the base fixture provides.
    void SetUp() override {
        HostFixture::SetUp();
        exec(app_db(), kInsertAccountWithoutPlatform);
        import_content_asset(data_dir());
    }

    fs::path app_db() const { return data_dir() / "app.db"; }

    // Saves through the save_content command and answers the new content's id. With exceptions
    // off, json::parse gives a discarded value on bad text, and is_object() rejects it. A failed
    // save then yields an empty id, so later calls fail by themselves instead of the test
    // throwing.
    std::string saved_content(const std::string& title) {
        const Reply saved = call("save_content", content_edit_args(title));
        EXPECT_TRUE(saved.ok) << saved.body;
        const json content = json::parse(saved.body, nullptr, false);
        return content.is_object() ? content.value("id", "") : "";
    }

    // Requests a new content's publication and answers its waiting execution.
    Columns requested(const std::string& title) {
        const std::string content = saved_content(title);
        EXPECT_TRUE(call("request_publish", json{{"contentId", content}}.dump()).ok);
        // The execution is read back by content id from app.db rather than from the reply, so
        // callers get every stored column, including id and approval_id.
        return newest_execution(app_db(), content);
    }
};

}  // namespace

TEST_F(PublishCommands, RequestApproveAndResume) {
    const std::string content = saved_content("周末新品");
    const Reply first = call("request_publish", json{{"contentId", content}}.dump());
    // The expected reply is built from the stored row by request_answer, so the test checks the
    // reply against whatever ids the store chose instead of hardcoding them.
    const Columns e = newest_execution(app_db(), content);
    ASSERT_EQ(e.at("status"), "pending_approval");
    EXPECT_EQ(first, ok(request_answer(e, "周末新品")));
    // The same version asked again: the waiting execution is answered again.
    EXPECT_EQ(call("request_publish", json{{"contentId", content}}.dump()), first);

    // The approval answers a pending status with a null workId while the stored row says
    // submitted_unverified: the reply and the row are expected to differ.
    EXPECT_EQ(call("approve_publish", json{{"executionId", e.at("id")}}.dump()),
              ok(R"({"executionId":")" + e.at("id") + R"(","status":"pending","workId":null})"));
    const Columns approved = newest_execution(app_db(), content);
    EXPECT_EQ(approved.at("status"), "submitted_unverified");
    EXPECT_EQ(approved.at("steps"), R"(["requested","approved","submitted"])");
    EXPECT_FALSE(fs::exists(data_dir() / "accounts")) << "no browser was involved";

    // Once the execution has left pending_approval, a second approval is refused, and the text
    // names the status it now has.
    EXPECT_EQ(
        call("approve_publish", json{{"executionId", e.at("id")}}.dump()),
        rejected("业务存储失败：执行 " + e.at("id") + " 状态为 submitted_unverified，不能审批"));

    // Nothing can read this account's work back; without a runtime the note says why.
    const std::string note =
        "指纹浏览器运行时不可用：随包运行时目录不存在：" + (data_dir() / "runtime").string();
    // Resuming a submitted execution leaves its status as it is. It appends recovery_needs_review
    // to the steps and answers a needsManualReview decision carrying the runtime note.
    EXPECT_EQ(
        call("resume_execution", json{{"executionId", e.at("id")}}.dump()),
        ok(R"({"executionId":")" + e.at("id") + R"(","decision":{"needsManualReview":")" + note +
           R"("},"status":"submitted_unverified","steps":["requested","approved","submitted","recovery_needs_review"]})"));
    const Columns reviewed = newest_execution(app_db(), content);
    EXPECT_EQ(reviewed.at("error"), note);

    // An execution still waiting for approval resumes as resubmitAllowed, with its status and
    // steps untouched.
    const Columns waiting = requested("下周新品");
    EXPECT_EQ(
        call("resume_execution", json{{"executionId", waiting.at("id")}}.dump()),
        ok(R"({"executionId":")" + waiting.at("id") +
           R"(","decision":"resubmitAllowed","status":"pending_approval","steps":["requested"]})"));
    EXPECT_EQ(call("resume_execution", json{{"executionId", "exec-missing"}}.dump()),
              rejected("业务存储失败：业务对象不存在：exec-missing"));
}

// A refusal that names what the caller asked for repeats a short id as sent and
// describes a long one, so that a 20 MB id gets an answer of a few dozen bytes.
TEST_F(PublishCommands, RefusalsRepeatAShortIdAndDescribeALongOne) {
    // The long id is 3 + 1,048,576 = 1,048,579 bytes. Its description gives that count and the
    // first 16 bytes: "id-" followed by 13 nines.
    const std::string long_id = "id-" + std::string(1'048'576, '9');
    const std::string long_shown = R"(string of 1048579 bytes starting "id-9999999999999")";
    struct Case {
        std::string command;
        std::string args;  // {id} stands for the id
        std::string text;  // {id} stands for the id as the refusal shows it
    };
    // Only the five publish commands prefix the storage-failure text. The account, plan and task
    // commands refuse without it. The save_content case names one asset id twice, so the duplicate
    // refusal is described the same way.
    const std::vector<Case> cases = {
        {"request_publish", R"({"contentId":"{id}"})", "业务存储失败：业务对象不存在：{id}"},
        {"approve_publish", R"({"executionId":"{id}"})", "业务存储失败：业务对象不存在：{id}"},
        {"deny_publish", R"({"executionId":"{id}","reason":""})",
         "业务存储失败：业务对象不存在：{id}"},
        {"takeover_execution", R"({"executionId":"{id}","by":"店主"})",
         "业务存储失败：业务对象不存在：{id}"},
        {"resume_execution", R"({"executionId":"{id}"})", "业务存储失败：业务对象不存在：{id}"},
        {"set_account_mode", R"({"accountId":"{id}","mode":"只做内容"})", "业务对象不存在：{id}"},
        {"set_plan_status", R"({"planId":"{id}","status":"paused"})", "业务对象不存在：计划 {id}"},
        {"create_task", R"({"task":{"contentId":"{id}","title":"","detail":"","status":""}})",
         "业务对象不存在：{id}"},
        {"save_content",
         R"({"edit":{"accountId":"shop-1","format":"","title":"","body":"","script":"",)"
         R"("scheduledTime":"","assets":[["{id}","image"],["{id}","video"]]}})",
         "素材 {id} 在内容中重复"},
    };
    // Replaces every "{id}" placeholder. The search resumes past the text just inserted, so an id
    // that itself contained "{id}" would not be expanded again.
    const auto with = [](std::string text, const std::string& id) {
        for (auto at = text.find("{id}"); at != std::string::npos;
             at = text.find("{id}", at + id.size())) {
            text.replace(at, 4, id);
        }
        return text;
    };
    // Each case runs twice: "nope" must be repeated as sent, and the long id must be replaced by
    // its description.
    for (const Case& c : cases) {
        EXPECT_EQ(call(c.command, with(c.args, "nope")), rejected(with(c.text, "nope")))
            << c.command;
        EXPECT_EQ(call(c.command, with(c.args, long_id)), rejected(with(c.text, long_shown)))
            << c.command;
    }

    // A 20,971,520-byte account id with an empty mode is refused as not found, in the described
    // form.
    EXPECT_EQ(call("set_account_mode",
                   json{{"accountId", std::string(20'971'520, 'x')}, {"mode", ""}}.dump()),
              rejected(R"(业务对象不存在：string of 20971520 bytes starting "xxxxxxxxxxxxxxxx")"));

    // An asset id the owner saved long ago is described alike when a request finds no file.
    const std::string saved = saved_content("长素材");
    // Changes the saved content, keeping its id, so that its only asset has the long id. The save
    // itself succeeds, and only the publication request looks for the asset's file.
    const std::string edit = R"({"edit":{"id":")" + saved +
                             R"(","accountId":"shop-1","format":"","title":"长素材","body":"",)"
                             R"("script":"","scheduledTime":"","assets":[["{id}","image"]]}})";
    ASSERT_TRUE(call("save_content", with(edit, long_id)).ok);
    EXPECT_EQ(
        call("request_publish", json{{"contentId", saved}}.dump()),
        rejected("业务存储失败：素材 " + long_shown + " 在数据目录中没有文件，请先上传再发布"));
    // The snapshot returns the full id, so shortening applies only to refusal texts, never to what
    // is stored.
    EXPECT_EQ(json::parse(call("get_workbench_snapshot").body)["contents"][0]["assets"][0]["id"],
              long_id)
        << "the stored id is kept whole";
}

TEST_F(PublishCommands, DenyAndTakeOver) {
    const Columns to_deny = requested("不发了");
    EXPECT_EQ(call("deny_publish",
                   json{{"executionId", to_deny.at("id")}, {"reason", "图片不清楚"}}.dump()),
              ok("null"));
    const Columns denied = newest_execution(app_db(), to_deny.at("content_id"));
    EXPECT_EQ(denied.at("status") + "|" + denied.at("steps") + "|" + denied.at("error"),
              R"(failed|["requested","denied"]|图片不清楚)");
    // The second denial is refused on the approval, not the execution: the text is an English
    // conflict naming approval_id, without the storage-failure prefix.
    EXPECT_EQ(call("deny_publish", json{{"executionId", to_deny.at("id")}, {"reason", ""}}.dump()),
              rejected("conflict: approval " + to_deny.at("approval_id") + " is already denied"));

    const Columns to_take = requested("我自己发");
    const Reply taken =
        call("takeover_execution", json{{"executionId", to_take.at("id")}, {"by", "店主"}}.dump());
    const Columns after = newest_execution(app_db(), to_take.at("content_id"));
    // Fields are joined with "|" so that one assertion shows all of them when it fails.
    EXPECT_EQ(after.at("status") + "|" + after.at("takeover_by"), "takeover|店主");
    EXPECT_EQ(taken, ok(execution_answer(after)));
}

TEST_F(PublishCommands, FailuresAreTheStepsTextsAndArgumentsAreReadInOrder) {
    struct Case {
        std::string command;
        std::string args;
        std::string text;
    };
    // In the missing-key cases, a key spelled "contentid" still counts as missing contentId.
    // {"reason":5} is refused for the absent executionId, not for the number, which shows
    // executionId is read before reason. The null "by" fails on its type.
    const std::vector<Case> cases = {
        {"request_publish", R"({"contentId":"content-missing"})",
         "业务存储失败：业务对象不存在：content-missing"},
        {"approve_publish", R"({"executionId":"exec-missing"})",
         "业务存储失败：业务对象不存在：exec-missing"},
        {"deny_publish", R"({"executionId":"exec-missing","reason":""})",
         "业务存储失败：业务对象不存在：exec-missing"},
        {"takeover_execution", R"({"executionId":"exec-missing","by":"店主"})",
         "业务存储失败：业务对象不存在：exec-missing"},
        {"request_publish", R"({"contentid":"c"})",
         "invalid args `contentId` for command `request_publish`: command request_publish missing "
         "required key contentId"},
        {"deny_publish", R"({"executionId":"e"})",
         "invalid args `reason` for command `deny_publish`: command deny_publish missing required "
         "key reason"},
        {"deny_publish", R"({"reason":5})",
         "invalid args `executionId` for command `deny_publish`: command deny_publish missing "
         "required key executionId"},
        {"takeover_execution", R"({"executionId":"e","by":null})",
         "invalid args `by` for command `takeover_execution`: invalid type: null, expected a "
         "string"},
    };
    // Each refusal must match its text exactly, and a mismatch reports the command with the
    // arguments that were sent.
    for (const Case& c : cases)
        EXPECT_EQ(call(c.command, c.args), rejected(c.text)) << c.command << " " << c.args;
}
