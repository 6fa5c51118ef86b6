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
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "desktop/host/events.h"
#include "desktop/host/host.h"
#include "desktop/terminal/manager.h"
#include "desktop/wm-types/answer.h"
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
// What `output` shows of the run with `nonce` (a `Collector` that keeps everything, fed it whole).
Seen parse(std::string_view output, std::string_view nonce);
// CR LF becomes LF, other CRs go, line feeds at both ends go; nothing else changes.
std::string tidy(std::string_view text);
// {"ran", "exit", "output"} and, when not finished, "unconfirmed" (why, with the window id and the
// whole seconds waited).
orvex_json::Value answer(const Seen& seen, std::string_view window_id, std::uint64_t seconds_waited);

// The most bytes of output an answer carries. A longer output is answered as its last bytes (no
// more than this, starting on a character boundary) after a line that says how many bytes went
// before them and how many there were in all; the terminal window still shows all of it. JSON
// writes one byte of output as at most six characters ("\u001b"), so an answer stays within what a
// script is handed in one piece.
inline constexpr std::size_t kKeptOutput = orvex_wm_types::answer::kScriptAnswerBound / 8;

// The tidied text of an output read piece by piece (as `tidy` makes of the whole), of which it
// holds the last `keep` bytes, and up to as many again before it drops the older ones at once.
// A longer text is answered as its last `keep` bytes (from the first character that starts among
// them, without the line feeds at the end) after `cut_line`. Bytes are counted after the carriage
// returns and leading line feeds are gone.
class TidyTail {
 public:
  static constexpr std::size_t kWhole = static_cast<std::size_t>(-1);
  explicit TidyTail(std::size_t keep = kWhole) : keep_(keep) {}

  void append(std::string_view piece);
  // The tidied text: the whole, or the line that says what was cut followed by the kept end.
  std::string text() const;
  // How many bytes the whole tidied text has so far, trailing line feeds included.
  std::uint64_t total() const noexcept { return total_; }
  // The bytes held for the text: its buffer's capacity.
  std::size_t held() const noexcept { return kept_.capacity(); }

 private:
  void keep(std::string_view bytes);

  std::size_t keep_;
  std::string kept_;
  std::uint64_t total_ = 0;  // bytes after tidying, of which the end of `kept_` is the last
  bool started_ = false;     // a byte other than a line feed has come
};

// The line that stands before the kept end of an output of `total` bytes cut to its last `kept`.
std::string cut_line(std::uint64_t total, std::size_t kept);

// One run's output read piece by piece: what `parse` makes of everything fed so far, holding at
// most the last `keep` bytes of the output (as `TidyTail`), the bytes that may begin a marker and
// the status text. Once the end marker is complete (or its status is not a number) further pieces
// change nothing.
class Collector {
 public:
  explicit Collector(std::string_view nonce, std::size_t keep = kKeptOutput);

  void feed(std::string_view piece);
  Seen seen() const;
  // The end marker is complete: what it shows is `Finished`, and no further piece changes it.
  bool finished() const noexcept { return stage_ == Stage::Settled && exit_.has_value(); }
  // The bytes held now, and the most held at any point since it was made.
  std::size_t held() const noexcept;
  std::size_t peak_held() const noexcept { return peak_; }

 private:
  enum class Stage : std::uint8_t { Before, Body, Status, Settled };
  // Looks for `marker` in the bytes held back followed by `piece`: found, the bytes before it go
  // to `into` (when given) and the rest of the piece after it is answered; not found, all but the
  // last bytes that may begin it go to `into` and those are held back.
  std::optional<std::string_view> pass(std::string_view piece, std::string_view marker, TidyTail* into);
  void feed_status(std::string_view piece);

  std::string start_;
  std::string head_;
  Stage stage_ = Stage::Before;
  std::string pending_;  // the last bytes seen that may begin the marker looked for
  TidyTail body_;
  std::string status_;
  std::optional<std::int32_t> exit_;
  std::size_t peak_ = 0;
};

// One run's watch of the bus: the subscription made before its line is typed, and what the
// window's output shows of the run.
struct Watch {
  Watch(orvex_host::events::EventBus::Receiver receiver, std::string window, std::string_view nonce,
        std::size_t keep = kKeptOutput)
      : rx(std::move(receiver)), window_id(std::move(window)), collector(nonce, keep) {}
  orvex_host::events::EventBus::Receiver rx;
  const std::string window_id;
  std::mutex mu;
  Collector collector;  // guarded by mu
};

// Feeds the watch's collector the window's "terminal.output" data until the run's end marker is
// complete (true), the window's shell exits or the bus closes (false). Lagging is ignored, as are
// other windows' and other kinds of events. May be freed while it waits (a race that it lost).
orvex_engine::Task<bool> follow(std::shared_ptr<Watch> watch);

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
