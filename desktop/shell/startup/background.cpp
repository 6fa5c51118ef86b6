#include "desktop/shell/startup/background.h"

#include <cmath>
#include <cstdio>
#include <string_view>
#include <utility>

#include "desktop/host/host.h"
#include "desktop/settings/store.h"
#include "desktop/shell/core/core.h"
#include "desktop/tabs/restore.h"
#include "desktop/tabs/session.h"
#include "desktop/telemetry/perf_recorder.h"
#include "desktop/workspaces/onboarding.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"

namespace orvex_desktop::background {

namespace {

// A positive whole number: an integer text, or a number whose value is whole.
bool positive_whole(const orvex_json::Value& value) {
  if (!value.is_number()) return false;
  if (const auto whole = value.to_u64()) return *whole > 0;
  const auto number = value.to_f64();
  return number && std::isfinite(*number) && *number >= 1 && std::floor(*number) == *number;
}

}  // namespace

std::optional<std::string> restore_report_line(const orvex_json::Value& report) {
  const orvex_json::Value* restored = report.find("restored");
  if (restored == nullptr || !positive_whole(*restored)) return std::nullopt;
  return "[orvex-desktop] session restored: " + orvex_json::to_string(report);
}

orvex_engine::Task<void> restore_and_greet(std::shared_ptr<api::Core> core, std::function<bool()> wait_settled,
                                           Session session) {
  if (!core) co_return;
  if (wait_settled) {
    // The gate bounds the wait and warns itself when the boot chores overrun it; the restore goes
    // on either way.
    auto wait = [settled = std::move(wait_settled)] { return settled(); };
    (void)co_await orvex_engine::blocking(std::move(wait));
  }

  const bool kept = session == Session::Kept;
  orvex_telemetry::perf::startup("restoreStarted");
  orvex_json::Value report{orvex_json::Object{}};
  if (kept) {
    orvex_tabs::session::Session saved = orvex_tabs::session::load();
    orvex_tabs::session::StageMark mark = [](std::string_view stage) { orvex_telemetry::perf::startup(stage); };
    orvex_engine::Task<orvex_json::Value> restoring =
        orvex_tabs::session::restore_windows(std::move(saved), core, std::move(mark));
    report = co_await std::move(restoring);
    // From here on a shutdown saves what is open; before, it would have replaced the file with
    // the windows restored so far.
    core->keep_session();
  }
  orvex_telemetry::perf::startup("sessionRestored");
  if (const std::optional<std::string> line = restore_report_line(report)) {
    std::fprintf(stdout, "%s\n", line->c_str());
    std::fflush(stdout);
  }

  std::shared_ptr<orvex_host::host::Host> host = core;
  orvex_engine::Task<void> greeting = orvex_workspaces::onboarding::greet(host);
  co_await std::move(greeting);
  if (kept) orvex_tabs::session::autosave(std::move(host));
}

}  // namespace orvex_desktop::background
