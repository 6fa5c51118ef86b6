#include "desktop/agents/handoff.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/agents/awaiting.h"
#include "desktop/agents/continuity.h"
#include "desktop/agents/lib.h"
#include "desktop/telemetry/timed.h"
#include "desktop/wm-types/effect.h"
#include "libs/platform/log/log.h"

namespace orvex_agents {
namespace {

namespace messages = orvex_telemetry::perf::messages;
using orvex_json::Object;
using orvex_json::Value;

constexpr std::string_view kTarget = "orvex_agents";

// The member of the event, or null.
Value member_or_null(const Value& event, std::string_view key) {
  const Value* found = event.find(key);
  return found != nullptr ? *found : Value(nullptr);
}

std::string text_or(const Value& event, std::string_view key, std::string_view otherwise) {
  const std::string* text = event.string_at(key);
  return text != nullptr ? *text : std::string(otherwise);
}

// The event's "attempts" when it is a non-negative integer, else 0.
std::uint64_t attempts_of(const Value& event) {
  const Value* attempts = event.find("attempts");
  return attempts != nullptr ? attempts->to_u64().value_or(0) : 0;
}

// The answering agent owes its asker a reply, and its continuity records the hand-over.
void record_awaited(env::AgentsHost& host, std::string_view package_id, const std::optional<std::string>& window_id,
                    const Value& event, std::string_view event_id) {
  const bool waived = orvex_wm_types::reply_expected::waived(event);
  const std::optional<std::string> answering = awaiting::answering_window(host, package_id, window_id);
  if (!answering) return;
  std::optional<Instance> instance;
  host.with_windows([&](const env::Windows& windows) {
    for (const orvex_desktop_model::WindowInfo& window : windows) {
      if (window.id == *answering && window.app_id == package_id) {
        instance = instance_of(window);
        return;
      }
    }
  });
  if (!instance || waived) return;
  host.agent_state().awaiting.get().set(instance->name, event_id, text_or(event, "sender", "someone"),
                                        text_or(event, "body", ""));
  continuity::handed(host, instance->name, event);
}

}  // namespace

std::string holder_of(std::string_view package_id) { return "app:" + std::string(package_id); }

Value agent_message(const Value& event, const std::optional<std::string>& window_id, std::string_view disposition) {
  Value deliver("immediate");
  if (const Value* payload = event.find("payload"); payload != nullptr && payload->is_object()) {
    if (const Value* mode = payload->find("deliver")) deliver = *mode;
  }
  return Value(Object{
      {"id", member_or_null(event, "id")},
      {"windowId", window_id ? Value(*window_id) : Value(nullptr)},
      {"from", member_or_null(event, "sender")},
      {"subject", member_or_null(event, "subject")},
      {"text", member_or_null(event, "body")},
      {"replyTo", member_or_null(event, "replyTo")},
      {"payload", member_or_null(event, "payload")},
      {"createdAt", member_or_null(event, "createdAt")},
      {"redelivery", Value(std::string(disposition))},
      {"deliver", std::move(deliver)},
  });
}

bool hand_to_package(env::AgentsHost& host, std::string_view package_id,
                     const std::optional<std::string>& window_id, const Value& event) {
  const std::string* id_text = event.string_at("id");
  if (id_text == nullptr) return false;
  const std::string id = *id_text;

  std::shared_ptr<env::RunningAgent> instance = messages::timed("msg.send.deliver.instance", [&] {
    return window_id ? host.instance_at(package_id, At{.place = At::Window{.id = *window_id}})
                     : host.instance_for(package_id);
  });
  if (instance == nullptr) return false;
  const std::string holder = holder_of(package_id);
  const std::string run = instance->run();

  const Decision decision = messages::timed("msg.send.deliver.decide", [&] { return host.delivery_decide(event, run); });
  if (const auto* hold = std::get_if<Decision::Hold>(&decision.answer)) {
    host.delivery_suppressed(event, holder, run, window_id, hold->held);
    (void)host.inbox_renew(holder, id);
    return true;
  }
  const std::string disposition = std::get<Decision::Disposition>(decision.answer).name;

  const bool claimed = messages::timed("msg.send.deliver.claim", [&] {
    auto claim = host.delivery_claim(event, holder, id, run, window_id, disposition);
    return claim.has_value() && !claim->is_null();
  });
  if (!claimed) return false;

  messages::timed("msg.send.deliver.hold", [&] { host.delivery_hold(event, holder, run, window_id); });
  messages::timed("msg.send.deliver.awaiting", [&] { record_awaited(host, package_id, window_id, event, id); });
  const bool queued = messages::timed("msg.send.deliver.notify", [&] {
    return instance->notify("agentMessage", agent_message(event, window_id, disposition));
  });
  if (queued) {
    messages::handed(id);
    return true;
  }
  ORVEX_LOG_WARN(kTarget, "delivery: {}'s isolate queue is closed; event {} not handed over", package_id, id);
  messages::notify_failed(id);
  host.record_mail_failed(id, text_or(event, "sender", ""), text_or(event, "recipient", ""), "notHanded",
                          std::string(package_id) + "'s isolate queue is closed", attempts_of(event));
  return true;
}

std::size_t deliver_pending(env::AgentsHost& host, std::string_view package_id) {
  std::vector<Instance> own;
  for (Instance& instance : all_instances(host)) {
    if (instance.package_id == package_id) own.push_back(std::move(instance));
  }
  std::vector<BacklogTarget> targets;
  targets.reserve(own.size() + 1);
  targets.push_back(BacklogTarget{.address = std::string(package_id), .window = std::nullopt});
  for (const Instance& instance : own) {
    targets.push_back(BacklogTarget{.address = instance.name, .window = instance.window_id});
  }
  const std::optional<std::string> first_window =
      own.empty() ? std::nullopt : std::optional<std::string>(own.front().window_id);

  std::size_t count = 0;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const BacklogTarget& target = targets[i];
    auto pending = host.inbox_pending_for_delivery(target.address);
    if (!pending) {
      fmt::print(stderr, "[orvex-desktop] inbox backlog for {}: {}\n", target.address, pending.error().message);
      continue;
    }
    const std::optional<std::string>& window = i == 0 ? first_window : target.window;
    for (const Value& event : *pending) {
      if (hand_to_package(host, package_id, window, event)) ++count;
    }
  }
  return count;
}

std::size_t deliver_pending_to(env::AgentsHost& host, std::string_view recipient) {
  const std::optional<Instance> agent = resolve(host, recipient);
  return host.deliver_pending(agent ? std::string_view(agent->package_id) : recipient);
}

std::size_t deliver_to_running(env::AgentsHost& host) {
  std::size_t count = 0;
  for (const Value& manifest : host.installed_apps()) {
    const std::string* id = manifest.string_at("id");
    if (id == nullptr || !declares_agent(manifest) || !host.running_anywhere(*id)) continue;
    count += deliver_pending(host, *id);
  }
  return count;
}

bool package_accepting(env::AgentsHost& host, std::string_view address) {
  for (const Value& manifest : host.installed_apps()) {
    const std::string* id = manifest.string_at("id");
    if (id != nullptr && *id == address && declares_agent(manifest)) return true;
  }
  return false;
}

}  // namespace orvex_agents
