#include "libs/sourcebook/sb-store/page_keys.h"

#include <algorithm>

#include "libs/sourcebook/sb-domain/text.h"
#include "libs/sourcebook/sb-store/rows.h"

namespace sb_store::sqlite {

Result<void> PageKeys::fresh(orvex_sqlite::Connection& conn) {
  auto version = rows::scalar<std::int64_t>(conn, "PRAGMA data_version");
  if (!version) return std::unexpected(version.error());
  const std::int64_t now = version->value_or(0);
  if (built_ && now == data_version_) return {};
  struct Row {
    std::int64_t rowid;
    std::string kind;
    std::string title;
  };
  constexpr std::array<std::string_view, 3> names{"rowid", "kind", "title"};
  auto read = rows::rows_of<Row>(
      conn, "SELECT rowid, kind, title FROM pages ORDER BY rowid", names,
      [](const orvex_sqlite::Statement& row, const std::array<int, 3>& at) -> orvex_sqlite::Result<Row> {
        auto rowid = row.get<std::int64_t>(at[0]);
        if (!rowid) return std::unexpected(rowid.error());
        auto kind = row.get<std::string>(at[1]);
        if (!kind) return std::unexpected(kind.error());
        auto title = row.get<std::string>(at[2]);
        if (!title) return std::unexpected(title.error());
        return Row{*rowid, std::move(*kind), std::move(*title)};
      });
  if (!read) return std::unexpected(read.error());
  by_key_.clear();
  by_kind_.clear();
  built_ = true;
  data_version_ = now;
  for (Row& row : *read) added(row.rowid, row.kind, row.title);
  return {};
}

Result<std::int64_t> PageKeys::first(orvex_sqlite::Connection& conn, std::string_view key,
                                     std::span<const std::string> kinds) {
  if (auto ready = fresh(conn); !ready) return std::unexpected(ready.error());
  auto found = by_key_.find(std::string(key));
  if (found == by_key_.end()) return 0;
  for (const Entry& entry : found->second) {
    if (std::find(kinds.begin(), kinds.end(), entry.kind) != kinds.end()) return entry.rowid;
  }
  return 0;
}

Result<std::size_t> PageKeys::count(orvex_sqlite::Connection& conn, std::span<const std::string> kinds) {
  if (auto ready = fresh(conn); !ready) return std::unexpected(ready.error());
  std::size_t n = 0;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    // A kind named twice counts once, as an IN list would.
    if (std::find(kinds.begin(), kinds.begin() + static_cast<std::ptrdiff_t>(i), kinds[i]) != kinds.begin() + static_cast<std::ptrdiff_t>(i)) continue;
    if (auto at = by_kind_.find(kinds[i]); at != by_kind_.end()) n += at->second;
  }
  return n;
}

void PageKeys::added(std::int64_t rowid, std::string_view kind, std::string_view title) {
  if (!built_) return;
  std::vector<Entry>& same = by_key_[sb_domain::text::norm(title)];
  // Rows are numbered upwards as they are made, so a new one goes last; one out of order (a
  // number given back) goes to its place.
  const auto at = std::upper_bound(same.begin(), same.end(), rowid,
                                   [](std::int64_t r, const Entry& e) { return r < e.rowid; });
  same.insert(at, Entry{rowid, std::string(kind)});
  auto counted = by_kind_.find(kind);
  if (counted == by_kind_.end()) counted = by_kind_.emplace(std::string(kind), 0).first;
  ++counted->second;
}

}  // namespace sb_store::sqlite
