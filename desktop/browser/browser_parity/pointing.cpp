#include "desktop/browser/browser_parity/pointing.h"

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "desktop/browser/browser_parity/computer.h"
#include "desktop/browser/browser_parity/errors.h"
#include "desktop/browser/browser_parity/group.h"
#include "desktop/browser/browser_parity/keys.h"
#include "desktop/browser/browser_parity/page.h"
#include "desktop/browser/input.h"
#include "desktop/browser/seams.h"
#include "desktop/windows/windows.h"

namespace orvex_browser::browser_parity::computer {

namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;

double number_or_zero(const Value& answer, std::string_view key) { return page::number_at(answer, key).value_or(0); }

bool file_flag(const Value& answer) { return page::is_true(answer, "file"); }

// A count the page keeps: a number without a fraction.
std::optional<double> whole(const Value& state, std::string_view key) {
  const std::optional<double> n = page::number_at(state, key);
  if (!n || !std::isfinite(*n) || *n != std::floor(*n)) return std::nullopt;
  return n;
}

// The after-count grew past the baseline (or the baseline had none).
bool grew(const Value& before, const Value& after, std::string_view key) {
  const std::optional<double> now = whole(after, key);
  if (!now) return false;
  const std::optional<double> was = whole(before, key);
  return !(was && *was >= *now);
}

Value member_or_null(const Value& object, std::string_view key) {
  const Value* v = object.find(key);
  return v != nullptr ? *v : Value();
}

orvex_engine::Task<Result<Value>> page_pointer(Host& host, std::string tab_id, args::Point at, std::string button,
                                               std::int64_t count, std::vector<std::string> mods) {
  Array names;
  for (std::string& name : mods) names.emplace_back(std::move(name));
  Object options{{"x", Value(at.x)}, {"y", Value(at.y)}, {"button", Value(std::move(button))}, {"count", Value(count)},
                 {"mods", Value(std::move(names))}};
  Array arguments;
  arguments.emplace_back(std::move(options));
  co_return co_await page::call(host, std::move(tab_id), "pointer", std::move(arguments));
}

orvex_engine::Task<Result<Value>> seat_click(Host& host, std::string tab_id, args::Point at, std::string button,
                                             std::int64_t count) {
  seams::ClickInput click;
  click.button = std::move(button);
  click.count = count;
  click.at = seams::PagePoint{at.x, at.y};
  co_return co_await input::click_in(host, std::move(tab_id), std::move(click));
}

orvex_engine::Task<Result<Value>> seat_drag(Host& host, std::string tab_id, args::Point from, args::Point to) {
  seams::DragInput drag;
  drag.from = seams::PagePoint{from.x, from.y};
  drag.to = seams::PagePoint{to.x, to.y};
  drag.button = "left";
  drag.steps = kDragSteps;
  co_return co_await input::drag_in(host, std::move(tab_id), std::move(drag));
}

}  // namespace

Value point_json(args::Point at) { return Value(Object{{"x", Value(at.x)}, {"y", Value(at.y)}}); }

orvex_engine::Task<Result<Target>> target(Host& host, std::string tab_id, const args::ComputerArgs& args,
                                          std::string_view action) {
  if (args.ref) {
    Result<Value> found = co_await page::call(host, std::move(tab_id), "point", Array{Value(*args.ref)});
    if (!found) co_return std::unexpected(std::move(found).error());
    co_return Target{.at = {number_or_zero(*found, "x"), number_or_zero(*found, "y")}, .file = file_flag(*found)};
  }
  if (args.coordinate) {
    const args::Point at = *args.coordinate;
    Result<Value> under = co_await page::call(host, std::move(tab_id), "pickerAt", Array{Value(at.x), Value(at.y)});
    if (!under) co_return std::unexpected(std::move(under).error());
    co_return Target{.at = at, .file = file_flag(*under)};
  }
  co_return std::unexpected(errors::missing("a ref or a coordinate", action));
}

orvex_engine::Task<Result<Value>> guarded(Host& host, std::string tab_id, orvex_engine::Task<Result<Value>> action) {
  Result<Value> before = co_await page::call(host, tab_id, "arm", Array{Value(kArmMs)});
  if (!before) co_return std::unexpected(std::move(before).error());
  Result<Value> done = co_await std::move(action);
  if (!done) co_return std::unexpected(std::move(done).error());
  Result<Value> after = co_await page::call(host, tab_id, "state", {});
  if (!after) co_return std::unexpected(std::move(after).error());
  if (grew(*before, *after, "pickers")) co_return std::unexpected(errors::picker_refused());
  Object out;
  out.push_back("result", std::move(*done));
  if (grew(*before, *after, "dialogs")) {
    out.push_back("dialog", member_or_null(*after, "lastDialog"));
    out.push_back("note", Value(kDialogNote));
  }
  const Value url = member_or_null(*after, "url");
  if (url != member_or_null(*before, "url")) out.push_back("navigated", url);
  co_return Value(std::move(out));
}

orvex_engine::Task<Result<std::optional<Value>>> link_tab(Host& host, const Caller& caller, std::string tab_id,
                                                          args::Point at, bool front,
                                                          const std::optional<std::string>& ref) {
  Result<Value> link = co_await page::call(host, tab_id, "linkAt", Array{Value(at.x), Value(at.y)});
  if (!link) co_return std::unexpected(std::move(link).error());
  const Value* url = link->find("url");
  if (url == nullptr || !url->is_string()) co_return std::optional<Value>();
  std::expected<orvex_desktop_model::WindowInfo, ApiError> window = orvex_windows::windows::find_window(host, tab_id);
  if (!window) co_return std::unexpected(std::move(window).error());
  const std::string host_window = window->host_id.value_or(tab_id);
  seams::Result<seams::OpenedTab> opened =
      windows::tabs::ops::open_in(host, host_window, Value(Object{{"url", *url}}), front, "script");
  if (!opened) co_return std::unexpected(std::move(opened).error());
  group::own(host, caller, opened->tab_id);
  Object out;
  out.push_back("at", point_json(at));
  out.push_back("openedTab", Value(Object{{"tabId", Value(opened->tab_id)},
                                          {"hostId", Value(opened->host_id)},
                                          {"url", *url},
                                          {"background", Value(!front)}}));
  if (ref) out.push_back("ref", Value(*ref));
  co_return std::optional<Value>(Value(std::move(out)));
}

orvex_engine::Task<Result<Value>> click(Host& host, Caller caller, std::string tab_id, const args::ComputerArgs& args,
                                        std::string action, args::Point at) {
  Result<std::vector<std::string>> mods = keys::click_modifiers(args.modifiers);
  if (!mods) co_return std::unexpected(std::move(mods).error());
  if (std::optional<bool> front = link_tab_front(action, *mods)) {
    Result<std::optional<Value>> opened = co_await link_tab(host, caller, tab_id, at, *front, args.ref);
    if (!opened) co_return std::unexpected(std::move(opened).error());
    if (*opened) co_return std::move(**opened);
  }
  std::string button = action == "right_click" ? "right" : "left";
  const std::int64_t count = action == "double_click" ? 2 : action == "triple_click" ? 3 : 1;
  orvex_engine::Task<Result<Value>> act = mods->empty()
                                              ? seat_click(host, tab_id, at, std::move(button), count)
                                              : page_pointer(host, tab_id, at, std::move(button), count, std::move(*mods));
  Result<Value> answer = co_await guarded(host, tab_id, std::move(act));
  if (!answer) co_return std::unexpected(std::move(answer).error());
  if (action == "triple_click") {
    // The whole value of the field the clicks focused, as a person's triple click selects it.
    (void)co_await page::eval(host, tab_id, "const e = document.activeElement; if (e && e.select) e.select(); return true");
  }
  Object& out = answer->as_object();
  out.push_back("at", point_json(at));
  if (args.ref) out.push_back("ref", Value(*args.ref));
  co_return std::move(*answer);
}

orvex_engine::Task<Result<Value>> drag(Host& host, std::string tab_id, const args::ComputerArgs& args) {
  if (!args.start_coordinate) co_return std::unexpected(errors::missing("a startCoordinate", "left_click_drag"));
  if (!args.coordinate) co_return std::unexpected(errors::missing("a coordinate", "left_click_drag"));
  const args::Point from = *args.start_coordinate;
  const args::Point to = *args.coordinate;
  Result<Value> answer = co_await guarded(host, tab_id, seat_drag(host, tab_id, from, to));
  if (!answer) co_return std::unexpected(std::move(answer).error());
  Object& out = answer->as_object();
  out.push_back("from", point_json(from));
  out.push_back("to", point_json(to));
  co_return std::move(*answer);
}

}  // namespace orvex_browser::browser_parity::computer
