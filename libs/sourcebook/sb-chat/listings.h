// A book's page list and source list as its database last answered them, kept until the database
// changes. A question of a book chat reads both lists several times and a listing of the library
// counts the sources of every book; on a book at rest each such read is answered from here. The
// lists are dropped as soon as anything wrote to the file: a row changed through the book's own
// connection (SQLite's count of changed rows moves) or a commit by any other connection (SQLite's
// data version moves). A failed read is answered as empty and never kept.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "libs/sourcebook/sb-domain/model.h"
#include "libs/sourcebook/sb-store/sqlite.h"

namespace sb_chat::listings {

class Listings {
 public:
  explicit Listings(std::shared_ptr<sb_store::sqlite::SqliteStorage> store) : store_(std::move(store)) {}

  // `WikiStore::pages`, or empty when the store fails.
  std::shared_ptr<const std::vector<sb_domain::model::Page>> pages();
  // `SourceStore::sources`, or empty when the store fails.
  std::shared_ptr<const std::vector<sb_domain::model::Source>> sources();

  // What tells one state of the database file from another.
  struct Stamp {
    std::int64_t changed_rows = 0;  // by this connection, since it opened
    std::int64_t data_version = 0;  // moves with every commit of another connection
    bool operator==(const Stamp&) const = default;
  };

 private:
  template <class T>
  struct Kept {
    std::optional<Stamp> stamp;
    std::shared_ptr<const std::vector<T>> list;
  };
  template <class T, class Read>
  std::shared_ptr<const std::vector<T>> kept_or_read(Kept<T>& kept, Read&& read);
  std::optional<Stamp> stamp();

  std::shared_ptr<sb_store::sqlite::SqliteStorage> store_;
  std::mutex mu_;  // over the two kept lists; the reads run under it, one at a time
  Kept<sb_domain::model::Page> pages_;
  Kept<sb_domain::model::Source> sources_;
};

}  // namespace sb_chat::listings
