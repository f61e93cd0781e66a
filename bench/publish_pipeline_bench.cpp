// A shop's publications end to end: request, then approve, of N contents (1,000
// unless --publications=N says otherwise) on one Douyin account whose platform
// answers "verified" at once, so that only the pipeline's own work is measured
// (reads, checks, the run ledger and the business rows). The titles come back week
// after week, one of them the beginning of another, and the platform checks its one
// listed work against the claims as a read-back does.
//
// Measured in the same run: the pipeline against a bare insert, through the
// SQLite API, of exactly the rows one publication leaves (a run, its three
// events, the intent, the approval, the execution, its title, its submission, the
// receipt and the claim on its work), each row in its own statement and commit, as
// the pipeline writes them; target: at most 5x. And whether an approval's cost grows
// with the account's history: the publications of the run's last tenth against those
// of its first; target: at most 1.5x.
//
// The files lie in the system's temporary folder (TMPDIR). On a disk, each
// commit's sync dominates both sides; with TMPDIR=/dev/shm the comparison shows
// the statement work alone, and a repeated or wasted statement stands out.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/ratio_report.hpp"
#include "veltrim/host/publish/publish_steps.hpp"

namespace {

using namespace veltrim::bench;

using namespace veltrim::host;

// The number of publications, from --publications=N.
int g_publications = 1'000;

// What a shop publishes week after week.
constexpr std::array<std::string_view, 4> kTitles = {"本周新品", "本周新品 · 手冲咖啡第二杯半价",
                                                     "冷萃上新", "门店活动 · 周末快闪"};

std::string title_of(int n) {
    return std::string(kTitles[static_cast<std::size_t>(n) % kTitles.size()]);
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        fail(std::string(what) + ": " + sqlite3_errmsg(db));
}

std::filesystem::path fresh_folder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "publish-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) fail("cannot create a temporary folder");
    return pattern;
}

std::string work_id(const std::string& content_id) {
    return "7301-" + content_id;
}

std::shared_ptr<const PublishFlow> open_flow(const std::filesystem::path& data_dir) {
    // Records its submission like a real flow, then answers at once.
    // Each publication gets a work of its own, as on the platform: a work id is held by
    // one publication only. Like a read-back, it takes its work only when no other
    // publication's receipt holds it.
    const PlatformEntry at_once = [](const PublisherConfig&, const nlohmann::json& args,
                                     SubmitMark& mark, const ReadBackGuard& guard) {
        using Answer = std::expected<PublisherOutput, veltrim::agent_harness::HarnessError>;
        if (auto marked = mark.mark_submitted(); !marked) {
            return Answer(std::unexpected(
                veltrim::agent_harness::HarnessError::invalid_request(marked.error())));
        }
        const std::string work = work_id(args.value("contentId", std::string()));
        if (guard.claimed(work)) return Answer(PublisherOutput{"pending", std::nullopt});
        return Answer(PublisherOutput{"verified", work});
    };
    auto flow = open_publish_flow(data_dir, PlatformEntries{at_once, at_once});
    if (!flow) fail(flow.error());
    return std::move(*flow);
}

// A data folder holding a shop's contents, none of them requested yet.
struct Shop {
    std::filesystem::path dir = fresh_folder();
    std::shared_ptr<const PublishFlow> flow = open_flow(dir);
    std::vector<std::string> content_ids;

    Shop() {
        std::filesystem::create_directories(dir / "assets");
        for (int n = 0; n < g_publications; ++n) {
            veltrim::media_store::ContentEdit edit{
                std::nullopt,
                "dy-1",
                "视频",
                title_of(n),
                "今天门店上新了三款手冲豆子，酸甜平衡，适合下午慢慢喝。到店出示这条视频，第二杯半价"
                "。",
                "开场：推门进店，镜头跟随咖啡师走到吧台。",
                "2024-06-01 18:30",
                {}};
            for (int a = 0; a < 3; ++a) {
                edit.assets.push_back(
                    {"IMG_" + std::to_string(n * 3 + a) + "-1717200000123456789.jpg", "image"});
                // A request publishes only what the data folder holds, as after an import.
                std::ofstream(dir / "assets" / edit.assets.back().id) << "jpg";
            }
            auto saved = flow->store().upsert_content_with_assets(edit);
            if (!saved) fail(saved.error().display());
            content_ids.push_back(saved->id);
        }
    }
    ~Shop() {
        flow.reset();
        std::filesystem::remove_all(dir);
    }
};

void BM_RequestAndApprove(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const std::size_t tenth =
        std::max<std::size_t>(1, static_cast<std::size_t>(g_publications) / 10);
    Clock::duration first_tenth{}, last_tenth{};
    for (auto _ : state) {
        state.PauseTiming();
        auto shop = std::make_unique<Shop>();
        state.ResumeTiming();
        first_tenth = last_tenth = {};
        for (std::size_t n = 0; n < shop->content_ids.size(); ++n) {
            const auto started = Clock::now();
            auto requested = request_publish_execution(*shop->flow, shop->content_ids[n]);
            if (!requested) fail(requested.error().display());
            auto approved = approve_publish_execution(*shop->flow, requested->execution_id);
            if (!approved || !approved->work_id) fail("the publication did not end verified");
            const auto took = Clock::now() - started;
            if (n < tenth) first_tenth += took;
            if (n >= shop->content_ids.size() - tenth) last_tenth += took;
        }
        state.PauseTiming();
        shop.reset();
        state.ResumeTiming();
    }
    // Per publication, in milliseconds.
    const auto per_publication = [&](Clock::duration total) {
        return std::chrono::duration<double, std::milli>(total).count() /
               static_cast<double>(tenth);
    };
    state.counters["first_tenth_ms"] = per_publication(first_tenth);
    state.counters["last_tenth_ms"] = per_publication(last_tenth);
    state.SetItemsProcessed(state.iterations() * g_publications);
}

// The rows of one publication, as texts ready to bind.
struct Publication {
    std::string run_id, key, input, intent_id, args, digest, approval_id, execution_id, content_id,
        title, version, steps, receipt_id, work_id, evidence, created_payload, recorded_payload,
        executed_payload;
};

std::vector<Publication> publications(const std::vector<std::string>& content_ids) {
    std::vector<Publication> out;
    for (std::size_t n = 0; n < content_ids.size(); ++n) {
        Publication p;
        const std::string suffix =
            std::to_string(1'717'200'000'000'000'000 + n) + "_" + std::to_string(n);
        p.content_id = content_ids[n];
        p.title = title_of(static_cast<int>(n));
        p.version = "0123456789abcdef";
        p.run_id = "run_" + suffix;
        p.key = "publish-" + p.content_id + "-" + p.version;
        p.input = "{\"contentId\":\"" + p.content_id + "\"}";
        p.intent_id = "int_" + p.run_id + "_1";
        p.args =
            "{\"accountId\":\"dy-1\",\"assetPaths\":[\"/home/owner/.local/share/VeltrimMedia/"
            "assets/IMG_1.jpg\","
            "\"/home/owner/.local/share/VeltrimMedia/assets/IMG_2.jpg\",\"/home/owner/.local/share/"
            "VeltrimMedia/"
            "assets/"
            "IMG_3.jpg\"],\"body\":"
            "\"今天门店上新了三款手冲豆子，酸甜平衡，适合下午慢慢喝。到店出示这条视频，"
            "第二杯半价。\",\"contentId\":\"" +
            p.content_id + "\",\"title\":\"" + p.title + "\",\"versionDigest\":\"" + p.version +
            "\"}";
        p.digest = "fedcba9876543210";
        p.approval_id = "apr_" + suffix;
        p.execution_id = "exec-" + suffix;
        p.steps = "[\"requested\",\"approved\",\"submitted\",\"verified\"]";
        p.receipt_id = "receipt-" + suffix;
        p.work_id = work_id(p.content_id);
        p.evidence = "平台回读回执：workId=" + p.work_id + "，state=verified";
        p.created_payload = "{\"agent_id\":\"veltrim-media\"}";
        p.recorded_payload = "{\"approval_id\":\"" + p.approval_id +
                             "\",\"tool\":\"media.content.publish\",\"workflow_id\":null}";
        p.executed_payload = "{\"intent_id\":\"" + p.intent_id +
                             "\",\"output\":{\"accountId\":\"dy-1\",\"status\":"
                             "\"verified\",\"versionDigest\":\"" +
                             p.version + "\",\"workId\":\"" + p.work_id + "\"}}";
        out.push_back(std::move(p));
    }
    return out;
}

// One connection on a database file with its insert statements prepared once.
class Bare {
  public:
    Bare(const std::filesystem::path& path, std::vector<const char*> sql) {
        check(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), db_,
              "open bare");
        sqlite3_busy_timeout(db_, 5000);
        check(sqlite3_exec(db_, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr), db_,
              "pragma");
        for (const char* text : sql) {
            sqlite3_stmt* stmt = nullptr;
            check(sqlite3_prepare_v3(db_, text, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr), db_,
                  text);
            statements_.push_back(stmt);
        }
    }
    ~Bare() {
        for (sqlite3_stmt* stmt : statements_) sqlite3_finalize(stmt);
        sqlite3_close(db_);
    }

    void insert(std::size_t statement, std::initializer_list<const std::string*> texts) {
        sqlite3_stmt* stmt = statements_[statement];
        int i = 1;
        for (const std::string* text : texts) {
            sqlite3_bind_text(stmt, i++, text->data(), static_cast<int>(text->size()),
                              SQLITE_STATIC);
        }
        check(sqlite3_step(stmt), db_, "insert");
        sqlite3_reset(stmt);
    }

  private:
    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> statements_;
};

void BM_BareInsertOfTheSameRows(benchmark::State& state) {
    const std::string now = "2024-06-01T10:30:00Z";
    for (auto _ : state) {
        state.PauseTiming();
        auto shop = std::make_unique<Shop>();
        const auto rows = publications(shop->content_ids);
        const auto dir = shop->dir;
        auto ledger = std::make_unique<Bare>(
            dir / "harness.db",
            std::vector<const char*>{
                "INSERT INTO runs (run_id, idempotency_key, agent_id, parent_run_id, tool_policy, "
                "status, input, "
                "output, attempt, rev, schema_version, created_at, updated_at) "
                "VALUES (?1, ?2, 'veltrim-media', NULL, NULL, 'pending', ?3, NULL, 1, 1, 1, ?4, "
                "?4)",
                "INSERT INTO events (run_id, kind, payload, created_at) VALUES (?1, ?2, ?3, ?4)",
                "INSERT INTO tool_intents (intent_id, run_id, tool_name, args, digest, "
                "side_effect, status, "
                "created_at) VALUES (?1, ?2, 'media.content.publish', ?3, ?4, 1, 'executed', ?5)",
                "INSERT INTO approvals (approval_id, intent_id, status, digest, digest_version, "
                "decided_by, reason, "
                "created_at, decided_at) VALUES (?1, ?2, 'approved', ?3, 1, '店主', NULL, ?4, ?4)",
            });
        auto app = std::make_unique<Bare>(
            dir / "app.db",
            std::vector<const char*>{
                "INSERT INTO executions (id, content_id, account_id, action, version_digest, "
                "run_id, intent_id, "
                "approval_id, status, steps) VALUES (?1, ?2, 'dy-1', 'publish', ?3, ?4, ?5, ?6, "
                "'verified', ?7)",
                "INSERT INTO execution_submissions (execution_id, submitted_at) VALUES (?1, "
                "datetime('now'))",
                "INSERT INTO receipts (id, execution_id, work_id, work_url, status, evidence) "
                "VALUES (?1, ?2, ?3, '', 'verified', ?4)",
                "INSERT INTO work_claims (account_id, work_id, execution_id) VALUES ('dy-1', ?1, "
                "?2)",
                "INSERT INTO execution_titles (execution_id, account_id, title, title_key, "
                "holds_work) VALUES (?1, 'dy-1', ?2, ?2, 1)",
            });
        const std::string created = "run.created", recorded = "tool.intent.recorded",
                          executed = "tool.executed";
        state.ResumeTiming();
        for (const Publication& p : rows) {
            ledger->insert(0, {&p.run_id, &p.key, &p.input, &now});
            ledger->insert(1, {&p.run_id, &created, &p.created_payload, &now});
            ledger->insert(2, {&p.intent_id, &p.run_id, &p.args, &p.digest, &now});
            ledger->insert(3, {&p.approval_id, &p.intent_id, &p.digest, &now});
            ledger->insert(1, {&p.run_id, &recorded, &p.recorded_payload, &now});
            app->insert(0, {&p.execution_id, &p.content_id, &p.version, &p.run_id, &p.intent_id,
                            &p.approval_id, &p.steps});
            app->insert(4, {&p.execution_id, &p.title});
            app->insert(1, {&p.execution_id});
            ledger->insert(1, {&p.run_id, &executed, &p.executed_payload, &now});
            app->insert(2, {&p.receipt_id, &p.execution_id, &p.work_id, &p.evidence});
            app->insert(3, {&p.work_id, &p.execution_id});
        }
        state.PauseTiming();
        ledger.reset();
        app.reset();
        shop.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * g_publications);
}

BENCHMARK(BM_RequestAndApprove)
    ->Apply(compare_by_fastest)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(BM_BareInsertOfTheSameRows)
    ->Apply(compare_by_fastest)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);

// Answers false when a target is missed.
bool summarise(const RatioReporter& report) {
    bool met = true;
    const auto pipeline = report.fastest_time("BM_RequestAndApprove");
    const auto bare = report.fastest_time("BM_BareInsertOfTheSameRows");
    if (pipeline && bare) {
        std::printf("per publication of %d: pipeline %.3f ms, bare insert of its rows %.3f ms\n",
                    g_publications, *pipeline / g_publications, *bare / g_publications);
        met = report_ratio("request + approve / bare insert of the same rows", *pipeline / *bare,
                           5.0);
    }
    const auto first = report.counter("BM_RequestAndApprove", "first_tenth_ms");
    const auto last = report.counter("BM_RequestAndApprove", "last_tenth_ms");
    if (first && last && *first > 0) {
        std::printf("per publication: first tenth %.3f ms, last tenth %.3f ms\n", *first, *last);
        met = report_ratio("last tenth / first tenth of the publications", *last / *first, 1.5) &&
              met;
    }
    return met;
}

// Takes --publications=N out of the arguments before Google Benchmark reads its own.
bool take_size(int& argc, char** argv) {
    constexpr std::string_view flag = "--publications=";
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (!argument.starts_with(flag)) continue;
        char* end = nullptr;
        const long publications = std::strtol(argv[i] + flag.size(), &end, 10);
        if (end == argv[i] + flag.size() || *end != '\0' || publications < 10 ||
            publications > 1'000'000) {
            std::fprintf(stderr,
                         "--publications takes a number of publications from 10 to 1000000\n");
            return false;
        }
        g_publications = static_cast<int>(publications);
        std::copy(argv + i + 1, argv + argc + 1, argv + i);  // with the closing null
        --argc;
        --i;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!take_size(argc, argv)) return 1;
    return run_and_summarise(argc, argv, summarise);
}
