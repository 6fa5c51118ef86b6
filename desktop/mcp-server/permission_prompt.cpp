#include "desktop/mcp-server/permission_prompt.h"

#include <utility>

#include "desktop/agents/lib.h"
#include "desktop/consent/broker.h"
#include "desktop/host/host.h"
#include "libs/platform/hash/sha256.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/utf8_cut.h"
#include "libs/platform/text/white_space.h"

namespace orvex_mcp_server::permission_prompt {

namespace {

using orvex_desktop_permissions::PermissionScope;
using orvex_json::Object;
using orvex_json::Value;

constexpr std::size_t kCardChars = 200;

std::optional<std::string_view> key_of(std::string_view tool) {
  if (tool == "Bash") return "command";
  if (tool == "Read" || tool == "Edit" || tool == "Write" || tool == "NotebookEdit") return "file_path";
  if (tool == "Glob" || tool == "Grep") return "pattern";
  if (tool == "WebFetch") return "url";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> detail(std::string_view tool, const Value& input) {
  const std::optional<std::string_view> key = key_of(tool);
  if (!key || !input.is_object()) return std::nullopt;
  const std::string* text = input.string_at(*key);
  if (text == nullptr) return std::nullopt;
  return *text;
}

std::string card_subject(std::string_view tool, const Value& input) {
  const std::optional<std::string> said = detail(tool, input);
  if (!said) return std::string(tool);
  std::string line(orvex_text::trim(*said));
  for (char& c : line) {
    if (c == '\n') c = ' ';
  }
  return std::string(tool) + ": " + orvex_text::clip_chars(line, kCardChars);
}

std::string grant_subject(std::string_view tool, const Value& input) {
  if (const std::optional<std::string> said = detail(tool, input)) {
    return std::string(tool) + ": " + std::string(orvex_text::trim(*said));
  }
  return std::string(tool) + ": input sha256:" + orvex_hash::sha256_hex(orvex_json::to_string(input));
}

orvex_engine::Task<Value> answer(std::shared_ptr<env::McpHost> host, std::string requester, Value arguments) {
  const std::string* named = arguments.string_at("tool_name");
  const std::string tool = named != nullptr ? *named : std::string("a tool");
  const Value* given = arguments.is_object() ? arguments.find("input") : nullptr;
  Value input = given != nullptr ? *given : Value(Object{});
  const std::string capability = "claude:" + tool;
  const std::string subject = grant_subject(tool, input);
  const std::optional<std::string> workspace = orvex_agents::env::active_workspace(*host);
  const std::string card = card_subject(tool, input);
  Value allow(Object{{"behavior", Value("allow")}, {"updatedInput", std::move(input)}});

  // A session answer belongs to whoever authenticated the work (the command port's client is one
  // caller whatever route it names), never to the name a route gives: another caller naming the
  // same agent is asked anew.
  const std::string counted = orvex_consent::security::counted_as(requester);
  if (host->allows_command(capability, subject, counted, workspace)) co_return allow;
  orvex_desktop_permissions::PermissionRequest request;
  request.requester = requester;
  request.capability = capability;
  request.subject = card;
  request.excludes = "This session covers this tool on exactly this until Orvex quits or you revoke it in Settings ▸ "
                     "Permissions.";
  request.suggested_scopes = {PermissionScope::Once, PermissionScope::Session};
  const env::AskOutcome outcome = co_await host->ask(std::move(request));
  // Past the bound of cards waiting on the person no card was raised.
  if (outcome.too_many) {
    co_return Value(Object{{"behavior", Value("deny")},
                           {"message", Value(orvex_consent::security::too_many_text(counted))}});
  }
  if (!outcome.granted) {
    co_return Value(Object{{"behavior", Value("deny")}, {"message", Value("The person did not grant this in the workbench.")}});
  }
  if (outcome.scope == PermissionScope::Session) {
    host->record_command_grant(PermissionScope::Session, capability, subject, counted, workspace);
  }
  co_return allow;
}

}  // namespace orvex_mcp_server::permission_prompt
