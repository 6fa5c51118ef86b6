// The name commands: `agents.names` shows where new agent names come from, which are in use, the
// next ones, the own names that cannot be used and the former names of each running agent;
// `agents.setNames` changes the choice (the person's) and answers the same reading.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "desktop/agents/env.h"
#include "desktop/agents/names.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_agents::names::commands {

// The own names that cannot be used, in list order, each {"name", "why"}: not a name, sounding
// like one of the assistant's names, or like an own name kept before it.
orvex_json::Array skipped(const std::vector<std::string>& custom, const std::vector<std::string>& assistant);

// The reading: {"set", "sets", "custom", "skipped", "next", "agents"}; each running agent's former
// names come from `former`.
orvex_json::Value reading(const Context& context, const Former& former);

// The refusal of a pool id that is not one of "custom", "friends", "animals", "trees".
std::optional<orvex_wm_types::error::ApiError> refuse_set(const std::string& set);

// The own names as the person typed them, split at commas and line breaks, trimmed, blanks and
// repeats (ASCII case ignored) dropped, in order.
std::vector<std::string> cleaned(const std::vector<std::string>& custom);

// `agents.names`.
orvex_json::Value names(env::AgentsHost& host);
// `agents.setNames`.
std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> set_names(
    env::AgentsHost& host, const orvex_wm_types::args::agents::SetNamesArgs& args);

}  // namespace orvex_agents::names::commands
