// Quick actions: the few single commands the assistant voice runs itself, without writing a task.
// The fast model writes one as a `<run>` holding one call from a fixed table; `parse` recognises
// it and gives back the table's name and the arguments as a JSON value, so that what runs later is
// `Call::script` of that parse, never the model's own text.
//
// A quick action still runs as a task of the registry: `start` carries out its one run, settles
// the report and files it into the chat without a turn when the call's result confirms it, or
// hands it to a workbench turn when it does not. Log target "orvex_chat_lanes::lanes::quick".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/chat-lanes/core.h"
#include "desktop/chat-lanes/registry.h"
#include "desktop/chat-lanes/report.h"
#include "desktop/shared/permissions/provenance.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_chat_lanes::lanes::quick {

// What a call of the table may be given between its parentheses.
enum class Args : std::uint8_t {
  none,    // nothing at all
  object,  // nothing, or one JSON object
  text,    // exactly one JSON string
};

struct Entry {
  std::string_view name;     // the call as the script writes it
  std::string_view example;  // the form shown to the model
  Args args;
};

// The music package's prefix; the entries whose name begins with it are the music entries.
inline constexpr std::string_view music_prefix = R"(wm.apps["epidemic-sound"])";

// The quick-action table, in the order the rules list it.
std::span<const Entry> table();

// One recognised quick action: a name of the table and its arguments, if any.
struct Call {
  std::string name;
  std::optional<orvex_json::Value> args;

  // "return await " + name + "(" + the arguments as compact JSON (nothing without any) + ");".
  std::string script() const;

  friend bool operator==(const Call&, const Call&) = default;
};

// The rules text of the fast-lane prompt: how to write a quick action and the calls allowed.
std::string rules();

// The quick action a run's text holds, or nothing when it is none (the run is then an ordinary
// task).
std::optional<Call> parse(std::string_view run);

// The arguments of a call read as JSON; failing that, read again after writing JavaScript's
// object-literal habits as JSON (bare identifier keys quoted, single-quoted strings
// double-quoted). Nothing when neither reading succeeds.
std::optional<orvex_json::Value> json_args(std::string_view text);

// The text of the task that carries the action: "Quick action: " + its script.
std::string task_text(const Call& call);

// The report of the run of `script` from its run record: done with the one claim "Ran " + script
// (evidence "r1") when the record's "ok" is true; otherwise failed, with script + " failed: " +
// the record's "error" text (or "the call failed") as the one thing not done.
report::Report report_of(std::string_view script, const orvex_json::Value& result);

// Whether a checked report confirms the action: done, not downgraded, at least one claim and
// every claim verified, nothing not done and no question.
bool confirmed(const report::CheckedReport& report);

// Runs the call as the task's one run ("r1") and answers its report; a task cancelled before
// the run reports cancelled. The error text of a failed call is redacted before it goes into the
// report.
orvex_engine::Task<report::Report> carry_out(std::shared_ptr<core::LanesCore> core,
                                             std::shared_ptr<registry::Task> task, Call call);

// The turn that tells the assistant an unconfirmed report: the rendered report, the task's origin,
// the lanes handle and the task id; it completes when that turn has ended. The voice lane installs
// it; until then an unconfirmed report stays in its task and is only logged.
using WorkbenchTurn = std::function<orvex_engine::Task<void>(
    std::string text, orvex_desktop_permissions::provenance::Origin origin, std::shared_ptr<core::LanesCore> core,
    std::string task_id)>;
void set_workbench_turn(WorkbenchTurn turn);

// Starts the action for the task (already in the registry) on the engine and returns at once:
// the detached work carries it out inside a trace of its own, settles the report and files it.
void start(std::shared_ptr<core::LanesCore> core, std::shared_ptr<registry::Task> task, Call call);

}  // namespace orvex_chat_lanes::lanes::quick
