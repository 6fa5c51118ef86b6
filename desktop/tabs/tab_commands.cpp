#include "desktop/tabs/tab_commands.h"

#include <memory>
#include <utility>

#include "desktop/native-views/api.h"
#include "desktop/native-views/input_provenance.h"
#include "desktop/native-views/main_window.h"
#include "desktop/shared/model/window.h"
#include "desktop/tabs/browser.h"
#include "desktop/tabs/moves.h"
#include "desktop/tabs/ops.h"
#include "desktop/tabs/seams.h"
#include "desktop/tabs/sidebar.h"
#include "desktop/tabs/sidebar_state.h"
#include "desktop/windows/api.h"
#include "desktop/windows/caller_identity.h"
#include "desktop/windows/tabs.h"
#include "desktop/windows/windows.h"
#include "libs/platform/log/log.h"

namespace orvex_tabs::tab_commands {
namespace {

namespace registry = ::orvex_windows::windows;
namespace regtabs = ::orvex_windows::windows::tabs;
namespace wapi = ::orvex_windows::api;
namespace ops = ::orvex_tabs::windows::tabs::ops;
namespace sidebar = ::orvex_tabs::windows::tabs::sidebar;
namespace browser = ::orvex_tabs::windows::tabs::browser;
namespace moves = ::orvex_tabs::windows::tabs::moves;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_json::Object;
using orvex_json::Value;

Answer failed(std::string text) { return std::unexpected(std::move(text)); }

template <class T>
Answer spoken(std::expected<T, ApiError> result) {
  if (!result) return failed(said(result.error()));
  return Value(std::move(*result));
}

}  // namespace

std::expected<std::string, std::string> own_host(Host& host, std::string_view caller, std::string_view window_id) {
  if (auto refusal = orvex_windows::caller_identity::may_address_window(caller, window_id)) {
    const std::string text = refusal->text();
    ORVEX_LOG_WARN(kLogTarget, "tab command refused: {}", text);
    return std::unexpected("forbidden: " + text);
  }
  return regtabs::top_level_id(host, window_id);
}

std::string said(const ApiError& error) { return error.code + ": " + error.message; }

std::expected<Value, ApiError> sidebar_call(Host& host, std::string_view host_id, std::optional<bool> toggle,
                                            std::optional<bool> open) {
  if (toggle == true) return sidebar::toggle(host, host_id);
  if (open) return sidebar::set_open(host, host_id, *open);
  Object answer;
  answer.push_back("windowId", Value(std::string(host_id)));
  return Value(std::move(answer));
}

Answer tab_activate(Host& host, std::string_view caller, std::string_view window_id,
                    std::optional<std::string_view> tab_id, std::optional<std::int64_t> step,
                    std::optional<std::uint64_t> index) {
  auto host_id = own_host(host, caller, window_id);
  if (!host_id) return failed(std::move(host_id).error());
  auto tab = pick(host, *host_id, tab_id, step, index);
  if (!tab) return failed(said(tab.error()));
  return spoken(ops::activate(host, *tab));
}

Answer tab_close(Host& host, std::string_view caller, std::string_view window_id,
                 std::optional<std::string_view> tab_id, std::optional<bool> force) {
  auto host_id = own_host(host, caller, window_id);
  if (!host_id) return failed(std::move(host_id).error());
  auto record = registry::find_window(host, *host_id);
  if (!record) return failed(said(record.error()));
  if (regtabs::tabs_of(*record).size() < 2) {
    Object answer;
    answer.push_back("closed", Value(false));
    return Value(std::move(answer));
  }
  auto tab = pick(host, *host_id, tab_id, std::nullopt, std::nullopt);
  if (!tab) return failed(said(tab.error()));
  return spoken(ops::close(host, *tab, force == true));
}

orvex_engine::Task<Answer> tab_new(Host& host, std::string caller, std::string window_id) {
  auto host_id = own_host(host, caller, window_id);
  if (!host_id) co_return failed(std::move(host_id).error());
  auto record = registry::find_window(host, *host_id);
  if (record && record->kind == WindowKind::Browser) {
    if (regtabs::tabs_of(*record).size() >= browser::kTabLimit) co_return failed(std::string(kWindowFull));
    orvex_engine::Task<std::expected<Value, ApiError>> opening = browser::new_tab(host, *host_id);
    std::expected<Value, ApiError> opened = co_await std::move(opening);
    if (!opened) co_return failed(said(opened.error()));
    Object answer;
    answer.push_back("hostId", Value(*host_id));
    co_return Value(std::move(answer));
  }
  // Any other window, also one whose record cannot be read: its chrome says whether the person may
  // open a tab there.
  const Value chrome = ops::chrome(host, *host_id);
  const Value* can = chrome.find("canNewTab");
  if (can == nullptr || !can->is_bool() || !can->as_bool()) co_return failed(std::string(kPackageRefusesNewTab));
  auto opened = ops::open_in(host, *host_id, std::nullopt, true, "newTab");
  if (!opened) co_return failed(said(opened.error()));
  Object answer;
  answer.push_back("tabId", Value(opened->tab_id));
  answer.push_back("hostId", Value(*host_id));
  co_return Value(std::move(answer));
}

Answer tab_move(Host& host, std::string_view caller, std::string_view window_id, std::string_view tab_id,
                std::optional<std::uint64_t> index, std::optional<bool> new_window) {
  auto host_id = own_host(host, caller, window_id);
  if (!host_id) return failed(std::move(host_id).error());
  auto tab = pick(host, *host_id, tab_id, std::nullopt, std::nullopt);
  if (!tab) return failed(said(tab.error()));
  moves::MoveArgs args;
  args.tab_id = std::move(*tab);
  args.new_window = new_window == true;
  args.index = index;
  return spoken(moves::move_as(host, args, true));
}

Answer tab_sidebar(Host& host, std::string_view caller, std::string_view window_id, std::optional<bool> toggle,
                   std::optional<bool> open) {
  auto host_id = own_host(host, caller, window_id);
  if (!host_id) return failed(std::move(host_id).error());
  return spoken(sidebar_call(host, *host_id, toggle, open));
}

orvex_engine::Task<Answer> tab_page_click(Host& host, std::string caller, std::string window_id, double x, double y) {
  auto host_id = own_host(host, caller, window_id);
  if (!host_id) co_return failed(std::move(host_id).error());

  // Only the person's own press passes on to the page: a click with a user gesture could otherwise
  // be had by posting a press on the band.
  std::optional<bool> verdict;
  if (std::shared_ptr<orvex_native_views::InputProvenance> provenance = wapi::input_provenance(host)) {
    verdict = provenance->band_presses().claim(*host_id, x, y);
  }
  if (std::optional<ApiError> refusal = sidebar::band_press_refusal(verdict)) co_return failed(said(*refusal));

  std::string shown;
  std::string top;
  {
    auto both = sidebar::lock(host);
    if (!both) co_return failed(said(both.error()));
    const WindowInfo* record = regtabs::host_of(*both->state, *host_id);
    if (record == nullptr) {
      co_return failed(said(ApiError(orvex_wm_types::error::code::not_found, "no window " + *host_id)));
    }
    top = record->id;
    shown = regtabs::active_tab_of(*record);
  }

  if (std::shared_ptr<orvex_native_views::NativeViews> views = host.app() != nullptr ? wapi::views(host) : nullptr) {
    views->focus(registry::content_label(shown));
  }
  const orvex_native_views::Point at = seams::input::light::frame_to_content(host, top, x, y);
  std::shared_ptr<seams::TabLeaves> leaves = seams::leaves(host);
  seams::Pending clicking = leaves->page_click(host, shown, at.x, at.y);
  std::expected<Value, ApiError> clicked = co_await std::move(clicking);
  if (!clicked) co_return failed(said(clicked.error()));
  co_return std::move(*clicked);
}

}  // namespace orvex_tabs::tab_commands
