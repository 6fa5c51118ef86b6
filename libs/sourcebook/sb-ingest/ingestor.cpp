#include "libs/sourcebook/sb-ingest/ingestor.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "libs/platform/engine/channel.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/oneshot.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/log/log.h"
#include "libs/platform/span/span.h"
#include "libs/sourcebook/sb-domain/chunking.h"
#include "libs/sourcebook/sb-domain/urls.h"

namespace sb_ingest {
namespace {

using sb_domain::model::Kind;
using sb_domain::model::Source;

constexpr std::string_view kTarget = "sb_ingest";

sb_store::SourceUpdate status_update(std::string status) {
  sb_store::SourceUpdate update;
  update.status = std::move(status);
  return update;
}

// A store call on the blocking pool, its failure as Storage.
template <class F>
auto on_pool(F call) -> orvex_engine::Task<Result<typename std::invoke_result_t<F&>::value_type>> {
  auto result = co_await orvex_engine::blocking(std::move(call));
  if (!result) co_return std::unexpected(IngestError::from(result.error()));
  if constexpr (std::is_void_v<typename std::invoke_result_t<F&>::value_type>) {
    co_return Result<void>{};
  } else {
    co_return std::move(*result);
  }
}

}  // namespace

// One started reading of a source.
struct Ingestor::Running {
  std::shared_ptr<orvex_engine::detail::TaskLife> life;  // set under the task list's lock
  std::atomic<bool> ended{false};
  // Past its last write and calling the ready callback, which may start the source again: it is
  // then left to end by itself rather than cancelled from inside.
  std::atomic<bool> finishing{false};
  orvex_engine::Channel<int> done{1};  // closed when the task is gone
  // The earlier readings of the source this one waits to be gone before it starts (under the
  // task list's lock).
  std::vector<std::shared_ptr<Running>> after;
};

// The readings' permits, handed out in the order the readings were started. A reading takes its
// place in line when it is started, on the starting thread: readings started together first run
// on the engine's workers in any order, so a place taken by the reading's own task would not keep
// the order they were started in. (`orvex_engine::Semaphore` serves its waiters in order too, but
// a waiter takes its place there only once its task waits.)
struct Ingestor::Line {
  explicit Line(std::size_t permits) : free(permits == 0 ? 1 : permits) {}
  std::mutex mu;
  std::size_t free;
  std::deque<orvex_engine::OneShotSender<Turn>> waiting;  // first in line first
};

// One of the line's permits. Where it goes (its reading ended, or never took it) it is handed to
// the next reading in line, or back to the line when none waits.
class Ingestor::Turn {
 public:
  explicit Turn(std::shared_ptr<Line> line) : line_(std::move(line)) {}
  Turn(Turn&& other) noexcept : line_(std::move(other.line_)) {}
  Turn& operator=(Turn&&) = delete;
  Turn(const Turn&) = delete;
  ~Turn() {
    if (line_) hand_on(std::move(line_));
  }

  // A place in `line`: the turn at once when a permit is free and nobody waits for one.
  static Place join(const std::shared_ptr<Line>& line);

 private:
  static void hand_on(std::shared_ptr<Line> line) {
    std::optional<orvex_engine::OneShotSender<Turn>> next;
    {
      const std::lock_guard lock(line->mu);
      // Readings gone from their places (cancelled, replaced) are passed over.
      while (!line->waiting.empty() && !line->waiting.front().receiver_open()) line->waiting.pop_front();
      if (line->waiting.empty()) {
        ++line->free;
        return;
      }
      next.emplace(std::move(line->waiting.front()));
      line->waiting.pop_front();
    }
    // One that went since drops the turn, which hands itself on again as it goes.
    next->send(Turn(std::move(line)));
  }

  std::shared_ptr<Line> line_;
};

// A reading's place in line: its turn, or where the turn will come.
struct Ingestor::Place {
  std::optional<Turn> now;
  std::optional<orvex_engine::OneShotReceiver<Turn>> later;
};

Ingestor::Place Ingestor::Turn::join(const std::shared_ptr<Line>& line) {
  Place place;
  const std::lock_guard lock(line->mu);
  if (line->free > 0 && line->waiting.empty()) {
    --line->free;
    place.now.emplace(line);
    return place;
  }
  auto [sender, receiver] = orvex_engine::one_shot<Turn>();
  line->waiting.push_back(std::move(sender));
  place.later.emplace(std::move(receiver));
  return place;
}

// Kept by the task's frame: marks the reading ended when the frame goes, whether the task ran to
// its end or was cancelled at a wait.
struct Ingestor::EndMark {
  std::shared_ptr<Running> running;
  explicit EndMark(std::shared_ptr<Running> r) : running(std::move(r)) {}
  EndMark(EndMark&&) noexcept = default;
  EndMark& operator=(EndMark&&) = delete;
  ~EndMark() {
    if (running) {
      running->ended = true;
      running->done.close();
    }
  }
};

Ingestor::Ingestor(std::shared_ptr<sb_store::SourceStore> store, std::shared_ptr<const sb_embed::Embedder> embedder,
                   std::shared_ptr<reader::SourceReader> reader, std::filesystem::path files_dir, std::size_t parallel)
    : files_dir_(std::move(files_dir)),
      store_(std::move(store)),
      embedder_(std::move(embedder)),
      reader_(std::move(reader)),
      permits_(std::make_shared<Line>(parallel)) {}

Ingestor::~Ingestor() = default;

std::shared_ptr<Ingestor> Ingestor::create(std::shared_ptr<sb_store::SourceStore> store,
                                           std::shared_ptr<const sb_embed::Embedder> embedder,
                                           std::shared_ptr<reader::SourceReader> reader, std::filesystem::path files_dir,
                                           std::size_t parallel) {
  return std::shared_ptr<Ingestor>(
      new Ingestor(std::move(store), std::move(embedder), std::move(reader), std::move(files_dir), parallel));
}

void Ingestor::set_on_ready(ReadyCallback callback) {
  auto shared = std::make_shared<const ReadyCallback>(std::move(callback));
  std::shared_ptr<const ReadyCallback> earlier;
  {
    const std::lock_guard lock(ready_mu_);
    earlier = std::exchange(on_ready_, std::move(shared));
  }
}

std::filesystem::path Ingestor::file_path(std::string_view id) const { return files_dir_ / (std::string(id) + ".pdf"); }

Result<void> Ingestor::store_file(std::string_view id, std::string_view bytes) const {
  if (auto made = orvex_fs::ensure_private_folder(files_dir_); !made) return std::unexpected(IngestError::from(made.error()));
  if (auto written = orvex_fs::write_file_atomic(file_path(id), bytes, 0600); !written) {
    return std::unexpected(IngestError::from(written.error().error));
  }
  return {};
}

Result<std::optional<Source>> Ingestor::add_url(std::string_view text) {
  // An address of a place the fetcher's address rule refuses (this machine by name, a file) is
  // added all the same: its reading fails with the rule's reason, not with "not a link".
  std::optional<std::string> url = sb_domain::urls::normalise_url(text);
  if (!url) url = sb_domain::urls::gated_address(text);
  if (!url) return std::optional<Source>();
  // Looking the link up and adding it is one step, so that callers adding one link at once get
  // one source.
  const std::lock_guard adding(adding_mu_);
  auto found = store_->find_source(*url);
  if (!found) return std::unexpected(IngestError::from(found.error()));
  if (*found && sb_domain::urls::is_upload(**found)) {
    // An upload's origin is "file:" and its name, so a name that starts with "//" has the origin
    // of a file link: a link is never one of the person's uploads, only a link added before.
    auto all = store_->sources();
    if (!all) return std::unexpected(IngestError::from(all.error()));
    found->reset();
    for (auto it = all->rbegin(); it != all->rend(); ++it) {
      if (it->origin == *url && !sb_domain::urls::is_upload(*it)) {
        *found = std::move(*it);
        break;
      }
    }
  }
  std::string id;
  if (*found) {
    id = (*found)->id;
    if ((*found)->status == "failed") {
      if (auto started = start(id); !started) return std::unexpected(std::move(started.error()));
    }
  } else {
    const Kind kind = sb_domain::urls::kind_of_url(*url);
    orvex_json::Object meta;
    if (kind == Kind::Youtube) {
      if (std::optional<std::string> video = sb_domain::urls::video_id(*url)) meta.push_back("video_id", std::move(*video));
    }
    auto added = store_->add_source(kind, *url, *url, meta);
    if (!added) return std::unexpected(IngestError::from(added.error()));
    id = added->id;
    if (auto started = start(id); !started) return std::unexpected(std::move(started.error()));
  }
  auto again = store_->source(id);
  if (!again) return std::unexpected(IngestError::from(again.error()));
  return std::move(*again);
}

Result<Source> Ingestor::add_file(std::string_view name, std::string_view content) {
  orvex_json::Object meta;
  meta.push_back("filename", name);
  meta.push_back("bytes", static_cast<std::uint64_t>(content.size()));
  auto added = store_->add_source(Kind::Pdf, name, "file:" + std::string(name), meta);
  if (!added) return std::unexpected(IngestError::from(added.error()));
  if (auto stored = store_file(added->id, content); !stored) return std::unexpected(std::move(stored.error()));
  if (auto started = start(added->id); !started) return std::unexpected(std::move(started.error()));
  auto again = store_->source(added->id);
  if (!again) return std::unexpected(IngestError::from(again.error()));
  return again->has_value() ? std::move(**again) : std::move(*added);
}

Result<void> Ingestor::start(std::string_view id) {
  sb_store::SourceUpdate queued = status_update("queued");
  queued.error = std::optional<std::string>();
  if (auto updated = store_->update_source(id, queued); !updated) return std::unexpected(IngestError::from(updated.error()));
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  if (engine == nullptr) return std::unexpected(IngestError::unreadable("the background runtime is not running"));
  auto running = std::make_shared<Running>();
  const std::lock_guard lock(tasks_mu_);
  std::erase_if(tasks_, [](const auto& entry) { return entry.second->ended.load(); });
  if (auto it = tasks_.find(std::string(id)); it != tasks_.end()) {
    // The reading still running is ended; it, and any it was itself waiting for, must be gone
    // before the new one writes anything.
    const std::shared_ptr<Running>& previous = it->second;
    if (!previous->finishing) orvex_engine::detail::cancel_task(*previous->life);
    running->after.push_back(previous);
    for (const auto& earlier : previous->after) {
      if (!earlier->ended) running->after.push_back(earlier);
    }
  }
  running->life = orvex_engine::detail::spawn_cancellable(
      *engine, run(shared_from_this(), std::string(id), EndMark(running), running->after, Turn::join(permits_)));
  tasks_[std::string(id)] = std::move(running);
  return {};
}

std::size_t Ingestor::resume() {
  auto listed = store_->sources();
  if (!listed) return 0;
  std::size_t started = 0;
  for (const Source& source : *listed) {
    if (source.status != "queued" && source.status != "fetching" && source.status != "indexing") continue;
    if (start(source.id)) ++started;
  }
  return started;
}

void Ingestor::stop() {
  const std::lock_guard lock(tasks_mu_);
  for (const auto& [id, running] : tasks_) {
    if (!running->ended && !running->finishing) orvex_engine::detail::cancel_task(*running->life);
  }
}

bool Ingestor::busy() {
  const std::lock_guard lock(tasks_mu_);
  return std::any_of(tasks_.begin(), tasks_.end(), [](const auto& entry) { return !entry.second->ended.load(); });
}

orvex_engine::Task<void> Ingestor::run(std::shared_ptr<Ingestor> self, std::string id, EndMark mark,
                                       std::vector<std::shared_ptr<Running>> after, Place place) {
  // The readings this one replaces write nothing more once they are gone.
  for (const auto& earlier : after) co_await earlier->done.recv();
  after.clear();
  auto span = orvex_span::Span::open(orvex_log::Level::info, kTarget, "ingest.source", {"source"});
  span.record("source", id);
  co_await span.enter(self->read_one(std::move(id), mark.running, std::move(place)));
}

orvex_engine::Task<void> Ingestor::read_one(std::string id, std::shared_ptr<Running> running, Place place) {
  // The turn is held (by the frame, with `place`) until the reading ends.
  static const orvex_clock::SystemClock kClock;
  if (!place.now) {
    auto turn = co_await place.later->wait(kClock, std::nullopt);
    if (!turn) co_return;  // the line went with the ingestor
    place.now.emplace(std::move(*turn));
  }
  auto found = co_await on_pool([&] { return store_->source(id); });
  if (!found || !*found) co_return;
  const std::string origin = (*found)->origin;
  const Result<void> indexed = co_await index(std::move(**found));
  if (indexed) {
    running->finishing = true;
    std::shared_ptr<const ReadyCallback> callback;
    {
      const std::lock_guard lock(ready_mu_);
      callback = on_ready_;
    }
    if (callback && *callback) (*callback)(id);
    co_return;
  }
  const std::string error = indexed.error().to_string();
  ORVEX_LOG_WARN(kTarget, "could not index origin={} error={}", origin, error);
  sb_store::SourceUpdate failed = status_update("failed");
  failed.error = error;
  (void)co_await on_pool([&] { return store_->update_source(id, failed); });
}

orvex_engine::Task<Result<void>> Ingestor::index(Source source) {
  const std::string& id = source.id;
  if (auto fetching = co_await on_pool([&] { return store_->update_source(id, status_update("fetching")); }); !fetching) {
    co_return std::unexpected(std::move(fetching.error()));
  }
  std::optional<std::string> bytes;
  if (sb_domain::urls::is_upload(source)) {
    bytes = co_await orvex_engine::blocking([path = file_path(id)]() -> std::optional<std::string> {
      auto read = orvex_fs::read_file(path);
      if (!read) return std::nullopt;
      return std::move(*read);
    });
  }
  auto read_span = orvex_span::Span::open(orvex_log::Level::info, kTarget, "ingest.read", {"kind"});
  read_span.record("kind", std::string(source.kind.text()));
  auto extracted = co_await read_span.enter(reader_->read(source, std::move(bytes)));
  read_span.close();
  if (!extracted) co_return std::unexpected(std::move(extracted.error()));
  if (extracted->file) {
    auto stored = co_await orvex_engine::blocking([&] { return store_file(id, *extracted->file); });
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    extracted->file.reset();
  }
  orvex_json::Object meta = source.meta;
  for (auto& [key, value] : extracted->meta) meta.set(key, std::move(value));
  sb_store::SourceUpdate indexing = status_update("indexing");
  indexing.title = extracted->title;
  indexing.meta = std::move(meta);
  indexing.kind = extracted->kind;
  if (auto updated = co_await on_pool([&] { return store_->update_source(id, indexing); }); !updated) {
    co_return std::unexpected(std::move(updated.error()));
  }

  struct Prepared {
    std::vector<sb_domain::model::Chunk> chunks;
    std::vector<std::string> texts;
  };
  Prepared prepared = co_await orvex_engine::blocking([&] {
    Prepared out;
    out.chunks = sb_domain::chunking::chunk_blocks(id, extracted->kind, extracted->blocks);
    out.texts.reserve(out.chunks.size());
    for (const auto& chunk : out.chunks) out.texts.push_back(chunk.heading + "\n" + chunk.text);
    return out;
  });
  auto embed_span = orvex_span::Span::open(orvex_log::Level::info, kTarget, "ingest.embed", {"passages"});
  embed_span.record("passages", static_cast<std::uint64_t>(prepared.texts.size()));
  Result<std::vector<sb_embed::Vector>> vectors = std::unexpected(IngestError::unreadable(""));
  try {
    auto embedded = co_await orvex_engine::blocking([&] { return embedder_->embed(prepared.texts); });
    if (embedded) {
      vectors = std::move(*embedded);
    } else {
      vectors = std::unexpected(IngestError::unreadable(embedded.error().to_string()));
    }
  } catch (const std::exception& failure) {
    vectors = std::unexpected(IngestError::unreadable(failure.what()));
  }
  embed_span.close();
  if (!vectors) co_return std::unexpected(std::move(vectors.error()));

  if (auto replaced = co_await on_pool([&] { return store_->replace_chunks(id, prepared.chunks, *vectors); });
      !replaced) {
    co_return std::unexpected(std::move(replaced.error()));
  }
  if (auto ready = co_await on_pool([&] { return store_->update_source(id, status_update("ready")); }); !ready) {
    co_return std::unexpected(std::move(ready.error()));
  }
  ORVEX_LOG_INFO(kTarget, "indexed title={} passages={}", extracted->title, prepared.chunks.size());
  co_return Result<void>{};
}

}  // namespace sb_ingest
