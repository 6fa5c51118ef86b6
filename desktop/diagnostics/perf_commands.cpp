#include "desktop/diagnostics/perf_commands.h"

#include <array>
#include <string>

#include "desktop/consent/gate.h"
#include "desktop/diagnostics/perf_reads.h"
#include "desktop/shared/model/event.h"
#include "desktop/telemetry/frames.h"
#include "desktop/telemetry/perf_recorder.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/sorted_table.h"

namespace orvex_diagnostics::perf_commands {
namespace {

constexpr auto kNames = std::to_array<std::string_view>({
    "perf.diagnose", "perf.export", "perf.frames", "perf.live", "perf.ops", "perf.overlay", "perf.setOverlay",
    "perf.setSettings", "perf.settings", "perf.startup", "perf.trace", "perf.traces",
});
static_assert(orvex_text::strictly_sorted(kNames), "the perf names stay in byte order");

}  // namespace

bool handles(std::string_view name) { return orvex_text::find_sorted(kNames, name) != nullptr; }

std::span<const std::string_view> names() { return kNames; }

orvex_wm_types::error::Result<orvex_json::Value> dispatch(orvex_settings::settings::SettingsStore& settings,
                                                          orvex_host::events::EventBus& bus,
                                                          const orvex_wm_types::caller::Caller& caller,
                                                          std::string_view name, const orvex_json::Value& args) {
  if (name == "perf.frames") return perf_ui::frames(caller, args);
  if (name == "perf.startup") return perf_ui::startup(caller, args);
  if (name == "perf.overlay") return perf_ui::overlay(settings);
  if (name == "perf.setOverlay") return perf_ui::set_overlay(settings, bus, args);
  if (name == "perf.setSettings") return perf_reads::set_settings(settings, caller, args);
  return perf_reads::read(settings, name, args);
}

}  // namespace orvex_diagnostics::perf_commands

namespace orvex_diagnostics::perf_ui {
namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;

std::optional<ApiError> ui_only(const orvex_wm_types::caller::Caller& caller, std::string_view name) {
  if (orvex_policy::permissions::consent_gate::stands_for_the_person(caller)) return std::nullopt;
  return ApiError(code::forbidden, std::string(name) + " is the UI's own");
}

struct OverlayArgs {
  std::optional<bool> on;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<OverlayArgs>("Args", field("on", &OverlayArgs::on)).refuse_unknown();
  }
};

Value ok() { return Value(orvex_json::Object{{"ok", true}}); }
Value on(bool flag) { return Value(orvex_json::Object{{"on", flag}}); }

}  // namespace

Result<Value> startup(const orvex_wm_types::caller::Caller& caller, const Value& args) {
  if (auto refused = ui_only(caller, "perf.startup")) return std::unexpected(std::move(*refused));
  const std::string* stage = args.string_at("stage");
  const std::string named = stage != nullptr ? *stage : std::string();
  if (named != "frontendReady") {
    std::string quoted;
    orvex_json::write_string(quoted, named);
    return std::unexpected(ApiError(code::invalid_args, "no startup stage named " + quoted));
  }
  orvex_telemetry::perf::startup(named);
  return ok();
}

Result<Value> frames(const orvex_wm_types::caller::Caller& caller, const Value& args) {
  if (auto refused = ui_only(caller, "perf.frames")) return std::unexpected(std::move(*refused));
  auto report = orvex_wm_types::error::parse<orvex_telemetry::perf::FrameReport>(args);
  if (!report) return std::unexpected(std::move(report.error()));
  orvex_telemetry::perf::recorder().frames(std::move(*report));
  return ok();
}

Value overlay(const orvex_settings::settings::SettingsStore& settings) {
  return on(settings.read([](const auto& s) { return s.perf_overlay; }));
}

Result<Value> set_overlay(orvex_settings::settings::SettingsStore& settings, orvex_host::events::EventBus& bus,
                          const Value& args) {
  auto decoded = orvex_json::from_value<OverlayArgs>(args.is_null() ? Value(orvex_json::Object{}) : args);
  if (!decoded) {
    return std::unexpected(
        ApiError(code::invalid_args, "perf.setOverlay takes { on?: boolean }: " + decoded.error().message));
  }
  const bool current = settings.read([](const auto& s) { return s.perf_overlay; });
  const bool next = decoded->on.value_or(!current);
  if (next == current) return on(next);
  auto saved = settings.update([&](auto& s) { s.perf_overlay = next; });
  if (!saved) return std::unexpected(std::move(saved.error()));
  bus.emit(orvex_desktop_model::events::PerfOverlay{.on = next});
  return on(next);
}

}  // namespace orvex_diagnostics::perf_ui
