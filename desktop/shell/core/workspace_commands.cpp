#include "desktop/shell/core/workspace_commands.h"

#include <array>
#include <utility>

#include "desktop/shell/core/blocking_group.h"
#include "desktop/shell/core/core.h"
#include "desktop/workspaces/closing.h"
#include "desktop/workspaces/creation.h"
#include "desktop/workspaces/inspection.h"
#include "desktop/workspaces/isolation.h"
#include "desktop/workspaces/layouts.h"
#include "desktop/workspaces/naming.h"
#include "desktop/workspaces/packages.h"
#include "desktop/workspaces/queries.h"
#include "desktop/workspaces/schedule.h"
#include "desktop/workspaces/sources.h"
#include "desktop/workspaces/switching.h"
#include "desktop/workspaces/work.h"
#include "desktop/workspaces/work_sync.h"
#include "libs/platform/text/sorted_table.h"

namespace orvex_desktop::workspace_commands {
namespace {

namespace workspaces = orvex_workspaces::workspaces;
using orvex_host::host::DispatchResult;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;

constexpr auto kNames = std::to_array<std::string_view>({
    "schedule.create",
    "schedule.list",
    "schedule.occurrences",
    "schedule.providers",
    "schedule.remove",
    "schedule.reschedule",
    "schedule.skip",
    "schedule.update",
    "work.activate",
    "work.active",
    "work.add",
    "work.checklist",
    "work.edit",
    "work.list",
    "work.providers",
    "work.refresh",
    "work.remove",
    "work.reorder",
    "work.setStatus",
    "workspace.addSource",
    "workspace.create",
    "workspace.current",
    "workspace.inspect",
    "workspace.isolation",
    "workspace.layouts",
    "workspace.list",
    "workspace.next",
    "workspace.prev",
    "workspace.rename",
    "workspace.resetLayout",
    "workspace.resolve",
    "workspace.saveLayout",
    "workspace.setFolder",
    "workspace.settings",
    "workspace.switch",
});
static_assert(orvex_text::strictly_sorted(kNames), "the workspace commands stay in byte order");

// The closing group: handed whole to the workspaces' closing entry point, which awaits the package
// stop and the window restore itself. Looked up before the names above.
constexpr auto kClosing = std::to_array<std::string_view>({
    "workspace.close",
    "workspace.closePlan",
    "workspace.closed",
    "workspace.delete",
    "workspace.reopen",
    "workspace.trash",
    "workspace.trashPlan",
});
static_assert(orvex_text::strictly_sorted(kClosing), "the closing commands stay in byte order");

// The backlog's and the schedules' commands are forwards: the callees decode their arguments.
DispatchResult run(api::Core& core, const Caller& caller, std::string_view name, Value args) {
  namespace work = orvex_workspaces::work;
  namespace schedule = orvex_workspaces::schedule;
  if (name == "work.list") return work::list(core, std::move(args));
  if (name == "work.active") return work::active(core, std::move(args));
  if (name == "work.add") return work::add(core, std::move(args));
  if (name == "work.activate") return work::activate(core, std::move(args));
  if (name == "work.setStatus") return work::set_status(core, std::move(args));
  if (name == "work.edit") return work::edit(core, std::move(args));
  if (name == "work.checklist") return work::checklist(core, std::move(args));
  if (name == "work.reorder") return work::reorder(core, std::move(args));
  if (name == "work.remove") return work::remove(core, std::move(args));
  if (name == "work.refresh") return work::refresh(core, std::move(args));
  if (name == "work.providers") return work::providers(core);
  if (name == "schedule.list") return schedule::list(core);
  if (name == "schedule.create") return schedule::create(core, caller, std::move(args));
  if (name == "schedule.update") return schedule::update(core, caller, std::move(args));
  if (name == "schedule.remove") return schedule::remove(core, std::move(args));
  if (name == "schedule.occurrences") return schedule::occurrences(core, std::move(args));
  if (name == "schedule.skip") return schedule::skip(core, std::move(args));
  if (name == "schedule.reschedule") return schedule::reschedule_occurrence(core, std::move(args));
  if (name == "schedule.providers") return schedule::providers(core);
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
  if (name == "workspace.settings") return workspaces::settings_command(core);
  if (name == "workspace.saveLayout") return workspaces::layouts::save(core, workspaces::layouts::name_arg(args));
  if (name == "workspace.layouts") return workspaces::layouts::list(core);
  return workspaces::resolve_command(core, std::move(args));
}

}  // namespace

std::vector<std::string_view> names() {
  std::vector<std::string_view> out(kClosing.begin(), kClosing.end());
  out.insert(out.end(), kNames.begin(), kNames.end());
  return out;
}

static bool serves(std::string_view name) {
  return orvex_text::find_sorted(kClosing, name) != nullptr || orvex_text::find_sorted(kNames, name) != nullptr;
}

orvex_engine::Task<std::optional<DispatchResult>> command(std::shared_ptr<api::Core> core, Caller caller,
                                                          std::string name, Value args) {
  if (!serves(name)) co_return std::nullopt;
  if (orvex_text::find_sorted(kClosing, name) != nullptr) {
    orvex_engine::Task<DispatchResult> closing =
        workspaces::closing::dispatch(core, std::move(caller), std::move(name), std::move(args));
    co_return co_await std::move(closing);
  }
  if (name == "workspace.resetLayout") {
    // The reset awaits package windows' openings on the engine and runs its file and window work on
    // the blocking pool itself.
    orvex_engine::Task<orvex_host::host::DispatchResult> reset =
        workspaces::layouts::reset(*core, workspaces::layouts::name_arg(args));
    co_return co_await std::move(reset);
  }
  auto answered = blocking_group::run(std::move(core), std::move(caller), std::move(name), std::move(args), run);
  co_return co_await std::move(answered);
}

}  // namespace orvex_desktop::workspace_commands
