#include "desktop/mcp-server/proxy.h"

#include <algorithm>

#include "desktop/consent/broker.h"
#include "desktop/consent/decision_log.h"
#include "desktop/mcp-server/access.h"
#include "desktop/mcp-server/client.h"
#include "desktop/host/secrets.h"
#include "desktop/mcp-server/env.h"
#include "desktop/settings/store.h"
#include "desktop/mcp-server/lib.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/race.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/text/white_space.h"

namespace orvex_mcp_server::proxy {

namespace {

using orvex_desktop_permissions::PermissionRequest;
using orvex_desktop_permissions::PermissionScope;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_policy::permissions::Decision;
using orvex_policy::permissions::DecisionRecord;
using orvex_policy::permissions::Via;
using orvex_settings::mcp::McpServer;
using orvex_wm_types::caller::Caller;

using Answer = std::expected<Value, std::string>;

void record(env::McpHost& host, const PermissionRequest& request, Decision decision, std::string_view note,
            const std::optional<std::string>& workspace) {
  const std::optional<PermissionScope> scope =
      decision == Decision::Granted ? std::optional<PermissionScope>(PermissionScope::Once) : std::nullopt;
  host.record_decision(DecisionRecord::of(request, decision, scope, Via::Access, "mcp: " + std::string(note),
                                          workspace, host.clock()));
}

// Nothing when the call may go on, else why not.
orvex_engine::Task<std::optional<std::string>> approve(std::shared_ptr<env::McpHost> host, Caller caller,
                                                       access::Who who, McpServer server, PermissionRequest request,
                                                       std::optional<std::string> workspace, std::string tool) {
  if (!access::allows(server, who)) {
    record(*host, request, Decision::Denied, "not given access in Settings", workspace);
    if (!server.enabled) {
      co_return "the MCP server " + orvex_json::quoted(server.id) + " is switched off in Settings ▸ MCP";
    }
    co_return caller.address() + " has not been given access to the MCP server " + orvex_json::quoted(server.id) +
        ". The person can change that in Settings ▸ MCP.";
  }
  if (who.kind == access::Who::Kind::person) {
    record(*host, request, Decision::Granted, "called by the person", workspace);
    co_return std::nullopt;
  }
  // An earlier answer is the authenticated caller's, not the route name's (see `counted_as`).
  const std::string requester = orvex_consent::security::counted_as(request.requester);
  if (host->allows_command(request.capability, request.subject, requester, workspace)) {
    record(*host, request, Decision::Granted, "an earlier answer for this session", workspace);
    co_return std::nullopt;
  }
  const std::string capability = request.capability;
  const std::string subject = request.subject;
  env::AskOutcome answer = co_await host->ask(std::move(request));
  if (!answer.granted) {
    const std::string why = answer.expired
                                ? "nobody answered in time, so it was refused — ask again if it is still wanted"
                                : "the person declined";
    co_return tool + " on " + server.id + " was not approved: " + why;
  }
  if (answer.scope) host->record_command_grant(*answer.scope, capability, subject, requester, workspace);
  co_return std::nullopt;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> split(std::string_view name) {
  const std::size_t at = name.find("__");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view id = name.substr(0, at);
  const std::string_view tool = name.substr(at + 2);
  if (!orvex_settings::mcp::valid_id(id) || tool.empty()) return std::nullopt;
  return std::pair<std::string, std::string>(id, tool);
}

std::string label(const McpServer& server) {
  return orvex_text::trim(server.name).empty() ? server.id : server.name;
}

Array namespace_tools(const McpServer& server, const std::vector<Value>& tools) {
  const std::string prefix = "[" + label(server) + ", via Orvex] ";
  Array out;
  out.reserve(tools.size());
  for (const Value& tool : tools) {
    const std::string* name = tool.string_at("name");
    if (name == nullptr || !tool.is_object()) continue;
    Value copy = tool;
    Object& object = copy.as_object();
    const std::string* description = tool.string_at("description");
    object.set("name", Value(server.id + "__" + *name));
    object.set("description", Value(prefix + (description != nullptr ? *description : std::string())));
    if (!object.contains("inputSchema")) object.set("inputSchema", Value(Object{{"type", Value("object")}}));
    out.push_back(std::move(copy));
  }
  return out;
}

PermissionRequest request_for(const Caller& caller, const McpServer& server, std::string_view tool) {
  const std::string shown = label(server);
  PermissionRequest request;
  request.requester = caller.address();
  request.capability = orvex_settings::mcp::vault_namespace(server.id);
  request.subject = server.id + "__" + std::string(tool);
  request.reason = "Use " + std::string(tool) + " on the MCP server " + shown;
  request.title = shown + ": " + std::string(tool);
  request.suggested_scopes = {PermissionScope::Once, PermissionScope::Session};
  return request;
}

orvex_engine::Task<Answer> call(std::shared_ptr<env::McpHost> host, Caller caller, std::string server_id,
                                std::string tool, Value arguments) {
  std::optional<McpServer> server = host->settings().get()->mcp.server(server_id);
  if (!server) co_return std::unexpected("there is no MCP server " + orvex_json::quoted(server_id) + " in Settings ▸ MCP");
  access::Who who = access::Who::of(*host, caller);
  PermissionRequest request = request_for(caller, *server, tool);
  std::optional<std::string> workspace = host->active_workspace();
  std::optional<std::string> refused =
      co_await approve(host, caller, std::move(who), *server, std::move(request), std::move(workspace), tool);
  if (refused) co_return std::unexpected(std::move(*refused));
  client::Outcome<Value> result = co_await client::call_tool(host, std::move(*server), std::move(tool), std::move(arguments));
  if (!result) co_return std::unexpected(std::move(result.error().message));
  co_return std::move(*result);
}

namespace {

orvex_engine::Task<Array> listed(std::shared_ptr<env::McpHost> host, McpServer server) {
  client::Outcome<std::vector<Value>> tools = co_await client::list_tools(host, server);
  if (!tools) co_return Array{};
  co_return namespace_tools(server, *tools);
}

}  // namespace

orvex_engine::Task<Array> proxied_tools(std::shared_ptr<env::McpHost> host, Caller caller) {
  const std::vector<McpServer> servers = access::servers_for(*host, caller);
  std::vector<std::optional<Array>> parts(servers.size());
  // The servers without remembered tools are listed side by side, their tools kept in order.
  orvex_engine::Race<std::pair<std::size_t, Array>> race(host->clock());
  std::size_t waiting = 0;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    const client::Known known = host->mcp().known(servers[i]);
    if (known.tools) {
      parts[i] = namespace_tools(servers[i], *known.tools);
      continue;
    }
    auto one = [](std::shared_ptr<env::McpHost> host, McpServer server, std::size_t index)
        -> orvex_engine::Task<std::pair<std::size_t, Array>> {
      Array tools = co_await listed(std::move(host), std::move(server));
      co_return std::pair<std::size_t, Array>(index, std::move(tools));
    };
    race.add(one(host, servers[i], i));
    ++waiting;
  }
  for (; waiting > 0; --waiting) {
    auto ended = co_await race.next(std::nullopt);
    if (!ended) break;
    parts[ended->value.first] = std::move(ended->value.second);
  }
  Array out;
  for (std::optional<Array>& part : parts) {
    if (!part) continue;
    for (Value& tool : *part) out.push_back(std::move(tool));
  }
  co_return out;
}

Value for_agent(env::McpHost& host, std::string_view package, std::optional<std::string_view> instance) {
  const Caller caller = caller_of(package, instance);
  Array servers;
  for (const McpServer& server : access::servers_for(host, caller)) {
    const client::Known known = host.mcp().known(server);
    Array tools;
    if (known.tools) {
      for (const Value& tool : *known.tools) {
        if (const std::string* name = tool.string_at("name")) tools.push_back(Value(server.id + "__" + *name));
      }
    }
    servers.push_back(Value(Object{{"id", Value(server.id)}, {"name", Value(server.name)}, {"tools", Value(std::move(tools))}}));
  }
  Object out{{"servers", Value(std::move(servers))}};
  if (package == "codex") {
    std::vector<std::string> ids;
    for (const McpServer& server : host.settings().get()->mcp.servers) ids.push_back(server.id);
    Array unmanaged;
    for (std::string& name : codex::unmanaged(ids)) unmanaged.push_back(Value(std::move(name)));
    out.set("unmanaged", Value(std::move(unmanaged)));
  }
  return Value(std::move(out));
}

}  // namespace orvex_mcp_server::proxy
