/*
 * Tests ContentPublishTool with a FakePublisher that answers a fixed result and records each call.
 * The tool is run first directly through execute over a table of argument and answer cases. It is
 * then run through a ToolExecutor backed by a harness store, where the intent must be recorded and
 * approved before it runs, and runs only once. Each case checks the answer text and how many times
 * the publisher ran. It also checks that the publisher saw the unchanged arguments, the tool's
 * bridge location and the very PublishCall passed in.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "veltrim/agent-harness/ids.hpp"
#include "veltrim/media-tools/content_publish.hpp"
#include "veltrim/testing/temp_dir.hpp"

using namespace veltrim::media_tools;
using nlohmann::json;
using veltrim::agent_harness::HarnessError;

namespace {

// Answers a fixed result and remembers what it was given.
class FakePublisher : public Publisher {
  public:
    explicit FakePublisher(std::expected<PublisherOutput, HarnessError> answer)
        : answer_(std::move(answer)) {}

    std::expected<PublisherOutput, HarnessError> run_publisher_body(
        const ContentPublishTool& tool, const json& args, PublishCall& call) const override {
        // Publishers may be called from several threads at once, so each record is taken under the
        // lock; the members are mutable because run_publisher_body is const.
        std::lock_guard lock(mutex_);
        ++calls;
        seen_bridge = tool.bridge_location();
        seen_args = args;
        seen_call = &call;
        return answer_;
    }

    mutable std::mutex mutex_;
    mutable int calls = 0;
    mutable BridgeLocation seen_bridge;
    mutable json seen_args;
    mutable PublishCall* seen_call = nullptr;

  private:
    std::expected<PublisherOutput, HarnessError> answer_;
};

// The tool never makes the mark itself: that is the flow's part.
class AcceptingMark final : public veltrim::platform_runtime::SubmitMark {
  public:
    std::expected<void, std::string> mark_submitted() override { return {}; }
};

const BridgeLocation bridge{
    "/home/owner/.local/share/VeltrimMedia",
    "/home/owner/.local/share/VeltrimMedia/runtime/scripts/browser_session.py"};

const json call = {{"accountId", "dy-main"},   {"versionDigest", "0123456789abcdef"},
                   {"contentId", "content-1"}, {"title", "春季新品"},
                   {"body", "到店有礼"},       {"assetPaths", {"/data/assets/a.png"}}};

// Copies base with one member replaced, or removed when value is the discarded marker; for
// example, with(call, "versionDigest", absent) leaves five of the six members.
json with(json base, const std::string& member, json value) {
    if (value.is_discarded()) {
        base.erase(member);
    } else {
        base[member] = std::move(value);
    }
    return base;
}

// A discarded json value is never stored as a member; it only tells with() to erase.
const json absent = json(json::value_t::discarded);

}  // namespace

TEST(ContentPublishTool, NameAndSideEffects) {
    const ContentPublishTool tool(
        bridge, std::make_shared<FakePublisher>(PublisherOutput{"pending", std::nullopt}));
    EXPECT_EQ(tool.name(), "media.content.publish");
    EXPECT_TRUE(tool.has_side_effects());
    EXPECT_EQ(tool.bridge_location(), bridge);
}

TEST(ContentPublishTool, Execute) {
    struct Case {
        const char* name;
        json args;
        std::expected<PublisherOutput, HarnessError> publisher_answer;
        std::string expected;  // the output's compact text, or the error's display
        int publisher_calls;
    };
    const auto pending = PublisherOutput{"pending", std::nullopt};
    // A number, a null, a missing member and a non-object all fail before the publisher runs (0
    // calls). accountId is checked first, so a call missing both members reports accountId. A
    // publisher error comes back with one 'invalid request: ' prefix added by display and its own
    // text intact.
    const std::vector<Case> cases = {
        {"account id is a number", with(call, "accountId", 42), pending,
         "invalid request: missing accountId in approved call", 0},
        {"account id missing, digest too",
         with(with(call, "accountId", absent), "versionDigest", absent), pending,
         "invalid request: missing accountId in approved call", 0},
        {"version digest null", with(call, "versionDigest", nullptr), pending,
         "invalid request: missing versionDigest in approved call", 0},
        {"version digest missing", with(call, "versionDigest", absent), pending,
         "invalid request: missing versionDigest in approved call", 0},
        {"arguments not an object", json::array({"dy-main"}), pending,
         "invalid request: missing accountId in approved call", 0},
        {"pending without work id", call, pending,
         R"({"accountId":"dy-main","status":"pending","versionDigest":"0123456789abcdef","workId":null})",
         1},
        {"verified with work id", call, PublisherOutput{"verified", "7300000000000000001"},
         R"({"accountId":"dy-main","status":"verified","versionDigest":"0123456789abcdef",)"
         R"("workId":"7300000000000000001"})",
         1},
        {"verified without work id", call, PublisherOutput{"verified", std::nullopt},
         R"({"accountId":"dy-main","status":"verified","versionDigest":"0123456789abcdef","workId":null})",
         1},
        {"publisher error passes unchanged", call,
         std::unexpected(HarnessError::invalid_request(
             "抖音执行器失败：invalid request: 需要先登录抖音创作者中心")),
         "invalid request: 抖音执行器失败：invalid request: 需要先登录抖音创作者中心", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto publisher = std::make_shared<FakePublisher>(c.publisher_answer);
        const ContentPublishTool tool(bridge, publisher);
        AcceptingMark mark;
        PublishCall publication(mark);
        auto answer = tool.execute(c.args, publication);
        // Compares the compact dump, whose keys come out in alphabetical order, or else the
        // error's display text.
        EXPECT_EQ(answer ? answer->dump() : answer.error().display(), c.expected);
        EXPECT_EQ(publisher->calls, c.publisher_calls);
        // The argument checks apply only when the publisher actually ran.
        if (c.publisher_calls == 1) {
            EXPECT_EQ(publisher->seen_args, c.args);
            EXPECT_EQ(publisher->seen_bridge, bridge);
            EXPECT_EQ(publisher->seen_call, &publication);
        }
    }
}

// The tool as the executor runs it: registered, recorded, approved, executed once.
TEST(ContentPublishTool, RunsThroughTheExecutorOnceApproved) {
    using namespace veltrim::agent_harness;
    veltrim::testing::TempDir dir("media-tools");
    auto store = open_harness_store(dir / "harness.db");
    ASSERT_TRUE(store.has_value()) << store.error().text();

    auto publisher =
        std::make_shared<FakePublisher>(PublisherOutput{"verified", "7300000000000000001"});
    ToolList tools;
    ASSERT_TRUE(register_tool(tools, std::make_shared<ContentPublishTool>(bridge, publisher)));
    const ToolExecutor executor(std::move(tools), *store);

    // The run's arguments are the same call that the intent records.
    auto run = store->create_run(
        new_run_request("publish-content-1-0123456789abcdef", "veltrim-media", call));
    ASSERT_TRUE(run.has_value());
    // Recording the intent yields the approval id; the executor runs nothing until decide_approval
    // accepts it.
    auto approval = executor.record_intent(run->run_id, intent_id_for(run->run_id, 1),
                                           "media.content.publish", call, std::nullopt);
    ASSERT_TRUE(approval.has_value()) << approval.error().display();
    ASSERT_TRUE(store->decide_approval(*approval, true, "店主", std::nullopt));

    AcceptingMark mark;
    PublishCall publication(mark);
    auto answer = executor.execute_approved(*approval, publication);
    ASSERT_TRUE(answer.has_value()) << answer.error().display();
    EXPECT_EQ(answer->dump(),
              R"({"accountId":"dy-main","status":"verified","versionDigest":"0123456789abcdef",)"
              R"("workId":"7300000000000000001"})");
    EXPECT_EQ(publisher->calls, 1);
    EXPECT_EQ(publisher->seen_call, &publication);

    // A second execution of the same approval is refused as a conflict naming the intent, and the
    // publisher count stays at 1.
    auto again = executor.execute_approved(*approval, publication);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().display(),
              "conflict: intent " + intent_id_for(run->run_id, 1) + " was already executed");
    EXPECT_EQ(publisher->calls, 1);
}
