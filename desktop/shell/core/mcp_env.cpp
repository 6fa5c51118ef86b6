// What the core answers the MCP server of its own: the package-development resources.
#include <string>
#include <vector>

#include "desktop/apps/dev_docs.h"
#include "desktop/apps/dev_kit.h"
#include "desktop/consent/broker.h"
#include "desktop/consent/grants.h"
#include "desktop/shell/core/core.h"

namespace orvex_desktop::api {

bool Core::allows_command(std::string_view command, std::string_view literal, std::string_view requester,
                          const std::optional<std::string>& workspace) {
  return workbench()->grants().allows_command(command, literal, requester, workspace);
}

bool Core::record_command_grant(orvex_desktop_permissions::PermissionScope scope, std::string command,
                                std::string literal, std::string requester, std::optional<std::string> workspace) {
  return workbench()->grants().record_command_grant(scope, std::move(command), std::move(literal), std::move(requester),
                                                    std::move(workspace));
}

void Core::record_decision(orvex_policy::permissions::DecisionRecord record) {
  if (const auto broker = workbench()->security()) broker->decisions().record(std::move(record));
}

orvex_engine::Task<orvex_mcp_server::env::AskOutcome> Core::ask(orvex_desktop_permissions::PermissionRequest request) {
  const std::shared_ptr<orvex_consent::security::PermissionBroker> broker = workbench()->security();
  if (!broker) co_return orvex_mcp_server::env::AskOutcome{.granted = false, .expired = true, .scope = std::nullopt};
  const orvex_consent::security::Outcome outcome = co_await broker->request(std::move(request));
  co_return orvex_mcp_server::env::AskOutcome{
      .granted = outcome.granted, .expired = outcome.expired, .scope = outcome.scope, .too_many = outcome.too_many};
}

orvex_mcp_server::client::Registry& Core::mcp() {
  std::call_once(mcp_once_, [this] { mcp_ = std::make_unique<orvex_mcp_server::client::Registry>(clock_); });
  return *mcp_;
}

std::vector<orvex_mcp_server::env::DevResource> Core::dev_resources() {
  std::vector<orvex_mcp_server::env::DevResource> out;
  for (const orvex_apps::dev_docs::DocTopic& topic : orvex_apps::dev_docs::topics()) {
    out.push_back({.name = std::string(topic.name),
                   .title = std::string(topic.title),
                   .description = std::string(topic.summary),
                   .path = topic.sources.empty() ? std::string() : std::string(topic.sources.front()),
                   .text = std::string(topic.text()),
                   .kit = false});
  }
  for (const orvex_apps::dev_kit::KitFile& file : orvex_apps::dev_kit::kit_files()) {
    // A file written from a text of its own comes from the kit itself.
    const std::string source(file.file.empty() ? file.path : file.file);
    out.push_back({.name = std::string(file.path),
                   .title = std::string(file.path),
                   .description = "Kit file `" + std::string(file.path) +
                                  "`, as Orvex writes it into a package folder (from `" + source + "`).",
                   .path = source,
                   .text = std::string(file.content()),
                   .kit = true});
  }
  return out;
}

}  // namespace orvex_desktop::api
