#pragma once

// A Douyin works-management page, scripted, for driving BridgeReadBack without a
// browser: every read-back gets its own tools over the same script and log, and
// pauses through the pacer it was given.

#include <algorithm>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "veltrim/host/recovery/read_back.hpp"
#include "veltrim/platform-douyin/page_scripts.hpp"
#include "veltrim/platform-douyin/publish_flow.hpp"

namespace veltrim::host::testing {

using agent_harness::HarnessError;
using platform_runtime::BridgeResult;

inline const std::string kManageUrl = "https://creator.douyin.com/creator-micro/content/manage";
inline const std::string kReadyNote = "运行时已就绪，但真实平台回读尚未接通";

// A card as the works-list script answers it; without a time unless given one, so that
// the title decides.
inline nlohmann::json work_card(const std::string& title, const std::string& status,
                                const nlohmann::json& published_at = nullptr) {
    return {{"work_id", nullptr}, {"work_url", nullptr}, {"title", title},
            {"video_count", 1},   {"status", status},    {"published_at", published_at}};
}

inline HarnessError bridge_failure(const std::string& text) {
    return HarnessError::invalid_request("会话桥返回错误: " + text);
}

// What the page answers. The n-th works-list read of a read-back takes the n-th list,
// the n-th pause the n-th pause answer and the n-th edit page the n-th work id; the
// last one repeats.
struct WorksPageScript {
    BridgeResult<nlohmann::json> navigate = nlohmann::json(nullptr);
    std::vector<BridgeResult<nlohmann::json>> lists{nlohmann::json::array()};
    std::vector<BridgeResult<void>> pauses{BridgeResult<void>{}};
    std::vector<BridgeResult<std::optional<std::string>>> work_ids{
        std::optional<std::string>("7301")};
};

class WorksPage {
  public:
    WorksPageScript script;

    // The Douyin read-back on this page, pausing through `pacer`.
    PlatformReadBack read_back(std::shared_ptr<platform_runtime::Pacer> pacer) {
        return [this, pacer](const PublisherConfig& config, const std::string& title,
                             const ReadBackGuard& guard) {
            {
                std::lock_guard lock(mutex_);
                configs_.push_back(config);
            }
            Tools tools(*this, *pacer);
            return platform_douyin::dy_read_back_work(tools, title, guard);
        };
    }

    // Each read-back's operations in order: "navigate {url}", "pause_short",
    // "works_list", "resolve_work_id #{index} {title} {url}", or the name of any other.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // The configuration of each read-back that reached the browser tools.
    std::vector<PublisherConfig> configs() const {
        std::lock_guard lock(mutex_);
        return configs_;
    }

  private:
    // Anything a read-back has no business doing on the works page.
    static HarnessError unexpected() {
        return HarnessError::invalid_request("unexpected operation");
    }

    class Tools final : public platform_douyin::BrowserTools {
      public:
        Tools(WorksPage& page, platform_runtime::Pacer& pacer) : page_(page), pacer_(pacer) {}

        BridgeResult<nlohmann::json> navigate(const std::string& url) override {
            page_.log("navigate " + url);
            return page_.script.navigate;
        }
        BridgeResult<nlohmann::json> evaluate(const std::string& expression) override {
            if (expression != platform_douyin::works_list_script()) {
                page_.log("evaluate");
                return std::unexpected(unexpected());
            }
            page_.log("works_list");
            return nth(page_.script.lists, reads_++);
        }
        BridgeResult<std::optional<std::string>> resolve_work_id(
            const platform_douyin::ListedCard& card, const std::string& return_url) override {
            page_.log("resolve_work_id #" + std::to_string(card.index) + " " + card.title + " " +
                      return_url);
            return nth(page_.script.work_ids, resolves_++);
        }
        BridgeResult<void> pause_short() override {
            page_.log("pause_short");
            pacer_.pause(platform_douyin::pause_short_duration);
            return nth(page_.script.pauses, pauses_++);
        }

        BridgeResult<std::string> snapshot() override { return fail("snapshot"); }
        BridgeResult<nlohmann::json> type_text(const std::string&, const std::string&) override {
            return fail("type_text");
        }
        BridgeResult<nlohmann::json> click(const std::string&) override { return fail("click"); }
        BridgeResult<nlohmann::json> assign_files(const std::string&,
                                                  const std::vector<std::string>&) override {
            return fail("assign_files");
        }
        BridgeResult<nlohmann::json> fill_caption(const std::string&) override {
            return fail("fill_caption");
        }
        BridgeResult<void> pause_long() override { return fail("pause_long"); }

      private:
        template <class T>
        static T nth(const std::vector<T>& answers, std::size_t index) {
            return answers[std::min(index, answers.size() - 1)];
        }
        std::unexpected<HarnessError> fail(const std::string& operation) {
            page_.log(operation);
            return std::unexpected(unexpected());
        }

        WorksPage& page_;
        platform_runtime::Pacer& pacer_;
        std::size_t reads_ = 0;
        std::size_t pauses_ = 0;
        std::size_t resolves_ = 0;
    };

    void log(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<PublisherConfig> configs_;
};

}  // namespace veltrim::host::testing
