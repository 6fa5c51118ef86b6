#include "desktop/workspaces/queries.h"

#include "desktop/settings/store.h"
#include "desktop/workspaces/bridge.h"
#include "desktop/workspaces/creation.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/text/redact.h"

namespace orvex_workspaces::workspaces {

namespace {
using orvex_json::Object;
using orvex_json::Value;
}  // namespace

Value list_reply(const std::vector<Workspace>& workspaces, const std::optional<std::string>& active) {
  return Value(Object{{"workspaces", orvex_json::to_value(workspaces)}, {"active", active ? Value(*active) : Value()}});
}

Result<Value> list_command(Host& host) {
  const auto now = host.settings().get();
  return list_reply(now->workspaces, now->active_workspace);
}

Result<Workspace> active_or_default(Host& host) {
  const auto now = host.settings().get();
  if (now->active_workspace) {
    for (const Workspace& workspace : now->workspaces) {
      if (workspace.id == *now->active_workspace) return workspace;
    }
  }
  if (!now->workspaces.empty()) {
    const Workspace& first = now->workspaces.front();
    auto saved =
        host.settings().update([&first](orvex_settings::settings::Settings& s) { s.active_workspace = first.id; });
    if (!saved) return std::unexpected(std::move(saved.error()));
    return first;
  }
  // No workspace at all: the first one is made in the default folder, and becomes active.
  return create_first(host);
}

Result<Value> current_command(Host& host) {
  auto workspace = active_or_default(host);
  if (!workspace) return std::unexpected(std::move(workspace.error()));
  return orvex_json::to_value(*workspace);
}

namespace {

constexpr std::string_view kSet = "(set)";

// Every text in `value` (not the names of members) with `secrets` and key-shaped tokens masked.
void redact_texts(Value& value, const std::vector<std::string>& secrets) {
  if (value.is_string()) {
    value.as_string() = orvex_crash_reports::redact::redact_with(value.as_string(), secrets);
  } else if (value.is_array()) {
    for (Value& item : value.as_array()) redact_texts(item, secrets);
  } else if (value.is_object()) {
    for (auto& [key, member] : value.as_object()) redact_texts(member, secrets);
  }
}

}  // namespace

Result<Value> settings_command(Host& host) {
  const auto now = host.settings().get();
  Value document = orvex_json::to_value(*now);
  if (!document.is_object()) return Value();
  std::vector<std::string> secrets;
  if (Value* search = document.as_object().find("search"); search != nullptr && search->is_object()) {
    if (Value* keys = search->as_object().find("keys"); keys != nullptr && keys->is_object()) {
      for (auto& [provider, key] : keys->as_object()) {
        if (key.is_string()) secrets.push_back(key.as_string());
        key = Value(std::string(kSet));
      }
    }
    if (Value* key = search->as_object().find("apiKey"); key != nullptr && !key->is_null()) {
      if (key->is_string()) secrets.push_back(key->as_string());
      *key = Value(std::string(kSet));
    }
  }
  if (Value* mcp = document.as_object().find("mcp"); mcp != nullptr && mcp->is_object()) {
    if (Value* servers = mcp->as_object().find("servers"); servers != nullptr && servers->is_array()) {
      for (Value& server : servers->as_array()) {
        Value* auth = server.is_object() ? server.as_object().find("auth") : nullptr;
        const Value* kind = auth != nullptr && auth->is_object() ? auth->find("kind") : nullptr;
        if (auth != nullptr && !(kind != nullptr && *kind == Value("none"))) *auth = Value(std::string(kSet));
      }
    }
  }
  redact_texts(document, secrets);
  return document;
}

}  // namespace orvex_workspaces::workspaces
