// `terminal.exec`: one command line typed into the shell of an open terminal window, exactly as if
// the person had typed it, and awaited until the shell itself reports its end.
//
// The typed line prints a start marker before the command and an end marker with the exit status
// after it, both OSC 777 sequences (which a terminal does not display) carrying a nonce made for
// this one run. The line holds the markers only as printf formats (backslash sequences typed as
// plain characters), so its echo never contains one: only the shell's execution prints them, and
// the markers of other runs in the same terminal carry other nonces. The output is read from the
// window's "terminal.output" events on the host's event bus, subscribed before the line is typed.
//
// A command line must be one line: a line break (or another control character but tab) would let
// its second line run outside the markers, so such a line is refused.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "desktop/host/host.h"
#include "desktop/terminal/manager.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_terminal::pty::exec {

// `windowId`, `command`, `timeoutMs` (optional).
using ExecArgs = orvex_wm_types::args::terminal::ExecArgs;

// How long a run waits for the end when `timeoutMs` is absent.
inline constexpr std::uint64_t kDefaultTimeoutMs = 15'000;

// What the collected output shows: the start marker has not appeared; it has, but no complete end
// marker (the output after the start marker so far); or the end marker with the exit status (the
// output between the markers). Outputs are tidied.
struct NotStarted {
  friend bool operator==(const NotStarted&, const NotStarted&) = default;
};
struct Running {
  std::string output;
  friend bool operator==(const Running&, const Running&) = default;
};
struct Finished {
  std::string output;
  std::int32_t exit = 0;
  friend bool operator==(const Finished&, const Finished&) = default;
};
using Seen = std::variant<NotStarted, Running, Finished>;

// The line to type: the command between the printf of the start marker and the printf of the end
// marker with `$?`, entered with a carriage return.
std::string wrap(std::string_view command, std::string_view nonce);
// What `output` shows of the run with `nonce`.
Seen parse(std::string_view output, std::string_view nonce);
// CR LF becomes LF, other CRs go, line feeds at both ends go; nothing else changes.
std::string tidy(std::string_view text);
// {"ran", "exit", "output"} and, when not finished, "unconfirmed" (why, with the window id and the
// whole seconds waited).
orvex_json::Value answer(const Seen& seen, std::string_view window_id, std::uint64_t seconds_waited);

// What runs before the line is typed, given the command line and the window's workspace: success
// lets the line be typed; an error is the command's answer.
using BuildGuard = std::function<orvex_wm_types::error::Result<void>(
    orvex_host::host::Host& host, std::string_view command, const std::optional<std::string>& workspace_id)>;

// The disk-space guard: a command line that starts a large build (one of the settings'
// `buildCommands`) runs only when the preflight for a build passes on the workspace's primary path
// (the workspace root when the workspace is not given, unknown or has none); its refusal
// ("low_disk_space") is the answer.
orvex_wm_types::error::Result<void> guard_build(orvex_host::host::Host& host, std::string_view command,
                                                const std::optional<std::string>& workspace_id);

// Runs `args.command` in the terminal window `args.windowId` of `manager` and answers `answer`'s
// object once the shell reports the end, the time limit passes, the shell exits or the bus closes.
// Errors: "invalid_args" for a package's window ("app:...") or a command line that is not one line,
// "not_found" for a window without a session, the guard's error, "pty_error" when the line cannot
// be queued. Holds the host for the run; `manager` must outlive it. Waits only on its own bus
// subscription and timer.
orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> run(std::shared_ptr<orvex_host::host::Host> host,
                                                                        PtyManager& manager, ExecArgs args,
                                                                        std::optional<std::string> workspace_id,
                                                                        BuildGuard guard);

// The same with `guard_build`.
orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> run(std::shared_ptr<orvex_host::host::Host> host,
                                                                        PtyManager& manager, ExecArgs args,
                                                                        std::optional<std::string> workspace_id);

}  // namespace orvex_terminal::pty::exec
