#pragma once

// A shop publishing through the whole pipeline: the real approval and resumption, the
// real Douyin and Xiaohongshu flows and read-back, on stand-in creator sites whose
// upload forms take whatever they are given and whose works pages list what the test
// shows. The machine's clock is the real one unless the test sets it.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "publish_fixture.hpp"
#include "read_back_fixture.hpp"
#include "veltrim/host/recovery/resume.hpp"
#include "veltrim/platform-douyin/page_scripts.hpp"
#include "veltrim/platform-douyin/publish_flow.hpp"
#include "veltrim/platform-xiaohongshu/page_scripts.hpp"
#include "veltrim/platform-xiaohongshu/publish_flow.hpp"

namespace veltrim::host::testing {

// How a works list shows the time of a work posted at `posted`, read at `read`.
enum class TimeForm { FullDate, NumericDate, MonthDay, ChineseMonthDay, DayWord, Relative };

inline std::string shown_time(TimeForm form, std::chrono::system_clock::time_point posted,
                              std::chrono::system_clock::time_point read) {
    using namespace std::chrono;
    const auto beijing = floor<minutes>(posted) + hours(8);
    const year_month_day date{floor<days>(beijing)};
    const hh_mm_ss time{beijing - floor<days>(beijing)};
    const int y = static_cast<int>(date.year());
    const unsigned mo = static_cast<unsigned>(date.month());
    const unsigned d = static_cast<unsigned>(date.day());
    const long h = time.hours().count();
    const long mi = time.minutes().count();
    const auto ago = duration_cast<seconds>(read - posted);
    const bool today = floor<days>(beijing) == floor<days>(floor<minutes>(read) + hours(8));
    char text[64];
    switch (form) {
        case TimeForm::FullDate:
            std::snprintf(text, sizeof text, "%04d年%02u月%02u日 %02ld:%02ld", y, mo, d, h, mi);
            break;
        case TimeForm::NumericDate:
            std::snprintf(text, sizeof text, "%04d-%02u-%02u %02ld:%02ld", y, mo, d, h, mi);
            break;
        case TimeForm::MonthDay:
            std::snprintf(text, sizeof text, "%02u-%02u %02ld:%02ld", mo, d, h, mi);
            break;
        case TimeForm::ChineseMonthDay:
            std::snprintf(text, sizeof text, "%u月%u日 %ld:%02ld", mo, d, h, mi);
            break;
        case TimeForm::DayWord:
            if (today) {
                std::snprintf(text, sizeof text, "今天 %02ld:%02ld", h, mi);
            } else {
                std::snprintf(text, sizeof text, "%u月%u日 %02ld:%02ld", mo, d, h, mi);
            }
            break;
        case TimeForm::Relative:
            if (ago < minutes(1)) return "刚刚";
            if (ago < hours(1))
                return std::to_string(duration_cast<minutes>(ago).count()) + "分钟前";
            if (ago < days(1)) return std::to_string(duration_cast<hours>(ago).count()) + "小时前";
            return std::to_string(duration_cast<days>(ago).count()) + "天前";
    }
    return text;
}

// "2024年03月08日 10:00" for the Beijing minute of `at`, as the works pages show it.
inline std::string listed_minute(std::chrono::system_clock::time_point at) {
    return shown_time(TimeForm::FullDate, at, at);
}

// SQLite's datetime('now') form of `at`, in UTC.
inline std::string row_text(std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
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

// A work as the sites list it, under its title with the time text its card shows.
// "published", "reviewing" or "定时发布" is what the Douyin badge says (the Xiaohongshu
// list shows no state).
struct ListedWork {
    std::string id;
    std::string title;
    std::string listed_at;
    std::string status = "published";
    bool edit_page_fails = false;
};

// The creator sites of one shop.
class CreatorSites {
  public:
    // Every read of a works list from now on shows these works.
    void show(std::vector<ListedWork> works) { show_reads({std::move(works)}); }
    // The n-th read of a works list from now on shows the n-th of these lists, and
    // every read after the last the last one: a list that changes between reads.
    void show_reads(std::vector<std::vector<ListedWork>> lists) {
        std::lock_guard lock(mutex_);
        lists_ = std::move(lists);
        reads_ = 0;
    }
    // How many times a works list was read since it was last shown.
    int reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }
    // How many edit pages the Douyin read-backs opened.
    int edit_pages_opened() {
        std::lock_guard lock(mutex_);
        return edit_pages_;
    }

    class Douyin final : public platform_douyin::BrowserTools {
      public:
        explicit Douyin(CreatorSites& sites) : sites_(sites) {}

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
            for (const ListedWork& work : sites_.read()) {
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
        // The edit page of the card at that place in the list as it was last read, as
        // long as it is still that card.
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
        CreatorSites& sites_;
    };

    class Xiaohongshu final : public platform_xiaohongshu::BrowserTools {
      public:
        explicit Xiaohongshu(CreatorSites& sites) : sites_(sites) {}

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
            for (const ListedWork& work : sites_.read()) {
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
        CreatorSites& sites_;
    };

  private:
    // The list as the last read showed it.
    std::vector<ListedWork> works() {
        std::lock_guard lock(mutex_);
        return shown(reads_ == 0 ? 0 : reads_ - 1);
    }
    std::vector<ListedWork> read() {
        std::lock_guard lock(mutex_);
        return shown(reads_++);
    }
    std::vector<ListedWork> shown(int read) const {
        if (lists_.empty()) return {};
        return lists_[std::min(static_cast<std::size_t>(read), lists_.size() - 1)];
    }
    void opened() {
        std::lock_guard lock(mutex_);
        ++edit_pages_;
    }

    mutable std::mutex mutex_;
    std::vector<std::vector<ListedWork>> lists_;
    int reads_ = 0;
    int edit_pages_ = 0;
};

// One shop on a data folder of its own, publishing to one account on the creator sites.
class SiteShop {
  public:
    SiteShop(const std::string& account_id, const std::string& folder)
        : dir_(folder), account_id_(account_id) {
        auto opened = open_publish_flow(
            dir_ / "VeltrimMedia",
            PlatformEntries{
                [this](const PublisherConfig&, const json& args, SubmitMark& mark,
                       const ReadBackGuard& guard) {
                    CreatorSites::Douyin tools(sites);
                    return platform_douyin::dy_publish(tools, args, mark, clocked(guard));
                },
                [this](const PublisherConfig&, const json& args, SubmitMark& mark,
                       const ReadBackGuard& guard) {
                    CreatorSites::Xiaohongshu tools(sites);
                    return platform_xiaohongshu::xhs_publish(tools, args, mark, clocked(guard));
                },
            });
        EXPECT_TRUE(opened) << (opened ? "" : opened.error());
        if (opened) flow_ = std::move(*opened);
        // The video each content names, imported into the data folder.
        std::filesystem::create_directories(dir_ / "VeltrimMedia" / "assets");
        std::ofstream(dir_ / "VeltrimMedia" / "assets" / "clip.mp4") << "video";
    }

    // From now on the machine's clock reads `at`, and `step` later at every read of a
    // works list since the sites last showed one.
    void set_clock(std::chrono::system_clock::time_point at,
                   std::chrono::seconds step = std::chrono::seconds(0)) {
        clock_ = at;
        step_ = step;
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

    // Approves the execution with the machine's clock at `at` (and `step` later at every
    // read), when its submission is recorded: the approval's answer.
    std::string approve_at(const std::string& id, std::chrono::system_clock::time_point at,
                           std::chrono::seconds step = std::chrono::seconds(0)) {
        set_clock(at, step);
        const std::string answer = approve(id);
        submitted_at(id, at);
        return answer;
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

    // Records the execution's submission as made at `at`.
    void submitted_at(const std::string& id, std::chrono::system_clock::time_point at) {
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

    CreatorSites sites;

  private:
    ReadBackGuard clocked(const ReadBackGuard& guard) const {
        if (!clock_) return guard;
        ReadBackGuard at_clock = guard;
        at_clock.clock = [this, at = *clock_, step = step_] { return at + step * sites.reads(); };
        return at_clock;
    }

    veltrim::testing::TempDir dir_;
    std::string account_id_;
    std::optional<std::chrono::system_clock::time_point> clock_;
    std::chrono::seconds step_{0};
    std::shared_ptr<const PublishFlow> flow_;
    BridgeReadBack read_back_{
        dir_ / "VeltrimMedia", "python", "script", kReadyNote,
        [this](const PublisherConfig&, const std::string& title, const ReadBackGuard& guard) {
            CreatorSites::Douyin tools(sites);
            return platform_douyin::dy_read_back_work(tools, title, clocked(guard));
        }};
};

}  // namespace veltrim::host::testing
