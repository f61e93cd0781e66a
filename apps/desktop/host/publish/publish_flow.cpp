/*
 * Opens the publishing pipeline over a data folder and supplies the facts a platform read-back
 * weighs works by. open_publish_flow creates the folder, opens the media store and the harness
 * ledger, and fills in published titles for executions that have none. It then registers a
 * content-publish tool whose publisher asks load_read_back_facts for a ReadBackGuard on each call.
 * row_time turns the store's "YYYY-MM-DD HH:MM:SS" text into system-clock seconds for that guard.
 * Failures of either store travel as PublishError and become plain text only at the public opener.
 */
#include "veltrim/host/publish/publish_flow.hpp"

#include <system_error>

#include "veltrim/media-tools/content_publish.hpp"
#include "veltrim/platform-runtime/card_titles.hpp"
#include "veltrim/platform-runtime/runtime_layout.hpp"
#include "veltrim/support/json_members.hpp"

namespace veltrim::host {

namespace fs = std::filesystem;
using agent_harness::HarnessError;

// A harness failure keeps its own text; any other value must be a StoreFailure, whose text gets
// the store-failure prefix.
std::string PublishError::display() const {
    if (const auto* harness = std::get_if<HarnessError>(&value)) return harness->display();
    return "业务存储失败：" + std::get<StoreFailure>(value).text;
}

PublishFlow::PublishFlow(fs::path data_dir, media_store::MediaStore store,
                         std::shared_ptr<const agent_harness::ToolExecutor> executor)
    : data_dir_(std::move(data_dir)), store_(std::move(store)), executor_(std::move(executor)) {}

// Only the exact 19-character form "YYYY-MM-DD HH:MM:SS" is accepted; no offset is read, so the
// text is taken as system-clock time.
std::optional<std::chrono::sys_seconds> row_time(std::string_view text) {
    using namespace std::chrono;
    // Reads `digits` decimal digits starting at `at`; a non-digit or a read past the end yields
    // nullopt, so signs and spaces are refused. For example, "07" gives 0*10+0 = 0 and then 0*10+7
    // = 7.
    const auto number = [&](std::size_t at, std::size_t digits) -> std::optional<int> {
        int value = 0;
        for (std::size_t i = at; i < at + digits; ++i) {
            if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    // The separators sit at fixed positions, so unpadded fields, a 'T' separator or fractional
    // seconds all fail here.
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' ||
        text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    const auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const auto hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    // The casts to unsigned are sound because number() has already proven month and day are
    // non-negative digits.
    const year_month_day date{std::chrono::year(*year),
                              std::chrono::month(static_cast<unsigned>(*month)),
                              std::chrono::day(static_cast<unsigned>(*day))};
    // date.ok() rejects a day past the end of its month; hour 24 and second 60 are refused here as
    // well.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    return sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second);
}

// Builds the guard for one publication. Every other open publication of the account and title
// becomes an OtherPublication, and two callbacks query the store later, at the moment a card is
// weighed.
std::expected<ReadBackGuard, media_store::StoreError> load_read_back_facts(
    const media_store::MediaStore& store, std::string_view account_id, std::string_view title,
    std::string_view except_execution_id) {
    auto publications = store.list_open_publications(account_id, title, except_execution_id);
    if (!publications) return std::unexpected(publications.error());
    ReadBackGuard guard;
    for (auto& publication : *publications) {
        // The submission time starts empty and is filled only when it parses, so one malformed
        // timestamp leaves that publication without a time instead of failing the whole load.
        platform_runtime::OtherPublication other{std::move(publication.execution_id),
                                                 std::move(publication.title), std::nullopt, false};
        if (publication.submitted_at) {
            if (const auto at = row_time(*publication.submitted_at)) other.submitted_at = *at;
        }
        guard.others.push_back(std::move(other));
    }
    // A store that cannot answer leaves the card untaken, for the owner to look at.
    guard.claimed_elsewhere =
        [store, except = std::string(except_execution_id)](const std::string& work_id) {
            const auto claimed = store.work_claimed_elsewhere(work_id, except);
            return !claimed || *claimed;
        };
    guard.titled_elsewhere =
        [store, account = std::string(account_id), except = std::string(except_execution_id)](
            std::string_view card_title,
            const platform_runtime::TitleRule& matches) -> std::optional<std::string> {
        // Candidates are fetched by the keys card_title_keys derives from the card title;
        // names_publication then decides under the given rule whether each published title names
        // this card. The first match's execution id is returned.
        const auto titles = store.list_published_titles(
            account, platform_runtime::card_title_keys(card_title), except);
        // Unlike claimed_elsewhere, a store failure here comes back as text in the same optional
        // that otherwise holds an execution id.
        if (!titles) return "业务存储失败：" + titles.error().display();
        for (const auto& published : *titles) {
            if (platform_runtime::names_publication(matches, card_title, published.title))
                return published.execution_id;
        }
        return std::nullopt;
    };
    return guard;
}

// For each execution without a title, the title frozen in its intent's arguments wins. The
// content's current title is used when there is no intent, no stored arguments or no text "title"
// member.
std::expected<void, PublishError> record_missing_titles(const media_store::MediaStore& store,
                                                        const agent_harness::HarnessStore& ledger) {
    auto untitled = store.list_untitled_executions();
    if (!untitled) return std::unexpected(PublishError::store(untitled.error().display()));
    std::vector<media_store::ExecutionTitle> titles;
    titles.reserve(untitled->size());
    for (auto& execution : *untitled) {
        std::optional<std::string> frozen;
        if (execution.intent_id) {
            auto args = ledger.intent_args(*execution.intent_id);
            if (!args) return std::unexpected(PublishError::harness(args.error()));
            if (*args) frozen = support::text_member(**args, "title");
        }
        titles.push_back({std::move(execution.execution_id),
                          frozen ? std::move(*frozen) : std::move(execution.content_title)});
    }
    // All titles are written in one call after the loop, so a read failure above leaves nothing
    // recorded.
    if (auto recorded = store.record_published_titles(titles); !recorded)
        return std::unexpected(PublishError::store(recorded.error().display()));
    return {};
}

namespace {

// The order is fixed: the folder must exist before either database opens, and missing titles are
// filled in before the publish tool that asks for facts by title is registered.
std::expected<std::shared_ptr<const PublishFlow>, PublishError> open_flow(const fs::path& data_dir,
                                                                          PlatformEntries entries) {
    std::error_code created;
    fs::create_directories(data_dir, created);
    // create_directories reports no error for a folder that already exists, so only a real failure
    // stops the opening.
    if (created) return std::unexpected(PublishError::store(created.message()));

    auto store = media_store::init_media_store(data_dir / "app.db");
    if (!store) return std::unexpected(PublishError::store(store.error().display()));

    auto ledger = agent_harness::open_harness_store(data_dir / "harness.db");
    if (!ledger)
        return std::unexpected(PublishError::harness(agent_harness::storage_error(ledger.error())));
    if (auto titled = record_missing_titles(*store, *ledger); !titled)
        return std::unexpected(std::move(titled.error()));

    // Every work a receipt holds, and every publication that reached the platform, is
    // another one's, save the publication's own: its read-back asks the store after
    // the mark has given it the "submitted" step.
    ReadBackFacts facts =
        [store = *store](
            const std::string& account_id, const std::string& title,
            const std::string& execution_id) -> std::expected<ReadBackGuard, std::string> {
        // The publisher's callback reports plain text, so a StoreError is flattened to prefixed
        // text here.
        auto guard = load_read_back_facts(store, account_id, title, execution_id);
        if (!guard) return std::unexpected("业务存储失败：" + guard.error().display());
        return std::move(*guard);
    };
    // The tool gets the bridge paths derived from the data folder and a publisher holding the
    // platform entries and the facts callback.
    auto tool = std::make_shared<const media_tools::ContentPublishTool>(
        platform_runtime::bridge_paths_for_data_dir(data_dir),
        std::make_shared<const PlatformPublisher>(std::move(entries), std::move(facts)));
    agent_harness::ToolList tools;
    if (auto registered = agent_harness::register_tool(tools, std::move(tool)); !registered) {
        return std::unexpected(PublishError::harness(registered.error()));
    }
    auto executor =
        std::make_shared<const agent_harness::ToolExecutor>(std::move(tools), std::move(*ledger));
    // The facts lambda holds its own copy of the store made above; the original is moved into the
    // flow afterwards.
    return std::make_shared<const PublishFlow>(data_dir, std::move(*store), std::move(executor));
}

}  // namespace

// The public opener flattens PublishError into its display text.
std::expected<std::shared_ptr<const PublishFlow>, std::string> open_publish_flow(
    const fs::path& data_dir, PlatformEntries entries) {
    auto flow = open_flow(data_dir, std::move(entries));
    if (!flow) return std::unexpected(flow.error().display());
    return std::move(*flow);
}

}  // namespace veltrim::host
