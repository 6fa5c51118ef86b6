#include "desktop/agents/steering.h"

#include <string>
#include <utility>

#include "desktop/agents/lib.h"
#include "desktop/wm-types/post.h"
#include "libs/platform/log/log.h"

namespace orvex_agents::steering {
namespace {

using orvex_json::Value;

constexpr std::string_view kTarget = "orvex_agents::steering";

constexpr std::string_view kStuckAdvice =
    "read its screen first. If it is wedged, interrupt it and mail the instruction again; restart only if it "
    "still will not take mail.";
constexpr std::string_view kWorkingAdvice =
    "busy with a turn. Mail the follow-up: it is handed over when the turn ends. Do not restart or interrupt it "
    "to redirect it.";

Steer steer(std::string_view state, bool safe, std::string_view next, std::string_view advice) {
  return Steer{.state = std::string(state), .safe_to_steer = safe, .next = std::string(next),
               .advice = std::string(advice)};
}

bool blank(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  return text.find_first_not_of(kSpace) == std::string_view::npos;
}

// The session's member as text, when the session is an object that has it as text.
const std::string* session_text(const std::optional<Value>& session, std::string_view key) {
  if (!session || !session->is_object()) return nullptr;
  return session->string_at(key);
}

}  // namespace

Value Steer::to_value() const {
  return Value(orvex_json::Object{
      {"state", Value(state)}, {"safeToSteer", Value(safe_to_steer)}, {"next", Value(next)}, {"advice", Value(advice)}});
}

Steer assess(std::string_view process, std::string_view turn, const std::optional<Value>& session,
             std::optional<std::chrono::milliseconds> silence) {
  if (process == "exited") {
    return steer("exited", false, "restart",
                 "its process has ended. Mail waits unread until it is restarted; restart it only if it still has "
                 "work to do.");
  }
  if (process == "missing") {
    return steer("failed", false, "fix", "its CLI cannot be found, so a restart fails the same way. Tell the person.");
  }
  if (process == "stopped") {
    return steer("stopped", true, "mail",
                 "nothing runs there now. Mail queues and is handed over when it starts; `wake: true` starts it.");
  }
  if (const std::string* waiting = session_text(session, "waitingForYou"); waiting != nullptr && !blank(*waiting)) {
    return steer("waitingOnPermission", false, "person",
                 "it is waiting for the person to answer a prompt in its window. Say what it asks; do not answer "
                 "it, type into it or restart it.");
  }
  const std::string* delivery = session_text(session, "deliveryState");
  const bool delivery_failed = delivery != nullptr && *delivery == "failed";
  const bool working = turn == "working";
  if (working && silence) {
    if (*silence > kStuckAfter || delivery_failed) return steer("stuck", false, "read", kStuckAdvice);
    return steer("working", true, "mail", kWorkingAdvice);
  }
  if (delivery_failed) return steer("stuck", false, "read", kStuckAdvice);
  if (working) return steer("working", true, "mail", kWorkingAdvice);
  if (turn == "waiting") {
    return steer("receiving", true, "wait",
                 "a message is being handed over now. Check `wm.agents.status(id)` before sending another.");
  }
  if (turn == "idle") return steer("idle", true, "mail", "idle and listening. Mail it.");
  return steer("unknown", false, "read", "its state could not be established. Read its screen before steering it.");
}

std::optional<std::chrono::milliseconds> silent_for(const std::optional<std::string>& at, orvex_clock::WallTime now) {
  if (!at) return std::nullopt;
  const std::optional<orvex_clock::WallTime> then = orvex_clock::read_rfc3339(*at);
  if (!then) return std::nullopt;
  // duration_cast truncates toward zero, also for a time in the future.
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - *then);
}

std::optional<std::string> record_direct_input(env::AgentsHost& host, std::string_view sender, std::string_view agent,
                                               const std::optional<std::string>& window_id, std::string_view text,
                                               std::string_view channel) {
  std::optional<std::string> workspace;
  if (window_id) {
    if (std::optional<std::string> of_window = host.workspace_of_window(*window_id)) {
      if (!sender_workspace(host, sender)) workspace = std::move(of_window);
    }
  }

  orvex_wm_types::post::PostArgs args;
  args.kind = "input";
  args.to = std::string(agent);
  args.subject = "typed into " + std::string(agent) + "'s session";
  args.body = std::string(text);
  args.payload = Value(orvex_json::Object{{"via", Value(channel)},
                                          {"windowId", window_id ? Value(*window_id) : Value(nullptr)}});
  args.wake = false;
  args.workspace_id = std::move(workspace);

  auto posted = host.inbox_post(sender, args, std::nullopt);
  if (!posted) {
    ORVEX_LOG_WARN(kTarget, "steering: could not record input typed into {}: {}", agent, posted.error().message);
    return std::nullopt;
  }
  const std::string* id = posted->string_at("id");
  if (id == nullptr) return std::nullopt;
  std::string event_id = *id;

  auto settled = host.inbox_settle(
      event_id, "done",
      "typed straight into the session by " + std::string(channel) + "; not mail, so no reply is threaded",
      std::nullopt);
  if (!settled) {
    ORVEX_LOG_WARN(kTarget, "steering: recorded input {} but could not settle it: {}", event_id,
                   settled.error().message);
  }
  return event_id;
}

std::optional<std::string> record_app_send(env::AgentsHost& host, const orvex_wm_types::caller::Caller& caller,
                                           std::string_view package_id, const std::optional<std::string>& window_id,
                                           std::string_view text) {
  if (caller.holds<orvex_wm_types::caller::Caller::Console>()) return std::nullopt;
  const std::optional<Value> manifest = host.manifest_for(package_id);
  if (!manifest || !declares_agent(*manifest)) return std::nullopt;

  std::string agent(package_id);
  if (window_id) {
    for (const Instance& instance : all_instances(host)) {
      if (instance.package_id == package_id && instance.window_id == *window_id) {
        agent = instance.name;
        break;
      }
    }
  }
  return record_direct_input(host, caller.address(), agent, window_id, text, "app.send");
}

}  // namespace orvex_agents::steering
