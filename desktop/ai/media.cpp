#include "desktop/ai/media.h"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "desktop/ai/audit.h"
#include "desktop/ai/failure.h"
#include "desktop/ai/media_ledger.h"
#include "desktop/ai/result_files_repository.h"
#include "desktop/ai/router.h"
#include "desktop/host/blobs.h"
#include "desktop/host/host.h"
#include "desktop/settings/store.h"
#include "libs/ai/media-generation/fal.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/notify.h"
#include "libs/platform/engine/race.h"
#include "libs/platform/json/quote.h"

namespace orvex_ai::media {

using error::AiErrorCode;
using media_generation::provider::Failure;
using orvex_json::Object;
using orvex_json::Value;
using task::Task;
using task::Tier;

// ---- kinds ----

Task routing_task(Kind kind) { return kind == Kind::music_generate ? Task::Music : Task::Video; }

std::string_view route_key(Kind kind) {
  switch (kind) {
    case Kind::video_generate:
      return "video";
    case Kind::video_edit:
      return "video.edit";
    case Kind::music_generate:
      return "music";
  }
  return "video";
}

std::string_view output_key(Kind kind) { return kind == Kind::music_generate ? "audio" : "video"; }

std::string_view default_media_type(Kind kind) { return kind == Kind::music_generate ? "audio/mpeg" : "video/mp4"; }

std::string_view id_word(Kind kind) { return kind == Kind::music_generate ? "music" : "video"; }

std::expected<MediaRequest, AiError> check(Kind kind, const Value& args) {
  switch (kind) {
    case Kind::video_generate:
      return video::check_generate(args);
    case Kind::video_edit:
      return video::check_edit(args);
    case Kind::music_generate:
      break;
  }
  return music::check_generate(args);
}

AiError named(Kind kind, AiError error) {
  if (kind != Kind::video_edit || error.code != AiErrorCode::not_configured) return error;
  constexpr std::string_view kFrom = " video ";
  constexpr std::string_view kTo = " video edit ";
  std::string out;
  std::string_view rest = error.message;
  for (std::size_t at = rest.find(kFrom); at != std::string_view::npos; at = rest.find(kFrom)) {
    out += rest.substr(0, at);
    out += kTo;
    rest.remove_prefix(at + kFrom.size());
  }
  out += rest;
  error.message = std::move(out);
  return error;
}

namespace {

std::atomic<std::uint64_t> seq{0};

AiError invalid(std::string message) { return {AiErrorCode::invalid_input, std::move(message), std::nullopt}; }

std::string owner_text(std::string_view package_id) { return "app:" + std::string(package_id); }

}  // namespace

std::string new_id(Kind kind, const orvex_clock::Clock& clock) {
  const auto since = clock.now().time_since_epoch();
  const std::int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  const std::uint64_t count = nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
  return fmt::format("ai-{}-{:x}-{}", id_word(kind), count, seq.fetch_add(1, std::memory_order_relaxed));
}

image::MediaEndpoint endpoint(orvex_host::host::Host& host) {
  if (const image::MediaEndpoint* installed = orvex_host::host::state<image::MediaEndpoint>(host)) return *installed;
  return image::endpoints(host).media;
}

AiError stopped() {
  return {AiErrorCode::provider_error, "The job was cancelled: the package that started it stopped.", std::nullopt};
}

// ---- the output file ----

std::optional<Value> output::file(const Value& value) {
  if (const std::string* text = value.if_string()) {
    if (text->starts_with("https://") || text->starts_with("http://") || text->starts_with("data:")) return value;
    return std::nullopt;
  }
  if (const orvex_json::Array* array = value.if_array()) {
    for (const Value& element : *array) {
      if (!element.is_object()) continue;
      if (std::optional<Value> found = file(element)) return found;
    }
    return std::nullopt;
  }
  if (const Object* object = value.if_object()) {
    const Value* url = object->find("url");
    if (url != nullptr && url->is_string()) return value;
  }
  return std::nullopt;
}

std::optional<Value> output_file(const Value& result, std::string_view key) {
  const Object* object = result.if_object();
  if (object == nullptr) return std::nullopt;
  const std::string base(key);
  for (const std::string& name : {base, base + "_file", base + "_url"}) {
    const Value* under = object->find(name);
    if (under == nullptr) continue;
    if (std::optional<Value> found = output::file(*under)) return found;
  }
  for (const auto& [name, value] : *object) {
    if (std::optional<Value> found = output::file(value)) return found;
  }
  return std::nullopt;
}

// ---- the outcome cell ----

struct Cell::State {
  mutable std::mutex mu;
  std::optional<Outcome> value;  // under mu
  bool finished = false;         // under mu
  orvex_engine::Notify notify;
};

Cell::Cell() : state_(std::make_shared<State>()) {}

void Cell::publish(Outcome outcome) {
  {
    const std::scoped_lock hold(state_->mu);
    if (state_->finished) return;
    state_->value = std::move(outcome);
    state_->finished = true;
  }
  state_->notify.notify_all();
}

void Cell::abandon() {
  if (!state_) return;  // moved from
  {
    const std::scoped_lock hold(state_->mu);
    if (state_->finished) return;
    state_->finished = true;
  }
  state_->notify.notify_all();
}

bool Cell::finished() const {
  const std::scoped_lock hold(state_->mu);
  return state_->finished;
}

std::optional<Outcome> Cell::value() const {
  const std::scoped_lock hold(state_->mu);
  return state_->value;
}

orvex_engine::Task<void> Cell::ended() const {
  const std::shared_ptr<State> state = state_;
  for (;;) {
    orvex_engine::Notify::Notified notified = state->notify.notified();
    {
      const std::scoped_lock hold(state->mu);
      if (state->finished) co_return;
    }
    co_await notified;
  }
}

// ---- the live table ----

namespace {

struct Live {
  std::string owner;
  Cell cell;
};

struct LiveTable {
  std::mutex mu;
  std::map<std::string, Live, std::less<>> jobs;  // under mu
};

LiveTable& live_table() {
  static LiveTable* const table = new LiveTable();
  return *table;
}

class LiveReader final : public LiveJob {
 public:
  explicit LiveReader(Cell cell) : cell_(std::move(cell)) {}
  orvex_engine::Task<void> ended() override { return cell_.ended(); }
  std::optional<Outcome> state() override { return cell_.value(); }

 private:
  Cell cell_;
};

}  // namespace

void remember(std::string_view job_id, std::string_view owner, Cell cell) {
  LiveTable& table = live_table();
  const std::scoped_lock hold(table.mu);
  if (table.jobs.size() > kLiveKept) std::erase_if(table.jobs, [](const auto& entry) { return entry.second.cell.finished(); });
  table.jobs.insert_or_assign(std::string(job_id), Live{.owner = std::string(owner), .cell = std::move(cell)});
}

std::unique_ptr<LiveJob> live_job(std::string_view owner, std::string_view job_id) {
  LiveTable& table = live_table();
  const std::scoped_lock hold(table.mu);
  const auto found = table.jobs.find(job_id);
  if (found == table.jobs.end() || found->second.owner != owner) return nullptr;
  return std::make_unique<LiveReader>(found->second.cell);
}

std::size_t live_count() {
  LiveTable& table = live_table();
  const std::scoped_lock hold(table.mu);
  return table.jobs.size();
}

// ---- a job ----

namespace {

using media_generation::fal::FalClient;
using media_generation::fal::Queued;

// Marks the cell abandoned when the job's task is freed before it published.
struct Writer {
  Cell cell;
  explicit Writer(Cell c) : cell(std::move(c)) {}
  Writer(Writer&&) = default;
  Writer(const Writer&) = delete;
  ~Writer() { cell.abandon(); }
};

struct Job {
  std::string owner;
  std::string id;
  orvex_clock::SteadyTime started;
  std::shared_ptr<orvex_host::host::Host> host;
  std::shared_ptr<JobLedger> ledger;
  Kind kind;
  Tier tier;
  FalClient client;
  Queued queued;
  std::chrono::milliseconds deadline;
  orvex_engine::CancelToken stop;
  std::shared_ptr<const orvex_clock::Clock> clock;
};

// The job's work: wait for fal, download the output, keep a copy and store it as a blob.
orvex_engine::Task<Outcome> work(FalClient client, Queued queued, std::shared_ptr<orvex_host::host::Host> host,
                                 std::string owner, std::string id, Kind kind, Tier tier,
                                 orvex_clock::SteadyTime deadline) {
  const Task task = routing_task(kind);
  std::expected<Value, Failure> result = co_await client.wait(std::move(queued), deadline);
  if (!result) co_return std::unexpected(FailureExt::into_error(result.error(), task, tier));
  const std::string key(output_key(kind));
  std::optional<Value> output = output_file(*result, key);
  if (!output) co_return std::unexpected(FailureExt::into_error(Failure::other("no " + key + " file in the output"), task, tier));
  std::expected<media_generation::download_client::Downloaded, Failure> file = co_await client.file(std::move(*output));
  if (!file) co_return std::unexpected(FailureExt::into_error(file.error(), task, tier));
  const std::string_view fallback = default_media_type(kind);
  const std::string_view family = fallback.substr(0, fallback.find('/') + 1);
  std::string type = file->media_type.starts_with(family) ? file->media_type : std::string(fallback);
  result_files_repository::keep(*host, id, type, file->bytes);
  const std::uint64_t size = file->bytes.size();
  orvex_wm_types::error::Result<std::string> handle = host->blobs().put(
      owner_text(owner), type, orvex_host::blobs::Bytes(file->bytes.begin(), file->bytes.end()));
  if (!handle) co_return std::unexpected(FailureExt::into_error(Failure::other(handle.error().message), task, tier));
  Object made;
  made.push_back("handle", Value(std::move(*handle)));
  made.push_back("mime", Value(std::move(type)));
  made.push_back("size", Value(size));
  co_return Value(Object{{key, Value(std::move(made))}});
}

orvex_engine::Task<Outcome> stop_wait(orvex_engine::CancelToken stop) {
  co_await stop.wait();
  co_return std::unexpected(stopped());
}

orvex_engine::Task<void> run(Job job, Writer writer) {
  const orvex_clock::SteadyTime deadline = job.clock->steady_now() + job.deadline;
  std::optional<Outcome> outcome;
  {
    orvex_engine::Race<Outcome> race(*job.clock);
    race.add(stop_wait(job.stop));
    race.add(work(job.client, job.queued, job.host, job.owner, job.id, job.kind, job.tier, deadline));
    orvex_engine::Race<Outcome>::Result first = co_await race.next(std::nullopt);
    if (!job.stop.cancelled() && first) outcome = std::move(first->value);
  }
  if (!outcome) {
    // The package stopped: the race has let go of the work; fal is asked to drop the request.
    co_await job.client.cancel(job.queued);
    outcome = std::unexpected(stopped());
  }
  audit::record(*job.host, job.owner, routing_task(job.kind), job.tier, job.clock->steady_now() - job.started,
                *outcome ? std::string_view("ok") : error::code_name(outcome->error().code));
  job.ledger->settled(job.id, job.kind, *outcome);
  writer.cell.publish(std::move(*outcome));
}

// The submission; `tier` is set once the request was read.
orvex_engine::Task<AiResult<std::string>> submit(std::string package_id, Value args,
                                                 std::shared_ptr<orvex_host::host::Host> host,
                                                 std::shared_ptr<JobLedger> ledger, orvex_engine::CancelToken stop,
                                                 bool allowed, Kind kind, std::shared_ptr<const orvex_clock::Clock> clock,
                                                 orvex_clock::SteadyTime started, std::optional<Tier>& tier) {
  const Task task = routing_task(kind);
  if (!allowed) co_return std::unexpected(AiError::not_permitted(task));
  std::expected<MediaRequest, AiError> request = check(kind, args);
  if (!request) co_return std::unexpected(std::move(request.error()));
  tier = request->tier;
  const std::shared_ptr<const orvex_settings::settings::Settings> settings = host->settings().get();
  std::expected<router::Route, AiError> route = router::resolve_row(*settings, task, route_key(kind), request->tier);
  if (!route) co_return std::unexpected(named(kind, std::move(route.error())));
  const std::string label = command_label(kind);
  std::optional<std::string> source;
  if (request->handle) {
    std::optional<std::pair<std::string, orvex_host::blobs::Bytes>> blob =
        host->blobs().get(owner_text(package_id), *request->handle);
    if (!blob) {
      co_return std::unexpected(
          invalid(label + ": " + orvex_json::quoted(*request->handle) + " is not a blob this package holds"));
    }
    const std::string bytes(blob->second.begin(), blob->second.end());
    source = media_generation::provider::data_uri(blob->first, bytes);
  }
  FalCall call;
  switch (kind) {
    case Kind::video_generate:
      call = video::generate_call(route->model_id, *request, source);
      break;
    case Kind::video_edit:
      call = video::edit_call(route->model_id, *request, source.value_or(std::string()));
      break;
    case Kind::music_generate:
      call = music::generate_call(route->model_id, *request);
      break;
  }
  std::optional<std::string> key = providers::key_for("fal");
  if (!key) co_return std::unexpected(AiError::provider_auth(task, request->tier));
  const image::MediaEndpoint where = endpoint(*host);
  const std::shared_ptr<orvex_http::AddressGate> gate = image::endpoints(*host).gate;
  FalClient client(std::move(*key), where.fal, gate, clock);
  std::expected<Queued, Failure> queued = co_await client.submit(std::move(call.endpoint), std::move(call.input));
  if (!queued) co_return std::unexpected(FailureExt::into_error(queued.error(), task, request->tier));

  std::string id = new_id(kind, *clock);
  ledger->started(id, package_id, kind);
  Cell cell;
  remember(id, package_id, cell);
  Job job{.owner = package_id,
          .id = id,
          .started = started,
          .host = host,
          .ledger = std::move(ledger),
          .kind = kind,
          .tier = request->tier,
          .client = std::move(client),
          .queued = std::move(*queued),
          .deadline = where.deadline,
          .stop = std::move(stop),
          .clock = clock};
  Writer writer(std::move(cell));
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  if (engine == nullptr) co_return std::unexpected(AiError::interrupted());
  (void)orvex_engine::spawn(*engine, run(std::move(job), std::move(writer)));
  co_return id;
}

}  // namespace

orvex_engine::Task<AiResult<std::string>> start(std::string package_id, Value args,
                                                std::shared_ptr<orvex_host::host::Host> host,
                                                std::shared_ptr<JobLedger> ledger, orvex_engine::CancelToken stop,
                                                bool allowed, Kind kind, std::shared_ptr<const orvex_clock::Clock> clock) {
  if (!clock) clock = image::system_clock();
  const orvex_clock::SteadyTime started = clock->steady_now();
  std::optional<Tier> tier;
  AiResult<std::string> id = co_await submit(package_id, std::move(args), host, std::move(ledger), std::move(stop),
                                             allowed, kind, clock, started, tier);
  if (!id) {
    audit::record(*host, package_id, routing_task(kind), tier, clock->steady_now() - started,
                  error::code_name(id.error().code));
  }
  co_return id;
}

// ---- handing a value back ----

AiResult<Value> delivered(orvex_host::host::Host& host, std::string_view package_id, std::string_view job_id,
                          Value value) {
  const std::string owner = owner_text(package_id);
  for (const std::string_view key : {std::string_view("video"), std::string_view("audio")}) {
    Value* under = value.is_object() ? value.as_object().find(key) : nullptr;
    if (under == nullptr) continue;
    const std::string* held = under->string_at("handle");
    const std::string handle = held != nullptr ? *held : std::string();
    if (host.blobs().get(owner, handle)) continue;
    const std::string* mime = under->string_at("mime");
    const std::string type = mime != nullptr ? *mime : std::string("application/octet-stream");
    std::optional<std::string> bytes = result_files_repository::read(host, job_id, type);
    if (!bytes) {
      return std::unexpected(AiError{AiErrorCode::provider_error,
                                     "The " + std::string(key) + " for job " + std::string(job_id) +
                                         " is no longer kept. Run it again.",
                                     std::nullopt});
    }
    orvex_wm_types::error::Result<std::string> stored =
        host.blobs().put(owner, type, orvex_host::blobs::Bytes(bytes->begin(), bytes->end()));
    if (!stored) return std::unexpected(invalid(stored.error().message));
    if (under->is_object()) {
      under->as_object().set("handle", Value(std::move(*stored)));
    } else {
      *under = Value(Object{{"handle", Value(std::move(*stored))}});
    }
  }
  if (value.is_object()) value.as_object().set("state", Value("done"));
  return value;
}

}  // namespace orvex_ai::media
