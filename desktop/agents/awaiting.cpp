#include "desktop/agents/awaiting.h"

#include "desktop/agents/lib.h"
#include "desktop/agents/state.h"
#include "desktop/wm-types/answer.h"
#include "desktop/wm-types/caller.h"

namespace orvex_agents::awaiting {
namespace {

using orvex_json::Object;
using orvex_json::Value;

}  // namespace

void expire(Answers& answers, orvex_clock::SteadyTime now) {
  std::erase_if(answers, [now](const auto& entry) {
    const auto age = now > entry.second.answered_at ? now - entry.second.answered_at : orvex_clock::SteadyTime::duration{};
    return age > ANSWERED_KEEP;
  });
}

void Awaiting::set(std::string_view agent, std::string_view event_id, std::string_view asker, std::string_view body) {
  {
    std::lock_guard lock(answers_mu_);
    if (auto found = answers_.find(agent); found != answers_.end()) answers_.erase(found);
  }
  std::lock_guard lock(awaited_mu_);
  awaited_.insert_or_assign(std::string(agent), AwaitedReply{.event_id = std::string(event_id),
                                                             .asker = std::string(asker),
                                                             .body = std::string(body)});
}

std::optional<std::string> Awaiting::get(std::string_view agent) const {
  std::lock_guard lock(awaited_mu_);
  auto found = awaited_.find(agent);
  if (found == awaited_.end()) return std::nullopt;
  return found->second.event_id;
}

std::optional<std::string> Awaiting::asker(std::string_view agent) const {
  std::lock_guard lock(awaited_mu_);
  auto found = awaited_.find(agent);
  if (found == awaited_.end()) return std::nullopt;
  return found->second.asker;
}

Value Awaiting::describe(std::string_view agent) const {
  std::optional<AwaitedReply> reply;
  {
    std::lock_guard lock(awaited_mu_);
    if (auto found = awaited_.find(agent); found != awaited_.end()) reply = found->second;
  }
  if (!reply) return Value(nullptr);
  const std::string hint = "wm.inbox.get(\"" + reply->event_id + "\")";
  Object o;
  o.push_back("id", reply->event_id);
  o.push_back("from", reply->asker);
  o.push_back("asked", orvex_wm_types::body::quoted(reply->body, hint));
  return Value(std::move(o));
}

Value Awaiting::describe_with_state(std::string_view agent, const StatusOf& status) const {
  Value described = describe(agent);
  Object* o = described.if_object();
  if (o == nullptr) return described;
  const Value* id = o->find("id");
  if (id == nullptr || !id->is_string()) return described;
  auto read = status(id->as_string());
  if (!read) {
    o->push_back("means", "the event is no longer held");
    return described;
  }
  if (!read->is_object()) return described;
  for (std::string_view key : {"stage", "state", "accepted", "means"}) {
    const Value* value = nullptr;
    if (key == "state") {
      if (const Value* message = read->find("message")) value = message->find("state");
    } else {
      value = read->find(key);
    }
    if (value != nullptr) o->push_back(std::string(key), *value);
  }
  return described;
}

std::optional<std::string> Awaiting::owed_to(std::string_view address) const {
  std::lock_guard lock(awaited_mu_);
  for (const auto& [agent, reply] : awaited_) {
    if (reply.asker == address && agent != address) return agent;
  }
  return std::nullopt;
}

std::optional<std::string> Awaiting::owing(std::string_view event_id) const {
  std::lock_guard lock(awaited_mu_);
  for (const auto& [agent, reply] : awaited_) {
    if (reply.event_id == event_id) return agent;
  }
  return std::nullopt;
}

void Awaiting::clear(std::string_view agent, orvex_clock::SteadyTime now) {
  std::optional<AwaitedReply> reply;
  {
    std::lock_guard lock(awaited_mu_);
    auto found = awaited_.find(agent);
    if (found == awaited_.end()) return;
    reply = std::move(found->second);
    awaited_.erase(found);
  }
  std::lock_guard lock(answers_mu_);
  answers_.insert_or_assign(std::string(agent), AnsweredReply{.event_id = std::move(reply->event_id),
                                                              .asker = std::move(reply->asker),
                                                              .answered_at = now});
  expire(answers_, now);
}

std::optional<std::pair<std::string, std::string>> Awaiting::follow_up(std::string_view agent,
                                                                       std::chrono::nanoseconds within,
                                                                       orvex_clock::SteadyTime now) const {
  std::lock_guard lock(answers_mu_);
  auto found = answers_.find(agent);
  if (found == answers_.end()) return std::nullopt;
  const auto age = now > found->second.answered_at ? now - found->second.answered_at
                                                   : orvex_clock::SteadyTime::duration{};
  if (age > within) return std::nullopt;
  return std::pair(found->second.event_id, found->second.asker);
}

std::vector<std::string> Awaiting::forget(std::string_view event_id) {
  std::vector<std::string> removed;
  std::lock_guard lock(awaited_mu_);
  for (auto it = awaited_.begin(); it != awaited_.end();) {
    if (it->second.event_id == event_id) {
      removed.push_back(it->first);
      it = awaited_.erase(it);
    } else {
      ++it;
    }
  }
  return removed;
}

void Awaiting::finished(std::string_view agent) {
  {
    std::lock_guard lock(awaited_mu_);
    if (auto found = awaited_.find(agent); found != awaited_.end()) awaited_.erase(found);
  }
  std::lock_guard lock(answers_mu_);
  if (auto found = answers_.find(agent); found != answers_.end()) answers_.erase(found);
}

void Awaiting::sweep(orvex_clock::SteadyTime now) {
  std::lock_guard lock(answers_mu_);
  expire(answers_, now);
}

StatusOf status_of(env::AgentsHost& host) {
  return [&host](std::string_view event_id) {
    return host.message_status(orvex_wm_types::caller::Caller::System{}, event_id);
  };
}

void clear(env::AgentsHost& host, std::string_view agent) {
  host.agent_state().awaiting.get().clear(agent, host.clock().steady_now());
}

std::optional<std::pair<std::string, std::string>> follow_up(env::AgentsHost& host, std::string_view agent,
                                                             std::chrono::nanoseconds within) {
  return host.agent_state().awaiting.get().follow_up(agent, within, host.clock().steady_now());
}

void forget_event(env::AgentsHost& host, std::string_view event_id) {
  (void)host.agent_state().awaiting.get().forget(event_id);
}

std::optional<std::string> is_owed(env::AgentsHost& host, std::string_view event_id) {
  return host.agent_state().awaiting.get().owing(event_id);
}

std::optional<std::string> answering_window(const std::vector<Instance>& in_view,
                                            const std::optional<std::string>& window_id) {
  if (window_id) return window_id;
  if (in_view.size() != 1) return std::nullopt;
  return in_view.front().window_id;
}

std::optional<std::string> answering_window(env::AgentsHost& host, std::string_view package_id,
                                            const std::optional<std::string>& window_id) {
  if (window_id) return window_id;
  return answering_window(instances(host, package_id), window_id);
}

}  // namespace orvex_agents::awaiting
