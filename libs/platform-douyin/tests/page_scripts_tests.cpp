/*
 * Runs the Douyin page scripts in the page runner against small HTML pages and checks what each
 * returns. A PageCase holds a query or address part, the markup, the script and optionally a
 * follow-up expression; each result holds the script's value and, under after, the follow-up's
 * result, null when there is none, so a test sees both an answer and its effect on the page. Class
 * names in the markup end in suffixes that differ between tests, so the scripts are checked to
 * find elements whatever the suffix.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "veltrim/platform-douyin/page_scripts.hpp"
#include "veltrim/testing/listed_time_table.hpp"
#include "veltrim/testing/page_runner.hpp"

using nlohmann::json;
using namespace veltrim::platform_douyin;
using veltrim::testing::PageCase;

namespace {

// Keeps only each result's value so tests with no follow-up compare plain answers; a result
// without a value field is kept whole.
std::vector<json> values(const std::vector<json>& results) {
    std::vector<json> out;
    for (const json& result : results)
        out.push_back(result.contains("value") ? result["value"] : result);
    return out;
}

// A work card as the works-management page shows it; class names carry a build hash.
std::string card(const std::string& title_element, const std::string& rest = "") {
    // Wraps a title element and further markup in the card container the works-list and card-click
    // scripts find; an empty title_element gives a card with no title.
    return R"(<div class="video-card-info-x1a2">)" + title_element + rest + "</div>";
}

}  // namespace

// Login probe: a login address or a login prompt makes it false even beside an avatar or user-info
// block; otherwise the publish heading on a creator-micro address, a side-bar user element or an
// avatar makes it true, and the heading on an empty address or an empty page gives false.
// Challenge check: the code input with the SMS message gives sms_verification, the SMS words alone
// give nothing, a security or identity prompt gives security_check even across a line break, and
// anything else an empty string.
TEST(DouyinPageScripts, LoginProbeAndChallengeReadThePage) {
    const std::string probe(login_probe_script());
    const std::string challenge(challenge_script());
    const auto results = veltrim::testing::run_page_cases({
        {"?next=/login", R"(<h1>作品发布</h1><img class="avatar">)", probe},
        {"?at=creator-micro", "<h1>作品发布</h1><p>扫码登录</p>", probe},
        {"?at=creator-micro", "<p>手机号登录</p><div class=\"user-info\"></div>", probe},
        {"?at=creator-micro", "<h1>作品发布</h1>", probe},
        {"", "<h1>作品发布</h1>", probe},
        {"", R"(<div class="side-bar"><span class="user">店</span></div>)", probe},
        {"", R"(<img class="avatar">)", probe},
        {"", "", probe},
        {"", R"(<input placeholder="请输入验证码"><p>短信验证码已发送至 138****</p>)", challenge},
        {"", "<p>短信验证码</p>", challenge},
        {"", "<p>请完成\n  安全验证</p>", challenge},
        {"", "<p>身份验证</p>", challenge},
        {"", "<p>作品发布成功</p>", challenge},
    });
    EXPECT_EQ(json(values(results)),
              json::parse(R"([false, false, false, true, false, true, true, false,
                  "sms_verification", "", "security_check", "security_check", ""])"));
}

TEST(DouyinPageScripts, WorksListDescribesEveryCard) {
    // Titles are cut to 120 UTF-16 units: 130 'x' become 120, and an emoji whose second half would
    // fall past the cut is dropped whole, leaving 119 'y'.
    const std::string long_title(130, 'x');
    // An emoji (two UTF-16 code units) across the 120-unit cut.
    const std::string emoji_title = std::string(119, 'y') + "😀z";
    // Card one takes its title from the title attribute, trimmed, over the inner text, counts two
    // video elements and finds its time among other words of the operations area; card two
    // collapses a line break and blanks to one space and shows a time outside that area, which is
    // not read.
    const std::string page =
        card(R"(<span class="info-title-text-9f" title="旧标题 ">内文</span>)",
             R"(<span class="info-status-3">审核中</span><video></video><video></video>)"
             R"(<div class="info-op-left-7">发布于 2024年03月05日 18:30 · 播放 12</div>)") +
        card(R"(<span class="info-title-text-9f">  春季
                新品  </span>)",
             R"(<p class="desc">2024年03月05日 18:30</p>)") +
        card("", R"(<span class="info-status-3">审核不通过</span>)") +
        card(R"(<span class="info-title-text-9f">A</span>)",
             R"(<span class="info-status-3"> 仅自己可见 </span>)") +
        card(R"(<span class="info-title-text-9f">B</span>)",
             R"(<span class="info-status-3">草稿</span>)") +
        card(R"(<span class="info-title-text-9f">C</span>)",
             R"(<span class="info-status-3">已发布</span>)") +
        card(R"(<span class="info-title-text-9f">D</span>)",
             R"(<span class="info-status-3">定时  发布</span>)") +
        card(R"(<span class="info-title-text-9f">)" + long_title + "</span>",
             R"(<span class="info-status-3"></span>)") +
        card(R"(<span class="info-title-text-9f">)" + emoji_title + "</span>");
    const auto results =
        veltrim::testing::run_page_cases({{"", page, std::string(works_list_script())}});

    const auto work = [](const std::string& title, int videos, const std::string& status,
                         const json& published_at = nullptr) {
        return json{{"work_id", nullptr},    {"work_url", nullptr}, {"title", title},
                    {"video_count", videos}, {"status", status},    {"published_at", published_at}};
    };
    // Status words map to reviewing, published, rejected, self_only and draft after trimming; an
    // unknown status is handed on with its blanks collapsed, an empty or absent one reads as
    // published, and work_id and work_url stay null for every card.
    EXPECT_EQ(json(values(results)), json::array({json::array({
                                         work("旧标题", 2, "reviewing", "2024年03月05日 18:30"),
                                         work("春季 新品", 0, "published"),
                                         work("", 0, "rejected"),
                                         work("A", 0, "self_only"),
                                         work("B", 0, "draft"),
                                         work("C", 0, "published"),
                                         work("D", 0, "定时 发布"),
                                         work(std::string(120, 'x'), 0, "published"),
                                         work(std::string(119, 'y'), 0, "published"),
                                     })}));
}

// Every time of the table, shown in a card's operations area among other words: the
// works list hands on exactly the time the table says, or null where it shows none.
TEST(DouyinPageScripts, WorksListHandsOnEachListedTimeWhole) {
    // Each row pairs a time as the works page may show it with the text the script must hand on,
    // or none.
    const auto rows = veltrim::testing::listed_time_table();
    ASSERT_FALSE(rows.empty());
    std::string page;
    json expected = json::array();
    for (const auto& row : rows) {
        page += card(R"(<span class="info-title-text-9f">本周新品</span>)",
                     R"(<div class="info-op-left-7">发布于 )" + row.shown + " · 播放 12</div>");
        expected.push_back(row.text ? json(*row.text) : json(nullptr));
    }
    const auto results =
        veltrim::testing::run_page_cases({{"", page, std::string(works_list_script())}});
    ASSERT_EQ(results.size(), 1u);
    json listed = json::array();
    // Cards come back in page order, so the i-th published_at pairs with the i-th row.
    for (const json& work : results[0]["value"]) listed.push_back(work["published_at"]);
    EXPECT_EQ(listed, expected);
}

TEST(DouyinPageScripts, CaptionGoesIntoTheEditorAtTheCaret) {
    // Joins both editors' text with '|' so a case shows which editor received the caption.
    const std::string both =
        R"(document.querySelectorAll("[contenteditable]")[0].textContent + "|" +
                                document.querySelectorAll("[contenteditable]")[1].textContent)";
    const std::string only = R"(document.querySelector("[contenteditable]").innerText)";
    // The caption goes in at the caret, here before any existing text, and length and preview
    // describe the editor's whole text afterwards in UTF-16 units: case one gives 3 + 2 = 5, the
    // last 39 + 2 + 2 = 43. An empty caption is a failed insert. Of two editors the one whose
    // data-placeholder equals the given one wins, else the first. Quotes, backslashes, a closing
    // script tag and a newline arrive unchanged; a contenteditable set to false and a textarea are
    // not editors.
    const auto results = veltrim::testing::run_page_cases({
        {"", R"(<div contenteditable="true">已有</div>)",
         caption_expression("新文案", "添加作品简介"), only},
        {"", R"(<div contenteditable=""></div>)", caption_expression("", "添加作品简介"), only},
        {"",
         R"(<div contenteditable="true"></div><div contenteditable="true" data-placeholder="添加作品简介"></div>)",
         caption_expression("文案", "添加作品简介"), both},
        {"",
         R"(<div contenteditable="true"></div><div contenteditable="true" placeholder="写点什么"></div>)",
         caption_expression("文案", "添加作品简介"), both},
        {"", R"(<div contenteditable="true"></div>)",
         caption_expression("他说\"好\" \\ </script>\n第二行", "添加作品简介"), only},
        {"",
         R"(<div contenteditable="false">x</div><textarea placeholder="添加作品简介"></textarea>)",
         caption_expression("文案", "添加作品简介")},
        // The 40th unit is the first half of 😀: the preview ends before the emoji.
        {"", R"(<div contenteditable="true"></div>)",
         caption_expression(std::string(39, 'a') + "😀上新", "添加作品简介")},
    });
    EXPECT_EQ(json(results), json::parse(R"([
        {"value": {"status": "caption_typed", "length": 5, "preview": "新文案已有"}, "after": "新文案已有"},
        {"value": {"status": "caption_insert_failed", "length": 0, "preview": ""}, "after": ""},
        {"value": {"status": "caption_typed", "length": 2, "preview": "文案"}, "after": "|文案"},
        {"value": {"status": "caption_typed", "length": 2, "preview": "文案"}, "after": "文案|"},
        {"value": {"status": "caption_typed", "length": 21, "preview": "他说\"好\" \\ </script>\n第二行"},
         "after": "他说\"好\" \\ </script>\n第二行"},
        {"value": {"status": "caption_editor_missing"}, "after": null},
        {"value": {"status": "caption_typed", "length": 43, "preview": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
         "after": null}
    ])"));
}

// The edit control of exactly the card the read-back matched is clicked: the card at
// its place in the list, and only while that card still shows what the list showed.
TEST(DouyinPageScripts, CardClickOpensExactlyTheListedCard) {
    // Builds an edit control whose click stores its own id on the body, so the follow-up shows
    // which card was opened.
    const auto edit = [](const std::string& id) {
        return R"(<div class="ops"><span id=")" + id +
               R"(" onclick="document.body.dataset.clicked = this.id"> 编辑作品 </span></div>)";
    };
    const auto op_area = [](const std::string& text) {
        return R"(<div class="info-op-left-7">)" + text + "</div>";
    };
    // Card one shows its time with a prefix, card two a double blank in its title and a bare time,
    // card three its title only in an attribute with quotes and a backslash, card four the edit
    // words split across a child element.
    const std::string page =
        card(
            R"(<span class="info-title-text-1">本周新品</span><span class="info-status-2">审核中</span>)",
            op_area("发布于 2024年03月08日 10:01") + edit("reviewing")) +
        card(R"(<span class="info-title-text-1">本周  新品</span>)",
             op_area("2024年03月01日 10:00") + edit("older")) +
        card(R"(<span class="info-title-text-1" title="他说&quot;好&quot; \ 是">x</span>)",
             edit("quoted")) +
        card(R"(<span class="info-title-text-1">无按钮</span>)",
             R"(<div>编辑作品<span>!</span></div>)");
    const std::string clicked = "document.body.dataset.clicked || null";
    // A card matches only at its index, by normalised title and by shown time, where no time means
    // the card must show none: index 1 with no time misses the card showing one, and index 4 is
    // past the four cards. A matched card with no element reading exactly the edit words, trimmed,
    // gives edit_button_missing.
    const auto results = veltrim::testing::run_page_cases({
        {"", page, card_click_expression({1, "本周 新品", "2024年03月01日 10:00"}), clicked},
        {"", page, card_click_expression({0, "本周新品", "2024年03月08日 10:01"}), clicked},
        // What the list showed is no longer there: another card, another time, no card.
        {"", page, card_click_expression({0, "本周 新品", "2024年03月01日 10:00"}), clicked},
        {"", page, card_click_expression({1, "本周 新品", std::nullopt}), clicked},
        {"", page, card_click_expression({4, "本周新品", std::nullopt}), clicked},
        {"", page, card_click_expression({2, "他说\"好\" \\ 是", std::nullopt}), clicked},
        {"", page, card_click_expression({3, "无按钮", std::nullopt}), clicked},
    });
    EXPECT_EQ(json(results), json::parse(R"([
        {"value": {"clicked": true}, "after": "older"},
        {"value": {"clicked": true}, "after": "reviewing"},
        {"value": {"clicked": false, "reason": "card_not_found"}, "after": null},
        {"value": {"clicked": false, "reason": "card_not_found"}, "after": null},
        {"value": {"clicked": false, "reason": "card_not_found"}, "after": null},
        {"value": {"clicked": true}, "after": "quoted"},
        {"value": {"clicked": false, "reason": "edit_button_missing"}, "after": null}
    ])"));
}
