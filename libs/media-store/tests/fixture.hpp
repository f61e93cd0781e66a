#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "printers.hpp"
#include "veltrim/media-store/media_store.hpp"
#include "veltrim/sqlite-pool/connection.hpp"
#include "veltrim/testing/sql_rows.hpp"
#include "veltrim/testing/temp_dir.hpp"

namespace veltrim::media_store::testing {

// A raw connection of the test's own on a store's file, for looking at and
// arranging rows behind the store's back.
inline std::unique_ptr<sqlite_pool::Connection> open_raw(const std::filesystem::path& path) {
    sqlite_pool::ConnectOptions options;
    options.path = path;
    auto connection = sqlite_pool::Connection::open(options);
    EXPECT_TRUE(connection) << connection.error().text();
    return std::move(*connection);
}

// Every row of `sql` as its columns joined by "|", NULL written as "NULL".
inline std::vector<std::string> rows(sqlite_pool::Connection& connection, const std::string& sql) {
    return veltrim::testing::sql_rows(connection.handle(), sql);
}

inline void exec(sqlite_pool::Connection& connection, const std::string& sql) {
    auto done = connection.execute_batch(sql);
    ASSERT_TRUE(done) << done.error().text();
}

// A fresh store on app.db in a temporary folder, with a raw connection beside it.
class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = init_media_store(path());
        ASSERT_TRUE(opened) << opened.error().display();
        store_.emplace(std::move(*opened));
        raw_ = open_raw(path());
    }

    std::filesystem::path path() const { return dir_ / "app.db"; }
    const MediaStore& store() const { return *store_; }
    sqlite_pool::Connection& raw() { return *raw_; }
    std::vector<std::string> query(const std::string& sql) { return rows(*raw_, sql); }

    // A saved content of account xhs-main with the given asset ids (kind image).
    Content save(std::optional<std::string> id, std::vector<std::string> asset_ids,
                 std::string title = "新品上架") {
        ContentEdit edit{std::move(id), "xhs-main", "图文",  std::move(title),
                         "正文",        "脚本",     "18:30", {}};
        for (auto& asset_id : asset_ids) edit.assets.push_back({std::move(asset_id), "image"});
        auto saved = store().upsert_content_with_assets(edit);
        EXPECT_TRUE(saved) << saved.error().display();
        return saved ? *saved : Content{};
    }

    veltrim::testing::TempDir dir_{"media-store"};
    std::optional<MediaStore> store_;
    std::unique_ptr<sqlite_pool::Connection> raw_;
};

}  // namespace veltrim::media_store::testing
