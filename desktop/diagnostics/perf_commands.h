// The twelve names of the `perf` namespace: routed here, with the four that belong to the UI
// answered here (the start-up mark and the frame reports of the UI's own pages, and the
// performance overlay switch); the reads and the trace settings are `perf_reads`.
#pragma once

#include <span>

#include <memory>
#include <string_view>

#include "desktop/host/events.h"
#include "desktop/settings/store.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_diagnostics::perf_commands {

// Whether the name is one of the twelve.
bool handles(std::string_view name);
// The twelve names.
std::span<const std::string_view> names();

orvex_wm_types::error::Result<orvex_json::Value> dispatch(orvex_settings::settings::SettingsStore& settings,
                                                          orvex_host::events::EventBus& bus,
                                                          const orvex_wm_types::caller::Caller& caller,
                                                          std::string_view name, const orvex_json::Value& args);

}  // namespace orvex_diagnostics::perf_commands

namespace orvex_diagnostics::perf_ui {

using orvex_wm_types::error::Result;

Result<orvex_json::Value> startup(const orvex_wm_types::caller::Caller& caller, const orvex_json::Value& args);
Result<orvex_json::Value> frames(const orvex_wm_types::caller::Caller& caller, const orvex_json::Value& args);
orvex_json::Value overlay(const orvex_settings::settings::SettingsStore& settings);
// Saves the new flag ("on", else the opposite of the current one) and publishes "perf.overlay"
// after a successful save; when nothing changes nothing is saved or published.
Result<orvex_json::Value> set_overlay(orvex_settings::settings::SettingsStore& settings,
                                      orvex_host::events::EventBus& bus, const orvex_json::Value& args);

}  // namespace orvex_diagnostics::perf_ui
