#include "desktop/mcp-server/access.h"

#include <algorithm>
#include <set>
#include <variant>

#include "desktop/agents/lib.h"
#include "desktop/apps/trust_file.h"
#include "desktop/host/secrets.h"
#include "desktop/mcp-server/env.h"
#include "desktop/settings/store.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/text/white_space.h"

namespace orvex_mcp_server::access {

namespace mcp = orvex_settings::mcp;
using orvex_wm_types::caller::Caller;

Who Who::of(env::McpHost& host, const Caller& caller) {
  if (caller.holds<Caller::Console>()) return Who{.kind = Kind::person, .package = {}, .name = {}, .role = {}};
  if (caller.holds<Caller::System>()) return Who{.kind = Kind::system, .package = {}, .name = {}, .role = {}};
  if (const auto* agent = caller.get_if<Caller::Agent>()) {
    Who who{.kind = Kind::agent, .package = agent->owner, .name = agent->name, .role = {}};
    if (std::optional<orvex_agents::Instance> found = orvex_agents::resolve(host, agent->name)) who.role = found->role;
    return who;
  }
  return Who{};
}

bool allows(const mcp::McpServer& server, const Who& who) {
  if (!server.enabled) return false;
  switch (who.kind) {
    case Who::Kind::person: return true;
    case Who::Kind::system: return server.access.system;
    case Who::Kind::nobody: return false;
    case Who::Kind::agent: break;
  }
  const mcp::AgentRef agent{.package_id = std::string_view(who.package),
                            .name = who.name,
                            .role = who.role ? std::optional<std::string_view>(*who.role) : std::nullopt};
  return server.access.agents.admits(agent);
}

std::vector<mcp::McpServer> servers_for(env::McpHost& host, const Caller& caller) {
  const auto settings = host.settings().get();
  const Who who = Who::of(host, caller);
  std::vector<mcp::McpServer> out;
  for (const mcp::McpServer& server : settings->mcp.servers) {
    if (allows(server, who)) out.push_back(server);
  }
  return out;
}

std::vector<std::string> chips(const mcp::McpServer& server, std::string_view system_label) {
  std::vector<std::string> out;
  if (server.access.system) out.emplace_back(system_label);
  if (std::holds_alternative<mcp::AllAgents>(server.access.agents.value)) out.emplace_back("All agents");
  if (const auto* only = std::get_if<mcp::OnlyAgents>(&server.access.agents.value)) {
    for (const mcp::Target& target : only->targets) {
      switch (target.kind) {
        case mcp::TargetKind::Package: {
          const std::string name = target.value == "claude" ? "Claude" : target.value == "codex" ? "Codex" : target.value;
          out.push_back("All " + name + " agents");
          break;
        }
        case mcp::TargetKind::Agent: out.push_back(target.value); break;
        case mcp::TargetKind::Role: out.push_back("Role: " + target.value); break;
      }
    }
  }
  return out;
}

}  // namespace orvex_mcp_server::access

namespace orvex_mcp_server::codex {

std::optional<std::string> first_key(std::string_view line) {
  line = orvex_text::trim(line);
  if (line.starts_with('"')) {
    const std::size_t close = line.find('"', 1);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(line.substr(1, close - 1));
  }
  std::size_t n = 0;
  while (n < line.size()) {
    const char c = line[n];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) break;
    ++n;
  }
  if (n == 0) return std::nullopt;
  return std::string(line.substr(0, n));
}

std::vector<std::string> unmanaged_in(std::string_view text, const std::vector<std::string>& configured) {
  std::set<std::string> names;
  bool inside = false;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    text = feed == std::string_view::npos ? std::string_view() : text.substr(feed + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = orvex_text::trim(line);
    if (line.empty() || line.starts_with('#')) continue;
    if (line.starts_with('[')) {
      while (line.starts_with('[')) line.remove_prefix(1);
      const std::string_view header = orvex_text::trim(line.substr(0, line.find(']')));
      constexpr std::string_view kTable = "mcp_servers";
      if (header == kTable) {
        inside = true;
      } else if (header.starts_with("mcp_servers.")) {
        if (auto name = first_key(header.substr(kTable.size() + 1))) names.insert(std::move(*name));
        inside = false;
      } else {
        inside = false;
      }
      continue;
    }
    if (inside) {
      if (auto name = first_key(line)) names.insert(std::move(*name));
    }
  }
  std::vector<std::string> out;
  for (const std::string& name : names) {
    if (name == "orvex" || std::ranges::find(configured, name) != configured.end()) continue;
    out.push_back(name);
  }
  return out;
}

std::vector<std::string> unmanaged(const std::vector<std::string>& configured) {
  const std::optional<std::filesystem::path> path = orvex_apps::trust_file::config_path("CODEX_HOME", ".codex", "config.toml");
  if (!path) return {};
  auto text = orvex_fs::read_file(*path);
  if (!text) return {};
  return unmanaged_in(*text, configured);
}

}  // namespace orvex_mcp_server::codex
