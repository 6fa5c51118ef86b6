#include "desktop/shell/core/task_commands.h"

#include "desktop/chat-lanes/core.h"
#include "desktop/chat-lanes/registry.h"
#include "desktop/windows/task_details.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>

#include "desktop/chat-lanes/task_commands.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/routing.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"

namespace orvex_desktop::task_commands {
namespace {

namespace code = orvex_wm_types::error::code;
using orvex_wm_types::error::ApiError;

constexpr auto kNames = std::to_array<std::string_view>({
    "chat.cancelTask",
    "chat.openTask",
    "chat.setTaskLimits",
    "chat.steerTask",
    "chat.task",
    "chat.taskLimits",
    "chat.tasks",
});

orvex_host::host::DispatchResult open_task(api::Core& core, bool caller_is_person, orvex_json::Value args) {
  if (!caller_is_person) {
    return std::unexpected(ApiError(code::forbidden, "chat.openTask is what the person's click on a task does"));
  }
  auto decoded = orvex_wm_types::error::parse<orvex_wm_types::args::chat::OpenTaskArgs>(std::move(args));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  // A task the registry does not know still opens its details, without a title.
  std::optional<std::string> title;
  if (const std::shared_ptr<orvex_chat_lanes::core::LanesCore> env = core.lanes_env()) {
    if (auto task = orvex_chat_lanes::core::registry_of(*env).get(decoded->id)) title = task->given_title();
  }
  return orvex_windows::opening::task_details::open(core, decoded->id, std::move(title));
}

}  // namespace

std::vector<std::string_view> names() { return {kNames.begin(), kNames.end()}; }


orvex_host::host::DispatchResult command(api::Core& core, bool caller_is_person, std::string_view name,
                                         orvex_json::Value args) {
  namespace lanes = orvex_chat_lanes::lanes;
  if (name == "chat.openTask") return open_task(core, caller_is_person, std::move(args));
  if (name == "chat.tasks") return lanes::tasks();
  const std::shared_ptr<orvex_chat_lanes::core::LanesCore> env = core.lanes_env();
  if (!env) return std::unexpected(ApiError(code::internal, "the core is shutting down"));
  return lanes::command(*env, caller_is_person, name, std::move(args));
}

}  // namespace orvex_desktop::task_commands
