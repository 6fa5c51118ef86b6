#include "desktop/diagnostics/health.h"

#include "desktop/diagnostics/records.h"
#include "libs/platform/log/log.h"

namespace orvex_diagnostics::health {
namespace {

constexpr std::string_view kTarget = "orvex_diagnostics::health";
constexpr std::size_t kCapacity = 500;

orvex_json::Value optional_text(const std::optional<std::string_view>& text) {
  return text ? orvex_json::Value(*text) : orvex_json::Value();
}

}  // namespace

ring::Ring& ring() {
  static ring::Ring* const the = new ring::Ring("health.jsonl", kCapacity);
  return *the;
}

std::string_view agent_event(const std::optional<std::string_view>& previous, std::string_view state,
                             std::string_view reason) {
  if (state == "healthy") {
    return !previous || *previous == "healthy" || *previous == "unknown" ? "healthy" : "recovered";
  }
  if (state == "stalled") return "stalled";
  if (state == "wedged") return "wedged";
  if (state == "unreachable") return reason.find("exited") != std::string_view::npos ? "cliExited" : "unreachable";
  if (state == "rate_limited") return "rateLimited";
  return "unknown";
}

void agent(ring::Ring& into, const orvex_clock::Clock& clock, std::string_view window_id, std::string_view address,
           const std::optional<std::string_view>& previous, std::string_view state, std::string_view reason) {
  if (!previous && state == "healthy") return;
  orvex_json::Object out;
  out.reserve(8);
  out.push_back("at", records::stamp(clock));
  out.push_back("subject", "agent");
  out.push_back("windowId", window_id);
  out.push_back("address", address);
  out.push_back("event", agent_event(previous, state, reason));
  out.push_back("from", optional_text(previous));
  out.push_back("to", state);
  out.push_back("reason", reason);
  into.push(orvex_json::Value(std::move(out)));
}

void agent(std::string_view window_id, std::string_view address, const std::optional<std::string_view>& previous,
           std::string_view state, std::string_view reason) {
  agent(ring(), records::system_clock(), window_id, address, previous, state, reason);
}

void package(ring::Ring& into, const orvex_clock::Clock& clock, std::string_view app_id,
             const std::optional<std::string_view>& workspace, std::string_view event, std::string_view reason) {
  orvex_json::Object out;
  out.reserve(6);
  out.push_back("at", records::stamp(clock));
  out.push_back("subject", "package");
  out.push_back("appId", app_id);
  out.push_back("workspaceId", optional_text(workspace));
  out.push_back("event", event);
  out.push_back("reason", ring::clip(reason, kReasonBytes));
  into.push(orvex_json::Value(std::move(out)));
}

void package(std::string_view app_id, const std::optional<std::string_view>& workspace, std::string_view event,
             std::string_view reason) {
  package(ring(), records::system_clock(), app_id, workspace, event, reason);
}

void isolate_ended(ring::Ring& into, const orvex_clock::Clock& clock, std::string_view app_id,
                   const std::optional<std::string_view>& workspace, std::string_view reason) {
  if (reason.find("execution terminated") == std::string_view::npos) {
    package(into, clock, app_id, workspace, "died", reason);
    return;
  }
  ORVEX_LOG_INFO(kTarget, "app {} isolate stopped (terminated)", app_id);
  package(into, clock, app_id, workspace, "stopped", "terminated");
}

void isolate_ended(std::string_view app_id, const std::optional<std::string_view>& workspace,
                   std::string_view reason) {
  isolate_ended(ring(), records::system_clock(), app_id, workspace, reason);
}

std::vector<orvex_json::Value> recent(std::size_t n) { return ring().recent(n); }

orvex_json::Value report(const ring::Ring& from, const orvex_json::Value& args) {
  orvex_json::Array events;
  for (orvex_json::Value& one : from.recent(records::limit_of(args, 100, kCapacity))) events.push_back(std::move(one));
  orvex_json::Object out;
  out.push_back("events", std::move(events));
  out.push_back("file", from.path_json());
  return orvex_json::Value(std::move(out));
}

orvex_json::Value report(const orvex_json::Value& args) { return report(ring(), args); }

}  // namespace orvex_diagnostics::health
