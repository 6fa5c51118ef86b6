#include "desktop/settings/mcp.h"

#include <algorithm>

#include "libs/platform/text/lower_case.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"

namespace orvex_settings::mcp {
namespace {

using orvex_text::lower;

bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

bool Target::matches(const AgentRef& agent) const {
  switch (kind) {
    case TargetKind::Package: return agent.package_id && orvex_text::ascii_iequal(*agent.package_id, value);
    case TargetKind::Agent: return orvex_text::ascii_iequal(agent.name, value);
    case TargetKind::Role: {
      // An empty needle is contained in every role; a blank value must admit nobody instead.
      const std::string needle = lower(orvex_text::trim(value));
      if (needle.empty() || !agent.role) return false;
      return lower(*agent.role).find(needle) != std::string::npos;
    }
  }
  return false;
}

bool AgentScope::admits(const AgentRef& agent) const {
  if (std::holds_alternative<AllAgents>(value)) return true;
  const auto* only = std::get_if<OnlyAgents>(&value);
  return only && std::ranges::any_of(only->targets, [&](const Target& t) { return t.matches(agent); });
}

std::optional<McpServer> McpSettings::server(std::string_view id) const {
  auto it = std::ranges::find(servers, id, &McpServer::id);
  if (it == servers.end()) return std::nullopt;
  return *it;
}

std::string connection_fingerprint(const McpServer& server) {
  std::string out;
  orvex_json::TextSink sink(out);
  sink.begin_array();
  orvex_json::Codec<McpTransport>::encode(sink, server.transport);
  orvex_json::Codec<McpAuth>::encode(sink, server.auth);
  sink.end_array();
  return out;
}

bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > 32 || id.front() == '-' || id.back() == '-') return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (id[i] == '-') {
      if (id[i + 1] == '-') return false;  // the last byte is no hyphen, so i + 1 is inside
    } else if (!is_lower_alnum(id[i])) {
      return false;
    }
  }
  return true;
}

bool valid_env_name(std::string_view name) {
  if (name.empty() || name.size() > 64 || (name.front() >= '0' && name.front() <= '9')) return false;
  return std::ranges::all_of(
      name, [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
}

std::string vault_namespace(std::string_view server_id) { return "mcp:" + std::string(server_id); }

std::string env_key(std::string_view name) { return "env:" + std::string(name); }

}  // namespace orvex_settings::mcp
