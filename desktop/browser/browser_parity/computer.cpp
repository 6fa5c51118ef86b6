#include "desktop/browser/browser_parity/computer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <utility>

#include "desktop/browser/browser_parity/errors.h"
#include "desktop/browser/browser_parity/gif.h"
#include "desktop/browser/browser_parity/group.h"
#include "desktop/browser/browser_parity/keys.h"
#include "desktop/browser/browser_parity/page.h"
#include "desktop/browser/browser_parity/pointing.h"
#include "desktop/browser/browser_parity/screenshots.h"
#include "desktop/browser/browser_parity/site.h"
#include "desktop/browser/browser_parity/summary.h"
#include "desktop/browser/browser_parity/typing.h"
#include "desktop/browser/input.h"
#include "desktop/browser/windows/tabs.h"
#include "desktop/windows/api.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/white_space.h"

namespace orvex_browser::browser_parity::computer {

namespace {

namespace code = orvex_wm_types::error::code;
using orvex_host::host::Host;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::Result;

constexpr std::string_view kActions =
    ": screenshot, zoom, left_click, right_click, double_click, triple_click, hover, left_click_drag, type, key, "
    "scroll, scroll_to, wait";

constexpr auto kClicks = std::to_array<std::string_view>({"left_click", "right_click", "double_click", "triple_click"});

bool has(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

ApiError password_refused() {
  return ApiError("password_refused",
                  "typing into a password field is refused outside the person's own machine (localhost, *.test). Ask "
                  "the person to type it themselves.");
}

std::string normalise(std::string_view action) {
  const std::string_view trimmed = orvex_text::trim(action);
  std::string out;
  out.reserve(trimmed.size() + 4);
  for (char c : trimmed) {
    if (c >= 'A' && c <= 'Z') {
      out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<Action> card_for(std::string_view action) {
  if (action == "screenshot" || action == "zoom") return Action::Capture;
  if (is_click(action) || action == "left_click_drag" || action == "type" || action == "key" || action == "hover" ||
      action == "scroll") {
    return Action::Input;
  }
  return std::nullopt;
}

bool is_click(std::string_view action) { return std::find(kClicks.begin(), kClicks.end(), action) != kClicks.end(); }

std::optional<bool> link_tab_front(std::string_view action, const std::vector<std::string>& modifiers) {
  if (action != "left_click" || !has(modifiers, "meta")) return std::nullopt;
  return has(modifiers, "shift");
}

namespace {

Result<Value> fail(ApiError error) { return std::unexpected(std::move(error)); }

// The registry's clock, which tests may hold; the system's without a registry.
std::shared_ptr<const orvex_clock::Clock> clock_of(Host& host) {
  if (orvex_windows::windows::WindowRegistry* registry = orvex_windows::api::win(host)) return registry->clock_handle();
  static const auto system = std::make_shared<const orvex_clock::SystemClock>();
  return system;
}

orvex_engine::Task<Result<Value>> wait(Host& host, std::string tab_id, std::optional<double> duration) {
  if (!duration) co_return fail(errors::missing("a duration", "wait"));
  if (!std::isfinite(*duration) || *duration < 0 || *duration > kMaxWait) {
    co_return fail(ApiError(code::invalid_args, "wait's duration is 0 to 10 seconds"));
  }
  if (*duration > 0) {
    const std::shared_ptr<const orvex_clock::Clock> clock = clock_of(host);
    const auto span = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(*duration));
    co_await orvex_engine::sleep_until(*clock, clock->steady_now() + span);
  }
  co_return Value(Object{{"ok", Value(true)}, {"tabId", Value(std::move(tab_id))}, {"action", Value("wait")},
                         {"waited", Value(*duration)}});
}

orvex_engine::Task<Result<Value>> hover(Host& host, std::string tab_id, const args::ComputerArgs& args) {
  Result<Target> aim = co_await target(host, tab_id, args, "hover");
  if (!aim) co_return fail(std::move(aim).error());
  // Where the pointer went is the answer; the move's own reply adds nothing.
  Result<Value> moved = co_await input::move_in(host, std::move(tab_id), seams::PagePoint{aim->at.x, aim->at.y});
  if (!moved) co_return fail(std::move(moved).error());
  co_return Value(Object{{"at", point_json(aim->at)}});
}

orvex_engine::Task<Result<Value>> scroll(Host& host, std::string tab_id, const args::ComputerArgs& args) {
  if (!args.scroll_direction) co_return fail(errors::missing("a scrollDirection (up, down, left, right)", "scroll"));
  const double amount = args.scroll_amount.value_or(3);
  if (!(amount >= 1 && amount <= kMaxTicks)) {
    co_return fail(ApiError(code::invalid_args, "scrollAmount is 1 to 10 ticks"));
  }
  const double distance = amount * kTick;
  const std::string& direction = *args.scroll_direction;
  double dx = 0;
  double dy = 0;
  if (direction == "down") {
    dy = distance;
  } else if (direction == "up") {
    dy = -distance;
  } else if (direction == "right") {
    dx = distance;
  } else if (direction == "left") {
    dx = -distance;
  } else {
    co_return fail(ApiError(code::invalid_args, "scrollDirection is up, down, left or right, not " +
                                                    orvex_json::to_string(Value(direction))));
  }
  args::Point at;
  if (args.coordinate) {
    at = *args.coordinate;
  } else {
    Result<Value> viewport = co_await page::call(host, tab_id, "viewport", {});
    if (!viewport) co_return fail(std::move(viewport).error());
    const std::optional<double> w = page::number_at(*viewport, "width");
    const std::optional<double> h = page::number_at(*viewport, "height");
    at.x = w ? *w / 2 : 200;
    at.y = h ? *h / 2 : 150;
  }
  Result<Value> did = co_await input::scroll_in(host, std::move(tab_id), seams::PagePoint{at.x, at.y}, dx, dy);
  if (!did) co_return fail(std::move(did).error());
  co_return Value(Object{{"at", point_json(at)}, {"did", std::move(*did)}});
}

orvex_engine::Task<Result<Value>> scroll_to(Host& host, std::string tab_id, const std::optional<std::string>& ref) {
  if (!ref) co_return fail(errors::missing("a ref", "scroll_to"));
  co_return co_await page::call(host, std::move(tab_id), "scrollTo", Array{Value(*ref)});
}

// The action itself, its page live and its permissions given.
orvex_engine::Task<Result<Value>> perform(Host& host, const Caller& caller, const std::string& tab,
                                          const std::string& action, const args::ComputerArgs& args,
                                          std::vector<keys::Chord> chords, std::optional<args::Point> aimed) {
  if (action == "screenshot") co_return co_await screenshot(host, caller, tab, args.scale, std::nullopt);
  if (action == "zoom") {
    if (!args.region) co_return fail(errors::missing("a region", "zoom"));
    co_return co_await screenshot(host, caller, tab, args.scale, args.region);
  }
  if (aimed) co_return co_await click(host, caller, tab, args, action, *aimed);
  if (action == "left_click_drag") co_return co_await drag(host, tab, args);
  if (action == "hover") co_return co_await hover(host, tab, args);
  if (action == "type") co_return co_await type_text(host, tab, args.text);
  if (action == "key") co_return co_await press(host, tab, std::move(chords), args.repeat);
  if (action == "scroll") co_return co_await scroll(host, tab, args);
  co_return co_await scroll_to(host, tab, args.ref);
}

std::optional<args::Point> point_of(const Value& answer) {
  const Value* at = answer.find("at");
  if (at == nullptr) return std::nullopt;
  const std::optional<double> x = page::number_at(*at, "x");
  const std::optional<double> y = page::number_at(*at, "y");
  if (!x || !y) return std::nullopt;
  return args::Point{*x, *y};
}

}  // namespace

orvex_engine::Task<Result<Value>> run(Host& host, Caller caller, bool batch, args::ComputerArgs args) {
  const std::string action = normalise(args.action);
  if (!args.tab_id) co_return fail(errors::missing("a tabId", "computer"));
  Result<std::string> resolved = group::resolve(group::Context{host, caller}, *args.tab_id);
  if (!resolved) co_return fail(std::move(resolved).error());
  const std::string tab = std::move(*resolved);
  if (action == "wait") co_return co_await wait(host, tab, args.duration);

  const std::optional<Action> kind = card_for(action);
  if (!kind && action != "scroll_to") {
    co_return fail(ApiError(code::invalid_args,
                            "computer has no action " + orvex_json::to_string(Value(args.action)) + std::string(kActions)));
  }
  Result<std::optional<std::string>> summarised = summary::check(action, args.action_summary);
  if (!summarised) co_return fail(std::move(summarised).error());
  std::vector<keys::Chord> chords;
  if (action == "key") {
    Result<std::vector<keys::Chord>> parsed = keys::chords(args.text.value_or(""));
    if (!parsed) co_return fail(std::move(parsed).error());
    chords = std::move(*parsed);
  }
  std::expected<void, ApiError> site_ok = co_await site::check(host, caller, tab, batch);
  if (!site_ok) co_return fail(std::move(site_ok).error());

  // A click's point is taken before the person is asked, so it lands where it was aimed.
  std::optional<args::Point> aimed;
  if (is_click(action)) {
    std::expected<void, ApiError> live = co_await page::ensure_live(host, tab);
    if (!live) co_return fail(std::move(live).error());
    Result<Target> aim = co_await target(host, tab, args, action);
    if (!aim) co_return fail(std::move(aim).error());
    if (aim->file) co_return fail(errors::picker_refused());
    aimed = aim->at;
  }
  if (kind) {
    std::expected<void, ApiError> allowed = co_await windows::tabs::offscreen::ask(host, caller, tab, *kind);
    if (!allowed) co_return fail(std::move(allowed).error());
  }
  std::expected<void, ApiError> live = co_await page::ensure_live(host, tab);
  if (!live) co_return fail(std::move(live).error());

  Result<Value> answer = co_await perform(host, caller, tab, action, args, std::move(chords), aimed);
  if (!answer || action == "screenshot" || action == "zoom") co_return answer;

  if (*summarised) {
    summary::caption(host, tab, action, point_of(*answer), **summarised);
    summary::audit(host, caller, tab, action, **summarised);
  }
  co_await gif::after_action(host, tab, summarised->value_or(action));
  if (Object* out = answer->if_object()) {
    out->set("tabId", Value(tab));
    out->set("action", Value(action));
    out->set("ok", Value(true));
  }
  co_return answer;
}

}  // namespace orvex_browser::browser_parity::computer
