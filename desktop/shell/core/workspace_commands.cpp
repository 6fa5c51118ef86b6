#include "desktop/shell/core/workspace_commands.h"

#include <array>
#include <utility>

#include "desktop/shell/core/core.h"
#include "desktop/workspaces/creation.h"
#include "desktop/workspaces/inspection.h"
#include "desktop/workspaces/isolation.h"
#include "desktop/workspaces/naming.h"
#include "desktop/workspaces/packages.h"
#include "desktop/workspaces/queries.h"
#include "desktop/workspaces/sources.h"
#include "desktop/workspaces/switching.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/text/sorted_table.h"

namespace orvex_desktop::workspace_commands {
namespace {

namespace workspaces = orvex_workspaces::workspaces;
using orvex_host::host::DispatchResult;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;

constexpr auto kNames = std::to_array<std::string_view>({
    "workspace.addSource",
    "workspace.create",
    "workspace.current",
    "workspace.inspect",
    "workspace.isolation",
    "workspace.list",
    "workspace.next",
    "workspace.prev",
    "workspace.rename",
    "workspace.resolve",
    "workspace.setFolder",
    "workspace.switch",
});
static_assert(orvex_text::strictly_sorted(kNames), "the workspace commands stay in byte order");

DispatchResult run(api::Core& core, const Caller& caller, std::string_view name, Value args) {
  if (name == "workspace.list") return workspaces::list_command(core);
  if (name == "workspace.current") return workspaces::current_command(core);
  if (name == "workspace.create") return workspaces::create_command(core, caller, std::move(args));
  if (name == "workspace.switch") return orvex_workspaces::packages::switch_command(core, std::move(args));
  if (name == "workspace.next") return workspaces::next_command(core);
  if (name == "workspace.prev") return workspaces::prev_command(core);
  if (name == "workspace.inspect") return workspaces::inspect_command(core, std::move(args));
  if (name == "workspace.isolation") return workspaces::isolation_report(core, args);
  if (name == "workspace.addSource") return workspaces::add_source_command(core, std::move(args));
  if (name == "workspace.setFolder") return workspaces::set_folder_command(core, std::move(args));
  if (name == "workspace.rename") return workspaces::rename_command(core, std::move(args));
  return workspaces::resolve_command(core, std::move(args));
}

}  // namespace

bool handles(std::string_view name) { return orvex_text::find_sorted(kNames, name) != nullptr; }

orvex_engine::Task<std::optional<DispatchResult>> command(std::shared_ptr<api::Core> core, Caller caller,
                                                          std::string name, Value args) {
  if (!handles(name)) co_return std::nullopt;
  auto work = [core = std::move(core), caller = std::move(caller), name = std::move(name),
               args = std::move(args)]() mutable { return run(*core, caller, name, std::move(args)); };
  co_return co_await orvex_engine::blocking(std::move(work));
}

}  // namespace orvex_desktop::workspace_commands
