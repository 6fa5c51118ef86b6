// One attempt of a task-engine model call: the hedged race of request copies and the reading of
// its winner.
#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "desktop/provider/orvexcode_provider.h"
#include "libs/platform/engine/race.h"
#include "libs/platform/json/read.h"
#include "libs/platform/text/white_space.h"

namespace orvex_provider::orvexcode {

namespace {

namespace sc = orvexcode_message::stream::stream_chunk;
namespace pe = orvexcode_provider::error::provider_error;
namespace rm = rurodi_model::model;
using hedge::Duration;
using orvex_clock::SteadyTime;
using orvexcode_provider::error::ProviderError;

constexpr std::string_view kHedgeNotice =
    "No reply has started yet, so the request was sent again alongside the first; whichever answers first is used.";
constexpr std::string_view kStallNotice =
    "The provider is stalling on several requests at once; waiting briefly before asking again.";

constexpr std::size_t kFirstTextRoom = 2048;

SteadyTime after(const orvex_clock::Clock& clock, Duration d) {
  return orvex_clock::deadline_after(clock, d).value_or(SteadyTime::max());
}

// The arguments of a complete tool call: its JSON, or its raw text under "__unparsed_arguments".
orvex_json::Value arguments(const std::string& raw) {
  if (auto read = orvex_json::read(raw)) return std::move(*read);
  return orvex_json::Object{{"__unparsed_arguments", raw}};
}


// What the reading of a winner has gathered; shared by the attempt and the task reading the
// stream, under the winner's lock (taken once per item, for the count and the item together).
struct Reading {
  std::string text;
  rm::ModelResponse response;
  bool begun = false;             // a text delta or a complete tool call was taken
  SteadyTime last{};              // when the latest item arrived, or the reading began
  bool stopped = false;           // the attempt gave up waiting: items are no longer taken
};

// How the reading of the stream ended: none, the stream's end; else the failure and its kind.
struct ReadEnd {
  std::optional<retry::Failure> failure;
  std::string kind;
};

// Takes one item into the reading (its lock held); a stream error item ends it.
std::optional<retry::Failure> take(Reading& reading, orvexcode_provider::StreamChunk& item,
                                   const std::optional<model_runtime::StreamSink>& sink, const Sources& sources) {
  if (auto* delta = std::get_if<sc::TextDelta>(&item)) {
    reading.begun = true;
    // Replies are mostly many short deltas: room for a usual reply is made once rather than in
    // doublings from a few bytes.
    if (reading.text.empty()) reading.text.reserve(kFirstTextRoom);
    reading.text.append(delta->delta);
    if (sink) sink->delta(delta->delta);
  } else if (auto* call = std::get_if<sc::ToolCall>(&item)) {
    reading.begun = true;
    reading.response.tool_calls.push_back(
        rm::ToolCall{std::move(call->id), std::move(call->name), arguments(call->arguments)});
  } else if (const auto* finish = std::get_if<sc::Finish>(&item)) {
    reading.response.input_tokens += finish->usage.input_tokens;
    reading.response.cached_input_tokens += finish->usage.cache_read_tokens;
    reading.response.output_tokens += finish->usage.output_tokens;
  } else if (const auto* error = std::get_if<sc::StreamError>(&item)) {
    return retry::Failure(rm::Error::text(redact(error->message, sources)));
  }
  return std::nullopt;
}

// Reads the rest of the winner's stream into `reading`, counting each item. The task holds
// everything it uses, so it may outlive the attempt that cancels it.
orvex_engine::Task<ReadEnd> read_stream(std::shared_ptr<orvexcode_provider::ChunkStream> stream,
                                        std::shared_ptr<Reading> reading, hedge::Request winner,
                                        std::optional<model_runtime::StreamSink> sink, Sources sources,
                                        const orvex_clock::Clock* clock) {
  for (;;) {
    std::optional<orvexcode_provider::StreamItem> item = co_await stream->next();
    // Per item the coarse time is precise enough (the idle limit is counted in seconds) and far
    // cheaper; it never goes back before the instants already counted.
    SteadyTime now = clock->steady_now_coarse();
    std::optional<ReadEnd> end = winner.with_tally([&](hedge::Tally& tally) -> std::optional<ReadEnd> {
      if (tally.last_event && now < *tally.last_event) now = *tally.last_event;
      if (reading->stopped) return ReadEnd{};
      reading->last = now;
      if (!item) return ReadEnd{};
      if (!*item) {
        ProviderError failed = std::move(item->error());
        std::string kind = hedge::error_kind(failed);
        if (reading->begun) return ReadEnd{retry::Failure(retry::carried(failed, sources)), std::move(kind)};
        return ReadEnd{retry::Failure(std::move(failed)), std::move(kind)};
      }
      tally.chunk(**item, now);
      if (std::optional<retry::Failure> failed = take(*reading, **item, sink, sources)) {
        return ReadEnd{std::move(failed), "stream_error"};
      }
      return std::nullopt;
    });
    if (end) co_return std::move(*end);
  }
}

}  // namespace

void OrvexcodeProvider::report(std::string_view kind, const orvex_json::Value& record) const {
  if (kind == "hedge") notice(std::string(kHedgeNotice));
  if (kind == "retry") notice(std::string(kStallNotice));
  if (observer_) (*observer_)(kind, record);
}

std::string OrvexcodeProvider::attempt_text(const retry::Failure& error) const {
  if (const auto* formed = std::get_if<rm::Error>(&error)) return formed->message;
  return mask(std::get<ProviderError>(error).to_string());
}

orvex_engine::Task<retry::Outcome> OrvexcodeProvider::attempt(std::vector<orvexcode_provider::Message> messages,
                                                              orvexcode_provider::GenerateOptions options,
                                                              progress::Plan& plan) const {
  const orvex_clock::Clock& clock = *clock_;
  hedge::Race ctx{
      .provider_id = std::string(model_->provider_id()),
      .report = [this](std::string_view kind, const orvex_json::Value& record) { report(kind, record); },
      .board = board_,
      .policy = &policy_,
      .expiries = &plan.expiries,
      .requests = &plan.requests,
      .mask = [this](std::string_view text) { return mask(text); },
      .cap = plan.cap,
      .first_deadline = plan.first_deadline,
      .ceiling = plan.ceiling,
      .idle_limit = plan.idle_limit,
      .clock = &clock,
  };

  // The request tasks; whichever is still running when the attempt ends is cancelled with it.
  orvex_engine::Race<hedge::RequestEnd> race(clock);
  std::vector<hedge::Live> live;
  auto start = [&] {
    auto [request, task] = ctx.start(messages, options, model_);
    const std::size_t index = race.add(std::move(task));
    live.push_back(hedge::Live{std::move(request), index});
  };
  // Records every live request "cancelled" and cancels it.
  auto cancel_all = [&](std::string_view reason) {
    for (const hedge::Live& each : live) {
      report("attempt", each.request.record("cancelled", reason, std::nullopt));
      race.cancel(each.index);
    }
    live.clear();
  };

  start();
  Duration deadline = ctx.first_deadline;
  Duration next = plan.after(deadline);
  SteadyTime wake = after(clock, deadline);
  std::vector<Duration> passed;
  hedge::Counts totals;
  std::uint32_t backoffs = 0;
  std::optional<progress::Stalled> stalled;

  std::optional<hedge::Request> winner;
  hedge::Ready ready;
  while (!winner) {
    auto got = co_await race.next(wake);
    if (!got) {
      if (got.error() == orvex_engine::RaceEnd::empty) {
        // Every request has been taken or cancelled; the loop never waits then.
        co_return std::unexpected(retry::Failure(ProviderError::internal("no request left in the race")));
      }
      passed.push_back(deadline);
      if (!stalled) stalled.emplace(progress::StallBoard::stall(board_, ctx.provider_id));
      if (plan.expiries > 4) {
        std::string text = ctx.give_up(live, passed, totals);
        for (const hedge::Live& each : live) race.cancel(each.index);
        co_return std::unexpected(retry::Failure(rm::Error::text(std::move(text))));
      }
      ++plan.expiries;
      const std::uint64_t stalled_now = board_->count(ctx.provider_id);
      if (stalled_now <= 2) {
        if (live.size() >= 2) {
          hedge::Live oldest = std::move(live.front());
          live.erase(live.begin());
          hedge::merge(totals, oldest.request.counts());
          report("attempt",
                 oldest.request.record("cancelled", "replaced by a newer request after its deadline", std::nullopt));
          race.cancel(oldest.index);
        }
        start();
        report("hedge", hedge::hedge_record(live.back().request.n(), deadline, live.size()));
        deadline = next;
        next = plan.after(deadline);
        wake = after(clock, deadline);
      } else {
        ++backoffs;
        const std::uint32_t a = std::min(backoffs, std::max<std::uint32_t>(policy_.max_attempts, 2) - 1);
        const Duration wait = policy_.delay(a, std::nullopt, Duration::zero()).value_or(policy_.cap);
        report("retry", hedge::stall_backoff_record(backoffs + 1, wait, stalled_now - 1));
        deadline = wait;
        wake = after(clock, wait);
      }
      continue;
    }

    const auto found = std::find_if(live.begin(), live.end(),
                                    [&](const hedge::Live& each) { return each.index == got->index; });
    if (found == live.end()) continue;  // not ours any more (never happens: cancelled ends are dropped)
    hedge::Live ended = std::move(*found);
    live.erase(found);
    if (got->value) {
      winner.emplace(std::move(ended.request));
      ready = std::move(*got->value);
      cancel_all("a faster request made progress first");
      break;
    }
    ProviderError failed = std::move(got->value.error());
    const hedge::ErrorNote note{hedge::error_kind(failed), ctx.mask(failed.to_string())};
    report("attempt", ended.request.record("error", std::nullopt, note));
    if (live.empty()) co_return std::unexpected(retry::Failure(std::move(failed)));
  }
  stalled.reset();

  if (std::optional<Duration> first = winner->first_progress()) samples_->record(plan.key, *first);
  co_return co_await read(*winner, std::move(ready), plan);
}

orvex_engine::Task<retry::Outcome> OrvexcodeProvider::read(const hedge::Request& winner, hedge::Ready ready,
                                                           const progress::Plan& plan) const {
  const orvex_clock::Clock& clock = *clock_;
  auto reading = std::make_shared<Reading>();
  reading->last = clock.steady_now();
  ReadEnd end;
  for (orvexcode_provider::StreamChunk& item : ready.buffer) {
    if (std::optional<retry::Failure> failed = take(*reading, item, sink_, sources_)) {
      end = ReadEnd{std::move(failed), "stream_error"};
      break;
    }
  }
  if (!end.failure && !ready.ended) {
    // The stream is read by a task of its own; this one wakes only when it ends or when no item
    // may have come for the idle limit, so the wait costs nothing per item.
    orvex_engine::Race<ReadEnd> race(clock);
    race.add(read_stream(std::move(ready.stream), reading, winner, sink_, sources_, clock_));
    for (;;) {
      const SteadyTime last = winner.with_tally([&](const hedge::Tally&) { return reading->last; });
      const SteadyTime due = last > SteadyTime::max() - plan.idle_limit ? SteadyTime::max() : last + plan.idle_limit;
      auto got = co_await race.next(due);
      if (got) {
        end = std::move(got->value);
        break;
      }
      // Stops the reading task from taking any further item, under the lock it takes items in.
      const std::optional<bool> begun = winner.with_tally([&](const hedge::Tally&) -> std::optional<bool> {
        if (clock.steady_now() - reading->last < plan.idle_limit) return std::nullopt;  // an item came meanwhile
        reading->stopped = true;
        return reading->begun;
      });
      if (!begun) continue;
      const std::string idle = fmt::format("the reply stopped streaming: nothing arrived for {} s",
                                           std::chrono::duration_cast<std::chrono::seconds>(plan.idle_limit).count());
      if (*begun) {
        end = ReadEnd{retry::Failure(rm::Error::text(mask(idle))), "idle"};
      } else {
        end = ReadEnd{retry::Failure(ProviderError{pe::ReplyCutOff{idle}}), "idle"};
      }
      break;
    }
  }

  // The closing records, straight to the observer.
  if (end.failure) {
    if (observer_) {
      (*observer_)("attempt", winner.record("error", std::nullopt,
                                            hedge::ErrorNote{end.kind, attempt_text(*end.failure)}));
    }
    co_return std::unexpected(std::move(*end.failure));
  }
  std::string text;
  rm::ModelResponse response;
  winner.with_tally([&](const hedge::Tally&) {
    text = std::move(reading->text);
    response = std::move(reading->response);
  });
  if (!orvex_text::trim(text).empty()) response.content = text;
  if (observer_) {
    (*observer_)("attempt", winner.record("ok", std::nullopt, std::nullopt));
    (*observer_)("response", hedge::response_record(text, response));
  }
  co_return response;
}

}  // namespace orvex_provider::orvexcode
