#include "desktop/app-host/fx.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "desktop/shared/model/event.h"
#include "desktop/workspaces/clock.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/white_space.h"

namespace orvex_app_host::fx {

namespace {

using orvex_json::Value;

constexpr std::string_view kTooSoon = "too soon after the last one";
constexpr std::string_view kNoOverlay =
    "this package may not play effects over the workbench; its manifest needs permissions.overlay, approved";

template <std::size_t N>
bool listed(const std::string_view (&names)[N], std::string_view name) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

template <std::size_t N>
std::string joined(const std::string_view (&names)[N]) {
  std::string out;
  for (const std::string_view name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

// A finite number within [low, high]; the default for anything else.
double bounded(const Value* given, double low, double high, double fallback) {
  if (given == nullptr || !given->is_number()) return fallback;
  const std::optional<double> number = given->to_f64();
  if (!number || !std::isfinite(*number)) return fallback;
  return std::clamp(*number, low, high);
}

// A whole number written without a fraction (2800, not 2800.0).
Value number(double value) {
  if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0) {
    return Value(static_cast<std::int64_t>(value));
  }
  return Value(value);
}

// The caption: the words joined by single spaces, cut to its first 48 characters.
std::string caption(const std::string& text) {
  std::string line;
  for (const std::string_view word : orvex_text::words(text)) {
    if (!line.empty()) line += ' ';
    line += word;
  }
  std::size_t chars = 0;
  for (std::size_t at = 0; at < line.size(); ++at) {
    if ((static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) continue;
    if (chars++ == kCaptionChars) {
      line.resize(at);
      break;
    }
  }
  return line;
}

// One (package, moment of its last shown effect) pair per package that ever showed one.
struct Last {
  std::mutex lock;
  std::vector<std::pair<std::string, orvex_clock::SteadyTime>> pairs;
};

Last& last() {
  static Last list;
  return list;
}

}  // namespace

std::expected<Value, std::string> clean(std::string_view effect, const Value& params) {
  if (!listed(kEffects, effect)) {
    return std::unexpected(orvex_json::quoted(effect) + " is not an effect; the effects are " + joined(kEffects));
  }
  // A parameters value that is not an object has no members.
  const auto member = [&](std::string_view key) { return params.is_object() ? params.find(key) : nullptr; };
  orvex_json::Object out;
  out.reserve(6);
  out.push_back("intensity", number(bounded(member("intensity"), 0.05, 1.0, 0.6)));
  out.push_back("durationMs", number(bounded(member("durationMs"), 400.0, 8000.0, 2800.0)));
  if (const Value* text = member("text"); text != nullptr && text->is_string()) {
    if (std::string line = caption(text->as_string()); !line.empty()) out.push_back("text", Value(std::move(line)));
  }
  std::string sound = "none";
  if (const Value* given = member("sound"); given != nullptr && given->is_string()) {
    if (!listed(kSounds, given->as_string())) {
      return std::unexpected(orvex_json::quoted(given->as_string()) + " is not a sound; the sounds are " +
                             joined(kSounds));
    }
    sound = given->as_string();
  }
  out.push_back("sound", Value(std::move(sound)));
  out.push_back("volume", number(bounded(member("volume"), 0.0, 1.0, 0.5)));
  const Value* low_motion = member("lowMotion");
  out.push_back("lowMotion", Value(low_motion != nullptr && low_motion->is_bool() && low_motion->as_bool()));
  return Value(std::move(out));
}

bool allowed(std::string_view package_id, std::string_view effect, orvex_clock::SteadyTime now) {
  if (effect == "stop") return true;
  Last& list = last();
  const std::scoped_lock hold(list.lock);
  const auto mine = std::find_if(list.pairs.begin(), list.pairs.end(),
                                 [&](const auto& pair) { return pair.first == package_id; });
  if (mine != list.pairs.end()) {
    const auto passed = std::max(now - mine->second, orvex_clock::SteadyTime::duration::zero());
    if (passed < kGap) return false;
    list.pairs.erase(mine);
  }
  list.pairs.emplace_back(std::string(package_id), now);
  return true;
}

std::expected<std::string, orvex_v8::OpError> op_app_fx(const AppCtx& ctx, std::string_view effect,
                                                         std::string_view params, const orvex_clock::Clock& clock) {
  if (!ctx.manifest.permissions.overlay.requested()) return std::unexpected(env::denied(kNoOverlay));
  const Value given = orvex_json::read(params).value_or(Value());
  std::expected<Value, std::string> cleaned = clean(effect, given);
  if (!cleaned) {
    return std::unexpected(
        env::coded(env::ApiError(orvex_wm_types::error::code::invalid_args, std::move(cleaned.error()))));
  }
  if (!allowed(ctx.manifest.id, effect, clock.steady_now())) {
    return orvex_json::to_string(Value(orvex_json::Object{{"shown", Value(false)}, {"why", Value(kTooSoon)}}));
  }
  ctx.env->bus().emit(orvex_desktop_model::events::AppFx{
      .app_id = ctx.manifest.id, .effect = std::string(effect), .params = std::move(*cleaned)});
  return std::string(R"({"shown":true})");
}

void add_to(app_ext::Bodies& bodies) {
  bodies.sync("op_app_fx", [](app_ext::Call& call) -> orvex_v8::OpResult {
    const AppCtx& ctx = *call.state.get<AppCtx>();
    const orvex_clock::Clock& clock = orvex_workspaces::workspaces::clock_of(ctx.env->host());
    std::expected<std::string, orvex_v8::OpError> answer = op_app_fx(ctx, call.args.text(0), call.args.text(1), clock);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return orvex_v8::Value(std::move(*answer));
  });
}

}  // namespace orvex_app_host::fx
