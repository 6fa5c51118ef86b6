#include "desktop/shell/core/oauth_commands.h"

#include <utility>

#include "desktop/app-host/env.h"
#include "desktop/app-host/oauth.h"
#include "desktop/app-host/oauth_ops.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/package_host.h"

namespace orvex_desktop::oauth_commands {
namespace {

using orvex_host::host::DispatchResult;

constexpr std::string_view kAccounts = "oauth.accounts";
constexpr std::string_view kDisconnect = "oauth.disconnect";

}  // namespace

std::vector<std::string_view> names() { return {kAccounts, kDisconnect}; }

static bool serves(std::string_view name) { return name == kAccounts || name == kDisconnect; }

orvex_engine::Task<std::optional<DispatchResult>> command(std::shared_ptr<api::Core> core,
                                                          orvex_wm_types::caller::Caller caller, std::string name,
                                                          orvex_json::Value args) {
  if (!serves(name)) co_return std::nullopt;
  auto held = package_host(*core, name);
  if (!held) co_return DispatchResult(std::unexpected(std::move(held.error())));
  std::shared_ptr<orvex_app_host::env::AppHostEnv> env = std::move(*held);
  if (name == kAccounts) co_return DispatchResult(orvex_app_host::oauth::accounts(*env));
  co_return co_await orvex_app_host::oauth::disconnect_command(std::move(env), std::move(caller), std::move(args));
}

}  // namespace orvex_desktop::oauth_commands
