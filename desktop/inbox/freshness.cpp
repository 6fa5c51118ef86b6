#include "desktop/inbox/freshness.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <utility>

#include "desktop/inbox/live.h"
#include "libs/execution/rurodi/store.h"
#include "libs/platform/json/codec.h"

namespace orvex_inbox::inbox::freshness {
namespace {

using orvex_json::Value;

// Mail older than this describes the past, whoever sent it.
constexpr std::chrono::seconds kLiveFor{1800};

// Senders that are the workbench itself, its person or its schedules: never agents.
constexpr std::array<std::string_view, 6> kOwnSenders{"work", "orvex", "system", "console", "external", "scheduler"};

std::string_view text_of(const Value& event, std::string_view key) {
  const Value* v = event.find(key);
  const std::string* s = v != nullptr ? v->if_string() : nullptr;
  return s != nullptr ? std::string_view(*s) : std::string_view();
}

bool own_sender(std::string_view sender) {
  return sender.starts_with("task:") || std::ranges::find(kOwnSenders, sender) != kOwnSenders.end();
}

std::string_view after_last_slash(std::string_view address) {
  const std::size_t slash = address.rfind('/');
  return slash == std::string_view::npos ? address : address.substr(slash + 1);
}

// Whether the sender is to be judged as an agent (rule 3 of the classification).
bool judged_as_agent(const Snapshot& snapshot, const Value& event, std::string_view sender) {
  const Origin origin = origin_with(event, snapshot.known_packages);
  if (const auto* agent = origin.channel.get_if<orvex_desktop_permissions::provenance::Channel::Agent>()) {
    if (after_last_slash(agent->address) == sender) return true;
  }
  if (snapshot.agent(sender) != nullptr) return true;
  const Value* payload = event.find("payload");
  const orvex_json::Object* fields = payload != nullptr ? payload->if_object() : nullptr;
  if (fields == nullptr || !fields->contains("deliver")) return false;
  return !snapshot.known_packages.contains(sender);
}

// Whether instant `a` lies after instant `b`.
bool later(const orvex_clock::Rfc3339& a, const orvex_clock::Rfc3339& b) {
  return a.utc != b.utc ? a.utc > b.utc : a.nanos > b.nanos;
}

}  // namespace

// Worked in whole seconds so that a stamp of any year a text can name compares without overflow.
bool older_than_live(const orvex_clock::Rfc3339& created, orvex_clock::WallTime now) {
  using namespace std::chrono;
  const auto now_seconds = floor<seconds>(now);
  const auto now_nanos = static_cast<std::uint32_t>(duration_cast<nanoseconds>(now - now_seconds).count());
  const seconds age = sys_seconds(now_seconds) - created.utc;
  return age > kLiveFor || (age == kLiveFor && now_nanos > created.nanos);
}

std::string_view name(Class c) noexcept {
  switch (c) {
    case Class::CurrentLive:
      return "current-live";
    case Class::Historical:
      return "historical";
    case Class::StaleWorkspace:
      return "stale-workspace";
    case Class::AgentNotRunning:
      return "agent-not-running";
    case Class::Unknown:
      break;
  }
  return "unknown";
}

const Agent* Snapshot::agent(std::string_view address) const noexcept {
  const Agent* found = nullptr;
  for (const Agent& a : agents) {
    if (a.address != address) continue;
    if (a.live) return &a;
    if (found == nullptr) found = &a;
  }
  return found;
}

Snapshot Snapshot::collect(env::InboxHost& host) {
  Snapshot snapshot;
  const std::vector<orvex_agents::Instance> instances = host.all_instances();
  std::vector<std::string> addresses;
  addresses.reserve(instances.size());
  for (const orvex_agents::Instance& instance : instances) {
    Agent agent{.address = instance.name, .workspace = host.workspace_of_window(instance.window_id)};
    const std::string& scope = agent.workspace ? *agent.workspace : instance.window_id;
    agent.live = host.instance_at(instance.agent, scope).has_value();
    if (agent.live && host.agent_health(instance.window_id) == "unreachable") snapshot.complete = false;
    snapshot.known_packages.insert(instance.agent);
    addresses.push_back(agent.address);
    snapshot.agents.push_back(std::move(agent));
  }

  if (!addresses.empty()) {
    if (auto store = host.task_db()) {
      if (auto latest = (*store)->last_activity(addresses)) {
        for (Agent& agent : snapshot.agents) {
          if (auto at = latest->find(agent.address); at != latest->end()) agent.last_sent = at->second;
        }
      }
    }
  }

  for (const orvex_agents::Workspace& workspace : host.workspace_list()) snapshot.workspaces.insert(workspace.id);
  snapshot.workspaces.insert("global");
  for (const std::string& key : host.running_app_ids()) {
    snapshot.known_packages.insert(key.substr(0, key.find('@')));
  }
  return snapshot;
}

Class classify(const Snapshot& snapshot, const Value& event, orvex_clock::WallTime now) {
  const std::string_view sender = text_of(event, "sender");
  if (own_sender(sender)) return Class::Unknown;
  if (live::is_live(text_of(event, "kind"))) return Class::Unknown;
  if (!judged_as_agent(snapshot, event, sender)) return Class::Unknown;
  if (!snapshot.complete) return Class::Unknown;

  const std::string_view workspace = text_of(event, "workspaceId");
  if (!snapshot.workspaces.contains(workspace)) return Class::StaleWorkspace;

  const Agent* agent = snapshot.agent(sender);
  if (agent == nullptr || !agent->live) return Class::AgentNotRunning;

  const Value* reply_to = event.find("replyTo");
  const bool is_reply = reply_to != nullptr && !reply_to->is_null();
  if (!is_reply && agent->workspace && *agent->workspace != workspace) return Class::StaleWorkspace;

  const auto created = orvex_clock::parse_rfc3339(text_of(event, "createdAt"));
  if (!created) return Class::CurrentLive;
  if (older_than_live(*created, now)) return Class::Historical;
  if (agent->last_sent) {
    const auto newest = orvex_clock::parse_rfc3339(*agent->last_sent);
    if (newest && later(*newest, *created)) return Class::Historical;
  }
  return Class::CurrentLive;
}

Value counts(const Snapshot& snapshot, std::span<const rurodi_inbox::inbox::InboxEvent> events,
             orvex_clock::WallTime now) {
  std::map<std::string_view, std::uint64_t> tally;  // ordered by name
  for (Class c : kClasses) tally[name(c)] = 0;
  for (const auto& event : events) ++tally[name(classify(snapshot, orvex_json::to_value(event), now))];
  orvex_json::Object out;
  out.reserve(tally.size());
  for (const auto& [class_name, n] : tally) out.push_back(std::string(class_name), Value(n));
  return Value(std::move(out));
}

std::string word_now(env::InboxHost& host, const orvex_json::Value& event) {
  return std::string(name(classify(Snapshot::collect(host), event, host.clock().now())));
}

}  // namespace orvex_inbox::inbox::freshness
