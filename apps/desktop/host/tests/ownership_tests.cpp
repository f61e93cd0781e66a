// Two of the owner's publications with one title on one account, through the whole
// pipeline: the real approval and resumption, the real Douyin and Xiaohongshu flows and
// read-back, on a stand-in creator site whose works page the test sets before each
// step. Whatever the order and whatever the other's card shows, no receipt names the
// other's work and no work is in two receipts.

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
using platform_runtime::RecordingPacer;

const std::string kTitle = "本周新品";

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

// A work as the site lists it. Only a listed work can be seen; "reviewing" and
// "published" are what the Douyin badge says (the Xiaohongshu list shows no state).
struct Work {
    std::string id;
    std::string status;
    std::string listed_at;
};

// The creator sites of one shop: upload forms that take whatever they are given and
// works pages that list what the test shows.
class Sites {
  public:
    void show(std::vector<Work> works) {
        std::lock_guard lock(mutex_);
        works_ = std::move(works);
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
                                 {"title", kTitle},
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
            if (card.index >= works.size() || card.published_at != works[card.index].listed_at) {
                return std::optional<std::string>();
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
                                 {"title", kTitle},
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

    std::mutex mutex_;
    std::vector<Work> works_;
};

// One shop on a data folder of its own: two contents of one title on one account.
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

    // Requests a content of the title for publication: its execution id.
    std::string requested() {
        media_store::ContentEdit edit{std::nullopt,     account_id_, "视频", kTitle,
                                      "到店第二杯半价", "",          "",     {}};
        edit.assets.push_back({"clip.mp4", "video"});
        auto saved = flow_->store().upsert_content_with_assets(edit);
        EXPECT_TRUE(saved);
        auto requested = request_publish_execution(*flow_, saved ? saved->id : "");
        EXPECT_TRUE(requested) << (requested ? "" : requested.error().display());
        return requested ? requested->execution_id : "";
    }

    void approve(const std::string& id) {
        const auto approved = approve_publish_execution(*flow_, id);
        EXPECT_TRUE(approved) << approved.error().display();
    }

    void resume(const std::string& id) {
        const auto resumed = resume_execution(*flow_, read_back_, id);
        EXPECT_TRUE(resumed) << resumed.error().display();
    }

    // When the submission of the execution was recorded.
    void submitted_at(const std::string& id, system_clock::time_point at) {
        exec(dir_ / "VeltrimMedia" / "app.db", "UPDATE execution_submissions SET submitted_at = '" +
                                                   row_text(at) + "' WHERE execution_id = '" + id +
                                                   "'");
    }

    Rows app(const std::string& sql) { return rows(dir_ / "VeltrimMedia" / "app.db", sql); }

    // The execution's status and the work ids its receipts hold (NULL for none).
    std::string outcome(const std::string& id) {
        std::string text = app("SELECT status FROM executions WHERE id = '" + id + "'").front();
        for (const auto& work :
             app("SELECT work_id FROM receipts WHERE execution_id = '" + id + "' ORDER BY rowid")) {
            text += " " + work;
        }
        return text;
    }

    Sites sites;

  private:
    veltrim::testing::TempDir dir_{"host-ownership"};
    std::string account_id_;
    std::shared_ptr<const PublishFlow> flow_;
    BridgeReadBack read_back_{
        dir_ / "VeltrimMedia", "python", "script", kReadyNote,
        [this](const PublisherConfig&, const std::string& title, const ReadBackGuard& guard) {
            Sites::Douyin tools(sites);
            return platform_douyin::dy_read_back_work(tools, title, guard);
        }};
};

enum class Op { Approve, Resume };
enum class Card { Absent, Reviewing, Published };

// One step: an approval or a resumption of A (submitted first) or B, with the works
// page showing A's and B's cards as given.
struct Step {
    char who;
    Op op;
    Card a;
    Card b;
};

TEST(Ownership, TwoPublicationsOfOneTitleOnOneDouyinAccount) {
    const auto card = [](Card shown, std::string id, std::string listed_at) -> std::optional<Work> {
        if (shown == Card::Absent) return std::nullopt;
        return Work{std::move(id), shown == Card::Published ? "published" : "reviewing",
                    std::move(listed_at)};
    };
    // Each with the other's card under review or published, where the second step
    // reads the works page.
    const auto rows_for = [](Card other) {
        return std::vector<std::pair<std::string, std::vector<Step>>>{
            {"approval then approval",
             {{'A', Op::Approve, Card::Absent, Card::Absent},
              {'B', Op::Approve, other, Card::Published}}},
            // B's own card still under review when B is approved: only A's can be seen.
            {"approval then resume",
             {{'A', Op::Approve, Card::Absent, Card::Absent},
              {'B', Op::Approve, Card::Published, Card::Reviewing},
              {'A', Op::Resume, Card::Published, other}}},
            {"resume then resume",
             {{'A', Op::Approve, Card::Absent, Card::Absent},
              {'B', Op::Approve, Card::Absent, Card::Absent},
              {'B', Op::Resume, other, Card::Published},
              {'A', Op::Resume, Card::Published, Card::Published}}},
        };
    };
    // What A and B end as: one minute apart each publication gets its own work where
    // it reads the page once its own card is published; in the same minute nothing
    // tells the two cards apart.
    const std::map<std::pair<std::string, int>, std::pair<std::string, std::string>> expected = {
        {{"approval then approval", 1}, {"submitted_unverified NULL", "verified 7300002"}},
        {{"approval then approval", 0}, {"submitted_unverified NULL", "submitted_unverified NULL"}},
        {{"approval then resume", 1}, {"verified NULL 7300001", "submitted_unverified NULL"}},
        {{"approval then resume", 0}, {"submitted_unverified NULL", "submitted_unverified NULL"}},
        {{"resume then resume", 1}, {"verified NULL 7300001", "verified NULL 7300002"}},
        {{"resume then resume", 0}, {"submitted_unverified NULL", "submitted_unverified NULL"}},
    };
    for (const Card other : {Card::Reviewing, Card::Published}) {
        for (const int gap : {1, 0}) {
            for (const auto& [name, steps] : rows_for(other)) {
                SCOPED_TRACE(
                    name +
                    (other == Card::Published ? ", the other's card published" : ", under review") +
                    (gap == 1 ? ", one minute apart" : ", in the same minute"));
                Shop shop("dy-1");
                const std::string a = shop.requested();
                const std::string b = shop.requested();
                const auto now = system_clock::now();
                const std::string a_listed = listed_minute(now - minutes(gap));
                const std::string b_listed = listed_minute(now);
                for (const Step& step : steps) {
                    std::vector<Work> shown;  // newest first
                    if (auto work = card(step.b, "7300002", b_listed)) shown.push_back(*work);
                    if (auto work = card(step.a, "7300001", a_listed)) shown.push_back(*work);
                    shop.sites.show(shown);
                    const std::string& id = step.who == 'A' ? a : b;
                    if (step.op == Op::Approve) {
                        shop.approve(id);
                    } else {
                        shop.resume(id);
                    }
                    // A was submitted first, by as much as its card is listed earlier.
                    if (step.who == 'A' && step.op == Op::Approve && gap == 1)
                        shop.submitted_at(a, now - seconds(60));
                }

                EXPECT_EQ(std::pair(shop.outcome(a), shop.outcome(b)), expected.at({name, gap}));
                EXPECT_EQ(shop.app("SELECT COUNT(*) FROM receipts WHERE execution_id = '" + a +
                                   "' AND work_id = '7300002'"),
                          Rows{"0"});
                EXPECT_EQ(shop.app("SELECT COUNT(*) FROM receipts WHERE execution_id = '" + b +
                                   "' AND work_id = '7300001'"),
                          Rows{"0"});
                EXPECT_EQ(
                    shop.app(
                        "SELECT work_id FROM receipts WHERE work_id IS NOT NULL GROUP BY work_id "
                        "HAVING COUNT(*) > 1"),
                    Rows{});
            }
        }
    }
}

// The same on Xiaohongshu, whose list shows every note with its id and no state: B is
// approved while A's note is listed, A's own read-back having found nothing.
TEST(Ownership, TwoPublicationsOfOneTitleOnOneXiaohongshuAccount) {
    const struct {
        std::string name;
        int gap;
        bool own_listed;  // B's note is listed when B reads the page
        std::string b_outcome;
    } cases[] = {
        {"only A's note listed", 1, false, "submitted_unverified NULL"},
        {"both, one minute apart", 1, true, "verified 64aa02"},
        {"both, in the same minute", 0, true, "submitted_unverified NULL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shop shop("xhs-main");
        const std::string a = shop.requested();
        const std::string b = shop.requested();
        const auto now = system_clock::now();
        shop.approve(a);
        shop.submitted_at(a, now - seconds(60 * c.gap));
        std::vector<Work> shown;
        if (c.own_listed) shown.push_back({"64aa02", "", listed_minute(now)});
        shown.push_back({"64aa01", "", listed_minute(now - minutes(c.gap))});
        shop.sites.show(shown);
        shop.approve(b);

        EXPECT_EQ(shop.outcome(a), "submitted_unverified NULL");
        EXPECT_EQ(shop.outcome(b), c.b_outcome);
    }
}

}  // namespace
}  // namespace veltrim::host::testing
