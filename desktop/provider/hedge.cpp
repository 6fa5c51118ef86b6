#include "desktop/provider/hedge.h"

#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "desktop/telemetry/trace.h"

namespace orvex_provider::hedge {

namespace {

namespace sc = orvexcode_message::stream::stream_chunk;
namespace pe = orvexcode_provider::error::provider_error;
using orvex_json::Object;
using orvex_json::Value;

double ms_between(orvex_clock::SteadyTime from, orvex_clock::SteadyTime to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

Value offset_ms(orvex_clock::SteadyTime start, const std::optional<orvex_clock::SteadyTime>& at) {
  if (!at) return nullptr;
  return ms_between(start, *at);
}

double unix_ms(orvex_clock::WallTime t) {
  return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

std::int64_t whole_ms(Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

double seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

// Seconds rounded to two decimals, as the shortest decimal number ("15", "22.5").
std::string two_decimals(Duration d) { return fmt::format("{}", std::round(seconds(d) * 100.0) / 100.0); }

// The label of each stream item kind, by the variant's index.
const auto& kind_labels() {
  static const auto labels = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string_view, sizeof...(I)>{
        orvexcode_message::stream::kind_name(StreamChunk(std::in_place_index<I>))...};
  }(std::make_index_sequence<std::variant_size_v<StreamChunk>>());
  return labels;
}

// The request task: generate, then read until progress, an error item or the end.
orvex_engine::Task<RequestEnd> run_request(Request request, std::vector<orvexcode_provider::Message> messages,
                                           orvexcode_provider::GenerateOptions options,
                                           orvexcode_provider::SharedLanguageModel model) {
  auto generated = co_await model->generate(std::move(messages), std::move(options));
  if (!generated) co_return std::unexpected(std::move(generated.error()));
  Ready ready{std::move(*generated), {}, false};
  for (;;) {
    std::optional<orvexcode_provider::StreamItem> item = co_await ready.stream->next();
    if (!item) {
      ready.ended = true;
      co_return ready;
    }
    if (!*item) co_return std::unexpected(std::move(item->error()));
    request.chunk(**item);
    const bool ends = is_progress(**item) || std::holds_alternative<sc::StreamError>(**item);
    ready.buffer.push_back(std::move(**item));
    if (ends) co_return ready;
  }
}

}  // namespace

std::string_view label(const StreamChunk& item) noexcept { return orvexcode_message::stream::kind_name(item); }

bool is_progress(const StreamChunk& item) noexcept {
  if (const auto* text = std::get_if<sc::TextDelta>(&item)) return !text->delta.empty();
  if (const auto* reasoning = std::get_if<sc::ReasoningDelta>(&item)) return !reasoning->delta.empty();
  return std::holds_alternative<sc::ToolCallStart>(item) || std::holds_alternative<sc::ToolCallDelta>(item) ||
         std::holds_alternative<sc::ToolCall>(item);
}

void merge(Counts& into, const Counts& from) {
  for (const auto& [name, count] : from) into[name] += count;
}

void Tally::chunk(const StreamChunk& item, orvex_clock::SteadyTime now) {
  ++by_kind[item.index()];
  if (!first_event) first_event = now;
  last_event = now;
  if (is_progress(item)) {
    if (!first_progress) first_progress = now;
    last_progress = now;
  }
}

Counts Tally::counts() const {
  Counts out;
  for (std::size_t kind = 0; kind < by_kind.size(); ++kind) {
    if (by_kind[kind] == 0) continue;
    out[std::string(kind_labels()[kind])] += by_kind[kind];
  }
  return out;
}

Request::Request(std::uint32_t n, const orvex_clock::Clock& clock)
    : n_(n),
      clock_(&clock),
      start_(clock.steady_now()),
      start_wall_(clock.now()),
      shared_(std::make_shared<Shared>()) {}

void Request::chunk(const StreamChunk& item) const { chunk(item, clock_->steady_now()); }

void Request::chunk(const StreamChunk& item, orvex_clock::SteadyTime now) const {
  std::lock_guard lock(shared_->mu);
  shared_->tally.chunk(item, now);
}

std::optional<Duration> Request::first_progress() const {
  std::lock_guard lock(shared_->mu);
  if (!shared_->tally.first_progress) return std::nullopt;
  return *shared_->tally.first_progress - start_;
}

Counts Request::counts() const {
  std::lock_guard lock(shared_->mu);
  return shared_->tally.counts();
}

Value Request::record(std::string_view outcome, std::optional<std::string_view> reason,
                      const std::optional<ErrorNote>& error) const {
  Tally tally;
  {
    std::lock_guard lock(shared_->mu);
    tally = shared_->tally;
  }
  orvex_json::Array phases;
  for (const orvex_request_phases::Phase& phase : phases_.taken()) {
    Object entry;
    entry.push_back("name", Value(phase.name));
    entry.push_back("startMs", orvex_telemetry::trace::unix_ms(phase.started));
    entry.push_back("durMs", std::chrono::duration<double, std::milli>(phase.finished - phase.started).count());
    for (const auto& [key, text] : phase.attributes) entry.set(std::string(key), Value(text));
    phases.emplace_back(std::move(entry));
  }
  Object events;
  for (const auto& [name, count] : tally.counts()) events.push_back(name, count);

  Object out;
  out.reserve(13);
  out.push_back("n", n_);
  out.push_back("startMs", unix_ms(start_wall_));
  out.push_back("durMs", ms_between(start_, clock_->steady_now()));
  out.push_back("outcome", Value(outcome));
  out.push_back("reason", reason ? Value(*reason) : Value(nullptr));
  out.push_back("phases", std::move(phases));
  out.push_back("firstEventMs", offset_ms(start_, tally.first_event));
  out.push_back("firstProgressMs", offset_ms(start_, tally.first_progress));
  out.push_back("lastEventMs", offset_ms(start_, tally.last_event));
  out.push_back("lastProgressMs", offset_ms(start_, tally.last_progress));
  out.push_back("events", std::move(events));
  out.push_back("error", error ? Value(error->message) : Value(nullptr));
  out.push_back("errorKind", error ? Value(error->kind) : Value(nullptr));
  return out;
}

std::pair<Request, orvex_engine::Task<RequestEnd>> Race::start(
    const std::vector<orvexcode_provider::Message>& messages, const orvexcode_provider::GenerateOptions& options,
    orvexcode_provider::SharedLanguageModel model) const {
  const std::uint32_t n = ++*requests;
  Request request(n, *clock);
  orvex_engine::Task<RequestEnd> task =
      orvex_request_phases::scope(request.phases(), run_request(request, messages, options, std::move(model)));
  return {std::move(request), std::move(task)};
}

std::string Race::give_up(const std::vector<Live>& live, const std::vector<Duration>& passed, Counts& totals) const {
  for (const Live& each : live) {
    merge(totals, each.request.counts());
    if (report) {
      report("attempt", each.request.record("stalled", "no output progress before the last deadline",
                                            ErrorNote{"stalled", "no output progress"}));
    }
  }
  std::string waits;
  Duration sum{};
  for (const Duration d : passed) {
    if (!waits.empty()) waits.append(", ");
    waits.append(two_decimals(d));
    sum += d;
  }
  std::string carried = "their streams sent nothing";
  if (!totals.empty()) {
    carried = "their streams carried only ";
    bool first = true;
    for (const auto& [name, count] : totals) {
      if (!first) carried.append(", ");
      first = false;
      carried.append(fmt::format("{} ×{}", name, count));
    }
  }
  const std::uint32_t newest = live.empty() ? 0 : live.back().request.n();
  return fmt::format(
      "the provider accepted the request but sent no output: {} requests made no progress (no text, tool call or "
      "reasoning) within {} s, and {}. Gave up after {} s; this is the provider stalling, not your setup, so send "
      "it again shortly.",
      newest, waits, carried, std::llround(seconds(sum)));
}

std::string error_kind(const ProviderError& error) {
  if (const auto* failed = error.get<pe::RequestFailed>()) {
    if (failed->error.is_timeout()) return "timeout";
    if (failed->error.is_connect()) return "connect";
    return "request_failed";
  }
  if (error.is<pe::MissingApiKey>() || error.is<pe::InvalidApiKey>()) return "auth";
  if (error.is<pe::RateLimited>()) return "rate_limited";
  if (error.is<pe::ContextLengthExceeded>()) return "context_overflow";
  if (error.is<pe::StreamInterrupted>() || error.is<pe::ReplyCutOff>()) return "stream_cut";
  if (error.is<pe::Cancelled>()) return "cancelled";
  if (const auto* api = error.get<pe::Api>()) return fmt::format("http_{}", api->status);
  return "provider_error";
}

Value hedge_record(std::uint32_t n, Duration after, std::size_t in_flight) {
  return Object{
      {"n", n},
      {"afterMs", whole_ms(after)},
      {"inFlight", in_flight},
      {"reason", fmt::format("no output progress after {:.1f} s", seconds(after))},
  };
}

Value stall_backoff_record(std::uint32_t next, Duration wait, std::uint64_t others) {
  return Object{
      {"next", next},
      {"of", 6},
      {"waitMs", whole_ms(wait)},
      {"reason", fmt::format("{} other requests to this provider are stalled too", others)},
      {"kind", "stallBackoff"},
  };
}

Value response_record(std::string_view text, const rurodi_model::model::ModelResponse& response) {
  orvex_json::Array calls;
  for (const auto& call : response.tool_calls) calls.emplace_back(Object{{"name", call.name}, {"arguments", call.arguments}});
  return Object{
      {"content", text},
      {"toolCalls", std::move(calls)},
      {"calledATool", !response.tool_calls.empty()},
      {"inputTokens", response.input_tokens},
      {"outputTokens", response.output_tokens},
  };
}

}  // namespace orvex_provider::hedge
