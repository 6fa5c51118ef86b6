#include "desktop/agents/owed.h"

#include <string>

#include "desktop/agents/lib.h"
#include "desktop/agents/state.h"
#include "desktop/wm-types/args.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/text/white_space.h"

namespace orvex_agents::owed {
namespace {

using orvex_json::Value;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;
namespace code = orvex_wm_types::error::code;

// An agent asks only about itself: by its own name, or by a name that its own window answers to.
// What another agent owes, and whom it owes, is that agent's and its asker's business.
orvex_wm_types::error::Result<Value> own_for_agent(const awaiting::Awaiting& awaiting, const Caller::Agent& agent,
                                                   std::string_view address, const Resolve& resolve,
                                                   const awaiting::StatusOf& status) {
  const std::string wanted(orvex_text::trim(address));
  if (wanted == agent.name) return awaiting.describe_with_state(wanted, status);
  if (const std::optional<Instance> answering = resolve(wanted);
      answering && answering->agent == agent.name && answering->package_id == agent.owner) {
    return awaiting.describe_with_state(wanted, status);
  }
  return std::unexpected(ApiError(code::forbidden, agent.name + " cannot read what " + orvex_json::quoted(wanted) +
                                                       " owes: an agent may ask wm.agents.owed only about itself (" +
                                                       orvex_json::quoted(agent.name) + ")."));
}

}  // namespace

Value owed(env::AgentsHost& host, std::string_view address) {
  return host.agent_state().awaiting.get().describe_with_state(address, awaiting::status_of(host));
}

orvex_wm_types::error::Result<Value> owed_for(const awaiting::Awaiting& awaiting, const Caller& caller,
                                              std::string_view address, const Resolve& resolve,
                                              const awaiting::StatusOf& status) {
  if (const Caller::Agent* agent = caller.get_if<Caller::Agent>()) {
    return own_for_agent(awaiting, *agent, address, resolve, status);
  }
  const Caller::Package* package = caller.get_if<Caller::Package>();
  if (package == nullptr) return awaiting.describe_with_state(address, status);
  const std::string& own = package->id;
  const std::string wanted(orvex_text::trim(address));
  if (wanted == own) return awaiting.describe_with_state(wanted, status);
  const std::optional<Instance> answering = resolve(wanted);
  if (!answering) {
    return std::unexpected(ApiError(code::forbidden, own + " cannot read what " + orvex_json::quoted(wanted) +
                                                         " owes: no open " + own +
                                                         " window answers to that name. Ask about the `agent` your "
                                                         "`onOpen` was given, or " +
                                                         own + " itself."));
  }
  if (answering->package_id != own) {
    return std::unexpected(ApiError(code::forbidden, own + " cannot read what " + orvex_json::quoted(wanted) +
                                                         " owes: that window belongs to " + answering->package_id +
                                                         ". A package may ask wm.agents.owed only about its own "
                                                         "agent windows."));
  }
  return awaiting.describe_with_state(wanted, status);
}

orvex_wm_types::error::Result<Value> owed_for(env::AgentsHost& host, const Caller& caller, std::string_view address) {
  return owed_for(host.agent_state().awaiting.get(), caller, address,
                  [&host](std::string_view name) { return resolve(host, name); }, awaiting::status_of(host));
}

orvex_wm_types::error::Result<Value> command(env::AgentsHost& host, const Caller& caller, Value args) {
  auto decoded = orvex_wm_types::error::parse<orvex_wm_types::args::agents::AddressArgs>(std::move(args));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return owed_for(host, caller, decoded->address);
}

}  // namespace orvex_agents::owed
