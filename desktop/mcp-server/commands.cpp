#include "desktop/mcp-server/commands.h"

#include <algorithm>
#include <set>
#include <variant>

#include "desktop/agents/lib.h"
#include "desktop/consent/gate.h"
#include "desktop/mcp-server/access.h"
#include "desktop/mcp-server/client.h"
#include "desktop/host/secrets.h"
#include "desktop/mcp-server/env.h"
#include "desktop/settings/store.h"
#include "desktop/mcp-server/proxy.h"
#include "desktop/wm-types/args.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/url/url.h"

namespace orvex_mcp_server::commands {

namespace {

namespace mcp = orvex_settings::mcp;
namespace code = orvex_wm_types::error::code;
namespace args = orvex_wm_types::args::mcp;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;

constexpr std::string_view kServers = "mcp.servers";
constexpr std::string_view kSave = "mcp.save";
constexpr std::string_view kRemove = "mcp.remove";
constexpr std::string_view kSetSecret = "mcp.setSecret";
constexpr std::string_view kTest = "mcp.test";
constexpr std::string_view kList = "mcp.list";
constexpr std::string_view kCall = "mcp.call";

ApiError no_server(std::string_view id) { return ApiError(code::not_found, "no MCP server " + orvex_json::quoted(id)); }

Array summaries(const std::vector<Value>& tools) {
  Array out;
  for (const Value& tool : tools) out.push_back(tool_summary(tool));
  return out;
}

Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

Value row(env::McpHost& host, const mcp::McpServer& server, std::string_view assistant) {
  Value out = orvex_json::to_value(server);
  Object& object = out.as_object();
  const client::Known known = host.mcp().known(server);
  const std::string ns = mcp::vault_namespace(server.id);
  Array chips;
  for (std::string& chip : access::chips(server, assistant)) chips.push_back(Value(std::move(chip)));
  Object env_set;
  if (const auto* stdio = std::get_if<mcp::StdioTransport>(&server.transport.value)) {
    for (const std::string& name : stdio->env_keys) env_set.set(name, Value(host.secrets().get(ns, mcp::env_key(name)).has_value()));
  }
  const bool token_set = std::holds_alternative<mcp::BearerAuth>(server.auth.value) && host.secrets().get(ns, "token").has_value();
  object.set("status", Value(std::string(client::status_text(known.status))));
  object.set("error", text_or_null(known.error));
  object.set("toolCount", known.tools ? Value(known.tools->size()) : Value());
  object.set("checkedAt", known.checked_at ? Value(*known.checked_at) : Value());
  object.set("running", Value(host.mcp().running(server.id)));
  object.set("chips", Value(std::move(chips)));
  object.set("tokenSet", Value(token_set));
  object.set("envSet", Value(std::move(env_set)));
  return out;
}

Result<Value> servers(env::McpHost& host) {
  const auto settings = host.settings().get();
  const std::string assistant(settings->prompt.behavior.name());
  Array rows;
  std::vector<std::string> ids;
  for (const mcp::McpServer& server : settings->mcp.servers) {
    rows.push_back(row(host, server, assistant));
    ids.push_back(server.id);
  }
  Array packages;
  for (const Value& manifest : host.installed_apps()) {
    const Value* agent = manifest.find("agent");
    const std::string* id = manifest.string_at("id");
    if (id != nullptr && agent != nullptr && !agent->is_null()) packages.push_back(Value(*id));
  }
  Array agents;
  std::set<std::string> roles;
  for (const orvex_agents::Instance& instance : orvex_agents::all_instances(host)) {
    agents.push_back(Value(Object{{"name", Value(instance.name)}, {"package", Value(instance.package_id)}}));
    if (instance.role) roles.insert(*instance.role);
  }
  Array role_list;
  for (const std::string& role : roles) role_list.push_back(Value(role));
  Array unmanaged;
  for (std::string& name : codex::unmanaged(ids)) unmanaged.push_back(Value(std::move(name)));
  return Value(Object{{"servers", Value(std::move(rows))},
                      {"assistant", Value(assistant)},
                      {"pickable", Value(Object{{"packages", Value(std::move(packages))},
                                                {"agents", Value(std::move(agents))},
                                                {"roles", Value(std::move(role_list))}})},
                      {"codexUnmanaged", Value(std::move(unmanaged))}});
}

Result<Value> save(env::McpHost& host, Value given) {
  auto decoded = orvex_wm_types::error::parse<args::SaveArgs>(std::move(given));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  auto server = orvex_wm_types::error::parse<mcp::McpServer>(std::move(decoded->server));
  if (!server) return std::unexpected(std::move(server.error()));
  auto checked = validated(std::move(*server));
  if (!checked) return std::unexpected(std::move(checked.error()));
  auto saved = host.settings().update([&](orvex_settings::settings::Settings& settings) {
    std::vector<mcp::McpServer>& list = settings.mcp.servers;
    auto it = std::ranges::find(list, checked->id, &mcp::McpServer::id);
    if (it != list.end()) {
      *it = *checked;
    } else {
      list.push_back(*checked);
    }
  });
  if (!saved) return std::unexpected(std::move(saved.error()));
  host.mcp().forget(checked->id);
  return Value(Object{{"saved", Value(checked->id)}});
}

Result<Value> remove(env::McpHost& host, Value given) {
  auto decoded = orvex_wm_types::error::parse<args::RemoveArgs>(std::move(given));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  const std::string id = decoded->id;
  auto removed = host.settings().update_unless_refused(
      [&](orvex_settings::settings::Settings& settings) -> std::expected<mcp::McpServer, ApiError> {
        std::vector<mcp::McpServer>& list = settings.mcp.servers;
        auto it = std::ranges::find(list, id, &mcp::McpServer::id);
        if (it == list.end()) return std::unexpected(no_server(id));
        mcp::McpServer gone = std::move(*it);
        list.erase(it);
        return gone;
      });
  if (!removed) return std::unexpected(std::move(removed.error()));
  if (!*removed) return std::unexpected(std::move(removed->error()));
  host.mcp().forget(id);
  const std::string ns = mcp::vault_namespace(id);
  (void)host.secrets().remove(ns, "token");
  if (const auto* stdio = std::get_if<mcp::StdioTransport>(&(*removed)->transport.value)) {
    for (const std::string& name : stdio->env_keys) (void)host.secrets().remove(ns, mcp::env_key(name));
  }
  return Value(Object{{"removed", Value(id)}});
}

Result<Value> set_secret(env::McpHost& host, Value given) {
  auto decoded = orvex_wm_types::error::parse<args::SecretArgs>(std::move(given));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  const std::optional<mcp::McpServer> server = host.settings().get()->mcp.server(decoded->id);
  if (!server) return std::unexpected(no_server(decoded->id));
  bool known_key = decoded->key == "token";
  if (!known_key && decoded->key.starts_with("env:")) {
    if (const auto* stdio = std::get_if<mcp::StdioTransport>(&server->transport.value)) {
      known_key = std::ranges::find(stdio->env_keys, std::string_view(decoded->key).substr(4)) != stdio->env_keys.end();
    }
  }
  if (!known_key) {
    return std::unexpected(ApiError(code::invalid_args, orvex_json::quoted(decoded->key) + " is not a secret " +
                                                            server->id + " takes: \"token\", or \"env:<NAME>\" for a name it lists"));
  }
  const std::string ns = mcp::vault_namespace(server->id);
  const std::string_view value = decoded->value ? orvex_text::trim(*decoded->value) : std::string_view();
  auto stored = value.empty() ? host.secrets().remove(ns, decoded->key) : host.secrets().set(ns, decoded->key, value);
  if (!stored) return std::unexpected(std::move(stored.error()));
  host.mcp().forget(server->id);
  return Value(Object{{"id", Value(server->id)}, {"key", Value(decoded->key)}, {"set", Value(!value.empty())}});
}

orvex_engine::Task<Result<Value>> test(std::shared_ptr<env::McpHost> host, Value given) {
  auto decoded = orvex_wm_types::error::parse<args::TestArgs>(std::move(given));
  if (!decoded) co_return std::unexpected(std::move(decoded.error()));
  std::optional<mcp::McpServer> server = host->settings().get()->mcp.server(decoded->id);
  if (!server) co_return std::unexpected(no_server(decoded->id));
  if (!server->enabled) {
    co_return Value(Object{{"ok", Value(false)}, {"status", Value("disabled")}, {"error", Value("switched off")}, {"tools", Value(Array{})}});
  }
  client::Outcome<std::vector<Value>> tools = co_await client::list_tools(host, *server);
  const std::string status(client::status_text(host->mcp().known(*server).status));
  if (!tools) {
    co_return Value(Object{{"ok", Value(false)},
                           {"status", Value(status)},
                           {"error", Value(std::move(tools.error().message))},
                           {"tools", Value(Array{})}});
  }
  co_return Value(Object{{"ok", Value(true)}, {"status", Value(status)}, {"tools", Value(summaries(*tools))}});
}

orvex_engine::Task<Result<Value>> list(std::shared_ptr<env::McpHost> host, Caller caller, Value given) {
  const std::string* filter = given.string_at("server");
  const std::optional<std::string> only = filter != nullptr ? std::optional<std::string>(*filter) : std::nullopt;
  Array rows;
  for (const mcp::McpServer& server : access::servers_for(*host, caller)) {
    if (only && server.id != *only) continue;
    client::Known known = host->mcp().known(server);
    std::vector<Value> tools;
    if (known.tools) {
      tools = std::move(*known.tools);
    } else if (auto listed = co_await client::list_tools(host, server)) {
      tools = std::move(*listed);
    }
    known = host->mcp().known(server);
    rows.push_back(Value(Object{{"id", Value(server.id)},
                                {"name", Value(server.name.empty() ? server.id : server.name)},
                                {"status", Value(std::string(client::status_text(known.status)))},
                                {"error", text_or_null(known.error)},
                                {"tools", Value(summaries(tools))}}));
  }
  if (only && rows.empty()) {
    co_return std::unexpected(ApiError(code::not_found, "no MCP server " + orvex_json::quoted(*only) + " that " +
                                                            caller.address() +
                                                            " may use; wm.mcp.list() shows the ones there are"));
  }
  co_return Value(Object{{"servers", Value(std::move(rows))}});
}

orvex_engine::Task<Result<Value>> call(std::shared_ptr<env::McpHost> host, Caller caller, Value given) {
  auto decoded = orvex_wm_types::error::parse<args::CallArgs>(std::move(given));
  if (!decoded) co_return std::unexpected(std::move(decoded.error()));
  auto result = co_await proxy::call(host, std::move(caller), std::move(decoded->server), std::move(decoded->tool),
                                     Value(std::move(decoded->args)));
  if (!result) co_return std::unexpected(ApiError("mcp", std::move(result.error())));
  const Value* content = result->find("content");
  const Value* structured = result->find("structuredContent");
  const Value* is_error = result->find("isError");
  std::string text;
  bool first = true;
  if (content != nullptr && content->is_array()) {
    for (const Value& item : content->as_array()) {
      const std::string* type = item.string_at("type");
      const std::string* said = item.string_at("text");
      if (type == nullptr || *type != "text" || said == nullptr) continue;
      if (!first) text += '\n';
      text += *said;
      first = false;
    }
  }
  co_return Value(Object{{"content", content != nullptr ? *content : Value(Array{})},
                         {"structuredContent", structured != nullptr ? *structured : Value()},
                         {"isError", Value(is_error != nullptr && is_error->is_bool() && is_error->as_bool())},
                         {"text", Value(std::move(text))}});
}

}  // namespace

std::vector<std::string_view> names() { return {kServers, kSave, kRemove, kSetSecret, kTest, kList, kCall}; }

Value tool_summary(const Value& tool) {
  const std::string* name = tool.string_at("name");
  const std::string* description = tool.string_at("description");
  return Value(Object{{"name", Value(name != nullptr ? *name : std::string())},
                      {"description", Value(description != nullptr ? *description : std::string())}});
}

Result<mcp::McpServer> validated(mcp::McpServer server) {
  server.id = std::string(orvex_text::trim(server.id));
  server.name = std::string(orvex_text::trim(server.name));
  if (!mcp::valid_id(server.id)) {
    return std::unexpected(ApiError(code::invalid_args, orvex_json::quoted(server.id) +
                                                            " cannot be a server id: use lower-case letters, digits and "
                                                            "single hyphens, up to 32"));
  }
  if (auto* http = std::get_if<mcp::HttpTransport>(&server.transport.value)) {
    http->url = std::string(orvex_text::trim(http->url));
    auto url = orvex_url::parse(http->url);
    if (!url) return std::unexpected(ApiError(code::invalid_args, orvex_json::quoted(http->url) + " is not a URL: " + url.error()));
    if (url->scheme() != "https" && url->scheme() != "http") {
      return std::unexpected(ApiError(code::invalid_args, "an MCP server URL starts with https:// or http://"));
    }
  }
  if (auto* stdio = std::get_if<mcp::StdioTransport>(&server.transport.value)) {
    stdio->command = std::string(orvex_text::trim(stdio->command));
    if (stdio->command.empty()) return std::unexpected(ApiError(code::invalid_args, "a stdio server needs a command to run"));
    for (const std::string& name : stdio->env_keys) {
      if (!mcp::valid_env_name(name)) {
        return std::unexpected(ApiError(code::invalid_args, orvex_json::quoted(name) +
                                                                " is not an environment variable name (A-Z, 0-9 and _)"));
      }
    }
  }
  if (auto* only = std::get_if<mcp::OnlyAgents>(&server.access.agents.value)) {
    std::erase_if(only->targets, [](const mcp::Target& target) { return orvex_text::trim(target.value).empty(); });
  }
  return server;
}

orvex_engine::Task<Result<Value>> command(std::shared_ptr<env::McpHost> host, Caller caller, std::string name,
                                          Value args) {
  // Who may use a server is the access rules' to say: a command-port client is given none.
  if (name == kList) co_return co_await list(std::move(host), std::move(caller), std::move(args));
  if (name == kCall) co_return co_await call(std::move(host), std::move(caller), std::move(args));
  // The person's own commands; a command-port client under the isolated test route stands for the
  // person here, as at the gate.
  if (!orvex_policy::permissions::consent_gate::stands_for_the_person(caller)) {
    co_return std::unexpected(ApiError(code::refused, kPersonOnly));
  }
  if (name == kServers) co_return servers(*host);
  if (name == kSave) co_return save(*host, std::move(args));
  if (name == kRemove) co_return remove(*host, std::move(args));
  if (name == kSetSecret) co_return set_secret(*host, std::move(args));
  co_return co_await test(std::move(host), std::move(args));
}

}  // namespace orvex_mcp_server::commands
