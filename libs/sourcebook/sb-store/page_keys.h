// The matching key (`norm`) of every page title of a book, with the page's row number and kind,
// so that a subject is found by its key instead of by reading every page. Built from the pages at
// its first use and kept up to date by the store's own writes: a page this connection makes is
// added; one it removes or retitles has the keys built again at the next use, as has a write of
// another connection (SQLite's data version moves). Used under the connection's lock only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "libs/platform/sqlite/sqlite.h"
#include "libs/sourcebook/sb-store/error.h"

namespace sb_store::sqlite {

class PageKeys {
 public:
  struct Entry {
    std::int64_t rowid;
    std::string kind;
  };

  // The row number of the first page in row order of one of the kinds whose title has the key;
  // 0 when there is none.
  Result<std::int64_t> first(orvex_sqlite::Connection& conn, std::string_view key, std::span<const std::string> kinds);
  // How many pages there are of the kinds.
  Result<std::size_t> count(orvex_sqlite::Connection& conn, std::span<const std::string> kinds);

  // A page this connection made (and committed) as row `rowid`.
  void added(std::int64_t rowid, std::string_view kind, std::string_view title);
  // Pages were removed or retitled: the keys are built again at their next use.
  void forget() noexcept { built_ = false; }

 private:
  Result<void> fresh(orvex_sqlite::Connection& conn);

  bool built_ = false;
  std::int64_t data_version_ = 0;
  std::unordered_map<std::string, std::vector<Entry>> by_key_;  // each in row order
  std::map<std::string, std::size_t, std::less<>> by_kind_;
};

}  // namespace sb_store::sqlite
