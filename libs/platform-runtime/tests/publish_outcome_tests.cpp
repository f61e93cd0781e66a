/*
 * Tests the publish status types: fmt_publish_status gives debug text, with a NeedsUser message
 * quoted and escaped; needs_user_outcome adds "failed" to a copy of the evidence;
 * to_publisher_output reports "verified" and the work id only for a verified outcome, and
 * "pending" with no id otherwise.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veltrim/platform-runtime/publish_outcome.hpp"

using namespace std::string_literals;
using namespace veltrim::platform_runtime;

TEST(PublishStatus, DebugTextQuotesTheMessageWithEscapes) {
    const struct {
        PublishStatus status;
        std::string expected;
    } cases[] = {
        {PublishStatus::prepared(), "Prepared"},
        {PublishStatus::submitted_unverified(), "SubmittedUnverified"},
        {PublishStatus::verified(), "Verified"},
        {PublishStatus::needs_user("需要店主扫码登录"), R"(NeedsUser("需要店主扫码登录"))"},
        {PublishStatus::needs_user(""), R"(NeedsUser(""))"},
        {PublishStatus::needs_user("say \"hi\" C:\\x"), R"(NeedsUser("say \"hi\" C:\\x"))"},
        {PublishStatus::needs_user("a\tb\rc\nd\0e"s), R"(NeedsUser("a\tb\rc\nd\0e"))"},
        // Controls, invisible format and space characters, and combining marks are
        // spelled out; full-width punctuation and other scripts stay.
        {PublishStatus::needs_user("\x01\x1B\x7F|\u200B|\u3000|\u00A0|e\u0301|\uE000"),
         R"(NeedsUser("\u{1}\u{1b}\u{7f}|\u{200b}|\u{3000}|\u{a0}|e\u{301}|\u{e000}"))"},
        {PublishStatus::needs_user("平台：（失败）！😀 'x'"),
         R"(NeedsUser("平台：（失败）！😀 'x'"))"},
        {PublishStatus::needs_user("bad \xFF byte"), "NeedsUser(\"bad \uFFFD byte\")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fmt_publish_status(c.status), c.expected);
    }
}

TEST(PublishOutcome, NeedsUserOutcomeAppendsFailedToACopy) {
    const std::vector<std::string> evidence = {"account:dy-account", "navigated"};
    const PublishOutcome outcome = needs_user_outcome(evidence, "页面未找到标题输入框");
    // The outcome carries no work id and no URL, only the evidence with "failed" added and the
    // status.
    EXPECT_EQ(outcome, (PublishOutcome{{"account:dy-account", "navigated", "failed"},
                                       std::nullopt,
                                       std::nullopt,
                                       PublishStatus::needs_user("页面未找到标题输入框")}));
    // The caller's vector is unchanged.
    EXPECT_EQ(evidence, (std::vector<std::string>{"account:dy-account", "navigated"}));
}

TEST(PublishOutcome, OnlyAVerifiedOutcomeCarriesItsWorkIdToThePublisher) {
    const auto outcome = [](PublishStatus status, std::optional<std::string> work_id) {
        // Each case has the same evidence, URL and work id; only the status varies.
        return PublishOutcome{{"verified"}, std::move(work_id), "https://example.test/w", status};
    };
    const struct {
        PublishOutcome outcome;
        PublisherOutput expected;
    } cases[] = {
        {outcome(PublishStatus::verified(), "7301"), {"verified", "7301"}},
        {outcome(PublishStatus::verified(), std::nullopt), {"verified", std::nullopt}},
        {outcome(PublishStatus::submitted_unverified(), "7301"), {"pending", std::nullopt}},
        {outcome(PublishStatus::prepared(), "7301"), {"pending", std::nullopt}},
        {outcome(PublishStatus::needs_user("x"), "7301"), {"pending", std::nullopt}},
    };
    for (const auto& c : cases) {
        // A verified outcome without an id stays verified with no id; every other status drops the
        // id and reports pending.
        EXPECT_EQ(to_publisher_output(c.outcome), c.expected)
            << fmt_publish_status(c.outcome.status);
    }
}
