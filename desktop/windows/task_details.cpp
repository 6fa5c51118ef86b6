#include "desktop/windows/task_details.h"

#include <string>
#include <utility>

#include "desktop/shared/model/window.h"
#include "desktop/windows/api.h"
#include "desktop/windows/focus.h"
#include "desktop/windows/opening.h"
#include "desktop/windows/state_push.h"
#include "desktop/windows/windows.h"
#include "libs/platform/text/white_space.h"

namespace orvex_windows::opening::task_details {

using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_wm_types::error::ApiError;

orvex_json::Value answer(std::string_view window_id, std::string_view task_id, bool reused) {
  orvex_json::Object out;
  out.push_back("id", orvex_json::Value(window_id));
  out.push_back("windowId", orvex_json::Value(window_id));
  out.push_back("task", orvex_json::Value(task_id));
  out.push_back("reused", orvex_json::Value(reused));
  return orvex_json::Value(std::move(out));
}

std::expected<orvex_json::Value, ApiError> open(orvex_host::host::Host& host, std::string_view task_id,
                                                std::optional<std::string> title) {
  const std::string id(orvex_text::trim(task_id));
  if (id.empty()) return std::unexpected(ApiError(orvex_wm_types::error::code::invalid_args, kNoTaskId));
  std::string link = orvex_desktop_model::task_details::task_details_url(id);

  std::optional<std::string> shown;
  {
    auto state = api::win_state(host);
    if (!state) return std::unexpected(api::no_registry());
    for (const WindowInfo& w : state->windows) {
      if (w.kind == WindowKind::Inspector && w.url == link) {
        shown = w.id;
        break;
      }
    }
  }
  if (shown) {
    if (auto focused = windows::focus_window(host, *shown); !focused) return std::unexpected(focused.error());
    return answer(*shown, id, true);
  }

  auto opened = open_with(host, WindowKind::Inspector, std::move(link), OpenOptions{});
  if (!opened) return std::unexpected(opened.error());
  const std::string window_id = window_ref_of(*opened).as_object().find("id")->as_string();

  std::string heading = "Task " + id;
  if (title && !orvex_text::trim(*title).empty()) heading += " \u00b7 " + *title;
  {
    auto state = api::win_state(host);
    if (!state) return std::unexpected(api::no_registry());
    if (WindowInfo* record = state->find(window_id)) record->title = std::move(heading);
  }
  windows::push_state(host);
  return answer(window_id, id, false);
}

}  // namespace orvex_windows::opening::task_details
