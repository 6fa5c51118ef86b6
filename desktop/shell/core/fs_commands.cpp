#include "desktop/shell/core/fs_commands.h"

#include <utility>

#include "desktop/codemode/fs/fs.h"
#include "desktop/codemode/fs_find/fs_find.h"
#include "libs/platform/engine/engine.h"

namespace orvex_desktop::api::fs_commands {

using orvex_host::host::DispatchResult;

namespace {

bool walks(std::string_view name) { return name == "fs.find" || name == "fs.search"; }

}  // namespace

bool serves(std::string_view name) { return walks(name) || orvex_codemode_host::fs::serves(name); }

orvex_engine::Task<std::optional<DispatchResult>> command(const std::shared_ptr<orvex_walk::Listings>& listings,
                                                          const std::string& name, orvex_json::Value& args) {
  if (!serves(name)) co_return std::nullopt;
  if (walks(name)) {
    auto walk = [&name, &args, &listings]() -> DispatchResult {
      return orvex_codemode_host::fs_find::discover(name, std::move(args), listings);
    };
    co_return co_await orvex_engine::blocking(std::move(walk));
  }
  co_return co_await orvex_engine::blocking([&name, &args]() -> std::optional<DispatchResult> {
    return orvex_codemode_host::fs::command(name, std::move(args));
  });
}

}  // namespace orvex_desktop::api::fs_commands
