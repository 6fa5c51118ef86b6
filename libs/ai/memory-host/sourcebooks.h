// The SourceBooks library as the workbench holds it: the runtime bound to the workbench's models
// through the stage-model router, the books the assistant chat has chosen (kept in a small JSON
// file of its own), the agents' tool sets per caller, adding links, local PDFs and uploads in one
// call, the embedding model's state and a watcher of its first download, and the rows the
// `sourcebook` commands answer with. Every operation blocks (files, the books' databases): call
// them from the blocking pool.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/ai/dudo-sourcebook-runtime/runtime.h"
#include "libs/ai/dudo-sourcebook-runtime/tools.h"
#include "libs/ai/memory-host/llm.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/http/address_gate.h"
#include "libs/platform/json/value.h"

namespace memory_host::sourcebooks {

inline constexpr std::string_view kLogTarget = "memory_host::sourcebooks";
// The size the model folder reaches when the embedding model is complete.
inline constexpr std::uint64_t kModelBytes = 235'000'000;
// The largest local PDF read by path.
inline constexpr std::uint64_t kPdfLimit = 209'715'200;
// The most callers whose tool sets are kept.
inline constexpr std::size_t kToolSets = 32;
// A watcher's rounds, and the wait before each.
inline constexpr int kWatchRounds = 1800;
inline constexpr std::chrono::seconds kWatchWait{2};

inline constexpr std::string_view kNothingToAdd =
    "add links (web pages, YouTube videos, PDFs on the web), paths to PDFs, or files";
inline constexpr std::string_view kNoneChosen = "no SourceBook is chosen";
inline constexpr std::string_view kNoFolder = "the SourceBook library has no folder";

struct LibraryOptions {
  std::string embedder;
  std::string model;
  std::string effort;
  std::string chat_file;

  // The default embedder id (the on-device runner and the multilingual MiniLM model), effort "low".
  static LibraryOptions create(std::string model, std::string chat_file);
  // The same options with another embedder id.
  LibraryOptions with_embedder(std::string id) &&;
};

// The failure of `add` and `tools`: "bad_args" or "internal", and the message.
struct LibraryError {
  std::string message;
  std::string code;
  friend bool operator==(const LibraryError&, const LibraryError&) = default;
};

// Whether `add` reads the local paths it is given, or refuses each (the caller may not name files
// on this machine).
enum class PathReading : std::uint8_t { Read, Refused };
// A refused path's rejection, after the path.
inline constexpr std::string_view kPathNotRead = " is not read for this caller; send the file's bytes as files";

// A file handed to `add`: its name and its bytes in Base64.
struct Base64File {
  std::string name;
  std::string base64;
};

class Library : public std::enable_shared_from_this<Library> {
 public:
  // With the HTTP fetcher behind `gate`.
  static std::expected<std::shared_ptr<Library>, std::string> open(
      const std::filesystem::path& profile, std::shared_ptr<const llm::StageModels> models, LibraryOptions options,
      std::shared_ptr<orvex_http::AddressGate> gate);
  // `clock` paces the model watcher's rounds (the system's when none).
  static std::expected<std::shared_ptr<Library>, std::string> open_with(
      const std::filesystem::path& profile, std::shared_ptr<const llm::StageModels> models, LibraryOptions options,
      std::shared_ptr<sb_ingest::http_client::Fetcher> fetcher,
      std::shared_ptr<const orvex_clock::Clock> clock = nullptr);

  const std::filesystem::path& root() const noexcept { return root_; }
  const std::filesystem::path& chat_file() const noexcept { return chat_file_; }
  const std::shared_ptr<dudo_sourcebook_runtime::SourcebookRuntime>& runtime() const noexcept { return runtime_; }

  std::vector<std::string> chosen() const;
  // The names of the chosen books, in the runtime's order.
  std::vector<std::string> chosen_names() const;
  // Chooses the ids (trimmed, blanks and repeats dropped) and writes the choice file; the list now
  // chosen, or the failure (nothing changed then): "bad_args" for ids that cannot be chosen,
  // "internal" when the choice file cannot be written.
  std::expected<std::vector<std::string>, LibraryError> choose(std::span<const std::string> ids);

  // {"id", "name", "sources", "ready", "summary", "chosen"}.
  orvex_json::Value row(const dudo_sourcebook_runtime::BookView& book) const;
  // {"model", "state", "bytes", "expected", "progress", "dir"}.
  orvex_json::Value model() const;
  // {"added": source rows, "rejected": texts, "model"}.
  std::expected<orvex_json::Value, LibraryError> add(std::string_view book, const std::vector<std::string>& links,
                                                     const std::vector<std::string>& paths,
                                                     const std::vector<Base64File>& files, PathReading reading);
  // The tool set of the chosen books kept for `key`, made on its first call.
  std::expected<dudo_sourcebook_runtime::tools::Tools, LibraryError> tools(const std::string& key);

  // Starts the thread that watches the model folder, unless one runs or has seen the model.
  void watch_download();
  // Whether a watcher runs, or one has seen the model arrive.
  bool watching() const noexcept { return watching_->load(); }

 private:
  Library() = default;

  std::filesystem::path root_;
  std::filesystem::path chat_file_;
  std::shared_ptr<dudo_sourcebook_runtime::SourcebookRuntime> runtime_;
  std::shared_ptr<std::atomic<bool>> watching_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<const orvex_clock::Clock> clock_;
  mutable std::mutex chosen_mu_;
  std::vector<std::string> chosen_;
  // Counts the choices made, raised with `chosen_` under its lock: a tool set built from a choice
  // that a newer one replaced meanwhile is not kept.
  std::atomic<std::uint64_t> choices_{0};
  std::mutex tools_mu_;
  std::map<std::string, dudo_sourcebook_runtime::tools::Tools, std::less<>> tool_sets_;
};

// {"id", "kind", "title", "origin", "status", "error", "chunks", "wikiStatus", "wikiError",
// "wikiProgress", "createdAt", "label", "canRetry", "warning"}.
orvex_json::Value source_row(const sb_domain::model::Source& source);

// A page of a book's graph: {"total", "after", "nodes", "next", "sources", "conversations"}, at
// most `limit` nodes (0 counts as 1, above 500 as 500) from `after` on.
orvex_json::Value dag_page(const orvex_json::Value& dag, std::uint64_t after, std::uint64_t limit);

// One book's hits, to be tagged with its id.
struct BookHits {
  std::string_view book;
  orvex_json::Value hits;
};
// Every book's hits in book order, each given "book", sorted by "score" (highest first, 0 when it
// is not a number, stable). Nothing is cut.
orvex_json::Array merge_tagged(std::vector<BookHits> per_book);

enum class Search : std::uint8_t { Wiki, Passages };
// The search run over each book of the scope with the query and the limit, merged.
orvex_json::Array tagged(std::span<const std::shared_ptr<sb_service::book::Book>> scope, std::string_view query,
                         std::size_t limit, Search search);

}  // namespace memory_host::sourcebooks
