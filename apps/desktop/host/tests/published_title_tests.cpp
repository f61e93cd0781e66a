// Publications of one account through the whole pipeline: the real approval and
// resumption, the real Douyin and Xiaohongshu flows and read-back, on a stand-in
// creator site whose works page lists what the test shows, each work under its own
// title. A publication looks for the title it published, whatever its content is
// called since; a title that begins another's is weighed like the same title; a
// card's edit page is opened once per read-back.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>

#include "publish_fixture.hpp"
#include "read_back_fixture.hpp"
#include "veltrim/host/recovery/resume.hpp"
#include "veltrim/platform-douyin/page_scripts.hpp"
#include "veltrim/platform-douyin/publish_flow.hpp"
#include "veltrim/platform-xiaohongshu/page_scripts.hpp"
#include "veltrim/platform-xiaohongshu/publish_flow.hpp"

namespace veltrim::host::testing {
namespace {

using namespace std::chrono;

// "2024年03月08日 10:00" for the Beijing minute of `at`, as the works pages show it.
std::string listed_minute(system_clock::time_point at) {
    const auto beijing = floor<minutes>(at) + hours(8);
    const year_month_day date{floor<days>(beijing)};
    const hh_mm_ss time{beijing - floor<days>(beijing)};
    char text[64];
    std::snprintf(text, sizeof text, "%04d年%02u月%02u日 %02ld:%02ld",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<long>(time.hours().count()),
                  static_cast<long>(time.minutes().count()));
    return text;
}

// SQLite's datetime('now') form of `at`, in UTC.
std::string row_text(system_clock::time_point at) {
    const auto second = floor<seconds>(at);
    const year_month_day date{floor<days>(second)};
    const hh_mm_ss time{second - floor<days>(second)};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02ld:%02ld:%02ld",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<long>(time.hours().count()),
                  static_cast<long>(time.minutes().count()),
                  static_cast<long>(time.seconds().count()));
    return text;
}

// A work as the site lists it; "published" or "reviewing" is what the Douyin badge
// says (the Xiaohongshu list shows no state).
struct Work {
    std::string id;
    std::string title;
    std::string listed_at;
    std::string status = "published";
    bool edit_page_fails = false;
};

// The creator sites of one shop: upload forms that take whatever they are given and
// works pages that list what the test shows.
class Sites {
  public:
    void show(std::vector<Work> works) {
        std::lock_guard lock(mutex_);
        works_ = std::move(works);
    }
    // How many edit pages the Douyin read-backs opened.
    int edit_pages_opened() {
        std::lock_guard lock(mutex_);
        return edit_pages_;
    }

    class Douyin final : public platform_douyin::BrowserTools {
      public:
        explicit Douyin(Sites& sites) : sites_(sites) {}

        BridgeResult<json> navigate(const std::string&) override { return json(nullptr); }
        BridgeResult<std::string> snapshot() override {
            return std::string(
                "[@e7] input[text] \"标题\"\n[@e9] div[textbox] \"\"\n[@e20] button \"发布\"");
        }
        BridgeResult<json> evaluate(const std::string& expression) override {
            if (expression == platform_douyin::login_probe_script()) return json(true);
            if (expression == platform_douyin::challenge_script()) return json("");
            if (expression != platform_douyin::works_list_script()) return json(nullptr);
            json cards = json::array();
            for (const Work& work : sites_.works()) {
                cards.push_back({{"work_id", nullptr},
                                 {"work_url", nullptr},
                                 {"title", work.title},
                                 {"video_count", 1},
                                 {"status", work.status},
                                 {"published_at", work.listed_at}});
            }
            return cards;
        }
        BridgeResult<json> type_text(const std::string&, const std::string&) override {
            return json(nullptr);
        }
        BridgeResult<json> click(const std::string&) override { return json(nullptr); }
        BridgeResult<json> assign_files(const std::string&,
                                        const std::vector<std::string>&) override {
            return json{{"status", "assigned_unverified"}};
        }
        BridgeResult<json> fill_caption(const std::string&) override {
            return json{{"status", "caption_typed"}};
        }
        // The edit page of the card at that place, as long as it is still that card.
        BridgeResult<std::optional<std::string>> resolve_work_id(
            const platform_douyin::ListedCard& card, const std::string&) override {
            const auto works = sites_.works();
            sites_.opened();
            if (card.index >= works.size() || card.title != works[card.index].title ||
                card.published_at != works[card.index].listed_at) {
                return std::optional<std::string>();
            }
            if (works[card.index].edit_page_fails) {
                return std::unexpected(bridge_failure("编辑页打不开"));
            }
            return std::optional<std::string>(works[card.index].id);
        }
        BridgeResult<void> pause_short() override { return {}; }
        BridgeResult<void> pause_long() override { return {}; }

      private:
        Sites& sites_;
    };

    class Xiaohongshu final : public platform_xiaohongshu::BrowserTools {
      public:
        explicit Xiaohongshu(Sites& sites) : sites_(sites) {}

        BridgeResult<json> navigate(const std::string&) override { return json(nullptr); }
        BridgeResult<std::string> snapshot() override {
            return std::string(
                "[@e3] input[text] \"标题\"\n[@e5] div[textbox] \"\"\n[@e9] xhs-publish-btn "
                "\"发布\"");
        }
        BridgeResult<json> evaluate(const std::string& expression) override {
            if (expression == platform_xiaohongshu::login_probe_script()) return json(true);
            if (expression == platform_xiaohongshu::tab_script())
                return json{{"status", "tab_selected"}};
            if (expression == platform_xiaohongshu::focus_script())
                return json{{"status", "host_focused"}};
            if (expression != platform_xiaohongshu::note_list_script()) return json(nullptr);
            json notes = json::array();
            for (const Work& work : sites_.works()) {
                notes.push_back({{"work_id", work.id},
                                 {"work_url", nullptr},
                                 {"title", work.title},
                                 {"asset_count", 1},
                                 {"published_at", work.listed_at}});
            }
            return notes;
        }
        BridgeResult<json> type_text(const std::string&, const std::string&) override {
            return json(nullptr);
        }
        BridgeResult<json> click(const std::string&) override { return json(nullptr); }
        BridgeResult<json> assign_files(const std::string&,
                                        const std::vector<std::string>&) override {
            return json{{"status", "assigned_unverified"}};
        }
        BridgeResult<json> press_key(const std::string&) override { return json(nullptr); }
        BridgeResult<void> pause_publish() override { return {}; }
        BridgeResult<void> pause_short() override { return {}; }
        BridgeResult<void> pause_long() override { return {}; }

      private:
        Sites& sites_;
    };

  private:
    std::vector<Work> works() {
        std::lock_guard lock(mutex_);
        return works_;
    }
    void opened() {
        std::lock_guard lock(mutex_);
        ++edit_pages_;
    }

    std::mutex mutex_;
    std::vector<Work> works_;
    int edit_pages_ = 0;
};

// One shop on a data folder of its own, publishing to one account.
class Shop {
  public:
    explicit Shop(const std::string& account_id) : account_id_(account_id) {
        auto opened = open_publish_flow(
            dir_ / "VeltrimMedia",
            PlatformEntries{
                [this](const PublisherConfig&, const json& args, SubmitMark& mark,
                       const ReadBackGuard& guard) {
                    Sites::Douyin tools(sites);
                    return platform_douyin::dy_publish(tools, args, mark, guard);
                },
                [this](const PublisherConfig&, const json& args, SubmitMark& mark,
                       const ReadBackGuard& guard) {
                    Sites::Xiaohongshu tools(sites);
                    return platform_xiaohongshu::xhs_publish(tools, args, mark, guard);
                },
            });
        EXPECT_TRUE(opened) << (opened ? "" : opened.error());
        if (opened) flow_ = std::move(*opened);
        // The video each content names, imported into the data folder.
        std::filesystem::create_directories(dir_ / "VeltrimMedia" / "assets");
        std::ofstream(dir_ / "VeltrimMedia" / "assets" / "clip.mp4") << "video";
    }

    // Saves a content under `title` (a new one, or the given one renamed): its id.
    std::string save(const std::string& title, std::optional<std::string> id = std::nullopt) {
        media_store::ContentEdit edit{std::move(id),    account_id_, "视频", title,
                                      "到店第二杯半价", "",          "",     {}};
        edit.assets.push_back({"clip.mp4", "video"});
        auto saved = flow_->store().upsert_content_with_assets(edit);
        EXPECT_TRUE(saved);
        return saved ? saved->id : "";
    }

    // Requests the content as it stands for publication: the execution id.
    std::string request(const std::string& content_id) {
        auto requested = request_publish_execution(*flow_, content_id);
        EXPECT_TRUE(requested) << (requested ? "" : requested.error().display());
        return requested ? requested->execution_id : "";
    }

    // The approval's answer as the page receives it.
    std::string approve(const std::string& id) {
        const auto approved = approve_publish_execution(*flow_, id);
        EXPECT_TRUE(approved) << approved.error().display();
        if (!approved) return "";
        return json{{"status", approved->status},
                    {"workId", approved->work_id ? json(*approved->work_id) : json(nullptr)}}
            .dump();
    }

    // The resumption's decision: its kind and text.
    std::string resume(const std::string& id) {
        const auto resumed = resume_execution(*flow_, read_back_, id);
        EXPECT_TRUE(resumed) << resumed.error().display();
        if (!resumed) return "";
        switch (resumed->decision.kind()) {
            case RecoveryDecision::Kind::Verified:
                return "verified";
            case RecoveryDecision::Kind::NeedsManualReview:
                return "review: " + resumed->decision.text();
            default:
                return "other";
        }
    }

    // When the submission of the execution was recorded.
    void submitted_at(const std::string& id, system_clock::time_point at) {
        exec(dir_ / "VeltrimMedia" / "app.db", "UPDATE execution_submissions SET submitted_at = '" +
                                                   row_text(at) + "' WHERE execution_id = '" + id +
                                                   "'");
    }

    // The execution's status and the work ids its receipts hold (NULL for none).
    std::string outcome(const std::string& id) {
        const auto app = [&](const std::string& sql) {
            return rows(dir_ / "VeltrimMedia" / "app.db", sql);
        };
        std::string text = app("SELECT status FROM executions WHERE id = '" + id + "'").front();
        for (const auto& work :
             app("SELECT work_id FROM receipts WHERE execution_id = '" + id + "' ORDER BY rowid")) {
            text += " " + work;
        }
        return text;
    }

    Sites sites;

  private:
    veltrim::testing::TempDir dir_{"host-published-title"};
    std::string account_id_;
    std::shared_ptr<const PublishFlow> flow_;
    BridgeReadBack read_back_{
        dir_ / "VeltrimMedia", "python", "script", kReadyNote,
        [this](const PublisherConfig&, const std::string& title, const ReadBackGuard& guard) {
            Sites::Douyin tools(sites);
            return platform_douyin::dy_read_back_work(tools, title, guard);
        }};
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
        std::vector<Work> works;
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
    std::vector<Work> shown;  // newest first
    for (int n = 0; n < 3; ++n) {
        const std::string id = shop.request(shop.save("本周新品"));
        EXPECT_EQ(shop.approve(id), kPending);
        const auto at = now - minutes(4 - 2 * n);
        shop.submitted_at(id, at);
        shown.insert(shown.begin(),
                     Work{"730000" + std::to_string(n + 1), "本周新品", listed_minute(at)});
        ids.push_back(id);
    }
    shop.sites.show(shown);
    for (const int n : {1, 2, 0}) EXPECT_EQ(shop.resume(ids[n]), "verified");
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(shop.outcome(ids[n]), "verified NULL 730000" + std::to_string(n + 1));
}

}  // namespace
}  // namespace veltrim::host::testing
