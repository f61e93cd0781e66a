// Publications of one account through the whole pipeline: the real approval and
// resumption, the real Douyin and Xiaohongshu flows and read-back, on a stand-in
// creator site whose works page lists what the test shows, each work under its own
// title. A publication looks for the title it published, whatever its content is
// called since; a title that begins another's is weighed like the same title; a
// card's edit page is opened once per read-back.

#include <chrono>

#include "creator_sites_fixture.hpp"

namespace veltrim::host::testing {
namespace {

using namespace std::chrono;

// One shop on a data folder of its own, publishing to one account.
class Shop : public SiteShop {
  public:
    explicit Shop(const std::string& account_id) : SiteShop(account_id, "host-published-title") {}
};

const std::string kPending = R"({"status":"pending","workId":null})";

// A content published as "本周新品", renamed and published again: each publication
// looks for its own title, so neither waits on the other nor takes the other's work,
// in either order of resumption.
TEST(PublishedTitle, ARenamedContentsPublicationsEachFindTheirOwnWork) {
    for (const bool first_resumed_first : {true, false}) {
        SCOPED_TRACE(first_resumed_first ? "first resumed first" : "second resumed first");
        Shop shop("dy-1");
        const std::string content = shop.save("本周新品");
        const std::string first = shop.request(content);
        // Neither work is listed yet when it is approved.
        EXPECT_EQ(shop.approve(first), kPending);
        shop.save("夏季特饮", content);
        const std::string second = shop.request(content);
        EXPECT_EQ(shop.approve(second), kPending);

        const auto now = system_clock::now();
        shop.sites.show({{"7300002", "夏季特饮", listed_minute(now)},
                         {"7300001", "本周新品", listed_minute(now)}});
        for (const std::string& id :
             first_resumed_first ? std::vector{first, second} : std::vector{second, first}) {
            EXPECT_EQ(shop.resume(id), "verified");
        }
        EXPECT_EQ(shop.outcome(first), "verified NULL 7300001");
        EXPECT_EQ(shop.outcome(second), "verified NULL 7300002");
    }
}

// On Xiaohongshu the approval reads the notes back: the second publication's own note
// is taken, the renamed first's left alone.
TEST(PublishedTitle, ARenamedContentsSecondXiaohongshuPublicationTakesItsOwnNote) {
    Shop shop("xhs-main");
    const std::string content = shop.save("本周笔记");
    const std::string first = shop.request(content);
    EXPECT_EQ(shop.approve(first), kPending);
    shop.save("夏季穿搭", content);
    const std::string second = shop.request(content);
    const auto now = system_clock::now();
    shop.sites.show(
        {{"64aa02", "夏季穿搭", listed_minute(now)}, {"64aa01", "本周笔记", listed_minute(now)}});

    EXPECT_EQ(shop.approve(second), R"({"status":"verified","workId":"64aa02"})");
    EXPECT_EQ(shop.outcome(first), "submitted_unverified NULL");
}

// A publication titled "本周新品 第二期" whose content is called otherwise since still
// owns the cards of its title, which Douyin also lists under "本周新品": a publication
// of "本周新品" whose own card is not listed yet does not take that work; once both
// cards are listed, minutes apart as their submissions, each takes its own.
TEST(PublishedTitle, ATitleThatBeginsAnothersIsWeighedLikeTheSame) {
    Shop shop("dy-1");
    const std::string longer_content = shop.save("本周新品 第二期");
    const std::string longer = shop.request(longer_content);
    EXPECT_EQ(shop.approve(longer), kPending);
    shop.save("夏季特饮", longer_content);

    const std::string shorter = shop.request(shop.save("本周新品"));
    // The longer one's work is listed only now, after the shorter's submission.
    const auto now = system_clock::now();
    shop.sites.show({{"7300001", "本周新品 第二期", listed_minute(now)}});
    EXPECT_EQ(shop.approve(shorter), kPending);
    EXPECT_EQ(shop.resume(shorter),
              "review: 抖音作品管理页未回读到《本周新品》：SubmittedUnverified（steps=["
              "\"expect:video_count=1\", \"manage_page\", \"skipped:shared_with(" +
                  longer + ")\", \"reads:8\", \"not_found\"]）");

    shop.submitted_at(longer, now - minutes(3));
    shop.submitted_at(shorter, now - minutes(1));
    shop.sites.show({{"7300002", "本周新品", listed_minute(now - minutes(1))},
                     {"7300001", "本周新品 第二期", listed_minute(now - minutes(3))}});
    EXPECT_EQ(shop.resume(shorter), "verified");
    EXPECT_EQ(shop.resume(longer), "verified");
    EXPECT_EQ(shop.outcome(shorter), "verified NULL 7300002");
    EXPECT_EQ(shop.outcome(longer), "verified NULL 7300001");
}

// A title typed with a zero-width space or a run of blanks is listed by its words,
// which look like another publication's title: that other one, whose own card is not
// listed yet, does not take the work.
TEST(PublishedTitle, ATitleListedByItsWordsIsNotTakenForAnother) {
    const struct {
        std::string title;
        std::string typed;   // as the other publication was titled
        std::string listed;  // its card's title as the works list shows it
    } cases[] = {
        {"本周新品第二期", "本周新品\u200B第二期", "本周新品\u200B第二期"},
        {"本周 新品", "本周  新品", "本周 新品"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        Shop shop("dy-1");
        const std::string mine = shop.request(shop.save(c.title));
        EXPECT_EQ(shop.approve(mine), kPending);
        const std::string other = shop.request(shop.save(c.typed));
        EXPECT_EQ(shop.approve(other), kPending);
        const auto now = system_clock::now();
        shop.submitted_at(mine, now - minutes(3));
        shop.submitted_at(other, now - minutes(1));
        shop.sites.show({{"7300002", c.listed, listed_minute(now - minutes(1))}});

        EXPECT_EQ(shop.resume(mine),
                  "review: 抖音作品管理页未回读到《" + c.title +
                      "》：SubmittedUnverified（steps=[\"expect:video_count=1\", "
                      "\"manage_page\", \"skipped:shared_with(" +
                      other + ")\", \"reads:8\", \"not_found\"]）");
        EXPECT_EQ(shop.outcome(mine), "submitted_unverified NULL");
    }
}

// An edit page that always fails is opened once per read-back, for one card and for
// two that look alike, and the publication waits for the owner without a work id.
TEST(PublishedTitle, AnEditPageThatAlwaysFailsIsOpenedOncePerReadBack) {
    const struct {
        std::string name;
        int cards;
        std::string note;
    } cases[] = {
        {"one card", 1, "skipped:no_work_id(本周新品 "},
        {"two alike", 2, "skipped:several_cards(2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shop shop("dy-1");
        const std::string id = shop.request(shop.save("本周新品"));
        const std::string listed = listed_minute(system_clock::now());
        std::vector<ListedWork> works;
        for (int n = 0; n < c.cards; ++n)
            works.push_back({"730000" + std::to_string(n), "本周新品", listed, "published", true});
        shop.sites.show(works);

        EXPECT_EQ(shop.approve(id), kPending);
        EXPECT_EQ(shop.sites.edit_pages_opened(), c.cards);
        const std::string review = shop.resume(id);
        EXPECT_EQ(shop.sites.edit_pages_opened(), 2 * c.cards);
        const std::string note = c.cards == 1 ? c.note + listed + ")" : c.note;
        EXPECT_EQ(review,
                  "review: 抖音作品管理页未回读到《本周新品》：SubmittedUnverified（steps=["
                  "\"expect:video_count=1\", \"manage_page\", "
                  "\"work_id:error(invalid request: 会话桥返回错误: 编辑页打不开)\", \"" +
                      note + "\", \"reads:8\", \"not_found\"]）");
        EXPECT_EQ(shop.outcome(id), "submitted_unverified NULL");
    }
}

// Three publications of one title submitted two minutes apart, none of whose works
// was listed at its approval: once the three works are listed, each at its
// submission's minute, every resumption, in any order, takes its own.
TEST(PublishedTitle, SeveralPublicationsOfOneTitleMinutesApartEachTakeTheirOwnWork) {
    Shop shop("dy-1");
    const auto now = system_clock::now();
    std::vector<std::string> ids;
    std::vector<ListedWork> shown;  // newest first
    for (int n = 0; n < 3; ++n) {
        const std::string id = shop.request(shop.save("本周新品"));
        EXPECT_EQ(shop.approve(id), kPending);
        const auto at = now - minutes(4 - 2 * n);
        shop.submitted_at(id, at);
        shown.insert(shown.begin(),
                     ListedWork{"730000" + std::to_string(n + 1), "本周新品", listed_minute(at)});
        ids.push_back(id);
    }
    shop.sites.show(shown);
    for (const int n : {1, 2, 0}) EXPECT_EQ(shop.resume(ids[n]), "verified");
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(shop.outcome(ids[n]), "verified NULL 730000" + std::to_string(n + 1));
}

}  // namespace
}  // namespace veltrim::host::testing
