/*
 * Pins the exact JSON text each record serializer writes: key order and camelCase names, escaping
 * of quotes, newlines and tabs, null for absent optional texts, empty arrays, replacement of
 * invalid UTF-8, and the layout of a whole workbench snapshot. The expected strings are compared
 * whole, so any change to key order or formatting fails these tests.
 */
#include <gtest/gtest.h>

#include "veltrim/media-store/json.hpp"

using namespace veltrim::media_store;

namespace {

// Positional aggregate initialization: reordering Account's members would shift these values into
// other fields.
const Account kAccount{"dy-1",
                       Platform::Douyin,
                       "松坡咖啡（西湖店）",
                       "门店短视频",
                       "独立环境 3",
                       "连续运营",
                       "待登录",
                       "—",
                       "—",
                       "—"};
// The title has embedded quotes, the body has a newline, and the script is empty, so escaping and
// empty strings are both checked. The two assets also check that order is kept.
const Content kContent{"content-1",
                       "dy-1",
                       "新品\"上架\"",
                       "第一行\n第二行",
                       "",
                       "视频",
                       "草稿",
                       "2024-05-01 18:30",
                       {{"clip-1.mp4", "video"}, {"cover.png", "image"}}};
// The tab in detail checks that it is escaped as \t.
const Task kTask{"task-1", "content-1", "拍摄", "门店\t外景", "待处理", "2024-05-01 08:00:00"};

}  // namespace

// Keys appear in member order, with snake_case members written in camelCase (profile_ref as
// profileRef).
TEST(RecordJson, AccountContentAndAsset) {
    EXPECT_EQ(
        json_text(serialize_account(kAccount)),
        R"({"id":"dy-1","platform":"douyin","name":"松坡咖啡（西湖店）","note":"门店短视频",)"
        R"("profileRef":"独立环境 3","mode":"连续运营","status":"待登录","fans":"—","views":"—",)"
        R"("interactions":"—"})");
    Account xhs = kAccount;
    xhs.platform = Platform::Xiaohongshu;
    EXPECT_EQ(serialize_account(xhs)["platform"], "xiaohongshu");

    EXPECT_EQ(
        json_text(serialize_content(kContent)),
        R"({"id":"content-1","accountId":"dy-1","title":"新品\"上架\"","body":"第一行\n第二行",)"
        R"("script":"","format":"视频","status":"草稿","scheduledTime":"2024-05-01 18:30",)"
        R"("assets":[{"id":"clip-1.mp4","kind":"video"},{"id":"cover.png","kind":"image"}]})");
    // With no assets, the key is still written, as "assets":[].
    Content bare = kContent;
    bare.assets.clear();
    EXPECT_EQ(
        json_text(serialize_content(bare)),
        R"({"id":"content-1","accountId":"dy-1","title":"新品\"上架\"","body":"第一行\n第二行",)"
        R"("script":"","format":"视频","status":"草稿","scheduledTime":"2024-05-01 18:30","assets":[]})");
    EXPECT_EQ(json_text(serialize_content_asset({"a.png", "image"})),
              R"({"id":"a.png","kind":"image"})");
}

TEST(RecordJson, TaskAndPlan) {
    EXPECT_EQ(
        json_text(serialize_task(kTask)),
        R"({"id":"task-1","contentId":"content-1","title":"拍摄","detail":"门店\t外景","status":"待处理",)"
        R"("createdAt":"2024-05-01 08:00:00"})");
    // quantityLimit is 4294967295, the largest uint32, and must appear as a plain integer. The
    // empty string in contentScope must be kept as an element.
    const Plan plan{"0b7f3c2e-8d7a-4c5e-9f61-2a9b8c7d6e5f",
                    "xhs-main",
                    "daily",
                    0,
                    4294967295u,
                    {"门店日常", ""},
                    "18:30",
                    "active",
                    "2024-05-01 08:00:00",
                    "2024-05-02 09:00:00"};
    EXPECT_EQ(
        json_text(serialize_plan(plan)),
        R"({"id":"0b7f3c2e-8d7a-4c5e-9f61-2a9b8c7d6e5f","accountId":"xhs-main","frequency":"daily",)"
        R"("executedCount":0,"quantityLimit":4294967295,"contentScope":["门店日常",""],"scheduledAt":"18:30",)"
        R"("status":"active","createdAt":"2024-05-01 08:00:00","updatedAt":"2024-05-02 09:00:00"})");
}

// Empty optionals become null rather than being dropped, and an empty steps list becomes []. steps
// comes after status, following the member order.
TEST(RecordJson, ExecutionWritesEveryKeyWithNullForAbsentTexts) {
    const Execution bare{"exec-1",
                         "content-1",
                         "dy-1",
                         "publish",
                         "0d169e543dad0cdc",
                         {},
                         {},
                         {},
                         "failed",
                         {},
                         {},
                         {},
                         "2024-05-01 08:00:00",
                         "2024-05-01 08:00:05"};
    const std::string bare_json =
        R"({"id":"exec-1","contentId":"content-1","accountId":"dy-1","action":"publish",)"
        R"("versionDigest":"0d169e543dad0cdc","runId":null,"intentId":null,"approvalId":null,"status":"failed",)"
        R"("steps":[],"error":null,"takeoverBy":null,"createdAt":"2024-05-01 08:00:00",)"
        R"("updatedAt":"2024-05-01 08:00:05"})";
    EXPECT_EQ(json_text(serialize_execution(bare)), bare_json);
    // execution_to_response must give the same text as json_text of serialize_execution.
    EXPECT_EQ(execution_to_response(bare), bare_json);

    // error is an empty string that is present, so it is written as "" and not null. This is the
    // difference between an empty optional and an empty value.
    const Execution full{"exec-2",
                         "content-1",
                         "dy-1",
                         "publish",
                         "fb987bcfdd2ecd7d",
                         "run_1",
                         "int_run_1_1",
                         "apr_1",
                         "takeover",
                         {"requested", "approved"},
                         "",
                         "店主",
                         "2024-05-01 08:00:00",
                         "2024-05-01 08:00:05"};
    EXPECT_EQ(
        execution_to_response(full),
        R"({"id":"exec-2","contentId":"content-1","accountId":"dy-1","action":"publish",)"
        R"("versionDigest":"fb987bcfdd2ecd7d","runId":"run_1","intentId":"int_run_1_1","approvalId":"apr_1",)"
        R"("status":"takeover","steps":["requested","approved"],"error":"","takeoverBy":"店主",)"
        R"("createdAt":"2024-05-01 08:00:00","updatedAt":"2024-05-01 08:00:05"})");
}

// workId is optional and becomes null, while workUrl is a plain string and stays "".
TEST(RecordJson, ReceiptWithoutWorkIdKeepsAnEmptyAddress) {
    EXPECT_EQ(
        json_text(serialize_receipt(
            {"receipt-1", "exec-1", {}, "", "pending", "已提交", "2024-05-01 08:00:00"})),
        R"({"id":"receipt-1","executionId":"exec-1","workId":null,"workUrl":"","status":"pending",)"
        R"("evidence":"已提交","observedAt":"2024-05-01 08:00:00"})");
    EXPECT_EQ(
        json_text(serialize_receipt({"receipt-2", "exec-1", "7350", "https://example.test/w/7350",
                                     "verified", "", "2024-05-01 08:00:00"})),
        R"({"id":"receipt-2","executionId":"exec-1","workId":"7350","workUrl":"https://example.test/w/7350",)"
        R"("status":"verified","evidence":"","observedAt":"2024-05-01 08:00:00"})");
}

// The invalid byte 0xFF is written as the replacement character, and serialization still returns
// text.
TEST(RecordJson, InvalidUtf8IsReplacedRatherThanFailing) {
    Task task = kTask;
    task.title = "坏\xff字";
    EXPECT_EQ(
        json_text(serialize_task(task)),
        R"({"id":"task-1","contentId":"content-1","title":"坏�字","detail":"门店\t外景","status":"待处理",)"
        R"("createdAt":"2024-05-01 08:00:00"})");
}

// An empty snapshot still writes every list as [] and persistedState as {}.
TEST(SnapshotJson, WritesEveryListInOrderAndAnEmptyPersistedState) {
    EXPECT_EQ(
        serialize_workbench_snapshot(WorkbenchSnapshot{"我的运营", {}, {}, {}}),
        R"({"project":"我的运营","accounts":[],"contents":[],"tasks":[],"persistedState":{}})");

    // Duplicate accounts are kept, and tasks stay in the order given: task-1 before task-0, so
    // nothing is sorted by id.
    Content second = kContent;
    second.id = "content-2";
    second.assets = {{"p.png", "image"}};
    Task older = kTask;
    older.id = "task-0";
    EXPECT_EQ(
        serialize_workbench_snapshot(WorkbenchSnapshot{
            "我的运营", {kAccount, kAccount}, {kContent, second}, {kTask, older}}),
        R"({"project":"我的运营","accounts":[)"
        R"({"id":"dy-1","platform":"douyin","name":"松坡咖啡（西湖店）","note":"门店短视频",)"
        R"("profileRef":"独立环境 3","mode":"连续运营","status":"待登录","fans":"—","views":"—","interactions":"—"},)"
        R"({"id":"dy-1","platform":"douyin","name":"松坡咖啡（西湖店）","note":"门店短视频",)"
        R"("profileRef":"独立环境 3","mode":"连续运营","status":"待登录","fans":"—","views":"—","interactions":"—"}],)"
        R"("contents":[)"
        R"({"id":"content-1","accountId":"dy-1","title":"新品\"上架\"","body":"第一行\n第二行",)"
        R"("script":"","format":"视频","status":"草稿","scheduledTime":"2024-05-01 18:30",)"
        R"("assets":[{"id":"clip-1.mp4","kind":"video"},{"id":"cover.png","kind":"image"}]},)"
        R"({"id":"content-2","accountId":"dy-1","title":"新品\"上架\"","body":"第一行\n第二行",)"
        R"("script":"","format":"视频","status":"草稿","scheduledTime":"2024-05-01 18:30",)"
        R"("assets":[{"id":"p.png","kind":"image"}]}],)"
        R"("tasks":[)"
        R"({"id":"task-1","contentId":"content-1","title":"拍摄","detail":"门店\t外景","status":"待处理",)"
        R"("createdAt":"2024-05-01 08:00:00"},)"
        R"({"id":"task-0","contentId":"content-1","title":"拍摄","detail":"门店\t外景","status":"待处理",)"
        R"("createdAt":"2024-05-01 08:00:00"}],)"
        R"("persistedState":{}})");
}
