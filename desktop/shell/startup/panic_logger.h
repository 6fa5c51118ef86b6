// The panic logger: every panic of the process, on whichever thread it happens, is written to the
// process log before the panic hook that was installed before it runs.
//
// The line names the panicking thread by its own name (`orvex_thread::own_name`: "unnamed" for a
// thread that never got one), where the panic was caught, and the panic's message with stored
// provider credentials masked:
//
//   PANIC on thread 'orvex-engine' at desktop/shell/core/dispatch.cpp:88:12: index out of range
//
// A panic with no catching site (an exception that reached `std::terminate`) is placed
// "at <unknown>". The message is the payload's text (a `std::exception`'s what(), a `const char*`,
// a `std::string`), or "no message" for any other payload.
//
// The line goes to the log with `Log::emergency` (level "error", target "orvex_desktop::panic");
// when the log cannot take it, to standard error as "[orvex-desktop] <line>". Unless ORVEX_BACKTRACE
// is set, one more line on standard error says how to get the stack: the crash reporter writes the
// stack into the panic's crash report when it is set (reporter.h).
//
// What the logger writes with (the log, standard error, the masking, the environment) comes in
// through `PanicOutlets`, so that its pieces can be driven without installing a process-wide hook.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "desktop/crash-reports/boundary.h"

namespace orvex_desktop {

namespace panic_logger {

// The log target and level of the panic line.
inline constexpr std::string_view kTarget = "orvex_desktop::panic";
inline constexpr std::string_view kLevel = "error";
// The variable that asks for the stack behind a panic.
inline constexpr std::string_view kBacktraceVariable = "ORVEX_BACKTRACE";
// What stands for the place of a panic that no boundary caught.
inline constexpr std::string_view kUnknownLocation = "<unknown>";
// The hint written when ORVEX_BACKTRACE is not set, without its line break.
inline constexpr std::string_view kBacktraceHint =
    "[orvex-desktop] note: run with ORVEX_BACKTRACE=1 to have the stack behind a panic written into its crash "
    "report";

struct PanicOutlets {
  // Writes one text to the log at once; false when it was not written.
  std::function<bool(std::string_view level, std::string_view target, std::string_view text)> log;
  // Writes bytes to standard error as they are.
  std::function<void(std::string_view bytes)> err;
  // The text with stored provider credentials masked.
  std::function<std::string(std::string_view text)> redact;
  // An environment variable's value; none when it is unset.
  std::function<std::optional<std::string>(std::string_view name)> env;

  // The process's own: `logging::log().emergency`, the standard error descriptor,
  // `orvex_provider::redact` over the process's credentials, the process environment.
  static PanicOutlets process();
};

// The payload's text, or "no message" when it is not text (or there is none).
std::string message_of(const std::exception_ptr& payload);

// "file:line:column", or "<unknown>" without a location.
std::string location_text(const std::optional<std::source_location>& location);

// The panic line for a panic on the thread named `thread` (none: "unnamed"), its message masked
// with `redact`.
std::string panic_line(const orvex_crash_reports::boundary::PanicInfo& info, const std::optional<std::string>& thread,
                       const std::function<std::string(std::string_view)>& redact);

// Builds the panic line and writes it with `out`, then the hint when ORVEX_BACKTRACE is unset.
void log_panic(const orvex_crash_reports::boundary::PanicInfo& info, const std::optional<std::string>& thread,
               const PanicOutlets& out);

// The panic hook: logs the panic of the calling thread (`log_panic` with `orvex_thread::own_name`),
// then calls `previous` (when there is one) with the same information. Logging never fails the
// hook: whatever it throws is dropped and `previous` still runs.
orvex_crash_reports::boundary::PanicHook hook(std::shared_ptr<const orvex_crash_reports::boundary::PanicHook> previous,
                                              PanicOutlets out);

}  // namespace panic_logger

// Takes the current panic hook and installs the logger's hook holding it. Called once, early in
// start-up, right after the process log starts.
void install_panic_logger(panic_logger::PanicOutlets out = panic_logger::PanicOutlets::process());

}  // namespace orvex_desktop
