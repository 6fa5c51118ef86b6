// The task details window: the inspector window that shows one task's details page, opened when the
// person clicks a task in the chat, or brought forward when it already shows, so that one task
// never has two details windows.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::opening::task_details {

inline constexpr std::string_view kNoTaskId = "which task? `id` is empty";

// {"id": window, "windowId": window, "task": task id, "reused": reused}.
orvex_json::Value answer(std::string_view window_id, std::string_view task_id, bool reused);

// Brings the task's details window forward, or opens one titled "Task <id>" (and " · <title>" when
// a title that is not blank is given).
std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> open(orvex_host::host::Host& host,
                                                                       std::string_view task_id,
                                                                       std::optional<std::string> title);

}  // namespace orvex_windows::opening::task_details
