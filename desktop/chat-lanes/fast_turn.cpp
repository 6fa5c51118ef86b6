#include "desktop/chat-lanes/fast_turn.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "desktop/chat-lanes/fast.h"
#include "desktop/chat-lanes/fast_file.h"
#include "desktop/chat-lanes/fast_handoff.h"
#include "desktop/chat-lanes/fast_prompt.h"
#include "desktop/chat-lanes/fast_request.h"
#include "desktop/chat-lanes/judge.h"
#include "desktop/chat-lanes/live_chat.h"
#include "desktop/chat-lanes/live_log.h"
#include "desktop/chat-lanes/model_failure.h"
#include "desktop/chat-lanes/registry.h"
#include "desktop/chat-lanes/subagent_model.h"
#include "desktop/chat-lanes/task_repository.h"
#include "desktop/chat/interrupt.h"
#include "desktop/chat/personas.h"
#include "desktop/chat/stamp.h"
#include "desktop/chat/turn.h"
#include "desktop/settings/store.h"
#include "desktop/telemetry/trace.h"
#include "desktop/telemetry/trace_attempts.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/notify.h"
#include "libs/platform/engine/race.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"

namespace orvex_chat_lanes::lanes::fast {
namespace {

namespace rm = rurodi_model::model;
namespace protocol = orvex_desktop_protocol::protocol;
namespace stamp = orvex_chat::chat::stamp;
namespace chat_turn = orvex_chat::chat::turn;
namespace provenance = orvex_desktop_permissions::provenance;
using orvex_engine::Task;
using orvex_json::Object;
using orvex_json::Value;
using orvex_telemetry::latency::Timeline;

constexpr std::string_view kTarget = "orvex_chat_lanes::lanes::fast";

// One attempt's judge and what the stream tells the turn, shared with the provider's streaming
// side.
struct Watch {
  explicit Watch(bool strict) : judge(strict) {}
  std::mutex mu;
  fast_stream::Judge judge;
  protocol::SpokenStream spoken;  // with voice on: the says cut into phrases as they stream
  std::atomic<bool> handoff{false};
  std::atomic<bool> verdict{false};
  orvex_engine::Notify wake;
};

// What ended a wait of the model call.
enum class Woke : std::uint8_t { stopped, streamed };
using Event = std::variant<Woke, rm::Generated>;

Task<Event> generation(std::shared_ptr<rm::ModelProvider> provider, rm::CallValue call, std::string system,
                       std::vector<rm::Message> messages) {
  rm::Generated got = co_await provider->generate(call, std::move(system), std::string(), std::move(messages), {});
  co_return Event(std::move(got));
}

Task<Event> when_stopped(std::shared_ptr<core::LanesCore> core, std::uint64_t generation) {
  co_await core->interrupt().stopped(generation);
  co_return Event(Woke::stopped);
}

Task<Event> when_streamed(std::shared_ptr<Watch> watch) {
  auto notified = watch->wake.notified();
  if (!watch->handoff.load() && !watch->verdict.load()) co_await notified;
  co_return Event(Woke::streamed);
}

std::uint64_t follow_ups(const provenance::Origin& origin) {
  std::uint64_t n = 0;
  for (const auto& hop : origin.lineage) {
    if (hop.kind == provenance::HopKind::FollowUp) ++n;
  }
  return n;
}

// The stream callback: the judge first, then speech while the judge lets the stream go on.
std::shared_ptr<const std::function<void(std::string_view)>> stream_callback(
    std::shared_ptr<Watch> watch, std::shared_ptr<core::LanesCore> core, std::shared_ptr<Timeline> timeline,
    bool voice) {
  return std::make_shared<const std::function<void(std::string_view)>>(
      [watch = std::move(watch), core = std::move(core), timeline = std::move(timeline), voice](std::string_view chunk) {
        std::vector<protocol::Spoken> said;
        bool grew = false;
        bool open = true;
        bool failed = false;
        {
          const std::lock_guard lock(watch->mu);
          const std::size_t before = watch->judge.handoffs();
          const fast_stream::Verdict& verdict = watch->judge.push(chunk);
          grew = watch->judge.handoffs() > before;
          open = fast_stream::is_open(verdict);
          failed = fast_stream::is_failed(verdict);
          if (voice && !failed) said = watch->spoken.push_spoken(chunk);
        }
        if (grew && !failed) {
          timeline->mark("task.closed");
          watch->handoff.store(true);
        }
        if (!open) watch->verdict.store(true);
        if ((grew && !failed) || !open) watch->wake.notify_all();
        for (protocol::Spoken& piece : said) {
          if (auto* text = std::get_if<protocol::Text>(&piece)) {
            core->say_soon(std::move(text->text), timeline);
          } else if (const auto* persona = std::get_if<protocol::Persona>(&piece)) {
            (void)orvex_chat::chat::personas::switch_by_name(*core, persona->name);
          }
        }
      });
}

// The provider's attempt reports, into the trace's attempts and the chat's exchanges.
orvex_provider::orvexcode::RequestObserver attempt_observer(std::shared_ptr<core::LanesCore> core) {
  return std::make_shared<const std::function<void(std::string_view, const Value&)>>(
      [core = std::move(core)](std::string_view kind, const Value& record) {
        orvex_telemetry::trace::attempts::observe(kind, record);
        core->chat().record_exchange(core->chat().len(), std::string(kind), record);
      });
}

// The budget line of the dynamic text.
std::string budget_line(std::uint64_t turn, std::uint64_t limit, bool at_limit) {
  if (at_limit) {
    return fmt::format("<budget>Turn {0} of {0} for this request: your last. No new task will start. Say what you "
                       "have, and what is still not done.</budget>\n\n",
                       limit);
  }
  const std::uint64_t remaining = limit - turn;
  if (remaining > 2) return {};
  return fmt::format("<budget>Turn {} of {} for this request, {} left. Hand off only what finishes it.</budget>\n\n",
                     turn, limit, remaining);
}

std::string persona_line(const orvex_settings::behavior::Behavior& behavior) {
  if (behavior.personas.size() <= 1) return {};
  const std::string_view name = behavior.name();
  return fmt::format("(At the front now: {0}. Your lines are hers — `persona=\"{0}\"` — unless this moment brings "
                     "another side forward.)\n\n",
                     name);
}

// The newest request of the person (or a command-port client) in the snapshot.
std::optional<std::string> last_request(const std::vector<std::pair<rm::Message, stamp::Stamp>>& snapshot) {
  for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
    const auto* user = std::get_if<rm::UserMessage>(&it->first);
    if (user == nullptr || !stamp::Stamp::is_request(it->second)) continue;
    const std::string_view text = orvex_text::trim(user->content);
    if (!text.empty()) return std::string(text);
  }
  return std::nullopt;
}

}  // namespace

Task<orvex_chat::chat::TurnResult> turn(provenance::Origin origin, std::shared_ptr<core::LanesCore> core,
                                       std::string text, std::shared_ptr<Timeline> timeline, recall::Recalled recalled,
                                       bool voice, std::uint8_t live, std::uint8_t kind) {
  // 1. The turn's start, the registry, the restore once per process, the recall's facts.
  timeline->fact("origin", Value(origin.badge()));
  timeline->mark("submitted");
  registry::Registry& registry = core::registry_of(*core);
  const orvex_clock::Clock& clock = registry.clock();
  const std::uint64_t now_ms = registry::now_ms(clock);
  const std::uint64_t turn_start = now_ms > timeline->elapsed_ms() ? now_ms - timeline->elapsed_ms() : 0;
  // The restore runs once; once a call to it has returned, later turns skip the trip to the
  // blocking pool.
  if (!task_repository::restored()) {
    auto restoring = [core] { task_repository::ensure_restored(*core); };
    co_await orvex_engine::blocking(std::move(restoring));
  }
  recalled.note(*core, *timeline);

  // 2. A turn still running: the person's or a command-port turn stops it; every turn waits for
  //    it to end, at most 15 s.
  orvex_chat::chat::interrupt::Interrupt& interrupt = core->interrupt();
  if (interrupt.is_running()) {
    if (from_the_person(kind)) {
      (void)interrupt.stop();
    }
    const orvex_clock::SteadyTime since = clock.steady_now();
    while (interrupt.is_running() && clock.steady_now() - since < kRunningWait) {
      co_await orvex_engine::sleep_until(clock, clock.steady_now() + kRunningPoll);
    }
  }

  // 3. The stamps, and the heard text recorded.
  const stamp::Stamp heard = heard_stamp(kind, text, voice, origin);
  const stamp::Stamp assistant_stamp = stamp::Stamp::within(stamp::Stamp::on_behalf(stamp::Actor::Assistant, origin), heard);
  const stamp::Stamp runtime_stamp = stamp::Stamp::within(stamp::Stamp::runtime(origin), heard);
  std::optional<chat_turn::Turn> guard = chat_turn::hear(core, text, heard);
  if (!guard) co_return Value(Object{{"steered", true}});

  // 4. What the person says hushes the call.
  if (from_the_person(kind)) {
    chat_turn::hush_for(*core, text);
  }

  // 5. Sign-ins, then the system prompt.
  co_await core->check_auth();
  timeline->mark("auth.checked");
  // The prompt reads only the settings in memory, and is kept while they do not change.
  const std::string system = prompt::cached_fast_system(*core, voice, core->fast_memo());
  timeline->mark("prompt.ready");
  timeline->fact("promptTokensEst", Value(static_cast<std::uint64_t>((system.size() + 3) / 4)));

  // 6. The generation, the limits and whether tasks may start from the stream.
  const std::uint64_t generation_seen = interrupt.now();
  const std::uint64_t context_limit = core->context_limit(orvex_settings::lanes::Lane(orvex_settings::lanes::Lane::Fast));
  const bool user_done_final = text == kUserDoneFinal;
  const std::uint64_t assistant_turn = 1 + follow_ups(origin);
  const std::uint64_t turn_limit = core->settings().get()->turn_limits.assistant();
  timeline->fact("assistantTurn", Value(assistant_turn));
  timeline->fact("assistantTurnLimit", Value(turn_limit));
  const bool at_limit = assistant_turn >= turn_limit;
  const bool early_allowed = live == 0 && !at_limit;
  std::uint64_t input_total = 0;
  std::uint64_t output_total = 0;

  for (std::uint64_t attempt = 0; attempt < 2; ++attempt) {
    // 7.1
    if (interrupt.is_stopped(generation_seen)) co_return chat_turn::stopped_here(*core, {}, attempt, false);

    // 7.2–7.4: the judge, the callback, the model.
    auto watch = std::make_shared<Watch>(attempt == 0);
    orvex_provider::model_runtime::StreamSink sink;
    sink.callback = stream_callback(watch, core, timeline, voice);
    sink.timeline = timeline;
    std::vector<orvex_provider::orvexcode::Attachment> attachments;
    for (orvex_chat::chat::Attachment& held : core->chat().take_attachments()) {
      attachments.push_back({std::move(held.media_type), std::move(held.data)});
    }
    core::ModelRequest request{.lane = attempt == 0 ? core::Lane(orvex_settings::lanes::Lane::Fast) : core::Lane(),
                               .attachments = std::move(attachments),
                               .sink = std::move(sink),
                               .observer = attempt_observer(core)};
    // The model and the screen summary (it reads the packages) in one trip to the blocking pool.
    struct Prepared {
      core::Result<std::shared_ptr<rm::ModelProvider>> made;
      std::string screen;
    };
    auto preparing = [core, request = std::move(request)]() mutable {
      core::Result<std::shared_ptr<rm::ModelProvider>> made = core->model(std::move(request));
      std::string screen = made ? prompt::fast_screen(*core) : std::string();
      return Prepared{std::move(made), std::move(screen)};
    };
    Prepared prepared = co_await orvex_engine::blocking(std::move(preparing));
    core::Result<std::shared_ptr<rm::ModelProvider>>& made = prepared.made;
    if (!made) co_return std::unexpected(std::move(made.error()));
    std::shared_ptr<rm::ModelProvider> model = std::move(*made);
    if (attempt == 0) timeline->mark("provider.ready");
    const std::string mode = model->model_id();
    timeline->fact("model", Value(mode));

    // 7.5: the request's inputs.
    const auto snapshot = core->chat().snapshot_stamped();
    auto [observed_at, observed_note] = core->observed();
    if (!observed_at) observed_at = core->chat().observed_upto();
    const bool covered = observed_at.has_value();
    const std::uint64_t outside = core->chat().len() - snapshot.size();
    const std::uint64_t observed_index = observed_at && *observed_at > outside ? *observed_at - outside : 0;
    const std::optional<std::string> request_text = last_request(snapshot);
    live::ensure_started(core);
    const std::string screen = std::move(prepared.screen) + live::map().block();
    const std::string memory = recalled.text + observed_note;
    const auto settings = core->settings().get();
    const std::string dynamic = prompt::status_block(registry) + budget_line(assistant_turn, turn_limit, at_limit) +
                                persona_line(settings->prompt.behavior);

    // 7.6: the request.
    fast_request::FastRequest built = fast_request::fast_request(
        system, snapshot, covered, observed_index, fast_request::ContextTexts{screen, memory, dynamic}, context_limit,
        core->fast_memo());
    note_coverage(*core, *timeline, built.planned, built.reserve, attempt);  // notes the first attempt only
    const std::vector<std::pair<std::string, std::uint64_t>> sections = {
        {"System and tools", built.reserve.instructions},
        {"Memory", (memory.size() + 3) / 4},
        {"Recent turns", built.planned.window.tokens}};
    timeline->fact("historyMessagesSent", Value(static_cast<std::uint64_t>(built.messages.size())));
    timeline->fact("historyTokensSent", Value(built.planned.window.tokens));
    timeline->fact("screenChars", Value(static_cast<std::uint64_t>(screen.size() + memory.size())));

    // 7.7–7.8: the call.
    timeline->add("steps", 1);
    timeline->mark_with("model.request", Value(Object{{"step", attempt}}));
    live::log().delivered();
    const std::string lane_name = attempt == 0 ? "fast" : "main";
    orvex_telemetry::trace::SpanGuard span = orvex_telemetry::trace::span("fast model " + lane_name);
    span.add_labels(orvex_telemetry::trace::Labels{.model = mode, .step = attempt});
    const orvex_clock::SteadyTime called_at = clock.steady_now();
    const std::optional<orvex_clock::SteadyTime> deadline = orvex_clock::deadline_after(clock, kCallLimit);

    orvex_engine::Race<Event> race(clock);
    race.add(generation(model, subagent::invocation(), system, std::move(built.messages)));
    race.add(when_stopped(core, generation_seen));
    race.add(when_streamed(watch));
    fast_handoff::Early early(early_allowed);
    const fast_handoff::TurnContext context{.core = core,
                                            .timeline = timeline,
                                            .origin = origin,
                                            .request = request_text,
                                            .turn_start_ms = turn_start,
                                            .voice = voice};
    const auto hand_off = [&] {
      std::vector<protocol::Element> elements;
      {
        const std::lock_guard lock(watch->mu);
        elements = watch->judge.elements();
      }
      early.take(elements, context);
    };

    // 7.9: wait, in order: the stop, the call's end, the verdict, a hand-off, the 120 s.
    enum class Called : std::uint8_t { done, cut, stop_seen, timed_out, stopped };
    Called called = Called::timed_out;
    std::optional<rm::Generated> generated;
    for (;;) {
      auto next = co_await race.next(deadline);
      if (interrupt.is_stopped(generation_seen)) {
        called = Called::stopped;
        break;
      }
      if (!next) break;  // the deadline
      if (auto* done = std::get_if<rm::Generated>(&next->value)) {
        generated = std::move(*done);
        called = Called::done;
        break;
      }
      if (watch->verdict.load()) {
        called = Called::cut;
        break;
      }
      if (watch->handoff.exchange(false)) hand_off();
      race.add(when_streamed(watch));
    }

    // 7.10: stopped by the person.
    if (called == Called::stopped) {
      span.set_outcome(orvex_telemetry::trace::Outcome::Cancelled);
      if (!early.started().empty()) {
        const std::uint64_t message = core->push_message(
            rm::AssistantMessage{std::string(orvex_text::trim_end(early.lines())), {}}, assistant_stamp);
        early.refile(message);
        early.call_off(registry);
      }
      co_return chat_turn::stopped_here(*core, {}, attempt, false);
    }
    if (watch->handoff.exchange(false)) hand_off();

    // 7.11: a <stop/> streamed: the call may still end within the grace.
    bool judge_stopped = false;
    std::string judged_text;
    std::vector<protocol::Element> judged;
    std::optional<std::string> failed_why;
    std::size_t stop_offset = 0;
    {
      const std::lock_guard lock(watch->mu);
      const fast_stream::Verdict& verdict = watch->judge.verdict();
      if (const auto* stopped = std::get_if<fast_stream::Stopped>(&verdict)) {
        judge_stopped = true;
        stop_offset = stopped->bytes;
      }
      if (const auto* failed = std::get_if<fast_stream::Failed>(&verdict)) failed_why = failed->reason;
      judged_text = watch->judge.text();
      judged = watch->judge.elements();
    }
    if (called == Called::cut && judge_stopped) {
      auto grace = co_await race.next(orvex_clock::deadline_after(clock, kStopGrace));
      while (grace && !std::holds_alternative<rm::Generated>(grace->value)) {
        grace = co_await race.next(orvex_clock::deadline_after(clock, kStopGrace));
      }
      if (grace) {
        generated = std::move(std::get<rm::Generated>(grace->value));
        called = Called::done;
      } else {
        called = Called::stop_seen;
      }
    }

    // 7.12: settle the outcome.
    const bool kept_early = !early.started().empty();
    std::optional<std::string> kept_why;
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    std::uint64_t cached_tokens = 0;
    std::string reply;
    if (called == Called::cut || called == Called::timed_out) {
      const std::string why = called == Called::timed_out ? std::string("the reply did not end in time")
                              : failed_why                ? *failed_why
                                                          : std::string("the reply was cut off");
      span.add_labels(orvex_telemetry::trace::Labels{.detail = why});
      span.set_outcome(called == Called::timed_out ? orvex_telemetry::trace::Outcome::Timeout
                                                   : orvex_telemetry::trace::Outcome::Error);
      if (!kept_early) {
        std::optional<Value> ended = failed_reply(*core, *timeline, mode, attempt, why);
        if (ended) co_return std::move(*ended);
        continue;
      }
      keep_started(*timeline, mode, attempt, why);
      kept_why = why;
    } else if (called == Called::done && !generated->has_value()) {
      const std::string error = core->redact(generated->error().message);
      span.set_outcome(orvex_telemetry::trace::Outcome::Error);
      if (!kept_early) {
        if (std::optional<std::string> mark = model_failure::mark(error)) {
          co_return chat_turn::failed_with_mark(*core, {}, attempt, false, error, std::move(*mark));
        }
        co_return chat_turn::failed_here(*core, {}, attempt, false, error);
      }
      ORVEX_LOG_WARN(kTarget, "lanes: the model call failed after starting a task: {}", error);
      keep_started(*timeline, mode, attempt, "the model call failed");
      kept_why = "the model call failed";
    } else {
      timeline->mark_with("model.done", Value(Object{{"step", attempt}}));
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - called_at).count();
      timeline->fact("turn.model", Value(static_cast<std::uint64_t>(took < 0 ? 0 : took)));
      if (called == Called::done) {
        const rm::ModelResponse& response = **generated;
        reply = response.content.value_or(std::string());
        input_tokens = response.input_tokens;
        cached_tokens = response.cached_input_tokens;
        output_tokens = response.output_tokens;
      } else {
        reply = judged_text;  // the call hung after its <stop/>: what streamed, with no usage
      }
    }

    // 7.13: the counts.
    timeline->add("inputTokens", input_tokens);
    timeline->add("cachedInputTokens", cached_tokens);
    timeline->add("outputTokens", output_tokens);
    input_total += input_tokens;
    output_total += output_tokens;

    // 7.14: a reply that streamed its <stop/> ends there.
    if (judge_stopped && reply.starts_with(judged_text) && stop_offset <= reply.size()) {
      const auto byte = static_cast<unsigned char>(stop_offset < reply.size() ? reply[stop_offset] : 0);
      if ((byte & 0xC0) != 0x80) reply.resize(stop_offset);
    }

    // 7.15: a degenerate reply.
    if (!kept_why) {
      if (std::optional<std::string> why = fast_stream::degenerate(reply, attempt == 0)) {
        span.add_labels(orvex_telemetry::trace::Labels{.detail = *why});
        if (!kept_early) {
          std::optional<Value> ended = failed_reply(*core, *timeline, mode, attempt, *why);
          if (ended) co_return std::move(*ended);
          continue;
        }
        keep_started(*timeline, mode, attempt, *why);
        kept_why = *why;
      }
    }

    // 7.16: file it.
    std::vector<protocol::Element> elements;
    if (kept_why) {
      const std::size_t through = std::min(early.started_through(), judged.size());
      elements.assign(judged.begin(), judged.begin() + static_cast<std::ptrdiff_t>(through));
    } else {
      elements = protocol::parse(reply).elements;
    }
    const Filing filing{.core = core,
                        .registry = &registry,
                        .timeline = timeline,
                        .origin = origin,
                        .kind = kind,
                        .voice = voice,
                        .live = live,
                        .turn = assistant_turn,
                        .turn_limit = turn_limit,
                        .at_limit = at_limit,
                        .step = attempt,
                        .assistant_stamp = assistant_stamp,
                        .runtime_stamp = runtime_stamp,
                        .request = request_text,
                        .turn_start_ms = turn_start,
                        .user_done_final = user_done_final,
                        .input_tokens = input_total,
                        .output_tokens = output_total,
                        .last_input_tokens = input_tokens,
                        .context_limit = context_limit,
                        .sections = sections};
    co_return file(elements, early, filing);
  }

  // 8. Both attempts spent.
  co_return Value(Object{{"answer", ""},
                         {"steps", 2},
                         {"ranCode", false},
                         {"failed", true},
                         {"error", "the fast agent did not answer in the protocol"}});
}

}  // namespace orvex_chat_lanes::lanes::fast
