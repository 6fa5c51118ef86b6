// A fresh book database in a temporary folder, and the helpers its tests share.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "libs/sourcebook/sb-store/sqlite.h"
#include "libs/testing/files.h"
#include "libs/testing/sqlite_cli.h"

namespace sb_store::testing {

class BookTest : public ::testing::Test {
 protected:
  void SetUp() override { store_ = open_store(); }

  std::shared_ptr<sqlite::SqliteStorage> open_store() {
    auto opened = sqlite::SqliteStorage::open(db_);
    if (!opened) ADD_FAILURE() << opened.error().to_string();
    return opened ? *opened : nullptr;
  }

  // What the `sqlite3` shell answers on the same file.
  std::string shell(std::string_view input) { return orvex_testing::sqlite3_run(db_, input); }

  sb_domain::model::Source add(std::string_view title, std::string_view origin) {
    auto added = store_->add_source(sb_domain::model::Kind::Web, title, origin, {});
    EXPECT_TRUE(added.has_value()) << added.error().to_string();
    return added.value_or(sb_domain::model::Source{});
  }

  static sb_domain::model::Chunk chunk(const std::string& source_id, std::int64_t seq, std::string text,
                                       std::string heading = "") {
    sb_domain::model::Chunk c;
    c.id = source_id + ":" + std::to_string(seq);
    c.source_id = source_id;
    c.seq = seq;
    c.text = std::move(text);
    c.heading = std::move(heading);
    c.locator.push_back("section", orvex_json::Value(c.heading));
    return c;
  }

  void set_status(const std::string& id, std::string status) {
    SourceUpdate update;
    update.status = std::move(status);
    auto done = store_->update_source(id, update);
    ASSERT_TRUE(done.has_value()) << done.error().to_string();
  }

  orvex_testing::TempDir dir_;
  std::filesystem::path db_ = dir_.path() / "books" / "b1" / "sourcebook.db";
  std::shared_ptr<sqlite::SqliteStorage> store_;
};

}  // namespace sb_store::testing
