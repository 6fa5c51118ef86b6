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

// The longest status text read as a number: a sign and ten digits, with room for white space
// around them. The shell prints "%d"; a longer text is no number.
constexpr std::size_t kStatusMost = 64;

// The start of the first whole character at or after `at`.
std::size_t char_start_from(std::string_view text, std::size_t at) {
  while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  return at;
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

void TidyTail::append(std::string_view piece) {
  // A CR before an LF leaves the LF; any other goes: every CR goes.
  while (!piece.empty()) {
    const std::size_t cr = piece.find('\r');
    std::string_view run = piece.substr(0, cr);
    if (!started_) {
      const std::size_t first = run.find_first_not_of('\n');
      run = first == std::string_view::npos ? std::string_view() : run.substr(first);
      started_ = !run.empty();
    }
    if (!run.empty()) keep(run);
    if (cr == std::string_view::npos) break;
    piece.remove_prefix(cr + 1);
  }
}

void TidyTail::keep(std::string_view bytes) {
  total_ += bytes.size();
  if (keep_ == kWhole) {
    kept_.append(bytes);
    return;
  }
  // The last `keep_` bytes are always held; `text` starts them on a character boundary.
  if (bytes.size() >= keep_) {
    kept_.clear();
    bytes.remove_prefix(bytes.size() - keep_);
  } else if (kept_.size() + bytes.size() > 2 * keep_) {
    kept_.erase(0, kept_.size() + bytes.size() - keep_);
  }
  if (kept_.size() + bytes.size() > kept_.capacity()) {
    // Grown by hand, so that the buffer never holds room for more than twice what is kept.
    std::string grown;
    grown.reserve(std::min(2 * keep_, std::max(2 * kept_.capacity(), kept_.size() + bytes.size())));
    grown.append(kept_);
    kept_.swap(grown);
  }
  kept_.append(bytes);
}

std::string TidyTail::text() const {
  std::string_view kept = kept_;
  if (keep_ != kWhole && kept.size() > keep_) kept.remove_prefix(kept.size() - keep_);
  kept.remove_prefix(total_ > kept.size() ? char_start_from(kept, 0) : 0);
  const std::size_t last = kept.find_last_not_of('\n');
  const std::size_t trailing = last == std::string_view::npos ? kept.size() : kept.size() - last - 1;
  kept.remove_suffix(trailing);
  const std::uint64_t in_all = total_ - trailing;
  if (in_all == kept.size()) return std::string(kept);
  std::string out = cut_line(in_all, kept.size());
  out += kept;
  return out;
}

std::string cut_line(std::uint64_t total, std::size_t kept) {
  const std::uint64_t out = total - kept;
  return "… " + std::to_string(out) + (out == 1 ? " byte" : " bytes") + " left out: the output came to " +
         std::to_string(total) + " bytes (" + orvex_wm_types::answer::size_label(static_cast<std::size_t>(total)) +
         "), of which the last " + std::to_string(kept) + " follow\n";
}

Collector::Collector(std::string_view nonce, std::size_t keep)
    : start_(start_marker(nonce)), head_(end_head(nonce)), body_(keep) {}

std::optional<std::string_view> Collector::pass(std::string_view piece, std::string_view marker, TidyTail* into) {
  const std::size_t held = pending_.size();  // always shorter than the marker
  std::optional<std::size_t> at;             // where the marker begins, in the held bytes and the piece
  if (held > 0) {
    std::string joint = pending_;
    joint.append(piece.substr(0, marker.size() - 1));
    if (const std::size_t found = joint.find(marker); found != std::string::npos) at = found;
  }
  if (!at) {
    if (const std::size_t found = piece.find(marker); found != std::string_view::npos) at = held + found;
  }
  // The first `n` bytes of the held bytes and the piece go to `into`.
  const auto give = [&](std::size_t n) {
    if (into == nullptr) return;
    into->append(std::string_view(pending_).substr(0, std::min(n, held)));
    if (n > held) into->append(piece.substr(0, n - held));
  };
  if (at) {
    give(*at);
    pending_.clear();
    return piece.substr(*at + marker.size() - held);
  }
  const std::size_t hold = marker.size() - 1;
  const std::size_t joint = held + piece.size();
  if (joint <= hold) {
    pending_.append(piece);
    return std::nullopt;
  }
  give(joint - hold);
  if (piece.size() >= hold) {
    pending_.assign(piece.substr(piece.size() - hold));
  } else {
    pending_.erase(0, held - (hold - piece.size()));
    pending_.append(piece);
  }
  return std::nullopt;
}

void Collector::feed_status(std::string_view piece) {
  const std::size_t bel = piece.find(kBel);
  const std::string_view part = piece.substr(0, bel);
  if (status_.size() + part.size() > kStatusMost) {
    stage_ = Stage::Settled;  // no number: the run is not seen to finish
    return;
  }
  status_.append(part);
  if (bel == std::string_view::npos) return;
  exit_ = read_status(status_);
  stage_ = Stage::Settled;
}

void Collector::feed(std::string_view piece) {
  if (stage_ == Stage::Before) {
    std::optional<std::string_view> rest = pass(piece, start_, nullptr);
    if (!rest) return;
    stage_ = Stage::Body;
    piece = *rest;
  }
  if (stage_ == Stage::Body) {
    std::optional<std::string_view> rest = pass(piece, head_, &body_);
    if (rest) {
      stage_ = Stage::Status;
      piece = *rest;
    }
  }
  if (stage_ == Stage::Status) feed_status(piece);
  peak_ = std::max(peak_, held());
}

Seen Collector::seen() const {
  switch (stage_) {
    case Stage::Before:
      return NotStarted{};
    case Stage::Body: {
      if (pending_.empty()) return Running{body_.text()};
      // The held bytes did not begin the head after all, so far: they are output.
      TidyTail whole = body_;
      whole.append(pending_);
      return Running{whole.text()};
    }
    case Stage::Status:
      return Running{body_.text()};
    case Stage::Settled:
      break;
  }
  if (exit_) return Finished{body_.text(), *exit_};
  return Running{body_.text()};
}

std::size_t Collector::held() const noexcept { return body_.held() + pending_.capacity() + status_.capacity(); }

orvex_engine::Task<bool> follow(std::shared_ptr<Watch> w) {
  for (;;) {
    auto got = co_await w->rx.recv();
    if (!got) {
      if (got.error().kind == orvex_engine::BroadcastError::Kind::closed) co_return false;
      continue;
    }
    if (const auto* out = std::get_if<orvex_desktop_model::events::TerminalOutput>(&got->event)) {
      if (out->window_id != w->window_id) continue;
      std::lock_guard lock(w->mu);
      w->collector.feed(out->data);
      if (w->collector.finished()) co_return true;
    } else if (const auto* exited = std::get_if<orvex_desktop_model::events::TerminalExited>(&got->event)) {
      if (exited->window_id == w->window_id) co_return false;
    }
  }
}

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
  Collector collector(nonce, TidyTail::kWhole);
  collector.feed(output);
  return collector.seen();
}

std::string tidy(std::string_view text) {
  TidyTail tail;
  tail.append(text);
  return tail.text();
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
  auto w = std::make_shared<Watch>(host->bus().subscribe(), window_id, nonce);
  if (auto wrote = manager.write(window_id, wrap(args.command, nonce)); !wrote) {
    co_return std::unexpected(ApiError(code::pty_error, std::move(wrote.error())));
  }

  const orvex_clock::Clock& clock = system_clock();
  const orvex_clock::SteadyTime started = clock.steady_now();
  if (limit_ms > 0) {
    orvex_engine::Race<bool> race(clock);
    race.add(follow(w));
    (void)co_await race.next(deadline_in(clock, limit_ms));
  }  // the watcher is cancelled here, if still running
  Seen seen;
  {
    std::lock_guard lock(w->mu);
    seen = w->collector.seen();
  }
  const auto waited = std::chrono::duration_cast<std::chrono::seconds>(clock.steady_now() - started);
  const auto seconds = static_cast<std::uint64_t>(std::max<std::int64_t>(0, waited.count()));
  co_return answer(seen, window_id, seconds);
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
