#include "desktop/shell/core/input_commands.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "desktop/computer-use/input/actions.h"
#include "desktop/computer-use/input/consent.h"
#include "desktop/computer-use/input/mode.h"
#include "desktop/computer-use/input/semantic.h"
#include "desktop/shell/core/core.h"
#include "desktop/wm-types/args.h"
#include "libs/platform/text/sorted_table.h"

namespace orvex_desktop::input_commands {
namespace {

namespace input = orvex_computer_use::input;
namespace args = orvex_wm_types::args::input;
using orvex_host::host::DispatchResult;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;

// The input commands that act, each of which the gate stands before.
constexpr auto kActing = std::to_array<std::string_view>({
    "input.chord", "input.click", "input.clickAt", "input.clickControl", "input.controlPoint", "input.down",
    "input.drag", "input.dragWindowTo", "input.key", "input.move", "input.moveTo", "input.scroll", "input.type",
    "input.up",
});
static_assert(orvex_text::strictly_sorted(kActing), "the acting input commands stay in byte order, each once");

template <class Args>
orvex_wm_types::error::Result<Args> decode(Value raw) {
  return orvex_wm_types::error::parse<Args>(orvex_wm_types::error::optional(std::move(raw)));
}

// A coordinate of "input.controlPoint": a JSON number, null when it is not finite.
Value coordinate(double v) { return std::isfinite(v) ? Value(v) : Value(); }

// A decoding failure: the handler's own "invalid_args".
Answered undecodable(ApiError error) { return Answered{std::unexpected(std::move(error)), true}; }

input::light::Point point(const std::pair<double, double>& p) { return input::light::Point{p.first, p.second}; }

// The acting commands; every operation takes the core as its host, which the dispatcher holds for
// the command's life.
orvex_engine::Task<Answered> act(std::shared_ptr<api::Core> core, std::string name, Value raw) {
  api::Core& host = *core;
  if (name == "input.moveTo") {
    auto a = decode<args::MoveToArgs>(std::move(raw));
    if (!a) co_return undecodable(std::move(a.error()));
    co_return Answered{input::move_to(host, a->x, a->y)};
  }
  if (name == "input.clickAt") {
    auto a = decode<args::ClickAtArgs>(std::move(raw));
    if (!a) co_return undecodable(std::move(a.error()));
    co_return Answered{input::click_at(host, a->x, a->y)};
  }
  if (name == "input.move") {
    auto a = decode<args::MoveArgs>(std::move(raw));
    if (!a) co_return undecodable(std::move(a.error()));
    co_return Answered{co_await input::move_in(host, std::move(a->window_id), a->x, a->y, std::move(a->mode))};
  }
  if (name == "input.click") {
    auto a = decode<args::ClickArgs>(std::move(raw));
    if (!a) co_return undecodable(std::move(a.error()));
    const auto count = static_cast<std::int64_t>(std::min<std::uint64_t>(a->count, INT64_MAX));
    co_return Answered{co_await input::click_in(host, std::move(a->window_id), a->x, a->y, std::move(a->button), count,
                                       a->focus_first.value_or(false), a->require_trusted.value_or(false),
                                       std::move(a->mode))};
  }
  if (name == "input.down") {
    auto a = decode<args::DownArgs>(std::move(raw));
    if (!a) co_return undecodable(std::move(a.error()));
    co_return Answered{co_await input::down_in(host, std::move(a->window_id), a->x, a->y, std::move(a->button),
                                      std::move(a->mode))};
  }
  if (name == "input.up") {
    auto a = decode<args::UpArgs>(std::move(raw));
    if (!a) co_return undecodable(std::move(a.error()));
    co_return Answered{co_await input::up_in(host, std::move(a->window_id), a->x, a->y, std::move(a->button),
                                    std::move(a->mode))};
  }
  if (name == "input.drag") {
    auto a = decode<args::DragArgs>(std::move(raw));
    if (!a) co_return undecodable(std::move(a.error()));
    co_return Answered{co_await input::drag_in(host, std::move(a->window_id), point(a->from), point(a->to),
                                      std::move(a->button), a->steps, std::move(a->mode))};
  }
  if (name == "input.scroll") {
    auto a = decode<args::ScrollArgs>(std::move(raw));
    if (!a) co_return undecodable(std::move(a.error()));
    co_return Answered{co_await input::scroll_in(host, std::move(a->window_id), a->x, a->y, a->dy, a->dx, std::move(a->mode))};
  }
  if (name == "input.type") {
    auto a = decode<args::TypeArgs>(std::move(raw));
    if (!a) co_return undecodable(std::move(a.error()));
    co_return Answered{co_await input::type_text(host, std::move(a->text), a->wpm, std::move(a->mode))};
  }
  if (name == "input.key") {
    auto a = decode<args::KeyArgs>(std::move(raw));
    if (!a) co_return undecodable(std::move(a.error()));
    co_return Answered{co_await input::key(host, std::move(a->key), std::move(a->mods).value_or(std::vector<std::string>{}),
                                  std::move(a->mode))};
  }
  if (name == "input.chord") {
    auto a = decode<args::ChordArgs>(std::move(raw));
    if (!a) co_return undecodable(std::move(a.error()));
    co_return Answered{co_await input::chord(host, std::move(a->keys), std::move(a->mode))};
  }
  if (name == "input.clickControl") {
    auto a = decode<args::ClickControlArgs>(std::move(raw));
    if (!a) co_return undecodable(std::move(a.error()));
    co_return Answered{co_await input::semantic::click_control(host, std::move(a->window_id), std::move(a->control))};
  }
  if (name == "input.controlPoint") {
    auto a = decode<args::ControlPointArgs>(std::move(raw));
    if (!a) co_return undecodable(std::move(a.error()));
    auto at = co_await input::semantic::control_point(host, std::move(a->window_id), std::move(a->control));
    if (!at) co_return Answered{std::unexpected(std::move(at.error()))};
    orvex_json::Object out;
    out.push_back("x", coordinate(at->x));
    out.push_back("y", coordinate(at->y));
    co_return Answered{Value(std::move(out))};
  }
  // "input.dragWindowTo", the last of the acting names.
  auto a = decode<args::DragWindowToArgs>(std::move(raw));
  if (!a) co_return undecodable(std::move(a.error()));
  co_return Answered{co_await input::semantic::drag_window_to(host, std::move(a->window_id), std::move(a->to))};
}

}  // namespace

std::vector<std::string_view> names() {
  std::vector<std::string_view> out(kActing.begin(), kActing.end());
  for (std::string_view name : input::quiet_names()) out.push_back(name);
  return out;
}

orvex_engine::Task<std::optional<Answered>> command(std::shared_ptr<api::Core> core, orvex_wm_types::caller::Caller,
                                                    std::string name, Value args) {
  if (input::is_quiet(name)) {
    // The quiet commands read their arguments themselves: their "invalid_args" is that reading.
    DispatchResult answer = input::quiet(*core, name, orvex_wm_types::error::optional(std::move(args)));
    const bool undecodable = !answer && answer.error().code == orvex_wm_types::error::code::invalid_args;
    co_return Answered{std::move(answer), undecodable};
  }
  if (!gated(name)) co_return std::nullopt;
  co_return co_await act(std::move(core), std::move(name), std::move(args));
}

bool gated(std::string_view name) { return std::ranges::binary_search(kActing, name); }

orvex_engine::Task<std::optional<ApiError>> gate(std::shared_ptr<api::Core> core, orvex_wm_types::caller::Caller caller,
                                                 std::string name, Value args) {
  if (!gated(name)) co_return std::nullopt;
  const bool always = name == "input.moveTo" || name == "input.clickAt";
  if (!always && input::effective_mode(*core, args) != input::Mode::Hard) co_return std::nullopt;
  co_return co_await consent(*core, std::move(caller));
}

orvex_engine::Task<std::optional<ApiError>> consent(api::Core& core, orvex_wm_types::caller::Caller caller) {
  orvex_engine::Task<std::expected<void, ApiError>> asking = input::ensure_consent(core, std::move(caller));
  std::expected<void, ApiError> consented = co_await std::move(asking);
  if (consented) co_return std::nullopt;
  co_return std::move(consented.error());
}

}  // namespace orvex_desktop::input_commands
