#include "desktop/terminal/exec.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <mutex>
#include <system_error>
#include <utility>

#include "desktop/host/events.h"
#include "desktop/settings/store.h"
#include "desktop/shared/model/event.h"
#include "desktop/terminal/storage_preflight.h"
#include "desktop/terminal/storage_scan.h"
#include "desktop/terminal/workspaces.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/race.h"
#include "libs/platform/hash/uuid.h"
#include "libs/platform/text/utf8_check.h"
#include "libs/platform/text/white_space.h"

namespace orvex_terminal::pty::exec {

namespace {

using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;
namespace code = orvex_wm_types::error::code;

constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';

std::string start_marker(std::string_view nonce) {
  std::string out;
  out += kEsc;
  out += "]777;orvex;";
  out += nonce;
  out += ";start";
  out += kBel;
  return out;
}

std::string end_head(std::string_view nonce) {
  std::string out;
  out += kEsc;
  out += "]777;orvex;";
  out += nonce;
  out += ";end;";
  return out;
}

// 32 lower-case hexadecimal digits of a fresh random version-4 UUID.
std::string fresh_nonce() {
  std::string text = orvex_hash::Uuid::new_v4().to_string();
  std::erase(text, '-');
  return text;
}

// The status text, trimmed of white space, as a signed 32-bit decimal number with an optional
// leading sign. The text is whatever came between the head and the BEL, valid UTF-8 or not.
std::optional<std::int32_t> read_status(std::string_view text) {
  orvex_text::Utf8Check check;
  if (!check.feed(text) || !check.valid()) return std::nullopt;
  text = orvex_text::trim(text);
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int32_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// A line break or another control character but tab would let part of the line run outside the
// markers, or edit the line as it is typed.
bool is_one_line(std::string_view command) {
  return std::ranges::none_of(command, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

// What the run's watcher shares with the run: the bus subscription and the window's output so far.
struct Watch {
  explicit Watch(orvex_host::events::EventBus::Receiver receiver) : rx(std::move(receiver)) {}
  orvex_host::events::EventBus::Receiver rx;
  std::mutex mu;
  std::string collected;  // guarded by mu
};

// Collects the window's output until the run's end marker is complete, the window's shell exits
// or the bus closes. Lagging is ignored, as are other windows' and other kinds of events.
orvex_engine::Task<bool> watch(std::shared_ptr<Watch> w, std::string window_id, std::string nonce) {
  for (;;) {
    auto got = co_await w->rx.recv();
    if (!got) {
      if (got.error().kind == orvex_engine::BroadcastError::Kind::closed) co_return true;
      continue;
    }
    if (const auto* out = std::get_if<orvex_desktop_model::events::TerminalOutput>(&got->event)) {
      if (out->window_id != window_id) continue;
      std::lock_guard lock(w->mu);
      w->collected += out->data;
      // Only a piece with a BEL can complete the end marker.
      if (out->data.find(kBel) != std::string::npos &&
          std::holds_alternative<Finished>(parse(w->collected, nonce))) {
        co_return true;
      }
    } else if (const auto* exited = std::get_if<orvex_desktop_model::events::TerminalExited>(&got->event)) {
      if (exited->window_id == window_id) co_return true;
    }
  }
}

// The point `ms` milliseconds from now, or none (no deadline) past the end of the clock.
std::optional<orvex_clock::SteadyTime> deadline_in(const orvex_clock::Clock& clock, std::uint64_t ms) {
  constexpr std::uint64_t kLongest = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds::max()).count());
  if (ms > kLongest) return std::nullopt;
  return orvex_clock::deadline_after(clock, std::chrono::milliseconds(static_cast<std::int64_t>(ms)));
}

const orvex_clock::Clock& system_clock() {
  static const orvex_clock::SystemClock clock;
  return clock;
}

}  // namespace

std::string wrap(std::string_view command, std::string_view nonce) {
  std::string line = "printf '\\033]777;orvex;";
  line += nonce;
  line += ";start\\007'; ";
  line += command;
  line += "; printf '\\033]777;orvex;";
  line += nonce;
  line += ";end;%d\\007' $?";
  line += '\r';
  return line;
}

Seen parse(std::string_view output, std::string_view nonce) {
  const std::string start = start_marker(nonce);
  const std::size_t at = output.find(start);
  if (at == std::string_view::npos) return NotStarted{};
  const std::string_view rest = output.substr(at + start.size());
  const std::string head = end_head(nonce);
  const std::size_t end = rest.find(head);
  if (end == std::string_view::npos) return Running{tidy(rest)};
  const std::string_view body = rest.substr(0, end);
  const std::string_view after = rest.substr(end + head.size());
  const std::size_t bel = after.find(kBel);
  if (bel == std::string_view::npos) return Running{tidy(body)};
  const std::optional<std::int32_t> status = read_status(after.substr(0, bel));
  if (!status) return Running{tidy(body)};
  return Finished{tidy(body), *status};
}

std::string tidy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') continue;  // a CR before an LF leaves the LF; any other goes
    out += text[i];
  }
  const std::size_t first = out.find_first_not_of('\n');
  if (first == std::string::npos) return {};
  const std::size_t last = out.find_last_not_of('\n');
  return out.substr(first, last - first + 1);
}

Value answer(const Seen& seen, std::string_view window_id, std::uint64_t seconds_waited) {
  const std::string seconds = std::to_string(seconds_waited);
  if (const auto* finished = std::get_if<Finished>(&seen)) {
    return Value(Object{{"ran", Value(true)}, {"exit", Value(finished->exit)}, {"output", Value(finished->output)}});
  }
  if (const auto* running = std::get_if<Running>(&seen)) {
    return Value(Object{
        {"ran", Value(false)},
        {"exit", Value()},
        {"output", Value(running->output)},
        {"unconfirmed", Value("the command started in " + std::string(window_id) + " and had not finished after " +
                              seconds +
                              "s, so it is not known to have succeeded. Do not report it as done; read the terminal "
                              "again, or say it is still running.")},
    });
  }
  return Value(Object{
      {"ran", Value(false)},
      {"exit", Value()},
      {"output", Value("")},
      {"unconfirmed", Value("the line was typed into " + std::string(window_id) +
                            " but the shell never started it within " + seconds +
                            "s — something other than a shell prompt may have it. Do not report it as run.")},
  });
}

orvex_engine::Task<Result<Value>> run(std::shared_ptr<orvex_host::host::Host> host, PtyManager& manager,
                                      ExecArgs args, std::optional<std::string> workspace_id, BuildGuard guard) {
  const std::string& window_id = args.window_id;
  if (window_id.starts_with("app:")) {
    co_return std::unexpected(
        ApiError(code::invalid_args, window_id + " belongs to an app; drive it through that app, not terminal.exec"));
  }
  if (!is_one_line(args.command)) {
    co_return std::unexpected(ApiError(code::invalid_args, "terminal.exec runs one command line"));
  }
  if (!manager.has(window_id)) co_return std::unexpected(ApiError(code::not_found, "no terminal window " + window_id));
  if (guard) {
    // The preflight reads the disk and, when it refuses, scans it: off the engine's workers.
    Result<void> allowed =
        co_await orvex_engine::blocking([&guard, &host, &args, &workspace_id] { return guard(*host, args.command, workspace_id); });
    if (!allowed) co_return std::unexpected(std::move(allowed.error()));
  }

  const std::uint64_t limit_ms = args.timeout_ms.value_or(kDefaultTimeoutMs);
  const std::string nonce = fresh_nonce();
  // Subscribed before the line is typed, so that none of the run's output can be missed.
  auto w = std::make_shared<Watch>(host->bus().subscribe());
  if (auto wrote = manager.write(window_id, wrap(args.command, nonce)); !wrote) {
    co_return std::unexpected(ApiError(code::pty_error, std::move(wrote.error())));
  }

  const orvex_clock::Clock& clock = system_clock();
  const orvex_clock::SteadyTime started = clock.steady_now();
  if (limit_ms > 0) {
    orvex_engine::Race<bool> race(clock);
    race.add(watch(w, window_id, nonce));
    (void)co_await race.next(deadline_in(clock, limit_ms));
  }  // the watcher is cancelled here, if still running
  std::string collected;
  {
    std::lock_guard lock(w->mu);
    collected = w->collected;
  }
  const auto waited = std::chrono::duration_cast<std::chrono::seconds>(clock.steady_now() - started);
  const auto seconds = static_cast<std::uint64_t>(std::max<std::int64_t>(0, waited.count()));
  co_return answer(parse(collected, nonce), window_id, seconds);
}

orvex_wm_types::error::Result<void> guard_build(orvex_host::host::Host& host, std::string_view command,
                                                const std::optional<std::string>& workspace_id) {
  const std::shared_ptr<const orvex_settings::settings::Settings> settings = host.settings().get();
  if (!storage::is_build_command(command, settings->storage.build_commands)) return {};
  std::optional<std::string> folder;
  if (workspace_id) {
    if (std::optional<orvex_desktop_model::Workspace> workspace = workspaces::get(host, *workspace_id)) {
      folder = workspace->primary_path();
    }
  }
  if (!folder) folder = storage::workspace_root(host);
  return storage::preflight(host, storage::Work::Build, *folder);
}

orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> run(std::shared_ptr<orvex_host::host::Host> host,
                                                                        PtyManager& manager, ExecArgs args,
                                                                        std::optional<std::string> workspace_id) {
  return run(std::move(host), manager, std::move(args), std::move(workspace_id), BuildGuard(guard_build));
}

}  // namespace orvex_terminal::pty::exec
