// Whether a run of the assistant's own code-mode jobs may put a command line into a terminal.
//
// A terminal runs whatever reaches it, so such a run never types into one unseen. Its way in is
// `terminal.exec`: the person sees the exact command line on a card and, once they approve it for
// the session, the same recipient may run (or type) that exact line in that same terminal again
// without a card. Key presses, chords and typed text aimed at a terminal window are refused with
// guidance that names the `terminal.exec` way.
//
// The desktop's code-mode admission hook calls `typing` and `exec` for runs of the chat lane only,
// before the command runs, choosing the entry and the target window by `route`. The grants live in
// the grant store's terminal list (`TerminalGrants`); this file adds who a grant is for and every
// text a refused run is given. `recipient_label` (grants.h) is how a recipient is shown.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "desktop/consent/grants.h"
#include "desktop/consent/task_policy.h"
#include "desktop/consent/workbench.h"
#include "desktop/shared/permissions/provenance.h"
#include "desktop/wm-types/caller.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_consent::grants::terminal {

using orvex_policy::TaskPolicy;
using orvex_policy::registry::Denial;
using orvex_policy::registry::Verdict;
using orvex_wm_types::caller::Caller;

// The hook has no opinion: the command goes on through the ordinary checks.
struct NotHandled {
  friend bool operator==(const NotHandled&, const NotHandled&) = default;
};
// The command may run.
struct Allowed {
  friend bool operator==(const Allowed&, const Allowed&) = default;
};
// What `typing` and `exec` answer: not handled, allowed, or refused with a `Denial`.
using Outcome = std::variant<NotHandled, Allowed, Denial>;

// How long the person has to answer an `exec` card.
inline constexpr std::chrono::seconds kExecLimit{120};

// Which entry the admission hook calls for a command, and which window it judges.
enum class Entry : std::uint8_t { Typing, Exec };
enum class Target : std::uint8_t {
  Focused,          // the workbench's focused window
  TypingTarget,     // the window the workbench says typed text of the command would reach
  WindowIdArgument  // the call's `windowId` argument
};
struct Route {
  std::string_view command;  // the command name, or a namespace ending in "." that covers every name in it
  Entry entry;
  Target target;
  friend bool operator==(const Route&, const Route&) = default;
};

// Every route, in byte order of the command.
std::span<const Route> routes();
// The route of a command: an exact row first, else the namespace row of its first "." part; none
// for every other command (the hook does not handle it). `terminal.exec` reaches `exec` only when
// the run's policy does not already allow it; `exec` itself answers not handled when it does.
std::optional<Route> route(std::string_view command);
// The window a route judges for this call; none when there is none.
std::optional<std::string> target_window(workbench::Workbench& wb, const Route& route, const Caller& caller,
                                         std::string_view command, const orvex_json::Value& args);

// Whom a terminal grant is for: the caller's address, except that the system acting for a task
// (the last "task" hop of the origin) is "task:" and that task's id.
std::string recipient_of(const Caller& caller,
                         const std::optional<orvex_desktop_permissions::provenance::Origin>& origin);

// "Tell the person how to get it done: … or run it themselves in <place>. Do not say it ran.";
// a blank place reads "the terminal".
std::string guidance(std::string_view place);

// The text of the argument, or the empty text when it is missing or not text.
std::string str_arg(const orvex_json::Value& args, std::string_view key);

// A refusal of that command with that reason, tier "command".
Denial refusal(std::string_view command, Verdict verdict, std::string reason);

// Typing-like commands aimed at `target`. A window that is not a terminal is not handled. Typed
// text that is one approved command line of this recipient in this terminal (with or without one
// line ending) is allowed; everything else is refused with verdict useAppCommand and guidance to
// `wm.terminal.exec`.
Outcome typing(workbench::Workbench& wb, const TaskPolicy& policy, const Caller& caller, std::string_view command,
               const orvex_json::Value& args, const std::optional<std::string>& target);

// `terminal.exec`: allowed at once under a terminal grant of this recipient for this terminal and
// line; otherwise the person is asked on a card (at most `kExecLimit`, with `job_id` parked for
// the wait) and a session approval is kept as a terminal grant. A terminal closed or replaced while
// the card waited is refused and nothing is recorded. `wb` must outlive the task.
orvex_engine::Task<Outcome> exec(workbench::Workbench& wb, TaskPolicy policy, Caller caller, std::string command,
                                 orvex_json::Value args, std::optional<std::string> job_id);

}  // namespace orvex_consent::grants::terminal
