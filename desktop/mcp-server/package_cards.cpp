#include "desktop/mcp-server/package_cards.h"

#include <utility>

#include "desktop/consent/askable.h"
#include "desktop/consent/broker.h"
#include "desktop/consent/decision_log.h"
#include "libs/platform/text/white_space.h"

namespace orvex_mcp_server::package_cards {

namespace {

using orvex_desktop_permissions::PermissionRequest;
using orvex_desktop_permissions::PermissionScope;
using orvex_policy::permissions::Decision;
using orvex_policy::permissions::DecisionRecord;
using orvex_policy::permissions::Via;

constexpr std::string_view kCommandExcludes =
    "This session covers this step on exactly this package until Orvex quits. ";

}  // namespace

PermissionRequest card(const package_scope::Scope& scope, std::string capability, std::string subject,
                       std::string_view reason, std::string title, std::string excludes,
                       std::vector<PermissionScope> choices) {
  PermissionRequest request;
  request.requester = scope.agent;
  request.capability = std::move(capability);
  request.subject = std::move(subject);
  request.reason = std::string(orvex_text::trim(reason));
  request.title = std::move(title);
  if (!excludes.empty()) request.excludes = std::move(excludes);
  request.suggested_scopes = std::move(choices);
  request.window_id = scope.window;
  return request;
}

orvex_engine::Task<std::expected<void, std::string>> approve(Ask ask) {
  if (!orvex_policy::agent_lane::agent_may_ask(ask.command)) {
    co_return std::unexpected(ask.command + " is not something a coding agent can be given");
  }
  PermissionRequest request = card(ask.scope, "cmd:" + ask.command, std::move(ask.subject), ask.reason,
                                   std::move(ask.title), std::string(kCommandExcludes) + std::string(kNoPermissions),
                                   {PermissionScope::Once, PermissionScope::Session});
  co_return co_await ask_person(std::move(ask.host), std::move(ask.scope), std::move(request), false);
}

orvex_engine::Task<std::expected<void, std::string>> ask_person(std::shared_ptr<env::McpHost> host,
                                                                package_scope::Scope scope, PermissionRequest card,
                                                                bool folder_card) {
  if (!folder_card && host->allows_command(card.capability, card.subject, scope.agent, scope.workspace)) {
    host->record_decision(DecisionRecord::of(card, Decision::Granted, PermissionScope::Session, Via::Access,
                                             "package: an earlier answer for this session", scope.workspace,
                                             host->clock()));
    co_return std::expected<void, std::string>{};
  }
  const std::string subject = card.subject;
  const std::string capability = card.capability;
  const std::string counted = orvex_consent::security::counted_as(card.requester);
  const env::AskOutcome outcome = co_await host->ask(std::move(card));
  if (outcome.too_many) {
    co_return std::unexpected(subject + " was not asked: " + orvex_consent::security::too_many_text(counted));
  }
  if (!outcome.granted) {
    const std::string why = outcome.expired
                                ? "nobody answered in time, so it was refused — ask again if it is still wanted"
                                : "the person declined";
    co_return std::unexpected(subject + " was not approved: " + why + ". Nothing was changed.");
  }
  if (folder_card) {
    package_scope::approve_folder(*host, scope.agent, scope.workspace, std::filesystem::path(subject));
  } else if (outcome.scope == PermissionScope::Session) {
    (void)host->record_command_grant(PermissionScope::Session, capability, subject, scope.agent, scope.workspace);
  }
  co_return std::expected<void, std::string>{};
}

void record_refusal(env::McpHost& host, const package_scope::Scope& scope, std::string_view command,
                    std::string subject) {
  const PermissionRequest unseen = card(scope, "cmd:" + std::string(command), std::move(subject), "", "", "", {});
  host.record_decision(DecisionRecord::of(unseen, Decision::Denied, std::nullopt, Via::Access,
                                          "package: outside the agent's folders", scope.workspace, host.clock()));
}

}  // namespace orvex_mcp_server::package_cards
