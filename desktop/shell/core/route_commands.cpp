#include "desktop/shell/core/route_commands.h"

#include <utility>

#include "desktop/app-host/env.h"
#include "desktop/app-host/routes.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/package_host.h"

namespace orvex_desktop::route_commands {
namespace {

using orvex_host::host::DispatchResult;

constexpr std::string_view kList = "routes.list";
constexpr std::string_view kRemove = "routes.remove";

}  // namespace

std::vector<std::string_view> names() { return {kList, kRemove}; }

static bool serves(std::string_view name) { return name == kList || name == kRemove; }

orvex_engine::Task<std::optional<DispatchResult>> command(std::shared_ptr<api::Core> core,
                                                          orvex_wm_types::caller::Caller caller, std::string name,
                                                          orvex_json::Value args) {
  if (!serves(name)) co_return std::nullopt;
  auto env = package_host(*core, name);
  if (!env) co_return DispatchResult(std::unexpected(std::move(env.error())));
  if (name == kList) co_return DispatchResult(orvex_app_host::package_asks::list(**env));
  co_return DispatchResult(orvex_app_host::package_asks::remove(**env, caller, args));
}

}  // namespace orvex_desktop::route_commands
