// What the provider connection calls on every model call of the task engine: the declarations of
// the task-protocol tools a task has enabled, in the form sent under strict function calling, and
// the task-protocol prompt that wraps the task's own system prompt and context. Both are pure.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/execution/rurodi-provider/context.h"
#include "libs/platform/json/value.h"

namespace rurodi_provider::provider {

// OpenAiProvider::tools with the "parameters" of every declaration replaced in place by their
// strict transport projection; length, order and "strict" flags are those of the catalogue.
std::vector<orvex_json::Value> builtin_tool_schemas(std::span<const std::string> enabled,
                                                    const RequiredContextSchemas& schemas);

// The task's system prompt, the recovery rule, the task's context under "Task context:", the rules
// of the task protocol and the rules of the typed return, joined by blank lines. Both texts are
// taken verbatim; the result ends without a line feed.
std::string task_protocol_prompt(std::string_view system_prompt, std::string_view context);

}  // namespace rurodi_provider::provider
