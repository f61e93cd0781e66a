// Listed times through the whole pipeline: the real approval and resumption, the real
// Douyin and Xiaohongshu flows and read-back, on a stand-in creator site whose works
// page the test sets before each step, at a clock the test sets. A time is weighed as
// the range it stands for: an older work of the title whose time reaches back past the
// submission is never taken, and a card of another title ahead of the clock holds
// nothing up.

#include <chrono>
#include <cstdio>
#include <fstream>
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
using platform_runtime::TimePoint;

const std::string kTitle = "本周新品";

// Beijing wall time as an instant.
TimePoint beijing(year_month_day date, int hour, int minute) {
    return sys_days(date) + hours(hour - 8) + minutes(minute);
}

// SQLite's datetime('now') form of `at`, in UTC.
std::string row_text(TimePoint at) {
    const auto second = floor<seconds>(at);
    const year_month_day date{floor<days>(second)};
    const hh_mm_ss time{second - floor<days>(second)};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02ld:%02ld:%02ld",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<long>(time.hours().count()),
                  static_cast<long>(time.minutes().count()),
                  static_cast<long>(time.seconds().count()));
    return text;
}

// A work as the site lists it, with its title and the time text its card shows.
struct Work {
    std::string id;
    std::string title;
    std::string listed_at;
    std::string status = "published";  // the Douyin badge; the note list shows none
};

// The creator sites of one shop: upload forms that take whatever they are given and
// works pages that list what the test shows.
class Sites {
  public:
    void show(std::vector<Work> works) {
        std::lock_guard lock(mutex_);
        works_ = std::move(works);
    }

    std::vector<Work> works() {
        std::lock_guard lock(mutex_);
        return works_;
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
        BridgeResult<std::optional<std::string>> resolve_work_id(
            const platform_douyin::ListedCard& card, const std::string&) override {
            const auto works = sites_.works();
            if (card.index >= works.size() || card.published_at != works[card.index].listed_at)
                return std::optional<std::string>();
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
    std::mutex mutex_;
    std::vector<Work> works_;
};

// One shop on a data folder of its own, whose machine clock reads what the test set.
class Shop {
  public:
    explicit Shop(const std::string& account_id) : account_id_(account_id) {
        auto opened = open_publish_flow(
            dir_ / "VeltrimMedia",
            PlatformEntries{
                [this](const PublisherConfig&, const json& args, SubmitMark& mark,
                       const ReadBackGuard& guard) {
                    Sites::Douyin tools(sites);
                    return platform_douyin::dy_publish(tools, args, mark, at_clock(guard));
                },
                [this](const PublisherConfig&, const json& args, SubmitMark& mark,
                       const ReadBackGuard& guard) {
                    Sites::Xiaohongshu tools(sites);
                    return platform_xiaohongshu::xhs_publish(tools, args, mark, at_clock(guard));
                },
            });
        EXPECT_TRUE(opened) << (opened ? "" : opened.error());
        if (opened) flow_ = std::move(*opened);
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

    // Approves the execution at `at`: the submission is recorded then as well.
    void approve(const std::string& id, TimePoint at) {
        clock_ = at;
        const auto approved = approve_publish_execution(*flow_, id);
        EXPECT_TRUE(approved) << approved.error().display();
        exec(dir_ / "VeltrimMedia" / "app.db", "UPDATE execution_submissions SET submitted_at = '" +
                                                   row_text(at) + "' WHERE execution_id = '" + id +
                                                   "'");
    }

    void resume(const std::string& id, TimePoint at) {
        clock_ = at;
        const auto resumed = resume_execution(*flow_, read_back_, id);
        EXPECT_TRUE(resumed) << resumed.error().display();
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
    ReadBackGuard at_clock(const ReadBackGuard& guard) const {
        ReadBackGuard clocked = guard;
        clocked.clock = [at = clock_] { return at; };
        return clocked;
    }

    veltrim::testing::TempDir dir_{"host-listed-times"};
    std::string account_id_;
    TimePoint clock_ = system_clock::now();
    std::shared_ptr<const PublishFlow> flow_;
    BridgeReadBack read_back_{
        dir_ / "VeltrimMedia", "python", "script", kReadyNote,
        [this](const PublisherConfig&, const std::string& title, const ReadBackGuard& guard) {
            Sites::Douyin tools(sites);
            return platform_douyin::dy_read_back_work(tools, title, at_clock(guard));
        }};
};

TEST(ListedTimes, AnOlderWorkListedAnHourAgoIsNotTakenSeventyMinutesAfterTheSubmission) {
    const TimePoint submitted = beijing(2025y / 3 / 8, 10, 0);
    Shop shop("dy-1");
    const std::string id = shop.requested();
    // The new work is not listed yet; a work of the title made elsewhere 110 minutes
    // before the resumption shows "1小时前", as would a work of 60 to 120 minutes.
    shop.approve(id, submitted);
    shop.sites.show({{"7100000", kTitle, "1小时前"}});
    shop.resume(id, submitted + minutes(70));

    EXPECT_EQ(shop.outcome(id), "submitted_unverified NULL");
    EXPECT_EQ(shop.app("SELECT error FROM executions WHERE id = '" + id + "'"),
              Rows{"抖音作品管理页未回读到《本周新品》：SubmittedUnverified（steps=["
                   "\"expect:video_count=1\", \"manage_page\", "
                   "\"skipped:maybe_before_submit(1小时前)\", \"reads:8\", \"not_found\"]）"});
}

// A card of another title whose time lies ahead of the clock, as a year-less date of
// last December read in January once seemed to, or a work scheduled for tomorrow,
// leaves this publication's own work to be verified.
TEST(ListedTimes, ACardOfAnotherTitleAheadOfTheClockHoldsNothingUp) {
    const TimePoint submitted = beijing(2025y / 1 / 2, 9, 30);
    const struct {
        std::string name;
        std::string account_id;
        bool resumed;  // the own work is listed only when the publication is resumed
        std::vector<Work> shown;
        std::string outcome;
    } cases[] = {
        {"Douyin, last December's date without a year",
         "dy-1",
         false,
         {{"7300001", kTitle, "1月2日 09:30"}, {"7200000", "冷萃上新", "12月31日 23:58"}},
         "verified 7300001"},
        {"Xiaohongshu, last December's date without a year",
         "xhs-main",
         false,
         {{"64aa02", kTitle, "1月2日 09:30"}, {"64aa01", "冷萃上新", "12月31日 23:58"}},
         "verified 64aa02"},
        {"Douyin, a work scheduled for tomorrow, at the approval",
         "dy-1",
         false,
         {{"7200000", "冷萃上新", "2025年01月03日 10:00", "定时发布"},
          {"7300001", kTitle, "2025年01月02日 09:30"}},
         "verified 7300001"},
        {"Douyin, a work scheduled for tomorrow, at the resumption",
         "dy-1",
         true,
         {{"7200000", "冷萃上新", "2025年01月03日 10:00", "定时发布"},
          {"7300001", kTitle, "2025年01月02日 09:30"}},
         "verified NULL 7300001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shop shop(c.account_id);
        const std::string id = shop.requested();
        if (!c.resumed) shop.sites.show(c.shown);
        shop.approve(id, submitted);
        if (c.resumed) {
            shop.sites.show(c.shown);
            shop.resume(id, submitted + minutes(3));
        }
        EXPECT_EQ(shop.outcome(id), c.outcome);
    }
}

}  // namespace
}  // namespace veltrim::host::testing
