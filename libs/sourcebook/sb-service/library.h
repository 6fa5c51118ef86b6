// The library of SourceBooks: one folder of books, each a folder named by its id holding its
// manifest `book.json`, its database and its uploaded files. The library lists, creates, opens
// (each id once: every caller gets the same `Book`) and deletes books, never the last one, and
// restarts unfinished readings and wiki builds after a start.
//
// An open book holds its database's descriptors (the file, its log and its shared memory), so the
// library keeps only the `kOpenBooks` books used last open, besides those at work (a reading or a
// wiki build running or waiting) and those a caller still holds; a book used again is opened
// again. The number of books never bounds the program's descriptors.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/fs/file.h"
#include "libs/platform/json/value.h"
#include "libs/sourcebook/sb-embed/embedder.h"
#include "libs/sourcebook/sb-ingest/http_client.h"
#include "libs/sourcebook/sb-llm/llm.h"
#include "libs/sourcebook/sb-service/book.h"
#include "libs/sourcebook/sb-service/config.h"
#include "libs/sourcebook/sb-service/error.h"

namespace sb_service::library {

inline constexpr std::string_view kTarget = "sb_service::library";
// What a book's manifest is read to: the program writes an id, a name and a time, and keeps the
// members another version added, so a manifest is a few hundred bytes and never near this.
inline constexpr std::size_t kManifestBytes = std::size_t{16} << 20;
inline constexpr std::string_view kDefaultName = "My sourcebook";
// Idle books kept open for the next use.
inline constexpr std::size_t kOpenBooks = 16;

class Library {
 public:
  // Moves an older single-book layout into `books/main` and creates "My sourcebook" when there is
  // no book. Opens no book.
  static Result<std::shared_ptr<Library>> open(config::Settings settings, std::shared_ptr<sb_llm::LlmProvider> llm,
                                               std::shared_ptr<const sb_embed::Embedder> embedder,
                                               std::shared_ptr<sb_ingest::http_client::Fetcher> fetcher);

  // The id is 1 to 64 of a-z, 0-9, "_" and "-", and its folder holds `book.json`.
  bool exists(std::string_view id) const;
  // The info of every listed book, oldest first. A book that cannot be opened fails the listing,
  // naming the book: a shorter list would say the book is gone.
  Result<std::vector<orvex_json::Value>> books();
  // The open book of that id, opened now when it is not yet.
  Result<std::shared_ptr<book::Book>> get(std::string_view id);
  // A new book named `name` (trimmed; "Untitled sourcebook" when empty): its info.
  Result<orvex_json::Value> create(std::string_view name);
  // Stops the book's work and removes its folder; never the last book.
  Result<void> remove(std::string_view id);
  // Restarts every book's unfinished readings and builds, or asks for a refresh of its map and
  // summaries when that is all there is.
  void resume_all();
  // Ends the work of every open book (its readings and wiki builds stop at their next wait, their
  // sources keeping the status they reached) and opens and creates no book after: for when the
  // library's folder is about to go.
  void close();

  // The manifests of the books folder with "id" set to each folder's name, by "created_at".
  std::vector<orvex_json::Object> manifests() const;
  // How many books are open now (held by the library, a caller or their work).
  std::size_t open_count();
  const std::filesystem::path& books_dir() const noexcept { return books_dir_; }
  const config::Settings& settings() const noexcept { return settings_; }

 private:
  Library() = default;
  Result<void> migrate_single_book() const;
  Result<std::shared_ptr<book::Book>> open_book(const std::string& id) const;

  std::filesystem::path books_dir_;
  config::Settings settings_;
  std::shared_ptr<sb_llm::LlmProvider> llm_;
  std::shared_ptr<const sb_embed::Embedder> embedder_;
  std::shared_ptr<sb_ingest::http_client::Fetcher> fetcher_;
  // Marks the book as used last, and closes the idle books used longest ago beyond `kOpenBooks`.
  // Under mu_; the books let go are moved to `closing`, to be dropped once mu_ is released.
  void touch(const std::shared_ptr<book::Book>& book, std::vector<std::shared_ptr<book::Book>>& closing);
  // The info of every book in `closing`, kept for listing them while they are closed, then the books
  // let go. Not under mu_.
  void let_go(std::vector<std::shared_ptr<book::Book>>& closing);

  std::mutex mu_;
  // Every book open now, by id: whoever holds it, the library gives the same `Book` to the next caller.
  std::map<std::string, std::weak_ptr<book::Book>, std::less<>> open_books_;
  // The books the library holds open, used last first.
  std::vector<std::shared_ptr<book::Book>> recent_;
  // The info of books closed since they were last open: nothing writes a closed book, so it holds
  // until the book is opened again.
  std::map<std::string, orvex_json::Value, std::less<>> closed_info_;
  bool closed_ = false;  // under mu_
  // The manifests last read, by folder name, with the stamp of the file they were read from (none:
  // read again at the next listing).
  struct KnownManifest {
    std::optional<orvex_fs::FileStamp> stamp;
    std::optional<orvex_json::Object> manifest;
    std::uint64_t seen = 0;  // the listing that last found the folder
  };
  using Known = std::map<std::string, KnownManifest, std::less<>>;
  // Brings the known manifests up to date with the books folder, and `listed_` when anything
  // changed. Under `manifests_mu_`.
  void scan_manifests() const;
  mutable std::mutex manifests_mu_;
  mutable Known known_manifests_;
  mutable std::uint64_t listing_ = 0;
  mutable std::vector<const Known::value_type*> found_;   // folders with a manifest, in folder order
  mutable std::vector<const Known::value_type*> listed_;  // the same by "created_at"
  // One latch per id being opened, so that callers opening one closed book get one `Book`.
  std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> opening_;
};

// The slug a book name gives: ASCII letters and digits, every other run one "-", at most 40.
std::string slug(std::string_view name);
// Writes the manifest whole, replacing the old one at once.
Result<void> write_manifest(const std::filesystem::path& dir, const orvex_json::Object& manifest);

}  // namespace sb_service::library

namespace sb_service {

// What the memory host holds: the settings, the library, the book model and the embedder.
struct Sourcebook {
  static Result<Sourcebook> create(config::Settings settings, std::shared_ptr<sb_llm::LlmProvider> llm,
                                   std::shared_ptr<const sb_embed::Embedder> embedder,
                                   std::shared_ptr<sb_ingest::http_client::Fetcher> fetcher);
  void resume() { library->resume_all(); }

  config::Settings settings;
  std::shared_ptr<library::Library> library;
  std::shared_ptr<sb_llm::LlmProvider> llm;
  std::shared_ptr<const sb_embed::Embedder> embedder;
};

}  // namespace sb_service
