#include "desktop/chat-lanes/quick.h"

#include <array>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "desktop/chat-lanes/budget_notes.h"
#include "desktop/chat-lanes/subagent_run.h"
#include "desktop/chat-lanes/subagent_settle.h"
#include "desktop/chat-lanes/task_trace.h"
#include "desktop/chat/interrupt.h"
#include "desktop/chat/stamp.h"
#include "desktop/host/events.h"
#include "desktop/shared/model/event.h"
#include "desktop/telemetry/trace.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"

namespace orvex_chat_lanes::lanes::quick {
namespace {

constexpr std::string_view kTarget = "orvex_chat_lanes::lanes::quick";

namespace trace = orvex_telemetry::trace;
namespace stamp = orvex_chat::chat::stamp;
using orvex_desktop_permissions::provenance::HopKind;
using orvex_json::Value;
using report::Report;
using report::Status;

// How often, and for how long at most, a confirmed report waits for a running turn to end.
constexpr std::chrono::milliseconds kTurnPoll{20};
constexpr std::chrono::seconds kTurnWaitLimit{60};

constexpr std::array<Entry, 10> kTable{{
    {R"(wm.apps["epidemic-sound"].pause)", "pause()", Args::none},
    {R"(wm.apps["epidemic-sound"].resume)", "resume()", Args::none},
    {R"(wm.apps["epidemic-sound"].next)", "next()", Args::none},
    {R"(wm.apps["epidemic-sound"].prev)", "prev()", Args::none},
    {R"(wm.apps["epidemic-sound"].play)", R"(play({ playlist: "…" }) or play({ q: "…" }))", Args::object},
    {R"(wm.apps["epidemic-sound"].volume)", "volume({ level: 0–100 })", Args::object},
    {R"(wm.apps["epidemic-sound"].shuffle)", "shuffle({ on: true })", Args::object},
    {"wm.apps.confetti.trigger", R"(wm.apps.confetti.trigger({ style: "confetti", text: "…" }))", Args::object},
    {"wm.apps.restream.celebrate", R"(wm.apps.restream.celebrate({ kind: "viewer" }))", Args::object},
    {"wm.window.focus", R"(wm.window.focus("p13") — a window listed on screen)", Args::text},
}};

// The longest run text still looked at.
constexpr std::size_t kMaxRun = 400;

// The music prefix as scripts also write it, with the package id in single quotes.
constexpr std::string_view kMusicPrefixSingle = "wm.apps['epidemic-sound']";

bool is_music(const Entry& entry) { return entry.name.starts_with(music_prefix); }

// The text without `word` and the white space after it, when it begins with the word followed by
// white space; otherwise the text unchanged.
std::string_view strip_word(std::string_view text, std::string_view word) {
  if (!text.starts_with(word) || text.size() == word.size()) return text;
  if (!orvex_text::is_white_space(orvex_json::decode_utf8_at(text, word.size()).first)) return text;
  // The text ends in something other than white space, so trimming it trims its start only.
  return orvex_text::trim(text.substr(word.size()));
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// JavaScript's object-literal habits written as JSON, in one pass: identifier keys get double
// quotes, single-quoted strings become double-quoted ones (a double quote inside them escaped).
std::string rewrite_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  bool expect_key = false;
  char quote = 0;  // the character that closes the string we are in; 0 outside a string
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (quote != 0) {
      if (c == '\\') {
        out += c;
        if (i + 1 < text.size()) out += text[i + 1];
        i += 2;
        continue;
      }
      if (c == quote) {
        out += '"';
        quote = 0;
      } else if (c == '"') {
        out += "\\\"";
      } else {
        out += c;
      }
      ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      expect_key = false;
      out += '"';
      ++i;
    } else if (c == '{' || c == ',') {
      out += c;
      expect_key = true;
      ++i;
    } else if (ascii_white(c)) {
      out += c;
      ++i;
    } else if (expect_key && (ascii_letter(c) || c == '_')) {
      std::size_t end = i + 1;
      while (end < text.size() && (ascii_letter(text[end]) || ascii_digit(text[end]) || text[end] == '_')) ++end;
      out += '"';
      out.append(text.substr(i, end - i));
      out += '"';
      expect_key = false;
      i = end;
    } else {
      out += c;
      expect_key = false;
      ++i;
    }
  }
  return out;
}

bool fits(Args kind, const std::optional<orvex_json::Value>& args) {
  switch (kind) {
    case Args::none:
      return !args;
    case Args::object:
      return !args || args->is_object();
    case Args::text:
      return args && args->is_string();
  }
  return false;
}

}  // namespace

std::span<const Entry> table() { return kTable; }

std::string Call::script() const {
  std::string out = "return await ";
  out += name;
  out += '(';
  if (args) orvex_json::write_value(out, *args);
  out += ");";
  return out;
}

std::string rules() {
  std::vector<std::string> lines;
  lines.emplace_back(
      "**Quick actions.** A few simple commands you run yourself, with no task, when the person asks for "
      "exactly one of them: write one short line of intent, the call in a `<run>`, and `<stop/>`. For example:");
  lines.emplace_back();
  lines.push_back("`<say persona=\"Ruza\">Pausing it.</say><run>" + std::string(music_prefix) +
                  ".pause()</run><stop/>`");
  lines.emplace_back();
  std::string music = "* the music, `" + std::string(music_prefix) + ".` then ";
  bool first = true;
  for (const Entry& entry : kTable) {
    if (!is_music(entry)) continue;
    if (!first) music += ", ";
    first = false;
    music += '`';
    music += entry.example;
    music += '`';
  }
  lines.push_back(std::move(music));
  for (const Entry& entry : kTable) {
    if (is_music(entry)) continue;
    lines.push_back("* `" + std::string(entry.example) + "`");
  }
  lines.emplace_back();
  lines.emplace_back(
      "One call per `<run>`, written exactly like that, with plain values as arguments. Anything else — two "
      "steps, a read-back, another command, a package that is not running — is a `<task>`. Say intent only, "
      "as for any task. When what the call returned confirms it, its `<task-report>` is filed quietly and "
      "your line of intent stands; when it failed or could not be confirmed, the report comes back to you "
      "and you say the outcome from it.");
  return orvex_text::join(lines, "\n");
}

std::optional<orvex_json::Value> json_args(std::string_view text) {
  if (auto value = orvex_json::read(text)) return std::move(*value);
  if (auto value = orvex_json::read(rewrite_literal(text))) return std::move(*value);
  return std::nullopt;
}

std::optional<Call> parse(std::string_view run) {
  if (run.size() > kMaxRun) return std::nullopt;
  std::string_view text = orvex_text::trim(run);
  while (text.ends_with(';')) text.remove_suffix(1);
  text = orvex_text::trim(text);
  text = strip_word(text, "return");
  text = strip_word(text, "await");

  std::string call(text);
  if (const auto at = call.find(kMusicPrefixSingle); at != std::string::npos) {
    call.replace(at, kMusicPrefixSingle.size(), music_prefix);
  }

  const Entry* entry = nullptr;
  for (const Entry& candidate : kTable) {
    if (call.size() > candidate.name.size() && call.starts_with(candidate.name) &&
        call[candidate.name.size()] == '(') {
      entry = &candidate;
      break;
    }
  }
  // Beginning with the name and "(" and ending with ")" holds both parentheses: they differ.
  if (entry == nullptr || !call.ends_with(')')) return std::nullopt;

  const std::string_view inside =
      orvex_text::trim(std::string_view(call).substr(entry->name.size() + 1, call.size() - entry->name.size() - 2));
  std::optional<orvex_json::Value> args;
  if (!inside.empty()) {
    args = json_args(inside);
    if (!args) return std::nullopt;
  }
  if (!fits(entry->args, args)) return std::nullopt;
  return Call{std::string(entry->name), std::move(args)};
}

std::string task_text(const Call& call) { return "Quick action: " + call.script(); }

namespace {

// The installed workbench turn, behind its own lock.
registry::Locked<WorkbenchTurn>& installed_turn() {
  static registry::Locked<WorkbenchTurn> slot;
  return slot;
}

// Waits while the chat's interrupt says a turn is running, polling every 20 ms by the task's
// clock, for at most 60 s from the start of the wait.
orvex_engine::Task<void> after_running_turn(std::shared_ptr<core::LanesCore> core, const orvex_clock::Clock& clock) {
  const orvex_clock::SteadyTime since = clock.steady_now();
  while (core->interrupt().is_running() && clock.steady_now() - since < kTurnWaitLimit) {
    co_await orvex_engine::sleep_until(clock, clock.steady_now() + kTurnPoll);
  }
}

// The settled report: into the chat without a turn when it confirms the action, else to a
// workbench turn.
orvex_engine::Task<void> file(std::shared_ptr<core::LanesCore> core, std::shared_ptr<registry::Task> task) {
  const std::optional<report::CheckedReport> checked = task->report();
  if (!checked) co_return;
  const std::string text =
      budget::with_report_note(report::render(task->id(), *checked), task->budget_used.load(), task->step_budget.load());
  if (confirmed(*checked)) {
    auto waiting = after_running_turn(core, task->clock());
    co_await std::move(waiting);
    const orvex_desktop_permissions::provenance::Origin origin = task->origin().hop(HopKind::FollowUp, task->id());
    core->push_message(rurodi_model::model::UserMessage{text},
                       stamp::Stamp::on_behalf(stamp::Actor::Subagent, origin));
    core->bus().emit(orvex_desktop_model::events::ChatChanged{});
    ORVEX_LOG_INFO(kTarget, "lanes: quick action {} confirmed; its report filed without a turn", task->id());
    co_return;
  }
  const WorkbenchTurn turn = installed_turn().get();
  if (!turn) {
    ORVEX_LOG_INFO(kTarget, "lanes: quick action {} not confirmed, with no workbench turn to tell", task->id());
    co_return;
  }
  auto told = turn(text, task->origin(), core, task->id());
  co_await std::move(told);
}

// The detached body of `start`.
orvex_engine::Task<void> body(std::shared_ptr<core::LanesCore> core, std::shared_ptr<registry::Task> task, Call call,
                              std::optional<trace::TraceCtx> turn) {
  trace::Root root = trace::begin(trace::TraceKind::Task, "quick", "task-" + task->id(), trace::Labels{.task = task->id()});
  if (turn && turn->trace) root.link(*turn->trace, trace::LinkWhy::TurnOf);
  auto carried = task_trace::traced(task, carry_out(core, task, std::move(call)));
  auto scoped = trace::scope(root.ctx(), std::move(carried));
  const Report report = co_await std::move(scoped);
  root.add_labels(trace::Labels{.status = std::string(report::status_name(report.status))});
  if (report.status == Status::failed) root.set_outcome(trace::Outcome::Error);
  if (report.status == Status::cancelled) root.set_outcome(trace::Outcome::Cancelled);

  auto settling = [core, task, report] { return subagent::settle(*core, *task, report); };
  const bool tell = co_await orvex_engine::blocking(std::move(settling));
  if (!tell) co_return;
  auto filing = file(std::move(core), std::move(task));
  co_await std::move(filing);
}

}  // namespace

Report report_of(std::string_view script, const Value& result) {
  const Value* ok = result.find("ok");
  if (ok != nullptr && ok->is_bool() && ok->as_bool()) {
    return Report{.status = Status::done,
                  .claims = {report::Claim{"Ran " + std::string(script), "r1"}},
                  .not_done = {},
                  .question = std::nullopt};
  }
  const Value* error = result.find("error");
  const std::string why = error != nullptr && error->is_string() ? error->as_string() : "the call failed";
  return Report::from_runtime_with(Status::failed, {}, std::string(script) + " failed: " + why);
}

bool confirmed(const report::CheckedReport& report) {
  if (report.status != Status::done || report.downgraded || report.claims.empty()) return false;
  for (const report::Checked& claim : report.claims) {
    if (!claim.verified()) return false;
  }
  return report.not_done.empty() && !report.question.has_value();
}

orvex_engine::Task<Report> carry_out(std::shared_ptr<core::LanesCore> core, std::shared_ptr<registry::Task> task,
                                     Call call) {
  if (task->cancel_requested()) {
    co_return Report::from_runtime_with(Status::cancelled, {}, "cancelled before it started");
  }
  task->set_state(registry::State::running());
  const std::string script = call.script();
  const std::uint64_t started_ms = registry::now_ms(task->clock());
  std::string run_id = subagent::job_id_for(task->id(), 1);

  auto running = subagent::run_one(core, task, script, run_id);
  const Value result = co_await std::move(running);
  task->results.with([&](std::vector<Value>& results) { results.push_back(result); });

  const std::uint64_t ended_ms = registry::now_ms(task->clock());
  const std::uint64_t ms = ended_ms > started_ms ? ended_ms - started_ms : 0;
  task->push_step(registry::Step{.started_ms = started_ms,
                                 .replied_ms = ended_ms,
                                 .request = Value(orvex_json::Object{{"quick", script}}),
                                 .reply = {},
                                 .run = registry::StepRun{.label = "r1",
                                                          .source = script,
                                                          .run_id = std::move(run_id),
                                                          .started_ms = started_ms,
                                                          .ms = ms},
                                 .result = result,
                                 .loaded = {}});
  ORVEX_LOG_INFO(kTarget, "lanes: quick action {} ran in {} ms", task->id(), ms);

  Report report = report_of(script, result);
  // What a failed call said may carry a credential; the report goes to the log, the chat and the
  // assistant.
  for (std::string& line : report.not_done) line = core->redact(line);
  co_return report;
}

void set_workbench_turn(WorkbenchTurn turn) { installed_turn().set(std::move(turn)); }

void start(std::shared_ptr<core::LanesCore> core, std::shared_ptr<registry::Task> task, Call call) {
  std::optional<trace::TraceCtx> turn = task_trace::handed_off(task->id());
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  if (engine == nullptr) {
    ORVEX_LOG_WARN(kTarget, "lanes: quick action {} cannot start: no engine is running", task->id());
    return;
  }
  orvex_engine::spawn(*engine, body(std::move(core), std::move(task), std::move(call), std::move(turn)));
}

}  // namespace orvex_chat_lanes::lanes::quick
