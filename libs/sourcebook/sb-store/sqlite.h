// One open book database, `sourcebook.db`: the one connection behind its lock, the caches of
// chunk and claim vectors with their generations, and the conventions every operation on it
// shares (JSON columns with fallbacks, vector blobs, one immediate transaction per multi-row
// write, poisoned locks).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "libs/platform/json/json.h"
#include "libs/platform/sqlite/sqlite.h"
#include "libs/platform/thread/poisoning_lock.h"
#include "libs/sourcebook/sb-store/error.h"
#include "libs/sourcebook/sb-store/page_keys.h"
#include "libs/sourcebook/sb-store/store.h"
#include "libs/sourcebook/sb-store/vectors.h"

namespace sb_store::sqlite {

// The SQL function of full Unicode lower-casing (SQLite's own lower() folds ASCII only), by which
// the wiki's listings order titles.
inline constexpr std::string_view kLowerFunction = "sb_lower";
// The SQL function of a title's matching key (`norm`), by which titles are looked up in SQL
// without reading every page.
inline constexpr std::string_view kNormFunction = "sb_norm";

// n question marks joined by ",": the placeholders of an IN list ("?,?,?"); empty for 0.
std::string marks(std::size_t n);

// A vector as its blob: each component 4 bytes little-endian, no header.
orvex_sqlite::Blob vector_blob(std::span<const float> vector);
// A blob read 4 bytes at a time; 1 to 3 trailing bytes are ignored.
vectors::Vector blob_vector(std::span<const std::byte> blob);

// The value of a JSON column, or `fallback` when it is NULL or not JSON of the expected shape.
template <class T>
T json_col(const std::optional<std::string>& text, T fallback) {
  if (!text) return fallback;
  auto value = orvex_json::read(*text);
  if (!value) return fallback;
  auto typed = orvex_json::from_value<T>(std::move(*value));
  if (!typed) return fallback;
  return std::move(*typed);
}

// The JSON text of a value for its column; a value holding text that is not UTF-8 would not
// read back, and is refused as unreadable data.
Result<std::string> json_text_checked(std::string text);
template <class T>
Result<std::string> json_text(const T& value) {
  return json_text_checked(orvex_json::to_json(value));
}

using orvex_thread::PoisoningLock;

class SqliteStorage final : public Store, public std::enable_shared_from_this<SqliteStorage> {
 public:
  // How long a book goes without a write before its log is emptied into the database.
  static constexpr std::chrono::seconds kQuiet{2};

  // Opens the database file (making its folder 0700 and the file 0600 when missing), creating
  // or upgrading the schema.
  static Result<std::shared_ptr<SqliteStorage>> open(const std::filesystem::path& path);

  SqliteStorage(const SqliteStorage&) = delete;
  SqliteStorage& operator=(const SqliteStorage&) = delete;

  // Runs `work` (orvex_sqlite::Connection& → Result<T>) with the connection under its lock.
  template <class Work>
  auto with_connection(Work&& work) -> decltype(work(std::declval<orvex_sqlite::Connection&>())) {
    auto held = connection_lock_.hold();
    if (!held) return std::unexpected(StoreError::poisoned());
    return work(conn_);
  }

  // Empties the log into the database (a TRUNCATE checkpoint) once no write has come for
  // `kQuiet`, and answers true; false while writes still come, or when a reader elsewhere keeps
  // the checkpoint from finishing. Each burst of writes arranges this on the process's engine
  // (`rest_when_quiet`), so that a book at rest keeps no log; there is nothing to call.
  bool rest();

  // Generations of the two vector kinds, advanced after writes that change what is searchable.
  std::uint64_t chunk_generation() const noexcept { return chunk_generation_.load(); }
  std::uint64_t claim_generation() const noexcept { return claim_generation_.load(); }

  // SourceStore.
  Result<sb_domain::model::Source> add_source(sb_domain::model::Kind kind, std::string_view title,
                                              std::string_view origin, const orvex_json::Object& meta) override;
  Result<std::optional<sb_domain::model::Source>> find_source(std::string_view origin) override;
  Result<std::vector<sb_domain::model::Source>> sources() override;
  Result<std::optional<sb_domain::model::Source>> source(std::string_view id) override;
  Result<void> update_source(std::string_view id, const SourceUpdate& update) override;
  Result<bool> delete_source(std::string_view id) override;
  Result<void> replace_chunks(std::string_view source_id, std::span<const sb_domain::model::Chunk> chunks,
                              std::span<const vectors::Vector> vectors) override;
  Result<std::vector<sb_domain::model::Chunk>> chunks(std::string_view source_id) override;
  Result<std::optional<sb_domain::model::Chunk>> chunk(std::string_view id) override;
  Result<std::optional<sb_domain::model::Chunk>> chunk_at(std::string_view source_id, std::int64_t seq) override;
  Result<std::vector<ChunkHit>> chunk_fts(std::string_view query, std::uint64_t limit) override;
  Result<vectors::SharedVectorSet> chunk_vectors() override;

  // ChatStore.
  Result<sb_domain::model::ConversationSummary> add_conversation(
      std::string_view title, const std::optional<std::vector<std::string>>& books) override;
  Result<void> set_conversation_books(std::string_view id, const std::vector<std::string>& books) override;
  Result<std::vector<sb_domain::model::ConversationSummary>> conversations() override;
  Result<std::optional<Conversation>> conversation(std::string_view id) override;
  Result<void> rename_conversation(std::string_view id, std::string_view title) override;
  Result<void> delete_conversation(std::string_view id) override;
  Result<sb_domain::model::ChatMessage> add_message(std::string_view conversation_id, std::string_view role,
                                                    std::string_view content,
                                                    const std::vector<sb_domain::model::Citation>& citations,
                                                    const std::vector<std::string>& steps,
                                                    const std::vector<std::string>& pages,
                                                    const orvex_json::Value& usage) override;
  Result<std::optional<FoundMessage>> message(std::string_view id) override;
  Result<std::vector<std::pair<sb_domain::model::ConversationSummary, std::vector<sb_domain::model::ChatMessage>>>>
  all_messages() override;

  // WikiStore.
  Result<std::vector<sb_domain::model::Page>> pages() override;
  Result<std::optional<sb_domain::model::Page>> page(std::string_view id) override;
  Result<std::size_t> count_pages(std::span<const std::string> kinds) override;
  Result<std::vector<sb_domain::model::Page>> pages_of_kinds(std::span<const std::string> kinds) override;
  Result<std::optional<sb_domain::model::Page>> find_page(std::string_view title,
                                                          std::span<const std::string> kinds) override;
  Result<std::vector<std::optional<sb_domain::model::Page>>> find_pages(std::span<const std::string> titles,
                                                                        std::span<const std::string> kinds) override;
  Result<sb_domain::model::Page> ensure_page(std::string_view kind, std::string_view title,
                                             const std::optional<std::string>& origin) override;
  Result<void> set_summary(std::string_view id, std::string_view summary) override;
  Result<std::vector<std::string>> dirty_pages(std::span<const std::string> kinds) override;
  Result<void> delete_page(std::string_view id) override;
  Result<std::optional<sb_domain::model::Page>> page_by_origin(std::string_view origin) override;
  Result<std::vector<sb_domain::model::Claim>> add_claims(const sb_domain::model::Page& page,
                                                          std::span<const sb_domain::model::NewClaim> claims,
                                                          std::string_view origin,
                                                          const std::optional<std::vector<vectors::Vector>>& vectors) override;
  Result<std::vector<sb_domain::model::Claim>> claims(std::string_view page_id) override;
  Result<std::vector<sb_domain::model::Claim>> claims_by_id(std::span<const std::string> ids) override;
  Result<std::vector<sb_domain::model::Claim>> all_claims() override;
  Result<std::vector<std::pair<std::string, std::int64_t>>> pages_citing(std::span<const std::string> chunk_ids,
                                                                         std::string_view except_page) override;
  Result<std::vector<std::string>> remove_origin(std::string_view origin) override;
  Result<std::vector<std::string>> backlinks(std::string_view title) override;
  Result<std::vector<std::string>> claim_fts(std::string_view query, std::uint64_t limit) override;
  Result<vectors::SharedVectorSet> claim_vectors() override;
  Result<std::size_t> tidy_titles() override;
  Result<void> merge(std::string_view from, std::string_view into) override;
  Result<std::optional<std::string>> place(std::string_view page_id, std::string_view path) override;
  Result<std::vector<std::pair<std::string, std::string>>> area_paths() override;
  Result<std::vector<sb_domain::model::Page>> unplaced() override;
  Result<std::vector<sb_domain::model::Page>> children(std::string_view parent_id) override;

 private:
  struct Cache {
    struct Entry {
      std::uint64_t generation = 0;
      vectors::SharedVectorSet set;
      std::int64_t last_rowid = 0;  // the greatest row number among the set's rows, 0 for none
    };
    PoisoningLock lock;
    std::optional<Entry> entry;
  };

  // A row of claims just committed, for the claim-vector cache to take up.
  struct NewVector {
    std::int64_t rowid;
    std::string id;
    vectors::Vector vector;
  };

  explicit SqliteStorage(orvex_sqlite::Connection conn);

  // Called by SQLite at each commit on the connection: notes the write and, when no rest is due
  // yet, arranges one.
  void committed();

  // The body of `merge`, with the connection lock held.
  Result<void> merge_pages(orvex_sqlite::Connection& conn, std::string_view from, std::string_view into);

  // The cached set of one kind, rebuilt from `sql` (id, embedding, rowid rows, in row order) when
  // its generation moved.
  Result<vectors::SharedVectorSet> cached_vectors(Cache& cache, const std::atomic<std::uint64_t>& generation,
                                                  std::string_view sql);

  // Counts a committed `add_claims`, whose rows with a vector are `added` (in row order), and
  // brings the claim-vector cache up to date with them when it can tell that the set it holds
  // is the one before this write: then the next search reuses it instead of reading every claim
  // vector again. Otherwise the cache is left to be rebuilt.
  void count_added_claims(std::vector<NewVector> added);

  PoisoningLock connection_lock_;
  orvex_sqlite::Connection conn_;
  PageKeys page_keys_;  // under the connection lock
  Cache chunk_cache_;
  Cache claim_cache_;
  std::atomic<std::uint64_t> chunk_generation_{0};
  std::atomic<std::uint64_t> claim_generation_{0};
  std::atomic<std::chrono::steady_clock::rep> last_write_{0};  // steady-clock ticks of the last commit
  std::atomic<bool> rest_due_{false};                          // a rest waits for the writes to stop
};

// Runs `work` (orvex_sqlite::Connection& → Result<T>) in BEGIN IMMEDIATE … COMMIT on a connection
// whose lock the caller holds; any failure rolls back and is answered.
template <class Work>
auto in_transaction(orvex_sqlite::Connection& conn, Work&& work) -> decltype(work(conn)) {
  auto tx = orvex_sqlite::Transaction::begin_immediate(conn);
  if (!tx) return std::unexpected(StoreError::from(tx.error()));
  auto answer = work(conn);
  if (!answer) return answer;  // the guard rolls back
  if (auto committed = tx->commit(); !committed) return std::unexpected(StoreError::from(committed.error()));
  return answer;
}

}  // namespace sb_store::sqlite
