// The run context: the small record every isolate of code-mode work carries. It says which job
// the isolate serves, for whom it acts, where its console lines and its reported result go, and
// which trace its work belongs to.
//
// Copying a run context is cloning it: the trace, the job id, the caller and the person turn are
// copied; the package console, the host, the console lines and the result slot are shared, so
// every clone appends to the same lines and reports into the same slot. The lines and the slot
// each have a lock of their own, taken for every change and every read, because the hand-over of
// a run reads the lines on another thread while the script still writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "desktop/codemode/app_console.h"
#include "desktop/host/host.h"
#include "desktop/telemetry/trace.h"
#include "desktop/wm-types/caller.h"
#include "libs/platform/json/value.h"

namespace orvex_codemode_host::codemode {

// How a run ends for its caller: a JSON value or a command error.
using RunOutcome = orvex_host::host::DispatchResult;

// An error text the script reported (through its error op).
struct ScriptError {
  std::string message;
  friend bool operator==(const ScriptError&, const ScriptError&) = default;
};

// What a script reported: a JSON value, or an error text.
using Report = std::variant<orvex_json::Value, ScriptError>;

// A script's console lines: the first ones, at most `kMaxLines` of them and `kMaxBytes` in all
// with the note below; the caller cuts each line first. The first line past either bound is
// dropped, and so is every line after it; the lines then end with one note of how many were
// dropped and how large they were: "… 4990 more lines (487.3 MB) were dropped: a run's console
// keeps at most 5000 lines and 1.0 MB".
class Logs {
 public:
  static constexpr std::size_t kMaxLines = 5000;
  static constexpr std::size_t kMaxLineBytes = 102400;
  static constexpr std::size_t kMaxBytes = std::size_t{1} << 20;
  // The room within `kMaxBytes` kept for the note.
  static constexpr std::size_t kNoteBytes = 256;

  // Appends the line unless a bound is reached; whether it was kept.
  bool append(std::string line);
  // A copy of the lines held, in order, and the note when lines were dropped.
  std::vector<std::string> lines() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  std::size_t bytes_ = 0;  // of `lines_`
  std::size_t dropped_ = 0;
  std::size_t dropped_bytes_ = 0;
};

// What the script reported last; the last report wins.
class ResultSlot {
 public:
  void set(Report report);
  // The report, leaving the slot empty.
  std::optional<Report> take();
  // A copy of the reported value; none when the slot is empty or holds an error text.
  std::optional<orvex_json::Value> value() const;

 private:
  mutable std::mutex mu_;
  std::optional<Report> report_;
};

// A package instance's console and the key its lines are kept under.
struct AppConsoleRef {
  std::string key;
  std::shared_ptr<hooks::AppConsole> console;
};

struct RunCtx {
  // The run trace's context; inside the isolate the "execute" span's.
  std::optional<orvex_telemetry::trace::TraceCtx> trace;
  std::string job_id;
  // Only package isolates have one.
  std::optional<AppConsoleRef> app_console;
  // Whose identity the isolate's commands run under.
  orvex_wm_types::caller::Caller caller = orvex_wm_types::caller::Caller::System{};
  std::shared_ptr<orvex_host::host::Host> host;
  std::shared_ptr<Logs> logs = std::make_shared<Logs>();
  std::shared_ptr<ResultSlot> result = std::make_shared<ResultSlot>();
  // The person turn the run belongs to (`CodeHooks::person_turn` when it started).
  std::uint64_t person_turn = 0;

  // A script run's context: no package console, new empty lines and result.
  static RunCtx for_script(std::optional<orvex_telemetry::trace::TraceCtx> trace, std::string job_id,
                           orvex_wm_types::caller::Caller caller, std::shared_ptr<orvex_host::host::Host> host,
                           std::uint64_t person_turn);
};

// A package isolate's context: no trace, job id "app:" and the package id, the package's console
// under `console_key`, the package as caller, new empty lines and result, person turn 0.
RunCtx run_ctx_for_app(std::string_view package_id, std::string console_key,
                       std::shared_ptr<orvex_host::host::Host> host, std::shared_ptr<hooks::AppConsole> console);

}  // namespace orvex_codemode_host::codemode
