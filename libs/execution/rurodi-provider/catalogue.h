// The catalogue of the tools a model may call while it carries out a task: 29 function-tool
// declarations in one fixed order, each with its name, description, parameter schema and strict
// flag, kept to the tools the task has enabled.
//
// Every parameter schema is already in the strict transport form: every property required,
// "additionalProperties" false, a value that may be left empty typed as [type, "null"]. Only
// `put_context` depends on the required-context schemas, for its parameters and its strict flag.
// Everything here is pure: no state, new values on every call, safe on any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/execution/rurodi-provider/context.h"
#include "libs/platform/json/value.h"

namespace rurodi_provider::provider {

// How a tool's strict flag is decided.
enum class StrictRule {
  // Always strict.
  Always,
  // Strict only with exactly one required-context schema whose parameters pass
  // strict_transport_schema_compatible (put_context).
  SingleCompatibleFact,
};

// One row of the catalogue.
struct CatalogueEntry {
  std::string_view name;
  std::string_view description;
  // The parameter schema; only put_context reads the required-context schemas.
  orvex_json::Value (*parameters)(const RequiredContextSchemas& schemas);
  StrictRule strict;
};

// The 29 rows, in catalogue order.
std::span<const CatalogueEntry> catalogue() noexcept;

// Whether the tool of that name is kept for a task with these enabled names: the selection rule of
// OpenAiProvider::tools below.
bool tool_selected(std::string_view name, std::span<const std::string> enabled);

struct OpenAiProvider {
  // The declarations of the selected catalogue rows, in catalogue order, each built with
  // tool_with_strictness. A row is kept when the task store's tool table has a grantable row of
  // that name and that row is always kept, or the name is enabled (byte for byte), or the name is
  // "search" and both "list_files" and "read_file" are enabled. Enabled names without a row (such
  // as "complete_task"), their order and their repeats have no effect.
  static std::vector<orvex_json::Value> tools(std::span<const std::string> enabled,
                                              const RequiredContextSchemas& schemas);
};

}  // namespace rurodi_provider::provider
