#include "libs/sourcebook/sb-chat/listings.h"

namespace sb_chat::listings {

namespace model = sb_domain::model;

std::optional<Listings::Stamp> Listings::stamp() {
  auto read = store_->with_connection([](orvex_sqlite::Connection& conn) -> sb_store::Result<Stamp> {
    Stamp stamp;
    stamp.changed_rows = conn.total_changes();
    auto version = conn.row_cached("PRAGMA data_version",
                                   [](const orvex_sqlite::Statement& row) { return row.get<std::int64_t>(0); });
    if (!version) return std::unexpected(sb_store::StoreError::from(version.error()));
    stamp.data_version = *version;
    return stamp;
  });
  if (!read) return std::nullopt;
  return *read;
}

template <class T, class Read>
std::shared_ptr<const std::vector<T>> Listings::kept_or_read(Kept<T>& kept, Read&& read) {
  std::lock_guard lock(mu_);
  // Taken before the read: a write after it, even one the read already saw, makes the next call
  // read again.
  const std::optional<Stamp> now = stamp();
  if (now && kept.stamp == now && kept.list) return kept.list;
  auto listed = read();
  if (!listed) {
    kept = {};
    return std::make_shared<const std::vector<T>>();
  }
  auto list = std::make_shared<const std::vector<T>>(std::move(*listed));
  kept = {now, now ? list : nullptr};
  return list;
}

std::shared_ptr<const std::vector<model::Page>> Listings::pages() {
  return kept_or_read(pages_, [&] { return store_->pages(); });
}

std::shared_ptr<const std::vector<model::Source>> Listings::sources() {
  return kept_or_read(sources_, [&] { return store_->sources(); });
}

}  // namespace sb_chat::listings
