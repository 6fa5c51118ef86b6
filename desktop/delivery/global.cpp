// The global view's helpers and its controls: read, prompt, interrupt and restart.
#include "desktop/delivery/global.h"

#include <array>
#include <utility>

#include "desktop/delivery/delivery.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/race.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/text/white_space.h"

namespace orvex_delivery::global {
namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;

bool is_true(const Value* object, std::string_view key) {
  const Value* member = object != nullptr ? object->find(key) : nullptr;
  return member != nullptr && member->is_bool() && member->as_bool();
}

// The manifest's key of the control under "agent"."controls", and the command's default name.
struct ControlNames {
  std::string_view key;
  std::string_view fallback;
};

ControlNames names_of(Control control) {
  switch (control) {
    case Control::Status: return {"status", "status"};
    case Control::Read: return {"read", "read"};
    case Control::Ask: return {"prompt", "ask"};
    case Control::Interrupt: return {"interrupt", "interrupt"};
    case Control::Restart: return {"restart", "restart"};
  }
  return {"status", "status"};
}

// The control's message when a package command does not answer within the control wait.
std::string silent(std::string_view package_id, std::string_view command, std::chrono::milliseconds wait) {
  return std::string(package_id) + "." + std::string(command) + " did not answer within " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) + " s";
}

// The first members of every control's answer.
Object agent_fields(const Located& agent) {
  Object out;
  out.set("address", Value(agent.instance.name));
  out.set("packageId", Value(agent.instance.package_id));
  out.set("workspaceId", orvex_json::to_value(agent.workspace));
  out.set("windowId", Value(agent.instance.window_id));
  return out;
}

Result<Located> locate_trimmed(orvex_agents::env::AgentsHost& host, std::string_view address) {
  return locate(host, orvex_text::trim(address));
}

// The expectation as the routing check takes it.
std::optional<Value> expectation(const std::optional<Expect>& expect) {
  if (!expect) return std::nullopt;
  return orvex_json::to_value(*expect);
}

}  // namespace

// ---- helpers ----

std::set<std::string> known_windows(orvex_agents::env::AgentsHost& host) {
  std::vector<std::string> ids = host.window_ids();
  return {std::make_move_iterator(ids.begin()), std::make_move_iterator(ids.end())};
}

std::optional<std::string> control_command(const Value& manifest, Control control) {
  const Value* commands = manifest.find("commands");
  const auto declared = [&](std::string_view name) -> std::optional<std::string> {
    if (commands == nullptr || commands->find(name) == nullptr) return std::nullopt;
    return std::string(name);
  };
  const ControlNames names = names_of(control);
  const Value* agent = manifest.find("agent");
  const Value* controls = agent != nullptr ? agent->find("controls") : nullptr;
  // A command named there and not declared is not replaced by the default.
  if (const std::string* named = controls != nullptr ? controls->string_at(names.key) : nullptr) {
    return declared(*named);
  }
  return declared(names.fallback);
}

std::optional<std::string> text(const Value& value, std::string_view key) {
  const std::string* member = value.string_at(key);
  if (member == nullptr || member->empty()) return std::nullopt;
  return *member;
}

std::string_view process_of(const Value* session, bool served, std::string_view detail) {
  if (session == nullptr) {
    if (detail == "live" || detail == "stopped") return "stopped";
    return served ? "unknown" : "stopped";
  }
  if (is_true(session, "cliMissing")) return "missing";
  if (is_true(session, "exited")) return "exited";
  if (const Value* running = session->find("running"); running != nullptr && running->is_bool()) {
    return running->as_bool() ? "running" : "stopped";
  }
  return "unknown";
}

std::string_view turn_of(const Value* session, std::string_view process) {
  const bool ended = process == "missing" || process == "exited";
  if (session == nullptr) return ended || process == "stopped" ? "completed" : "unknown";
  if (is_true(session, "working")) return "working";
  if (const std::string* state = session->string_at("deliveryState")) {
    static constexpr std::array<std::string_view, 5> kWaiting = {"handed", "retrying", "submitting", "waiting-turn",
                                                                 "awaiting-receipt"};
    for (std::string_view word : kWaiting) {
      if (*state == word) return "waiting";
    }
  }
  if (ended) return "completed";
  if (const Value* accepting = session->find("accepting"); accepting != nullptr && accepting->is_bool()) {
    return accepting->as_bool() ? "idle" : "waiting";
  }
  return "unknown";
}

std::string_view mailbox_of(const std::optional<Value>& owed) {
  if (!owed || owed->is_null()) return "none";
  return is_true(&*owed, "accepted") ? "accepted" : "owed";
}

Result<Located> locate(orvex_agents::env::AgentsHost& host, std::string_view address) {
  std::optional<orvex_agents::Instance> instance = host.resolve(address);
  if (!instance) {
    return std::unexpected(ApiError(
        code::not_found,
        "no agent answers to " + orvex_json::quoted(address) +
            ". `wm.agents.inventory()` lists every one in every workspace — and says so when it could not see all of "
            "them, which is the only reading under which an absence means anything."));
  }
  Located located{.instance = std::move(*instance)};
  located.workspace = host.workspace_of_window(located.instance.window_id);
  if (located.workspace) {
    located.at = orvex_agents::At{.place = orvex_agents::At::Workspace{.id = *located.workspace}};
  } else {
    located.at = orvex_agents::At{.place = orvex_agents::At::Window{.id = located.instance.window_id}};
  }
  located.scope = located.workspace ? *located.workspace : located.instance.window_id;
  return located;
}

Result<std::string> control_for(orvex_agents::env::AgentsHost& host, const Located& agent, Control control) {
  const std::string& package_id = agent.instance.package_id;
  const std::optional<Value> manifest = host.manifest_for(package_id);
  if (!manifest) return std::unexpected(ApiError(code::not_found, "no manifest for " + package_id + " is readable"));
  std::optional<std::string> command = control_command(*manifest, control);
  if (!command) {
    return std::unexpected(ApiError(code::unsupported, package_id +
                                                           " cannot be asked to do that from outside its window — its "
                                                           "manifest declares no command for it"));
  }
  return std::move(*command);
}

orvex_engine::Task<std::optional<Result<Value>>> call_within(env::DeliveryHost& host, std::string package_id,
                                                             std::string command, Value args, std::string scope,
                                                             std::chrono::milliseconds wait) {
  const orvex_clock::Clock& clock = host.clock();
  const std::optional<orvex_clock::SteadyTime> deadline = orvex_clock::deadline_after(clock, wait);
  orvex_engine::Race<Result<Value>> race(clock);
  orvex_engine::Task<Result<Value>> call =
      host.call_command_at(std::move(package_id), std::move(command), std::move(args), std::move(scope));
  race.add(std::move(call));
  auto end = co_await race.next(deadline);
  if (!end) co_return std::nullopt;
  co_return std::move(end->value);
}

// ---- controls ----

orvex_engine::Task<Result<Value>> act(env::DeliveryHost& host, Located agent, std::string command, Value args) {
  const std::string& package_id = agent.instance.package_id;
  if (!host.instance_at(package_id, agent.scope)) {
    co_return std::unexpected(ApiError(
        code::not_running, "no " + package_id + " isolate serves " + agent.instance.name +
                               "'s workspace, so there is nothing to steer. Mail it instead — "
                               "`wm.agents.sendMessage` queues durably, and `wake: true` asks for it to be started."));
  }
  const std::chrono::milliseconds wait = host.delivery_state().control_wait;
  std::optional<Result<Value>> answered =
      co_await call_within(host, package_id, command, std::move(args), agent.scope, wait);
  if (!answered) co_return std::unexpected(ApiError(code::timeout, silent(package_id, command, wait)));
  co_return std::move(*answered);
}

orvex_engine::Task<Result<Value>> steer(env::DeliveryHost& host, Value args, Control control, std::string verb) {
  Result<AddressArgs> given = orvex_wm_types::error::parse<AddressArgs>(std::move(args));
  if (!given) co_return std::unexpected(std::move(given.error()));
  Result<Located> agent = locate_trimmed(host, given->address);
  if (!agent) co_return std::unexpected(std::move(agent.error()));
  auto routing = host.routing_justify(agent->instance.name, expectation(given->expect));
  if (!routing) co_return std::unexpected(std::move(routing.error()));
  Result<std::string> command = control_for(host, *agent, control);
  if (!command) co_return std::unexpected(std::move(command.error()));

  Object call_args;
  call_args.set("windowId", Value(agent->instance.window_id));
  Result<Value> result = co_await act(host, *agent, *command, Value(std::move(call_args)));
  if (!result) co_return std::unexpected(std::move(result.error()));

  Object out = agent_fields(*agent);
  out.set("routing", routing->value_or(Value()));
  out.set(std::move(verb), Value(true));
  out.set("result", std::move(*result));
  co_return Value(std::move(out));
}

Result<Value> close(env::DeliveryHost& host, Value args) {
  Result<AddressArgs> given = orvex_wm_types::error::parse<AddressArgs>(std::move(args));
  if (!given) return std::unexpected(std::move(given.error()));
  Result<Located> agent = locate_trimmed(host, given->address);
  if (!agent) return std::unexpected(std::move(agent.error()));
  auto routing = host.routing_justify(agent->instance.name, expectation(given->expect));
  if (!routing) return std::unexpected(std::move(routing.error()));
  // Only an agent that resolved and passed the routing check loses its window.
  if (auto closed = host.close_window(agent->instance.window_id); !closed) {
    return std::unexpected(std::move(closed.error()));
  }
  Object out;
  out.set("closed", Value(agent->instance.name));
  out.set("packageId", Value(agent->instance.package_id));
  out.set("workspaceId", orvex_json::to_value(agent->workspace));
  out.set("windowId", Value(agent->instance.window_id));
  out.set("routing", routing->value_or(Value()));
  return Value(std::move(out));
}

orvex_engine::Task<Result<Value>> interrupt(env::DeliveryHost& host, Value args) {
  co_return co_await steer(host, std::move(args), Control::Interrupt, "interrupted");
}

orvex_engine::Task<Result<Value>> restart(env::DeliveryHost& host, Value args) {
  co_return co_await steer(host, std::move(args), Control::Restart, "restarted");
}

orvex_engine::Task<Result<Value>> prompt(env::DeliveryHost& host, orvex_wm_types::caller::Caller caller, Value args) {
  Result<PromptArgs> given = orvex_wm_types::error::parse<PromptArgs>(std::move(args));
  if (!given) co_return std::unexpected(std::move(given.error()));
  const std::string typed(orvex_text::trim(given->prompt));
  if (typed.empty()) co_return std::unexpected(ApiError(code::invalid_args, "an empty prompt is not one"));
  Result<Located> agent = locate_trimmed(host, given->address);
  if (!agent) co_return std::unexpected(std::move(agent.error()));
  auto routing = host.routing_justify(agent->instance.name, expectation(given->expect));
  if (!routing) co_return std::unexpected(std::move(routing.error()));
  Result<std::string> command = control_for(host, *agent, Control::Ask);
  if (!command) co_return std::unexpected(std::move(command.error()));

  Object call_args;
  call_args.set("windowId", Value(agent->instance.window_id));
  call_args.set("prompt", Value(typed));
  Result<Value> result = co_await act(host, *agent, *command, Value(std::move(call_args)));
  if (!result) co_return std::unexpected(std::move(result.error()));

  // Only what reached the agent is recorded as typed into it; the record is an inbox event, written
  // off the engine's workers.
  auto record = [&] {
    return host.steering_record_direct_input(caller.address(), agent->instance.name, agent->instance.window_id,
                                             typed, "agents.prompt");
  };
  const std::optional<std::string> recorded = co_await orvex_engine::blocking(std::move(record));
  Object out = agent_fields(*agent);
  out.set("routing", routing->value_or(Value()));
  out.set("result", std::move(*result));
  out.set("recorded", orvex_json::to_value(recorded));
  co_return Value(std::move(out));
}

orvex_engine::Task<Result<Value>> read(env::DeliveryHost& host, Value args) {
  Result<ReadArgs> given = orvex_wm_types::error::parse<ReadArgs>(std::move(args));
  if (!given) co_return std::unexpected(std::move(given.error()));
  Result<Located> agent = locate_trimmed(host, given->address);
  if (!agent) co_return std::unexpected(std::move(agent.error()));
  const std::string& package_id = agent->instance.package_id;

  std::string state;
  std::string shown;
  std::optional<std::string> note;
  Result<std::string> command = control_for(host, *agent, Control::Read);
  if (!command) {
    state = "unsupported";
    note = std::move(command.error().message);
  } else if (!host.instance_at(package_id, agent->scope)) {
    state = "isolateStopped";
    note = "no " + package_id +
           " isolate serves this agent's workspace, so its screen went with it. It is still addressable: mail "
           "queues durably.";
  } else {
    Object call_args;
    call_args.set("windowId", Value(agent->instance.window_id));
    call_args.set("lines", Value(given->lines.value_or(60)));
    const std::chrono::milliseconds wait = host.delivery_state().control_wait;
    std::optional<Result<Value>> answered =
        co_await call_within(host, package_id, *command, Value(std::move(call_args)), agent->scope, wait);
    if (!answered) {
      state = "failed";
      note = silent(package_id, *command, wait);
    } else if (!*answered) {
      state = "failed";
      note = std::move(answered->error().message);
    } else if (std::optional<std::string> reported = text(**answered, "state"); reported && *reported != "output") {
      state = std::move(*reported);
      note = text(**answered, "note");
    } else if (const std::string* screen = (*answered)->string_at("text");
               screen != nullptr && !orvex_text::trim(*screen).empty()) {
      state = "output";
      shown = *screen;
    } else {
      state = "empty";
      note = package_id + " has a live session for this window and nothing in its scrollback";
    }
  }

  Object out = agent_fields(*agent);
  out.set("state", Value(std::move(state)));
  out.set("text", Value(std::move(shown)));
  out.set("note", orvex_json::to_value(note));
  co_return Value(std::move(out));
}

}  // namespace orvex_delivery::global
