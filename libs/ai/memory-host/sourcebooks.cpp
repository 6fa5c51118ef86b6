#include "libs/ai/memory-host/sourcebooks.h"

#include <algorithm>
#include <compare>
#include <condition_variable>
#include <limits>
#include <set>
#include <thread>

#include "libs/ai/memory-host/repository.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/base64.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/thread/thread.h"
#include "libs/sourcebook/sb-service/config.h"
#include "libs/sourcebook/sb-provider-orvex/provider.h"

namespace memory_host::sourcebooks {

namespace fs = std::filesystem;
namespace runtime = dudo_sourcebook_runtime;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

namespace {

constexpr std::size_t kDagMax = 500;

LibraryError bad_args(std::string message) { return {std::move(message), "bad_args"}; }
LibraryError internal(std::string message) { return {std::move(message), "internal"}; }

Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

// Waits on `clock` until `at`: on its alarm when it keeps alarms, else on the system's clock.
void wait_until(const orvex_clock::Clock& clock, orvex_clock::SteadyTime at) {
  struct Alarm {
    std::mutex mu;
    std::condition_variable cv;
    bool fired = false;
  };
  auto alarm = std::make_shared<Alarm>();
  const bool kept = clock.call_at(at, [alarm] {
    const std::lock_guard lock(alarm->mu);
    alarm->fired = true;
    alarm->cv.notify_all();
  });
  if (!kept) {
    std::this_thread::sleep_until(at);
    return;
  }
  std::unique_lock lock(alarm->mu);
  alarm->cv.wait(lock, [&] { return alarm->fired; });
}

// The watcher's rounds: at most nine progress lines, one at each tenth of the expected size.
void watch(const fs::path& dir, const std::shared_ptr<std::atomic<bool>>& watching,
           const std::shared_ptr<const orvex_clock::Clock>& clock) {
  std::uint64_t largest = 0;
  for (int round = 0; round < kWatchRounds; ++round) {
    wait_until(*clock, clock->steady_now() + kWatchWait);
    const repository::Cache found = repository::cache(dir);
    if (found.model) {
      ORVEX_LOG_INFO(kLogTarget, "sourcebooks: the embedding model is ready ({} MB)", found.bytes / 1'000'000);
      return;
    }
    const std::uint64_t step = std::min<std::uint64_t>(found.bytes / (kModelBytes / 10), 9);
    if (step > largest) {
      ORVEX_LOG_INFO(kLogTarget, "sourcebooks: embedding model {} of about {} MB", found.bytes / 1'000'000,
                     kModelBytes / 1'000'000);
      largest = step;
    }
  }
  watching->store(false);
}

}  // namespace

LibraryOptions LibraryOptions::create(std::string model, std::string chat_file) {
  LibraryOptions options;
  options.embedder = sb_service::config::Settings{}.embedder;
  options.model = std::move(model);
  options.effort = "low";
  options.chat_file = std::move(chat_file);
  return options;
}

LibraryOptions LibraryOptions::with_embedder(std::string id) && {
  embedder = std::move(id);
  return std::move(*this);
}

std::expected<std::shared_ptr<Library>, std::string> Library::open(const fs::path& profile,
                                                                  std::shared_ptr<const llm::StageModels> models,
                                                                  LibraryOptions options,
                                                                  std::shared_ptr<orvex_http::AddressGate> gate) {
  return open_with(profile, std::move(models), std::move(options),
                   sb_ingest::http_client::HttpFetcher::create(std::move(gate)));
}

std::expected<std::shared_ptr<Library>, std::string> Library::open_with(
    const fs::path& profile, std::shared_ptr<const llm::StageModels> models, LibraryOptions options,
    std::shared_ptr<sb_ingest::http_client::Fetcher> fetcher, std::shared_ptr<const orvex_clock::Clock> clock) {
  auto host = std::make_shared<llm::HostLlm>(std::move(models));
  auto opened = runtime::SourcebookRuntime::open_with(profile, options.embedder, std::move(fetcher));
  if (!opened) return std::unexpected(std::move(opened.error()));
  (*opened)->bind_provider(std::make_shared<sb_provider_orvex::OrvexSourcebookProvider>(
      std::move(host), sb_provider_orvex::StageModel{options.model, options.effort}));

  std::shared_ptr<Library> library(new Library());
  library->runtime_ = std::move(*opened);
  const fs::path models_dir = library->runtime_->models_dir();
  if (!models_dir.has_parent_path()) return std::unexpected(std::string(kNoFolder));
  library->root_ = models_dir.parent_path();
  library->chat_file_ = library->root_ / options.chat_file;
  library->clock_ = clock ? std::move(clock) : std::make_shared<const orvex_clock::SystemClock>();
  // A temporary a crash left beside the choice file may hold an older choice.
  orvex_fs::sweep_leftovers(library->chat_file_);
  for (std::string& id : repository::load_choice(library->chat_file_)) {
    if (library->runtime_->book(id)) library->chosen_.push_back(std::move(id));
  }
  return library;
}

std::vector<std::string> Library::chosen() const {
  const std::lock_guard lock(chosen_mu_);
  return chosen_;
}

std::vector<std::string> Library::chosen_names() const {
  const std::vector<std::string> ids = chosen();
  std::vector<std::string> out;
  for (const auto& [id, name] : runtime_->names()) {
    if (std::find(ids.begin(), ids.end(), id) != ids.end()) out.push_back(name);
  }
  return out;
}

std::expected<std::vector<std::string>, LibraryError> Library::choose(std::span<const std::string> ids) {
  std::vector<std::string> list;
  for (const std::string& given : ids) {
    const std::string_view id = orvex_text::trim(given);
    if (id.empty() || std::find(list.begin(), list.end(), id) != list.end()) continue;
    list.emplace_back(id);
  }
  if (auto valid = runtime_->validate(list); !valid) return std::unexpected(bad_args(std::move(valid.error())));
  Object file;
  file.push_back("books", orvex_json::to_value(list));
  if (auto written = repository::write_atomically(chat_file_, orvex_json::to_pretty_string(Value(std::move(file))));
      !written) {
    return std::unexpected(internal("The choice of SourceBooks could not be saved: " + written.error()));
  }
  {
    const std::lock_guard lock(chosen_mu_);
    chosen_ = list;
    choices_.fetch_add(1);
  }
  {
    const std::lock_guard lock(tools_mu_);
    tool_sets_.clear();
  }
  return list;
}

Value Library::row(const runtime::BookView& book) const {
  bool is_chosen = false;
  {
    const std::lock_guard lock(chosen_mu_);
    is_chosen = std::find(chosen_.begin(), chosen_.end(), book.id) != chosen_.end();
  }
  Object out;
  out.push_back("id", book.id);
  out.push_back("name", book.name);
  out.push_back("sources", book.sources);
  out.push_back("ready", book.ready);
  out.push_back("summary", runtime::view::summary(book));
  out.push_back("chosen", is_chosen);
  return Value(std::move(out));
}

Value Library::model() const {
  const fs::path dir = runtime_->models_dir();
  Object out;
  const std::string name = runtime_->embedder();
  if (name == "hash") {
    out.push_back("model", "hash");
    out.push_back("state", "ready");
    out.push_back("bytes", 0);
    out.push_back("expected", 0);
    out.push_back("progress", 1.0);
    out.push_back("dir", orvex_json::lossy_utf8(dir.string()));
    return Value(std::move(out));
  }
  const repository::Cache found = repository::cache(dir);
  const char* state = found.model ? "ready" : found.bytes > 0 ? "downloading" : "notDownloaded";
  const double progress =
      found.model ? 1.0 : std::min(static_cast<double>(found.bytes) / static_cast<double>(kModelBytes), 0.99);
  out.push_back("model", name);
  out.push_back("state", state);
  out.push_back("bytes", found.bytes);
  out.push_back("expected", kModelBytes);
  out.push_back("progress", progress);
  out.push_back("dir", orvex_json::lossy_utf8(dir.string()));
  return Value(std::move(out));
}

std::expected<Value, LibraryError> Library::add(std::string_view book, const std::vector<std::string>& links,
                                                const std::vector<std::string>& paths,
                                                const std::vector<Base64File>& files, PathReading reading) {
  if (links.empty() && paths.empty() && files.empty()) return std::unexpected(bad_args(std::string(kNothingToAdd)));
  std::vector<sb_domain::model::Source> added;
  std::vector<std::string> rejected;
  const auto take = [&](runtime::AddOutcome outcome) {
    for (auto& source : outcome.added) added.push_back(std::move(source));
    for (auto& text : outcome.rejected) rejected.push_back(std::move(text));
  };
  if (!links.empty()) {
    auto outcome = runtime_->add_links(book, links);
    if (!outcome) return std::unexpected(internal(std::move(outcome.error())));
    take(std::move(*outcome));
  }
  std::vector<runtime::File> read;
  for (const std::string& path : paths) {
    if (reading == PathReading::Refused) {
      rejected.push_back(path + std::string(kPathNotRead));
      continue;
    }
    auto file = repository::read_pdf(path, kPdfLimit);
    if (!file) {
      rejected.push_back(path + " " + file.error());
      continue;
    }
    read.push_back({std::move(file->name), std::move(file->bytes)});
  }
  for (const Base64File& file : files) {
    auto bytes = orvex_text::base64_decode(orvex_text::trim(file.base64));
    if (!bytes) {
      rejected.push_back(file.name + " is not base64");
      continue;
    }
    read.push_back({file.name, std::move(*bytes)});
  }
  if (!read.empty()) {
    auto outcome = runtime_->add_files(book, std::move(read));
    if (!outcome) return std::unexpected(internal(std::move(outcome.error())));
    take(std::move(*outcome));
  }
  Value status = model();
  if (!added.empty()) {
    const std::string* state = status.string_at("state");
    if (state == nullptr || *state != "ready") watch_download();
  }
  Array rows;
  for (const auto& source : added) rows.push_back(source_row(source));
  Array texts;
  for (auto& text : rejected) texts.emplace_back(std::move(text));
  Object out;
  out.push_back("added", Value(std::move(rows)));
  out.push_back("rejected", Value(std::move(texts)));
  out.push_back("model", std::move(status));
  return Value(std::move(out));
}

std::expected<runtime::tools::Tools, LibraryError> Library::tools(const std::string& key) {
  std::vector<std::string> ids;
  std::uint64_t choice = 0;
  {
    const std::lock_guard lock(chosen_mu_);
    ids = chosen_;
    choice = choices_.load();
  }
  if (ids.empty()) return std::unexpected(bad_args(std::string(kNoneChosen)));
  const std::lock_guard lock(tools_mu_);
  // A choice made since the ids were read clears the sets once it gets this lock: until then,
  // neither a set kept from before it nor one built now from the older ids is kept or served.
  const bool current = choices_.load() == choice;
  if (auto found = tool_sets_.find(key); current && found != tool_sets_.end()) return found->second;
  auto shelves = runtime_->shelves(ids);
  if (!shelves) return std::unexpected(bad_args(std::move(shelves.error())));
  runtime::tools::Tools made = runtime::tools::tools_for(std::move(*shelves));
  if (!current) return made;
  if (tool_sets_.size() >= kToolSets) tool_sets_.clear();
  tool_sets_.emplace(key, made);
  return made;
}

void Library::watch_download() {
  if (watching_->exchange(true)) return;
  const fs::path dir = runtime_->models_dir();
  ORVEX_LOG_INFO(kLogTarget, "sourcebooks: downloading the embedding model (about {} MB) into {}",
                 kModelBytes / 1'000'000, dir.string());
  try {
    orvex_thread::start("sourcebook-model", [dir, watching = watching_, clock = clock_] {
      watch(dir, watching, clock);
    }).detach();
  } catch (const std::exception&) {
    watching_->store(false);
  }
}

Value source_row(const sb_domain::model::Source& source) {
  const runtime::view::Status status = runtime::view::status(source);
  Object out;
  out.push_back("id", source.id);
  out.push_back("kind", source.kind.text());
  out.push_back("title", source.title);
  out.push_back("origin", source.origin);
  out.push_back("status", source.status);
  out.push_back("error", text_or_null(source.error));
  out.push_back("chunks", source.chunks);
  out.push_back("wikiStatus", source.wiki_status);
  out.push_back("wikiError", text_or_null(source.wiki_error));
  out.push_back("wikiProgress", source.wiki_progress);
  out.push_back("createdAt", source.created_at);
  out.push_back("label", status.label);
  out.push_back("canRetry", status.failed);
  // What the reading says of itself, such as the small share of a page's text it found.
  out.push_back("warning", text_or_null(source.meta_str("warning")));
  return Value(std::move(out));
}

Value dag_page(const Value& dag, std::uint64_t after, std::uint64_t limit) {
  static const Array kNone;
  const Value* nodes_value = dag.find("nodes");
  const Array& nodes = nodes_value && nodes_value->is_array() ? nodes_value->as_array() : kNone;
  const std::uint64_t total = nodes.size();
  const std::uint64_t size = std::clamp<std::uint64_t>(limit, 1, kDagMax);
  Array page;
  for (std::uint64_t i = after; i < total && page.size() < size; ++i) {
    const Value& node = nodes[static_cast<std::size_t>(i)];
    const auto member = [&](std::string_view key) {
      const Value* found = node.find(key);
      return found ? *found : Value();
    };
    Object reduced;
    reduced.push_back("id", member("id"));
    reduced.push_back("short", member("short"));
    reduced.push_back("kind", member("kind"));
    reduced.push_back("label", member("label"));
    reduced.push_back("derivedFrom", member("derived_from"));
    reduced.push_back("bytes", member("bytes"));
    page.emplace_back(std::move(reduced));
  }
  const std::uint64_t returned = page.size();
  const std::uint64_t next =
      after > std::numeric_limits<std::uint64_t>::max() - returned ? std::numeric_limits<std::uint64_t>::max()
                                                                    : after + returned;
  const auto passed = [&](std::string_view key) {
    const Value* found = dag.find(key);
    return found ? *found : Value();
  };
  Object out;
  out.push_back("total", total);
  out.push_back("after", after);
  out.push_back("nodes", Value(std::move(page)));
  out.push_back("next", next < total ? Value(next) : Value());
  out.push_back("sources", passed("sources"));
  out.push_back("conversations", passed("conversations"));
  return Value(std::move(out));
}

Array merge_tagged(std::vector<BookHits> per_book) {
  Array merged;
  std::vector<double> scores;
  for (BookHits& book : per_book) {
    if (!book.hits.is_array()) continue;
    for (Value& hit : book.hits.as_array()) {
      const Value* score = hit.find("score");
      const std::optional<double> number = score && score->is_number() ? score->to_f64() : std::nullopt;
      if (Object* object = hit.if_object()) object->set("book", Value(book.book));
      scores.push_back(number.value_or(0.0));
      merged.push_back(std::move(hit));
    }
  }
  std::vector<std::size_t> order(merged.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return std::strong_order(scores[a], scores[b]) > 0; });
  Array out;
  out.reserve(merged.size());
  for (const std::size_t i : order) out.push_back(std::move(merged[i]));
  return out;
}

Array tagged(std::span<const std::shared_ptr<sb_service::book::Book>> scope, std::string_view query,
             std::size_t limit, Search search) {
  std::vector<BookHits> per_book;
  per_book.reserve(scope.size());
  for (const auto& book : scope) {
    per_book.push_back({book->id(), search == Search::Wiki ? book->wiki_search(query, limit) : book->search(query, limit)});
  }
  return merge_tagged(std::move(per_book));
}

}  // namespace memory_host::sourcebooks
