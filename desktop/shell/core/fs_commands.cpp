#include "desktop/shell/core/fs_commands.h"

#include <type_traits>
#include <utility>

#include "desktop/codemode/fs/fs.h"
#include "desktop/codemode/fs_find/fs_find.h"
#include "desktop/consent/paths.h"
#include "libs/platform/engine/engine.h"

namespace orvex_desktop::api::fs_commands {

using orvex_host::host::DispatchResult;

namespace {

bool walks(std::string_view name) { return name == "fs.find" || name == "fs.search"; }

// `work` on the blocking pool, as a task that can run with the checked paths in force.
template <class Work>
orvex_engine::Task<std::invoke_result_t<Work&>> on_pool(Work work) {
  co_return co_await orvex_engine::blocking(std::move(work));
}

}  // namespace

bool serves(std::string_view name) { return walks(name) || orvex_codemode_host::fs::serves(name); }

orvex_engine::Task<std::optional<DispatchResult>> command(const std::shared_ptr<orvex_walk::Listings>& listings,
                                                          const orvex_wm_types::caller::Caller& caller,
                                                          const std::string& name, orvex_json::Value& args) {
  if (!serves(name)) co_return std::nullopt;
  std::shared_ptr<orvex_policy::sets::CheckedPaths> checked;
  if (!caller.holds<orvex_wm_types::caller::Caller::Console>()) {
    checked = std::make_shared<orvex_policy::sets::CheckedPaths>();
    auto judge = [&name, &args, &checked] { return orvex_codemode_host::fs::refuse_own_places(name, args, *checked); };
    std::optional<orvex_wm_types::error::ApiError> refused = co_await orvex_engine::blocking(std::move(judge));
    if (refused) co_return DispatchResult(std::unexpected(std::move(*refused)));
  }
  if (walks(name)) {
    auto walk = [&name, &args, &listings]() -> DispatchResult {
      return orvex_codemode_host::fs_find::discover(name, std::move(args), listings);
    };
    if (!checked) co_return co_await orvex_engine::blocking(std::move(walk));
    orvex_engine::Task<DispatchResult> walking = on_pool(std::move(walk));
    co_return co_await orvex_policy::sets::acting_on(std::move(checked), std::move(walking));
  }
  auto run = [&name, &args]() -> std::optional<DispatchResult> {
    return orvex_codemode_host::fs::command(name, std::move(args));
  };
  if (!checked) co_return co_await orvex_engine::blocking(std::move(run));
  orvex_engine::Task<std::optional<DispatchResult>> running = on_pool(std::move(run));
  co_return co_await orvex_policy::sets::acting_on(std::move(checked), std::move(running));
}

}  // namespace orvex_desktop::api::fs_commands
