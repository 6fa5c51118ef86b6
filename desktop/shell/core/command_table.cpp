#include "desktop/shell/core/command_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "desktop/ai/settings_api.h"
#include "desktop/computer-use/computer/dispatch.h"
#include "desktop/consent/asks.h"
#include "desktop/consent/auto_approve_commands.h"
#include "desktop/consent/permission_commands.h"
#include "desktop/consent/policy_report.h"
#include "desktop/mcp-server/commands.h"
#include "desktop/provider/chatgpt_signin.h"
#include "desktop/shell/core/annotation_commands.h"
#include "desktop/shell/core/app_commands.h"
#include "desktop/shell/core/binding_commands.h"
#include "desktop/shell/core/browser_commands.h"
#include "desktop/shell/core/canvas_commands.h"
#include "desktop/shell/core/chat_commands.h"
#include "desktop/shell/core/clipboard_commands.h"
#include "desktop/shell/core/code_commands.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/diagnostics_commands.h"
#include "desktop/shell/core/fs_commands.h"
#include "desktop/shell/core/inbox_commands.h"
#include "desktop/shell/core/input_commands.h"
#include "desktop/shell/core/memory_commands.h"
#include "desktop/shell/core/oauth_commands.h"
#include "desktop/shell/core/panel_commands.h"
#include "desktop/shell/core/provider_commands.h"
#include "desktop/shell/core/route_commands.h"
#include "desktop/shell/core/routing.h"
#include "desktop/shell/core/security_commands.h"
#include "desktop/shell/core/store_commands.h"
#include "desktop/shell/core/system_commands.h"
#include "desktop/shell/core/tab_commands.h"
#include "desktop/shell/core/task_commands.h"
#include "desktop/shell/core/terminal_commands.h"
#include "desktop/shell/core/tools_port.h"
#include "desktop/shell/core/update_commands.h"
#include "desktop/shell/core/view_commands.h"
#include "desktop/shell/core/voice_commands.h"
#include "desktop/shell/core/web_commands.h"
#include "desktop/shell/core/window_commands.h"
#include "desktop/shell/core/workspace_commands.h"

namespace orvex_desktop::api::command_table {
namespace {

using orvex_host::host::DispatchResult;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;

// A group's answer, none when the group turned out not to take the name.
Matched own(std::optional<DispatchResult> answered, std::string_view name) {
  if (!answered) return Matched{std::unexpected(routing::unknown(name)), true};
  return Matched{std::move(*answered), true};
}

// ---- the handlers, one per command group ----

orvex_engine::Task<Matched> input(std::shared_ptr<Core> core, Caller caller, std::string name, Value args) {
  // An input command tells a failure to decode its arguments from its operation's errors
  // ("invalid_args" for a bad button or nothing to type among them), which go through the finish.
  std::optional<input_commands::Answered> answered =
      co_await input_commands::command(std::move(core), std::move(caller), name, std::move(args));
  if (!answered) co_return own(std::nullopt, name);
  co_return Matched{std::move(answered->result), answered->undecodable};
}

// The computer and seat commands check their own arguments.
orvex_engine::Task<Matched> computer(std::shared_ptr<Core> core, Caller caller, std::string name, Value args) {
  DispatchResult result =
      co_await orvex_computer_use::computer::dispatch(*core, std::move(caller), std::move(name), std::move(args));
  co_return Matched{std::move(result), false};
}

orvex_engine::Task<Matched> system_info(std::shared_ptr<Core> core, Caller caller, std::string name, Value args) {
  const system::Command* row = system::command(name);
  if (row == nullptr) co_return own(std::nullopt, name);
  co_return Matched{row->handler(*core, caller, std::move(args)), true};
}

// The setup status takes the provider status, which knows of a ChatGPT sign-in only once its
// state has been read: that read comes first, its answer unused.
orvex_engine::Task<Matched> setup_status(std::shared_ptr<Core> core, Caller caller, std::string name, Value args) {
  (void)co_await orvex_provider::codex_auth::state().status();
  co_return co_await system_info(std::move(core), std::move(caller), std::move(name), std::move(args));
}

// The consent state's commands, with the core as their workbench.
orvex_engine::Task<Matched> permissions(std::shared_ptr<Core> core, Caller caller, std::string name, Value args) {
  const auto* row = orvex_consent::permissions::command(name);
  if (row == nullptr) co_return own(std::nullopt, name);
  co_return Matched{row->handler(*core->workbench(), caller, std::move(args)), true};
}

orvex_engine::Task<Matched> auto_approve(std::shared_ptr<Core> core, Caller caller, std::string name, Value args) {
  const auto* row = orvex_policy::permissions::auto_approve::commands::command(name);
  if (row == nullptr) co_return own(std::nullopt, name);
  co_return Matched{row->handler(*core->workbench(), caller, std::move(args)), true};
}

orvex_engine::Task<Matched> policy_report(std::shared_ptr<Core> core, Caller, std::string name, Value args) {
  const auto* row = orvex_consent::policy_report::command(name);
  if (row == nullptr) co_return own(std::nullopt, name);
  co_return Matched{row->handler(*core->workbench(), std::move(args)), true};
}

orvex_engine::Task<Matched> asks(std::shared_ptr<Core> core, Caller caller, std::string name, Value args) {
  namespace asks = orvex_consent::asks::commands;
  const auto workbench = core->workbench();
  if (name == "ask.raise") co_return Matched{co_await asks::raise(*workbench, caller, std::move(args)), true};
  if (name == "ask.answer") co_return Matched{asks::answer(*workbench, std::move(args)), true};
  if (name == "ask.cancel") co_return Matched{asks::cancel(*workbench, std::move(args)), true};
  if (name == "ask.pending") co_return Matched{asks::pending(*workbench), true};
  co_return own(std::nullopt, name);
}

orvex_engine::Task<Matched> code(std::shared_ptr<Core> core, Caller caller, std::string name, Value args) {
  co_return own(co_await code_commands::command(core, caller, name, args), name);
}

orvex_engine::Task<Matched> files(std::shared_ptr<Core> core, Caller caller, std::string name, Value args) {
  co_return own(co_await fs_commands::command(core->walk_listings(), caller, name, args), name);
}

// A group whose command takes the core, the caller, the name and the arguments.
template <auto Command>
orvex_engine::Task<Matched> group(std::shared_ptr<Core> core, Caller caller, std::string name, Value args) {
  std::optional<DispatchResult> answered = co_await Command(std::move(core), std::move(caller), name, std::move(args));
  co_return own(std::move(answered), name);
}

// The groups that read their arguments in place.
template <auto Command>
orvex_engine::Task<Matched> group_in_place(std::shared_ptr<Core> core, Caller caller, std::string name, Value args) {
  std::optional<DispatchResult> answered = co_await Command(core, caller, name, args);
  co_return own(std::move(answered), name);
}

// The groups that need no caller.
template <auto Command>
orvex_engine::Task<Matched> group_without_caller(std::shared_ptr<Core> core, Caller, std::string name, Value args) {
  std::optional<DispatchResult> answered = co_await Command(std::move(core), name, std::move(args));
  co_return own(std::move(answered), name);
}

// The browser tools' dispatcher answers a routed name, and `browser.navigate` without a window:
// its answers are a subsystem's.
orvex_engine::Task<Matched> browser(std::shared_ptr<Core> core, Caller caller, std::string name, Value args) {
  const bool inline_handler = !browser_commands::to_browser_tools(name, args);
  std::optional<DispatchResult> answered =
      co_await browser_commands::command(std::move(core), std::move(caller), name, std::move(args));
  Matched matched = own(std::move(answered), name);
  matched.inline_handler = inline_handler;
  co_return matched;
}

orvex_engine::Task<Matched> tools(std::shared_ptr<Core> core, Caller caller, std::string name, Value args) {
  co_return Matched{co_await tools_port::command(std::move(core), std::move(caller), std::move(name), std::move(args)),
                    true};
}

orvex_engine::Task<Matched> mcp(std::shared_ptr<Core> core, Caller caller, std::string name, Value args) {
  co_return Matched{co_await orvex_mcp_server::commands::command(std::move(core), std::move(caller), std::move(name),
                                                                 std::move(args)),
                    true};
}

// The AI settings page's dispatcher.
orvex_engine::Task<Matched> ai_settings(std::shared_ptr<Core> core, Caller, std::string name, Value args) {
  orvex_provider::connection_test::World world;
  co_return Matched{co_await orvex_ai::settings_api::command(*core, std::move(name), std::move(args), std::move(world)),
                    false};
}

orvex_engine::Task<Matched> tasks(std::shared_ptr<Core> core, Caller caller, std::string name, Value args) {
  co_return Matched{task_commands::command(*core, caller.holds<Caller::Console>(), name, std::move(args)), false};
}

// ---- the table ----

std::vector<Row> build() {
  std::vector<Row> rows;
  const auto add = [&rows](const auto& names, Handler handler) {
    for (std::string_view name : names) rows.push_back(Row{name, handler});
  };
  const auto names_of = [](const auto& commands) {
    std::vector<std::string_view> out;
    for (const auto& command : commands) out.push_back(command.name);
    return out;
  };
  add(input_commands::names(), &input);
  add(orvex_computer_use::computer::kNamespaces, &computer);
  add(names_of(system::commands()), &system_info);
  add(names_of(orvex_consent::permissions::kCommands), &permissions);
  add(names_of(orvex_policy::permissions::auto_approve::commands::kCommands), &auto_approve);
  add(names_of(orvex_consent::policy_report::kCommands), &policy_report);
  add(std::to_array<std::string_view>({"ask.answer", "ask.cancel", "ask.pending", "ask.raise"}), &asks);
  add(code_commands::names(), &code);
  add(std::to_array<std::string_view>({"fs."}), &files);
  add(web_commands::names(), &group<&web_commands::command>);
  add(chat_commands::names(), &group_in_place<&chat_commands::command>);
  add(app_commands::names(), &group<&app_commands::command>);
  add(std::to_array<std::string_view>({"app.", "apps."}), &group<&app_commands::command>);
  add(store_commands::names(), &group_without_caller<&store_commands::command>);
  add(inbox_commands::names(), &group_in_place<&inbox_commands::command>);
  add(security_commands::names(), &group_in_place<&security_commands::command>);
  add(view_commands::names(), &group_without_caller<&view_commands::command>);
  add(canvas_commands::names(), &group<&canvas_commands::command>);
  add(annotation_commands::names(), &group<&annotation_commands::command>);
  add(tab_commands::names(), &group<&tab_commands::command>);
  add(workspace_commands::names(), &group<&workspace_commands::command>);
  add(window_commands::names(), &group<&window_commands::command>);
  add(browser_commands::names(), &browser);
  add(panel_commands::names(), &group<&panel_commands::command>);
  add(clipboard_commands::names(), &group<&clipboard_commands::command>);
  add(terminal_commands::names(), &group<&terminal_commands::command>);
  add(std::to_array<std::string_view>({"tools."}), &tools);
  add(binding_commands::names(), &group_in_place<&binding_commands::command>);
  add(diagnostics_commands::names(), &group<&diagnostics_commands::command>);
  add(update_commands::names(), &group_without_caller<&update_commands::command>);
  add(voice_commands::names(), &group<&voice_commands::command>);
  add(provider_commands::names(), &group_in_place<&provider_commands::command>);
  add(orvex_mcp_server::commands::names(), &mcp);
  add(oauth_commands::names(), &group<&oauth_commands::command>);
  add(route_commands::names(), &group<&route_commands::command>);
  add(memory_commands::names(), &group<&memory_commands::command>);
  add(routing::ai_settings(), &ai_settings);
  add(task_commands::names(), &tasks);
  for (Row& row : rows) {
    if (row.name == "system.setupStatus") row.handler = &setup_status;
  }
  std::ranges::stable_sort(rows, {}, &Row::name);
  // Two groups claiming one name would leave one of them unreached: a fault of the build.
  const auto repeated = std::ranges::adjacent_find(rows, {}, &Row::name);
  if (repeated != rows.end()) {
    std::fprintf(stderr, "orvex-desktop: the command %.*s has two rows in the dispatcher's table\n",
                 static_cast<int>(repeated->name.size()), repeated->name.data());
    std::abort();
  }
  return rows;
}

const std::vector<Row>& table() {
  static const std::vector<Row> rows = build();
  return rows;
}

// The prefix rows, longest first.
const std::vector<const Row*>& prefixes() {
  static const std::vector<const Row*> found = [] {
    std::vector<const Row*> out;
    for (const Row& row : table()) {
      if (row.is_prefix()) out.push_back(&row);
    }
    std::ranges::stable_sort(out, std::ranges::greater{}, [](const Row* row) { return row->name.size(); });
    return out;
  }();
  return found;
}

}  // namespace

std::span<const Row> rows() { return table(); }

const Row* find(std::string_view name) {
  const std::vector<Row>& all = table();
  const auto at = std::ranges::lower_bound(all, name, {}, &Row::name);
  if (at != all.end() && at->name == name && !at->is_prefix()) return &*at;
  for (const Row* prefix : prefixes()) {
    if (name.size() > prefix->name.size() && name.starts_with(prefix->name)) return prefix;
  }
  return nullptr;
}

}  // namespace orvex_desktop::api::command_table
