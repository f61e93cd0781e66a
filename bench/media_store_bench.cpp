// The workbench snapshot at shop scale: N contents of 9 assets each and N tasks
// beside the seed accounts; N is given as --contents=N (10,000 unless given).
//
// Measured in the same run:
//   - the snapshot as the page receives it (statements, decoding into records,
//     JSON text), against the same statements through the bare SQLite API with
//     no decoding and no JSON: what the store and the JSON writing add to SQLite's
//     own work. Shown without a target since the statements became one read
//     transaction with one asset statement: SQLite's part shrank about fivefold
//     and writing the JSON text is now the larger part (its target of 2x was
//     set against one statement per content);
//   - the snapshot's reading (statements and records, no JSON) against the way it
//     read before, rebuilt here: every statement on its own, one asset statement
//     per content; target: at most 0.6x from 10,000 contents on (below that the
//     figure is shown without a target);
//   - the snapshot's peak memory growth (C++ allocations and SQLite's own,
//     counted at the allocator) against the size of its JSON text; target: at
//     most 3x.
//
// The file lies in the system's temporary folder (TMPDIR).

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "support/ratio_report.hpp"
#include "veltrim/media-store/json.hpp"
#include "veltrim/media-store/media_store.hpp"
#include "veltrim/media-store/rows.hpp"
#include "veltrim/sqlite-pool/fetch.hpp"
#include "veltrim/sqlite-pool/pool.hpp"

namespace {

using namespace veltrim::bench;

// ---- allocation counting ---------------------------------------------------
// Counts only while a measurement asks for it, so the timed runs pay nothing.

std::atomic<bool> g_counting{false};
std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

// What a block really occupies: its usable size and the allocator's header.
std::int64_t footprint(void* p) {
    return static_cast<std::int64_t>(malloc_usable_size(p) + sizeof(std::size_t));
}

void* counted_alloc(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    if (g_counting.load(std::memory_order_relaxed)) {
        const auto live = g_live.fetch_add(footprint(p)) + footprint(p);
        auto peak = g_peak.load();
        while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
        }
    }
    return p;
}

void counted_free(void* p) noexcept {
    if (p == nullptr) return;
    if (g_counting.load(std::memory_order_relaxed)) {
        g_live.fetch_sub(footprint(p));
    }
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
    return counted_alloc(size);
}
void* operator new[](std::size_t size) {
    return counted_alloc(size);
}
void operator delete(void* p) noexcept {
    counted_free(p);
}
void operator delete[](void* p) noexcept {
    counted_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    counted_free(p);
}

namespace {

using namespace veltrim::media_store;

// The shop's size: contents, and as many tasks.
int g_contents = 10'000;
constexpr int kAssetsPerContent = 9;
// From this size on the reading has its target against the old way.
constexpr int kReadingTargetFrom = 10'000;

// The statements of the snapshot, as the store runs them, in one read transaction.
constexpr const char* kProject = "SELECT name FROM projects WHERE is_default = 1 LIMIT 1";
constexpr const char* kAccounts =
    "SELECT id, platform, name, note, profile_ref, mode, status, fans, views, interactions "
    "FROM accounts ORDER BY rowid";
constexpr const char* kContentRows =
    "SELECT id, account_id, title, body, script, format, status, scheduled_time "
    "FROM contents ORDER BY updated_at DESC";
constexpr const char* kAllAssets =
    "SELECT content_id, asset_id, kind, position FROM content_assets";
constexpr const char* kTaskRows =
    "SELECT id, content_id, title, detail, status, created_at FROM tasks ORDER BY created_at DESC";
// The old way's asset statement, one per content.
constexpr const char* kContentAssets =
    "SELECT asset_id, kind FROM content_assets WHERE content_id = ? ORDER BY position ASC";

void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

std::string fake_uuid(const char* prefix, int n) {
    char text[64];
    std::snprintf(text, sizeof text, "%s%08x-5a1e-4c3b-9d2f-%012x", prefix, n * 2654435761u, n);
    return text;
}

// A datetime() modifier spreading the rows' time stamps over a few days.
std::string seconds_offset(int seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "+%d seconds", seconds);
    return text;
}

// A shop's worth of rows, written once in one transaction.
void fill(const std::filesystem::path& path) {
    sqlite3* db = nullptr;
    check(sqlite3_open(path.c_str(), &db), db, "open");
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt* content = nullptr;
    sqlite3_stmt* asset = nullptr;
    sqlite3_stmt* task = nullptr;
    check(sqlite3_prepare_v2(
              db,
              "INSERT INTO contents (id, account_id, title, body, script, format, status, "
              "scheduled_time, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, '草稿', ?, "
              "datetime('2024-01-01', ?), datetime('2024-01-01', ?))",
              -1, &content, nullptr),
          db, "prepare content");
    check(sqlite3_prepare_v2(db, "INSERT INTO content_assets VALUES (?, ?, ?, ?)", -1, &asset,
                             nullptr),
          db, "prepare asset");
    check(
        sqlite3_prepare_v2(db,
                           "INSERT INTO tasks (id, content_id, title, detail, status, created_at) "
                           "VALUES (?, ?, ?, ?, '待处理', datetime('2024-01-01', ?))",
                           -1, &task, nullptr),
        db, "prepare task");
    const char* accounts[] = {"xhs-main", "xhs-staff", "dy-1", "dy-2"};
    const auto bind = [](sqlite3_stmt* s, int i, const std::string& v) {
        sqlite3_bind_text(s, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    };
    for (int n = 0; n < g_contents; ++n) {
        const bool video = n % 3 == 0;
        const std::string id = fake_uuid("content-", n);
        const std::string offset = seconds_offset((n * 7919) % 1'000'003);
        bind(content, 1, id);
        bind(content, 2, accounts[n % 4]);
        bind(content, 3, "第" + std::to_string(n) + "期 · 手冲咖啡新品上架");
        bind(content, 4,
             "今天门店上新了三款手冲豆子，酸甜平衡，适合下午慢慢喝。到店出示这条笔记，第二杯半价，"
             "活动到周日。");
        bind(content, 5, video ? "开场：推门进店，镜头跟随咖啡师走到吧台，特写手冲过程。" : "");
        bind(content, 6, video ? "视频" : "图文");
        bind(content, 7, "2024-06-" + std::to_string(1 + n % 28) + " 18:30");
        bind(content, 8, offset);
        bind(content, 9, offset);
        check(sqlite3_step(content), db, "insert content");
        sqlite3_reset(content);
        for (int a = 0; a < kAssetsPerContent; ++a) {
            bind(asset, 1, id);
            bind(asset, 2,
                 "IMG_" + std::to_string(n * kAssetsPerContent + a) + "-1717200000123456789" +
                     (video && a == 0 ? ".mp4" : ".jpg"));
            bind(asset, 3, video && a == 0 ? "video" : "image");
            sqlite3_bind_int64(asset, 4, a);
            check(sqlite3_step(asset), db, "insert asset");
            sqlite3_reset(asset);
        }
    }
    for (int n = 0; n < g_contents; ++n) {
        bind(task, 1, fake_uuid("task-", n));
        bind(task, 2, fake_uuid("content-", (n * 31) % g_contents));
        bind(task, 3, "拍摄门店外景");
        bind(task, 4, "准备第" + std::to_string(n) + "期素材：封面、九宫格与文案");
        bind(task, 5, seconds_offset((n * 104729) % 1'000'003));
        check(sqlite3_step(task), db, "insert task");
        sqlite3_reset(task);
    }
    sqlite3_finalize(content);
    sqlite3_finalize(asset);
    sqlite3_finalize(task);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
}

// The same statements through the bare API, in one read transaction as well: rows
// are stepped and their text columns fetched, nothing is copied into records and
// nothing becomes JSON.
class BareSnapshot {
  public:
    explicit BareSnapshot(const std::filesystem::path& path) {
        check(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), db_,
              "open bare");
        sqlite3_busy_timeout(db_, 5000);
        check(sqlite3_exec(db_, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr), db_,
              "pragma");
        for (const char* sql : {kProject, kAccounts, kContentRows, kAllAssets, kTaskRows}) {
            sqlite3_stmt* stmt = nullptr;
            check(sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr), db_,
                  sql);
            statements_.push_back(stmt);
        }
    }
    ~BareSnapshot() {
        for (sqlite3_stmt* stmt : statements_) sqlite3_finalize(stmt);
        sqlite3_close(db_);
    }

    std::size_t run() {
        std::size_t bytes = 0;
        check(sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr), db_, "begin");
        for (sqlite3_stmt* stmt : statements_) bytes += drain(stmt);
        check(sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr), db_, "commit");
        return bytes;
    }

  private:
    std::size_t drain(sqlite3_stmt* stmt) {
        std::size_t bytes = 0;
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const auto* text = sqlite3_column_text(stmt, i);
                bytes +=
                    static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)) + (text != nullptr);
            }
        }
        check(rc, db_, "step");
        sqlite3_reset(stmt);
        return bytes;
    }

    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> statements_;
};

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

using veltrim::sqlite_pool::Statement;

// Every row of one statement, decoded as the store decodes them.
template <class Decode>
auto decoded_rows(veltrim::sqlite_pool::Connection& connection, const char* sql,
                  std::initializer_list<veltrim::sqlite_pool::Param> params, Decode decode) {
    auto rows = veltrim::sqlite_pool::fetch_all(connection, sql, params, decode);
    if (!rows) fail(rows.error().text());
    return std::move(*rows);
}

// How the store read the snapshot before: on one pooled connection like the
// store's, every statement on its own (so each takes its own look at the file),
// one asset statement per content, rows decoded into the same records.
class PerStatementReading {
  public:
    explicit PerStatementReading(const std::filesystem::path& path) {
        veltrim::sqlite_pool::PoolOptions options;
        options.path = path;
        auto pool = veltrim::sqlite_pool::Pool::open(std::move(options));
        if (!pool) fail(pool.error().text());
        pool_ = std::move(*pool);
    }

    WorkbenchSnapshot run() const {
        auto lease = pool_->acquire();
        if (!lease) fail(lease.error().text());
        veltrim::sqlite_pool::Connection& c = **lease;
        WorkbenchSnapshot snapshot;
        snapshot.project = decoded_rows(c, kProject, {}, [](const Statement& row) {
                               return row.text("name");
                           }).at(0);
        snapshot.accounts = decoded_rows(c, kAccounts, {}, decode_account_row);
        snapshot.contents = decoded_rows(c, kContentRows, {}, decode_content_row);
        for (Content& content : snapshot.contents) {
            content.assets =
                decoded_rows(c, kContentAssets, {content.id}, decode_content_asset_row);
        }
        snapshot.tasks = decoded_rows(c, kTaskRows, {}, decode_task_row);
        return snapshot;
    }

  private:
    std::shared_ptr<veltrim::sqlite_pool::Pool> pool_;
};

struct Shop {
    std::filesystem::path dir;
    std::optional<MediaStore> store;
    std::optional<BareSnapshot> bare;
    std::optional<PerStatementReading> per_statement;

    Shop() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "media-store-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::exit(1);
        dir = pattern;
        auto opened = init_media_store(dir / "app.db");
        if (!opened) {
            std::fprintf(stderr, "%s\n", opened.error().display().c_str());
            std::exit(1);
        }
        store.emplace(std::move(*opened));
        fill(dir / "app.db");
        bare.emplace(dir / "app.db");
        per_statement.emplace(dir / "app.db");
        // One untimed pass each, so all start with warm caches; the first also
        // proves the snapshot holds the whole shop, the same as the old way read it.
        auto snapshot = store->load_workbench_snapshot();
        const std::size_t contents = static_cast<std::size_t>(g_contents);
        if (!snapshot || snapshot->accounts.size() != 4 || snapshot->contents.size() != contents ||
            snapshot->contents.back().assets.size() != kAssetsPerContent ||
            snapshot->tasks.size() != contents) {
            std::fprintf(stderr, "the snapshot does not hold the shop that was written\n");
            std::exit(1);
        }
        if (serialize_workbench_snapshot(std::move(*snapshot)) !=
            serialize_workbench_snapshot(per_statement->run())) {
            std::fprintf(stderr, "the snapshot's answer differs from the old way's\n");
            std::exit(1);
        }
        page_json();
        bare->run();
    }
    ~Shop() {
        store.reset();
        bare.reset();
        per_statement.reset();
        std::filesystem::remove_all(dir);
    }

    std::string page_json() const {
        auto snapshot = store->load_workbench_snapshot();
        if (!snapshot) {
            std::fprintf(stderr, "%s\n", snapshot.error().display().c_str());
            std::exit(1);
        }
        return serialize_workbench_snapshot(std::move(*snapshot));
    }
};

Shop& shop() {
    static Shop instance;
    return instance;
}

void BM_SnapshotAsPageJson(benchmark::State& state) {
    Shop& s = shop();
    std::size_t json_bytes = 0;
    for (auto _ : state) {
        const std::string json = s.page_json();
        json_bytes = json.size();
        benchmark::DoNotOptimize(json.data());
    }
    state.counters["json_bytes"] = static_cast<double>(json_bytes);
}

void BM_BareStatements(benchmark::State& state) {
    Shop& s = shop();
    for (auto _ : state) benchmark::DoNotOptimize(s.bare->run());
}

void BM_SnapshotReading(benchmark::State& state) {
    Shop& s = shop();
    for (auto _ : state) {
        auto snapshot = s.store->load_workbench_snapshot();
        if (!snapshot) {
            state.SkipWithError(snapshot.error().display().c_str());
            break;
        }
        benchmark::DoNotOptimize(snapshot->contents.data());
    }
}

void BM_PerStatementReading(benchmark::State& state) {
    Shop& s = shop();
    for (auto _ : state) {
        const WorkbenchSnapshot snapshot = s.per_statement->run();
        benchmark::DoNotOptimize(snapshot.contents.data());
    }
}

// Peak memory above the starting point while the snapshot is loaded and
// written, against the size of the text it produced.
void BM_SnapshotPeakMemory(benchmark::State& state) {
    Shop& s = shop();
    double cxx_peak = 0;
    double sqlite_peak = 0;
    std::size_t json_bytes = 0;
    for (auto _ : state) {
        sqlite3_int64 sqlite_start = 0;
        sqlite3_int64 sqlite_high = 0;
        sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &sqlite_start, &sqlite_high, 1);
        g_live = 0;
        g_peak = 0;
        g_counting = true;
        {
            const std::string json = s.page_json();
            json_bytes = json.size();
            benchmark::DoNotOptimize(json.data());
        }
        g_counting = false;
        sqlite3_int64 sqlite_now = 0;
        sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &sqlite_now, &sqlite_high, 0);
        cxx_peak = static_cast<double>(g_peak.load());
        sqlite_peak = static_cast<double>(sqlite_high - sqlite_start);
    }
    state.counters["json_bytes"] = static_cast<double>(json_bytes);
    state.counters["cxx_peak_bytes"] = cxx_peak;
    state.counters["sqlite_peak_bytes"] = sqlite_peak;
    // The two peaks may fall at different moments; their sum bounds the
    // combined peak from above.
    state.counters["peak_over_json"] = (cxx_peak + sqlite_peak) / static_cast<double>(json_bytes);
}

BENCHMARK(BM_SnapshotAsPageJson)
    ->Apply(compare_by_fastest)
    ->UseRealTime()
    ->MinTime(1.0)
    ->Repetitions(5);
BENCHMARK(BM_BareStatements)
    ->Apply(compare_by_fastest)
    ->UseRealTime()
    ->MinTime(1.0)
    ->Repetitions(5);
BENCHMARK(BM_SnapshotReading)
    ->Apply(compare_by_fastest)
    ->UseRealTime()
    ->MinTime(1.0)
    ->Repetitions(5);
BENCHMARK(BM_PerStatementReading)
    ->Apply(compare_by_fastest)
    ->UseRealTime()
    ->MinTime(1.0)
    ->Repetitions(5);
BENCHMARK(BM_SnapshotPeakMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Answers false when a measured target is missed.
bool summarise(const RatioReporter& report) {
    bool met = true;
    std::printf("contents: %d, %d assets each, tasks: %d\n", g_contents, kAssetsPerContent,
                g_contents);
    const auto snapshot = report.fastest_time("BM_SnapshotAsPageJson");
    const auto bare = report.fastest_time("BM_BareStatements");
    if (snapshot && bare) {
        std::printf("snapshot as page JSON / bare statements: %.2fx (shown only)\n",
                    *snapshot / *bare);
    }
    const auto reading = report.fastest_time("BM_SnapshotReading");
    const auto per_statement = report.fastest_time("BM_PerStatementReading");
    if (reading && per_statement) {
        const char* what = "snapshot reading / reading one statement at a time";
        if (g_contents >= kReadingTargetFrom) {
            met = report_ratio(what, *reading / *per_statement, 0.6) && met;
        } else {
            std::printf("%s: %.2fx (no target below %d contents)\n", what,
                        *reading / *per_statement, kReadingTargetFrom);
        }
    }
    if (const auto memory = report.counter("BM_SnapshotPeakMemory", "peak_over_json")) {
        met = report_ratio("snapshot peak memory growth / JSON size", *memory, 3.0) && met;
    }
    return met;
}

// Takes --contents=N out of the arguments before Google Benchmark reads its own.
bool take_size(int& argc, char** argv) {
    constexpr std::string_view flag = "--contents=";
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (!argument.starts_with(flag)) continue;
        char* end = nullptr;
        const long contents = std::strtol(argv[i] + flag.size(), &end, 10);
        if (end == argv[i] + flag.size() || *end != '\0' || contents < 1 || contents > 10'000'000) {
            std::fprintf(stderr, "--contents takes a number of contents from 1 to 10000000\n");
            return false;
        }
        g_contents = static_cast<int>(contents);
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
