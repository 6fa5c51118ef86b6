#include "desktop/consent/terminal_admission.h"

#include <algorithm>
#include <array>
#include <functional>
#include <ranges>
#include <utility>

#include "desktop/consent/broker.h"
#include "desktop/consent/consent.h"
#include "desktop/settings/store.h"
#include "libs/platform/text/white_space.h"

namespace orvex_consent::grants::terminal {
namespace {

using orvex_desktop_permissions::PermissionRequest;
using orvex_desktop_permissions::PermissionScope;
using orvex_desktop_permissions::provenance::HopKind;
using orvex_desktop_permissions::provenance::Origin;

constexpr std::string_view kExec = "terminal.exec";

constexpr std::array kRoutes = {
    Route{"computer.", Entry::Typing, Target::TypingTarget},
    Route{"input.chord", Entry::Typing, Target::Focused},
    Route{"input.key", Entry::Typing, Target::Focused},
    Route{"input.type", Entry::Typing, Target::Focused},
    Route{"seat.act", Entry::Typing, Target::TypingTarget},
    Route{"terminal.exec", Entry::Exec, Target::WindowIdArgument},
};
static_assert(std::ranges::adjacent_find(kRoutes, std::greater_equal{}, &Route::command) == kRoutes.end(),
              "the routes are kept in byte order of the command, each once");

// The commands whose `text` argument is typed as it is.
constexpr std::array<std::string_view, 3> kTextTyping = {"computer.appType", "computer.type", "input.type"};

bool blank(std::string_view text) { return orvex_text::trim(text).empty(); }

// The text without one line ending at its end: "\r\n", else a single "\n" or "\r".
std::string_view without_line_ending(std::string_view text) {
  if (text.ends_with("\r\n")) return text.substr(0, text.size() - 2);
  if (text.ends_with('\n') || text.ends_with('\r')) return text.substr(0, text.size() - 1);
  return text;
}

// The one command line typed text would run, when it is exactly one non-blank line.
std::optional<std::string_view> one_command_line(std::string_view command, const orvex_json::Value& args) {
  if (std::ranges::find(kTextTyping, command) == kTextTyping.end()) return std::nullopt;
  const orvex_json::Value* text = args.find("text");
  if (text == nullptr || !text->is_string()) return std::nullopt;
  std::string_view line = without_line_ending(text->as_string());
  if (blank(line) || line.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  return line;
}

std::string typing_reason(std::string_view window) {
  std::string reason(window);
  reason.append(
      " is a terminal, and typing into it from here would run a command nobody approved. Use wm.terminal.exec(\"");
  reason.append(window);
  reason.append(
      "\", line, { reason }) instead: the person sees the exact line on a card, and you get its exit status back. ");
  reason.append(guidance(window));
  return reason;
}

// The reason and G(window), one space between.
std::string with_guidance(std::string reason, std::string_view window) {
  reason.append(" ").append(guidance(window));
  return reason;
}

// Clears the job's waiting mark however the wait ends, the task dropped included.
class Parked {
 public:
  Parked(workbench::Workbench& wb, std::optional<std::string> job_id, const std::string& kind,
         const std::string& detail)
      : wb_(wb), job_id_(std::move(job_id)) {
    if (job_id_) wb_.job_parked(*job_id_, kind, detail);
  }
  Parked(const Parked&) = delete;
  Parked& operator=(const Parked&) = delete;
  ~Parked() {
    if (job_id_) wb_.job_resumed(*job_id_);
  }

 private:
  workbench::Workbench& wb_;
  std::optional<std::string> job_id_;
};

}  // namespace

std::span<const Route> routes() { return kRoutes; }

std::optional<Route> route(std::string_view command) {
  const auto row = [](std::string_view name) -> std::optional<Route> {
    auto found = std::ranges::find(kRoutes, name, &Route::command);
    if (found == kRoutes.end()) return std::nullopt;
    return *found;
  };
  if (std::optional<Route> exact = row(command); exact && !exact->command.ends_with('.')) return exact;
  const std::size_t dot = command.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return row(command.substr(0, dot + 1));
}

std::optional<std::string> target_window(workbench::Workbench& wb, const Route& route, const Caller& caller,
                                         std::string_view command, const orvex_json::Value& args) {
  switch (route.target) {
    case Target::Focused: return wb.focused_window_id();
    case Target::TypingTarget: return wb.typing_target(caller.address(), std::string(command), args);
    case Target::WindowIdArgument: {
      std::string window = str_arg(args, "windowId");
      if (window.empty()) return std::nullopt;
      return window;
    }
  }
  return std::nullopt;
}

std::string recipient_of(const Caller& caller, const std::optional<Origin>& origin) {
  if (origin && caller.holds<Caller::System>()) {
    auto hops = origin->lineage | std::views::reverse;
    auto task = std::ranges::find(hops, HopKind::Task, &orvex_desktop_permissions::provenance::Hop::kind);
    if (task != hops.end()) return "task:" + task->via;
  }
  return caller.address();
}

std::string guidance(std::string_view place) {
  std::string text =
      "Tell the person how to get it done: they can ask you to run it and approve the card that appears, or run it "
      "themselves in ";
  text.append(blank(place) ? std::string_view("the terminal") : place);
  text.append(". Do not say it ran.");
  return text;
}

std::string str_arg(const orvex_json::Value& args, std::string_view key) {
  const orvex_json::Value* value = args.find(key);
  if (value == nullptr || !value->is_string()) return {};
  return value->as_string();
}

Denial refusal(std::string_view command, Verdict verdict, std::string reason) {
  return Denial{std::string(command), std::move(reason), orvex_policy::registry::Tier::Command, verdict};
}

Outcome typing(workbench::Workbench& wb, const TaskPolicy& policy, const Caller& caller, std::string_view command,
               const orvex_json::Value& args, const std::optional<std::string>& target) {
  if (!target) return NotHandled{};
  if (wb.window_kind(*target) != orvex_desktop_model::WindowKind::Terminal) return NotHandled{};
  const std::string recipient = recipient_of(caller, policy.origin);
  if (std::optional<std::string_view> line = one_command_line(command, args)) {
    std::optional<std::string> identity = wb.terminal_identity(*target);
    if (identity && wb.grants().terminal_grants().allows(recipient, *identity, *line)) return Allowed{};
  }
  return refusal(command, Verdict::UseAppCommand, typing_reason(*target));
}

orvex_engine::Task<Outcome> exec(workbench::Workbench& wb, TaskPolicy policy, Caller caller, std::string command,
                                 orvex_json::Value args, std::optional<std::string> job_id) {
  // Only `terminal.exec` the policy refuses is judged here; the policy's own answer stands
  // otherwise.
  if (command != kExec || policy.allows_command(kExec)) co_return NotHandled{};
  const std::string window = str_arg(args, "windowId");
  const Denial denied = policy.command_denial(kExec, args);
  if (denied.verdict != Verdict::NeedsApproval) {
    co_return refusal(kExec, denied.verdict, with_guidance(denied.reason, window));
  }
  const std::optional<orvex_policy::registry::AskableCapability> askable = orvex_policy::registry::askable(kExec);
  if (!askable) co_return refusal(kExec, Verdict::Impossible, with_guidance(denied.reason, window));
  const std::optional<std::string> subject = orvex_policy::registry::subject_of(*askable, args);
  if (!subject) co_return refusal(kExec, Verdict::Impossible, with_guidance(denied.reason, window));
  const std::optional<std::string> identity = wb.terminal_identity(window);
  if (!identity) {
    std::string reason = "no terminal is open as " + window + ", so there is nothing to run it in.";
    co_return refusal(kExec, Verdict::Impossible, with_guidance(std::move(reason), window));
  }
  const std::string recipient = recipient_of(caller, policy.origin);
  GrantStore& store = wb.grants();
  if (store.terminal_grants().allows(recipient, *identity, *subject)) co_return Allowed{};

  const std::optional<std::string> workspace =
      wb.settings().read([](const orvex_settings::settings::Settings& s) { return s.active_workspace; });

  PermissionRequest request;
  request.requester = recipient;
  request.capability = askable->capability();
  request.subject = *subject;
  request.reason = str_arg(args, "reason");
  request.title = "Let " + recipient_label(recipient) + " run a command in " + window;
  request.excludes = std::string(askable->excludes);
  request.suggested_scopes = askable->scopes();
  request.job_id = job_id;
  if (policy.origin) request.origin = policy.origin->summary();

  security::Outcome answer;
  {
    const Parked parked(wb, job_id, request.capability, request.subject);
    // Never approved by the auto-approval rules: a command line always goes to the person.
    answer = co_await wb.security()->request_inner(std::move(request), kExecLimit, false);
  }

  if (answer.granted) {
    if (wb.terminal_identity(window) != identity) {
      std::string reason = window + " closed while the card was waiting.";
      co_return refusal(kExec, Verdict::Impossible, with_guidance(std::move(reason), window));
    }
    const PermissionScope scope = askable->clamp(answer.scope.value_or(PermissionScope::Once));
    store.record_terminal_grant(scope, recipient, *identity, window, *subject, workspace);
    co_return Allowed{};
  }
  store.record_denied(std::string(kTerminalExec), *subject, recipient, workspace);
  const std::string_view word = answer.expired
                                    ? "nobody answered in time, so it was refused — ask again if it is still wanted"
                                    : "the person declined";
  std::string reason = denied.reason;
  reason.append(" — ").append(word).append(".");
  co_return refusal(kExec, Verdict::NeedsApproval, with_guidance(std::move(reason), window));
}

}  // namespace orvex_consent::grants::terminal
