// What a package developer sees of a package that misbehaves: its last errors (of starts,
// commands, its isolate and reloads), kept per package id, and the last lines its script wrote to
// the console, kept per running instance; `report`, the one call through which the package system
// reports a developer-visible error; and `app_windows`, the windows that show a package.
//
// Both rings live in memory only, owned by the core for the life of the process and reached
// through the package environment (`app_errors`, `app_logs`). Each is bounded by count (50 errors
// per package, 300 lines per instance) so that a package failing or printing in a loop cannot
// grow memory without limit; nothing is aged by time. Any thread may record or read; each ring
// has its own lock, held only for the lookup and the list update, and readers get copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "desktop/apps/env.h"
#include "desktop/codemode/app_console.h"
#include "desktop/shared/model/window.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/record.h"

namespace orvex_apps::dev {

// One developer-visible error of a package.
struct AppError {
  std::uint64_t at_ms = 0;  // when it was reported, in milliseconds since the Unix epoch
  std::string phase;        // "start", "command", "isolate", or "reload:" and the failed stage
  std::string message;

  static auto json_record() {
    using orvex_json::field;
    using S = AppError;
    return orvex_json::record<S>("AppError", field("at_ms", &S::at_ms), field("phase", &S::phase),
                                 field("message", &S::message));
  }
  friend bool operator==(const AppError&, const AppError&) = default;
};

// One console line of a package's script.
struct LogLine {
  std::uint64_t at_ms = 0;  // when it was recorded, in milliseconds since the Unix epoch
  std::string stream;       // "stdout" or "stderr", as the script host names it
  std::string message;

  static auto json_record() {
    using orvex_json::field;
    using S = LogLine;
    return orvex_json::record<S>("LogLine", field("atMs", &S::at_ms), field("stream", &S::stream),
                                 field("message", &S::message));
  }
  friend bool operator==(const LogLine&, const LogLine&) = default;
};

namespace detail {
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
}  // namespace detail

// The errors of every package, oldest first, at most `kPerPackage` each. Stamps are taken from
// the clock's wall time (0 while it reads before 1970).
class ErrorLog {
 public:
  static constexpr std::size_t kPerPackage = 50;

  explicit ErrorLog(std::shared_ptr<const orvex_clock::Clock> clock = std::make_shared<orvex_clock::SystemClock>());

  // Appends one error of the package, stamped now; a full list loses its oldest.
  void record(std::string_view id, std::string_view phase, std::string_view message);
  // A copy of the package's errors, oldest first; empty for a package never seen.
  std::vector<AppError> recent(std::string_view id) const;
  // Forgets the package's errors.
  void clear(std::string_view id);

 private:
  std::shared_ptr<const orvex_clock::Clock> clock_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::vector<AppError>, detail::TextHash, std::equal_to<>> errors_;
};

// The console lines of every running instance, by instance key (package id, "@", and the
// workspace id or "global"), oldest first, at most `kPerInstance` each. It is also the package
// console sink the script host hands every console line to.
class LogLog final : public orvex_codemode_host::codemode::hooks::AppConsole {
 public:
  static constexpr std::size_t kPerInstance = 300;

  explicit LogLog(std::shared_ptr<const orvex_clock::Clock> clock = std::make_shared<orvex_clock::SystemClock>());

  // Appends one line of the instance, stamped now; a full queue drops its oldest.
  void record(std::string_view key, std::string_view stream, std::string_view message) override;
  // A copy of the instance's lines, oldest first; empty for a key never seen.
  std::vector<LogLine> recent(std::string_view key) const;

 private:
  std::shared_ptr<const orvex_clock::Clock> clock_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::deque<LogLine>, detail::TextHash, std::equal_to<>> lines_;
};

// Reports one error of package `id`: keeps it in the environment's error log, then (with the
// log's lock released) publishes "app.error" {appId, phase, message} on the event bus and writes
// "[orvex-desktop] app <id> <phase>: <message>" to standard error.
void report(env::AppsEnv& env, std::string_view id, std::string_view phase, std::string_view message);

// The staged reload of the package (dev_loop.h) with the caller's reason: the report with
// "reloaded": id appended last when it succeeded, else the report's error.
orvex_engine::Task<std::expected<orvex_json::Value, orvex_wm_types::error::ApiError>> reload(env::AppsEnv& env,
                                                                                            std::string package_id,
                                                                                            std::string reason);
// The same reload answering its report whether it succeeded or not.
orvex_engine::Task<orvex_json::Value> reload_report(env::AppsEnv& env, std::string package_id, std::string reason);
// Queues "open" with the window's restored state (reason "restore") to the instance that serves
// the package in the window; false when none runs or it took nothing.
bool reannounce(env::AppsEnv& env, std::string_view package_id, std::string_view window_id);

// The windows of kind "app" that show package `id`, in the order the environment lists them,
// each turned into the caller's result by `projection`.
template <class Projection>
auto app_windows(env::AppsEnv& env, std::string_view id, Projection&& projection)
    -> std::vector<std::invoke_result_t<Projection&, const orvex_desktop_model::WindowInfo&>> {
  std::vector<std::invoke_result_t<Projection&, const orvex_desktop_model::WindowInfo&>> out;
  for (const orvex_desktop_model::WindowInfo& window : env.windows()) {
    if (window.kind == orvex_desktop_model::WindowKind::App && window.app_id && *window.app_id == id) {
      out.push_back(std::invoke(projection, window));
    }
  }
  return out;
}

}  // namespace orvex_apps::dev
