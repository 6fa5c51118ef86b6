#include "desktop/computer-use/computer/screen/input.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/computer-use/computer/access.h"
#include "desktop/computer-use/computer/actions.h"
#include "desktop/computer-use/computer/results.h"
#include "desktop/computer-use/computer/session.h"
#include "desktop/computer-use/input/guard.h"
#include "desktop/computer-use/input/hard.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/utf8.h"

// The settling after a hold is the real-input layer's.
static_assert(orvex_computer_use::computer::screen::kHoldSettle == orvex_computer_use::input::hard::kHoldRelease);

namespace orvex_computer_use::computer::screen {
namespace {

namespace api_code = orvex_wm_types::error::code;
using input::platform::RealInput;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

template <class T>
using Task = orvex_engine::Task<T>;

ApiError invalid(std::string message) { return ApiError(api_code::invalid_args, std::move(message)); }

ApiError no_cursor() { return ApiError(api_code::internal, "the cursor could not be read"); }

RealInput& real(Host& host) { return input::platform::real_input(host); }

// The gate, the frame and the screen point of one coordinate argument.
Result<ScreenPoint> frame_point(Host& host, std::string_view key, const Value& args, std::string_view name) {
  const Result<std::pair<double, double>> frame = frame_of(key);
  if (!frame) return std::unexpected(frame.error());
  return to_screen(host, args.find(name), frame->first, frame->second);
}

// Common pointer steps 1 to 3: the gate, the frame, the "coordinate" point.
Result<ScreenPoint> target_point(Host& host, std::string_view key, const Value& args) {
  if (auto full = access::ensure_full(key); !full) return std::unexpected(std::move(full.error()));
  return frame_point(host, key, args, "coordinate");
}

// The guard of the point, then the front check.
Result<void> guarded(Host& host, ScreenPoint at) {
  if (auto ok = input::guard::hard_point(host, at); !ok) return ok;
  return ensure_front(host);
}

// The guard of the keyboard, then the front check.
Result<void> keys_guarded(Host& host) {
  if (auto ok = input::guard::hard_keys(host); !ok) return ok;
  return ensure_front(host);
}

Result<void> from_input(input::platform::Result posted) {
  if (!posted) return std::unexpected(results::from_input(std::move(posted).error()));
  return {};
}

std::chrono::nanoseconds span_of(double seconds) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

// "repeat": 1 when absent or null, else a whole number from 1 to 100.
Result<std::int64_t> repeat_of(const Value& args) {
  const Value* given = args.find("repeat");
  if (given == nullptr || given->is_null()) return 1;
  const std::optional<double> n = given->is_number() ? given->to_f64() : std::nullopt;
  if (!n || *n != std::floor(*n) || *n < 1 || *n > 100) return std::unexpected(invalid("repeat is 1 to 100"));
  return static_cast<std::int64_t>(*n);
}

}  // namespace

Result<void> ensure_front(Host& host) {
  if (!input::hard::frontmost(real(host))) return std::unexpected(results::frontmost_not_allowed());
  return {};
}

Result<keys::Combo> combo_for(std::string_view key, const Value& args) {
  const std::string* text = args.string_at("text");
  if (text == nullptr) return std::unexpected(invalid("text is the key combo, for example \"cmd+a\""));
  Result<keys::Combo> combo = keys::parse(*text);
  if (!combo) return combo;
  if (combo->is_system() && !session::combos_granted(key)) {
    return std::unexpected(results::flag_missing("systemKeyCombos"));
  }
  return combo;
}

Result<double> seconds(const Value& args) {
  const Value* given = args.find("duration");
  if (given == nullptr || !given->is_number()) return 0.0;
  const double s = given->to_f64().value_or(-1);
  if (s >= 0 && s <= kMaxSeconds) return s;
  return std::unexpected(results::timeout("duration is 0 to 50 seconds, and a call is cut off at 60"));
}

Result<std::pair<double, double>> scroll_delta(std::string_view direction, double amount) {
  if (!(amount >= 0 && amount <= 100)) return std::unexpected(invalid("scrollAmount is 0 to 100 ticks"));
  const double p = kTickPx * amount;
  if (direction == "up") return std::pair{-p, 0.0};
  if (direction == "down") return std::pair{p, 0.0};
  if (direction == "left") return std::pair{0.0, -p};
  if (direction == "right") return std::pair{0.0, p};
  return std::unexpected(
      invalid("scrollDirection is up, down, left or right, not " + orvex_json::quoted(direction)));
}

Result<Value> click(Host& host, std::string_view key, const Value& args, std::string_view button, int count) {
  const Result<ScreenPoint> at = target_point(host, key, args);
  if (!at) return std::unexpected(at.error());
  const std::string* text = args.string_at("text");
  Result<std::vector<std::string>> modifiers =
      keys::modifiers(text != nullptr ? std::optional<std::string_view>(*text) : std::nullopt);
  if (!modifiers) return std::unexpected(std::move(modifiers.error()));
  if (auto ok = guarded(host, *at); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = from_input(input::hard::click(real(host), button, count, *modifiers, *at)); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  Array names;
  for (std::string& name : *modifiers) names.push_back(Value(std::move(name)));
  return results::success(Value(Object{{"button", Value(std::string(button))},
                                       {"count", Value(static_cast<std::int64_t>(count))},
                                       {"modifiers", Value(std::move(names))}}));
}

Result<Value> mouse_move(Host& host, std::string_view key, const Value& args) {
  const Result<ScreenPoint> at = target_point(host, key, args);
  if (!at) return std::unexpected(at.error());
  if (auto ok = guarded(host, *at); !ok) return std::unexpected(std::move(ok.error()));
  const std::shared_ptr<input::platform::Poster> poster = real(host).poster();
  if (auto ok = from_input(poster->injectable()); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = from_input(input::platform::move_to(*poster, *at)); !ok) return std::unexpected(std::move(ok.error()));
  return results::success(Value(Object{}));
}

Result<Value> left_mouse(Host& host, std::string_view key, bool down) {
  if (auto full = access::ensure_full(key); !full) return std::unexpected(std::move(full.error()));
  if (down && session::button_held(key)) {
    return std::unexpected(
        ApiError("button_already_held", "the left button is already held; call wm.computer.leftMouseUp() first"));
  }
  const std::optional<ScreenPoint> at = input::hard::cursor(real(host));
  if (!at) return std::unexpected(no_cursor());
  if (down) {
    if (auto ok = guarded(host, *at); !ok) return std::unexpected(std::move(ok.error()));
  }
  // A press that fails posts nothing; one that lands is in the input layer's record of what is
  // held, which the program's clean-up lets go of if no leftMouseUp comes.
  if (auto ok = from_input(input::hard::left_button(real(host), down, *at)); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  session::set_button_held(key, down);
  return results::success(Value(Object{{"held", Value(down)}}));
}

Task<Result<Value>> left_click_drag(Host& host, std::string key, Value args) {
  const Result<ScreenPoint> end = target_point(host, key, args);
  if (!end) co_return std::unexpected(end.error());
  std::optional<ScreenPoint> start;
  if (const Value* given = args.find("startCoordinate"); given != nullptr && !given->is_null()) {
    const Result<ScreenPoint> from = frame_point(host, key, args, "startCoordinate");
    if (!from) co_return std::unexpected(from.error());
    start = *from;
  } else {
    start = input::hard::cursor(real(host));
    if (!start) co_return std::unexpected(no_cursor());
  }
  if (auto ok = input::guard::hard_point(host, *start); !ok) co_return std::unexpected(std::move(ok.error()));
  if (auto ok = guarded(host, *end); !ok) co_return std::unexpected(std::move(ok.error()));
  // The input layer releases the button however the drag ends after its press.
  input::platform::Result dragged =
      co_await input::hard::drag(real(host), {*start, *end}, "left", static_cast<int>(actions::kPairSteps));
  if (auto ok = from_input(std::move(dragged)); !ok) co_return std::unexpected(std::move(ok.error()));
  co_return results::success(Value(Object{}));
}

Task<Result<Value>> scroll(Host& host, std::string key, Value args) {
  const Result<ScreenPoint> at = target_point(host, key, args);
  if (!at) co_return std::unexpected(at.error());
  const std::string* given_direction = args.string_at("scrollDirection");
  const std::string direction = given_direction != nullptr ? *given_direction : "down";
  const Value* given_amount = args.find("scrollAmount");
  const double amount =
      given_amount != nullptr && given_amount->is_number() ? given_amount->to_f64().value_or(3.0) : 3.0;
  const Result<std::pair<double, double>> delta = scroll_delta(direction, amount);
  if (!delta) co_return std::unexpected(delta.error());
  if (auto ok = guarded(host, *at); !ok) co_return std::unexpected(std::move(ok.error()));
  if (delta->first != 0 || delta->second != 0) {
    const ScreenPoint point = *at;
    auto still_there = [&host, point]() { return input::guard::hard_point(host, point); };
    input::platform::Result turned =
        co_await input::hard::wheel(real(host), point, delta->first, delta->second, std::move(still_there));
    if (auto ok = from_input(std::move(turned)); !ok) co_return std::unexpected(std::move(ok.error()));
  }
  co_return results::success(Value(Object{{"direction", Value(direction)}, {"amount", Value(amount)}}));
}

Task<Result<Value>> type_text(Host& host, std::string key, Value args) {
  if (auto full = access::ensure_full(key); !full) co_return std::unexpected(std::move(full.error()));
  const std::string* given = args.string_at("text");
  if (given == nullptr || given->empty()) co_return std::unexpected(invalid("text is required"));
  std::string text = *given;
  if (auto ok = keys_guarded(host); !ok) co_return std::unexpected(std::move(ok.error()));
  const auto typed = static_cast<std::uint64_t>(orvex_json::utf8_length(text));
  input::platform::Result done = co_await input::hard::type_text(real(host), std::move(text), kPerChar);
  if (auto ok = from_input(std::move(done)); !ok) co_return std::unexpected(std::move(ok.error()));
  co_return results::success(Value(Object{{"typed", Value(typed)}}));
}

Task<Result<Value>> key(Host& host, std::string key, Value args) {
  if (auto full = access::ensure_full(key); !full) co_return std::unexpected(std::move(full.error()));
  const Result<keys::Combo> combo = combo_for(key, args);
  if (!combo) co_return std::unexpected(combo.error());
  const Result<std::int64_t> repeat = repeat_of(args);
  if (!repeat) co_return std::unexpected(repeat.error());
  if (auto ok = keys_guarded(host); !ok) co_return std::unexpected(std::move(ok.error()));
  RealInput& input = real(host);
  for (std::int64_t i = 0; i < *repeat; ++i) {
    input::platform::Result pressed = co_await input::hard::key(input, combo->key, combo->modifiers);
    if (auto ok = from_input(std::move(pressed)); !ok) co_return std::unexpected(std::move(ok.error()));
  }
  co_await input::hard::delivered(input);
  co_return results::success(Value(Object{{"combo", Value(combo->label())}, {"repeat", Value(*repeat)}}));
}

Task<Result<Value>> hold_key(Host& host, std::string key, Value args) {
  if (auto full = access::ensure_full(key); !full) co_return std::unexpected(std::move(full.error()));
  const Result<keys::Combo> combo = combo_for(key, args);
  if (!combo) co_return std::unexpected(combo.error());
  const Result<double> held = seconds(args);
  if (!held) co_return std::unexpected(held.error());
  if (auto ok = keys_guarded(host); !ok) co_return std::unexpected(std::move(ok.error()));
  // The hold lets go of what it pressed however it ends: failed, or freed with this task.
  input::platform::Result done =
      co_await input::hard::hold(real(host), combo->key, combo->modifiers, span_of(*held));
  if (auto ok = from_input(std::move(done)); !ok) co_return std::unexpected(std::move(ok.error()));
  co_return results::success(Value(Object{{"combo", Value(combo->label())}, {"held", Value(*held)}}));
}

Task<Result<Value>> wait(Host& host, Value args) {
  const Result<double> waited = seconds(args);
  if (!waited) co_return std::unexpected(waited.error());
  const orvex_clock::Clock& clock = real(host).clock();
  co_await orvex_engine::sleep_until(clock, clock.steady_now() + span_of(*waited));
  co_return results::success(Value(Object{{"waited", Value(*waited)}}));
}

Result<Value> clipboard(std::string_view key, bool write, const Value& args) {
  const session::Flags flags = session::clipboard_flags(key);
  if (!write) {
    if (!flags.clipboard_read) return std::unexpected(results::flag_missing("clipboardRead"));
    return results::success(
        Value(Object{{"invoke", Value(Object{{"command", Value("clipboard.read")}, {"args", Value(Object{})}})}}));
  }
  if (!flags.clipboard_write) return std::unexpected(results::flag_missing("clipboardWrite"));
  const std::string* text = args.string_at("text");
  if (text == nullptr) return std::unexpected(invalid("text is required"));
  Object invoke{{"command", Value("clipboard.write")}, {"args", Value(Object{{"text", Value(*text)}})}};
  return results::success(Value(Object{{"invoke", Value(std::move(invoke))}}));
}

}  // namespace orvex_computer_use::computer::screen
