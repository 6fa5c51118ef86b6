#include "desktop/chat/turn.h"

#include <utility>

#include "desktop/chat/jobs.h"
#include "desktop/chat/record.h"
#include "desktop/host/events.h"
#include "desktop/shared/model/event.h"
#include "desktop/telemetry/latency.h"
#include "desktop/telemetry/latency_stats.h"
#include "desktop/telemetry/trace.h"
#include "libs/execution/rurodi-model/model.h"
#include "libs/platform/engine/engine.h"

namespace orvex_chat::chat::turn {

namespace {

using orvex_json::Object;
using orvex_json::Value;
using orvex_telemetry::latency::Timeline;

// The answer's keys copied into the timeline's facts, in this order.
constexpr std::string_view kFactKeys[] = {"steps", "stopped", "waiting", "failed", "steered", "exhausted"};

constexpr std::string_view kNothingReturned =
    "the script returned nothing. `ok` means it ran to the end without throwing — it says nothing about what it "
    "achieved, so nothing here is a result and nothing here confirms an effect. In particular, do not report a "
    "message as sent, delivered or handed over on the strength of this: a send that worked hands back a receipt with "
    "an id and a status, and you were given neither. Return the call's value — `return await "
    "wm.agents.sendMessage({ … })` — and report what the receipt says.";
constexpr std::string_view kBackgroundJob =
    "this run did not finish within the inline wait and is now a background job. This is a handle, not the result — "
    "do not treat the partial logs as final; you will be woken when it completes.";
constexpr std::string_view kAwaitingPermission =
    "this run is paused waiting for the person to approve a permission. It is not blocked and has not failed — it is "
    "a background job now, not a finished result. Tell them what you need approved; you will be woken when it "
    "resolves and the run continues on its own. Interrupting your reply does not stop it: a `[stopped]` after this "
    "means the person cut you off, not that the run ended. To check on it, call wm.jobs.get(id) — its `state` says "
    "whether it is still waiting.";

void changed(core::ChatCore& core) { core.bus().emit(orvex_desktop_model::events::ChatChanged{}); }

// What the answer tells about the turn, on its timeline.
void note_facts(Timeline& timeline, const TurnResult& outcome) {
  if (!outcome) {
    timeline.fact("error", Value(orvex_telemetry::latency::error_category(outcome.error().message)));
    return;
  }
  const Object* answer = outcome->if_object();
  if (answer == nullptr) return;
  for (std::string_view key : kFactKeys) {
    const Value* value = answer->find(key);
    if (value != nullptr && !value->is_null()) timeline.fact(key, *value);
  }
  if (const Value* error = answer->find("error"); error != nullptr && error->is_string()) {
    timeline.fact("error", Value(orvex_telemetry::latency::error_category(error->as_string())));
  }
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.append("\n\n");
    out.append(lines[i]);
  }
  return out;
}

// A note of the runtime (no origin, trust or role) in the conversation.
void note(core::ChatCore& core, std::string text) {
  core.chat().record(rurodi_model::model::UserMessage{std::move(text)}, std::nullopt, false,
                     stamp::Stamp::runtime(std::nullopt));
  changed(core);
}

}  // namespace

orvex_engine::Task<TurnResult> send_as(std::shared_ptr<core::ChatCore> core, std::string text, stamp::Entry entry,
                                       bool voice) {
  return send_with(std::move(core), std::move(text), entry, voice, Timeline::start(voice));
}

orvex_engine::Task<TurnResult> send_with(std::shared_ptr<core::ChatCore> core, std::string text, stamp::Entry entry,
                                         bool voice, std::shared_ptr<Timeline> timeline) {
  TurnResult outcome = std::unexpected(ApiError(orvex_wm_types::error::code::unavailable, std::string(kNoHandler)));
  if (PersonTurnHandler handler = core->chat().person_turn_handler()) {
    outcome = co_await orvex_telemetry::trace::scope(timeline->trace_ctx(),
                                                     (*handler)(core, std::move(text), entry, voice, timeline));
  }
  note_facts(*timeline, outcome);
  core->latency().record(timeline);
  // An attached archive may wait for its writes: that wait belongs on the blocking pool, never on
  // an engine worker. Without one there is nothing to flush.
  if (std::shared_ptr<record::Record> archive = core->chat().attached_record()) {
    co_await orvex_engine::blocking([&core] { core->chat().commit(); });
    // A turn the archive is not keeping is never answered as if it were: the answer says so, as
    // the history does, and whether the turn is held until it can be written.
    Object* answer = outcome ? outcome->if_object() : nullptr;
    if (std::optional<std::string> problem = archive->problem(); problem && answer != nullptr) {
      const std::uint64_t held = archive->held();
      Object state{{"state", held > 0 ? "held" : "unsaved"}, {"message", std::move(*problem)}};
      if (held > 0) state.push_back("held", held);
      answer->set("archive", Value(std::move(state)));
    }
  }
  co_return outcome;
}

Turn::Turn(std::shared_ptr<core::ChatCore> core, std::optional<interrupt::Running> running) noexcept
    : core_(std::move(core)), running_(std::move(running)) {}

Turn& Turn::operator=(Turn&& other) noexcept {
  if (this != &other) {
    release();
    core_ = std::move(other.core_);
    running_ = std::move(other.running_);
  }
  return *this;
}

void Turn::release() noexcept {
  std::shared_ptr<core::ChatCore> core = std::move(core_);
  if (!core) return;
  std::optional<interrupt::Running> running = std::move(running_);
  running_.reset();
  if (running) running->release();
  changed(*core);
}

std::optional<Turn> hear(const std::shared_ptr<core::ChatCore>& core, std::string heard, stamp::Stamp stamp) {
  core->chat().record(rurodi_model::model::UserMessage{std::move(heard)}, std::nullopt, false, std::move(stamp));
  std::optional<interrupt::Running> claimed = core->interrupt().claim();
  changed(*core);
  if (!claimed) return std::nullopt;
  return Turn(core, std::move(claimed));
}

void hush_for(core::ChatCore& core, std::string_view text) {
  if (text == kUserDone || text == kUserDoneFinal) return;
  if (!core.voice_call_up()) return;
  core.interrupt().stop();
  core.voice_hush();
}

Value observe(std::expected<Value, ApiError> outcome) {
  if (!outcome) return Object{{"ok", false}, {"error", std::move(outcome.error().message)}};
  Value& value = *outcome;
  if (value.is_null()) return Object{{"ok", true}, {"result", nullptr}, {"note", kNothingReturned}};
  const Value* job = value.find("jobId");
  if (job == nullptr) return Object{{"ok", true}, {"result", std::move(value)}};
  const Value* status = value.find("status");
  const bool awaiting = status != nullptr && status->is_string() && status->as_string() == "awaiting_permission";
  Value retrieve = job->is_string() ? Value(jobs::retrieval_hint(job->as_string())) : Value();
  return Object{{"ok", true},
                {"result", std::move(value)},
                {"note", awaiting ? kAwaitingPermission : kBackgroundJob},
                {"retrieve", std::move(retrieve)}};
}

Value stopped_here(core::ChatCore& core, std::vector<std::string> lines, std::uint64_t step, bool ran_code) {
  note(core, "[stopped]");
  return Object{{"answer", joined(lines)}, {"step", step}, {"ranCode", ran_code}, {"stopped", true}};
}

Value failed_here(core::ChatCore& core, std::vector<std::string> lines, std::uint64_t step, bool ran_code,
                  std::string_view error) {
  std::string mark = "[the model could not be reached: ";
  mark.append(error).append("]");
  return failed_with_mark(core, std::move(lines), step, ran_code, error, std::move(mark));
}

Value failed_with_mark(core::ChatCore& core, std::vector<std::string> lines, std::uint64_t step, bool ran_code,
                       std::string_view error, std::string mark) {
  note(core, std::move(mark));
  return Object{
      {"answer", joined(lines)}, {"step", step}, {"ranCode", ran_code}, {"failed", true}, {"error", Value(error)}};
}

}  // namespace orvex_chat::chat::turn
