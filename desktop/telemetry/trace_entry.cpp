#include "desktop/telemetry/trace_entry.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace orvex_telemetry::trace::entry {

namespace {

// Set by the first start-up trace of the process.
std::atomic<bool> FILED{false};

// `now` moved back by `ms`, or none when that instant cannot be represented.
std::optional<Instant> before(Instant now, std::uint64_t ms) {
  using D = Instant::duration;
  constexpr auto kMaxMs = std::chrono::duration_cast<std::chrono::milliseconds>(D::max()).count();
  if (ms > static_cast<std::uint64_t>(kMaxMs)) return std::nullopt;
  const D back = std::chrono::duration_cast<D>(std::chrono::milliseconds(static_cast<std::int64_t>(ms)));
  if (now.time_since_epoch() < D::min() + back) return std::nullopt;
  return now - back;
}

}  // namespace

std::optional<Entered> command_entry(std::string_view command) {
  for (std::string_view workbench : {std::string_view("workspace.switch"), std::string_view("window.open")}) {
    if (command != workbench) continue;
    Labels labels;
    labels.command = std::string(command);
    labels.lane = Lane::Workbench;
    return enter(TraceKind::Workbench, Name::of_static(workbench), std::move(labels), RootPrefix::Wb);
  }
  const std::size_t first = command.find('.');
  if (first == std::string_view::npos || command.substr(0, first) != "app") return std::nullopt;
  const std::size_t second = command.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  Labels labels;
  labels.package = std::string(command.substr(first + 1, second - first - 1));
  labels.command = std::string(command.substr(second + 1));
  labels.lane = Lane::Package;
  return enter(TraceKind::PackageCall, "app.call", std::move(labels), RootPrefix::Pkg);
}

void startup(std::span<const Stage> stages, std::uint64_t since_start_ms) {
  auto reached = [&](std::string_view name) {
    return std::any_of(stages.begin(), stages.end(), [&](const Stage& s) { return s.first == name; });
  };
  if (!reached("commandApi") || !reached("firstFrame") || !reached("sessionRestored")) return;
  if (FILED.exchange(true)) return;

  const Instant now = std::chrono::steady_clock::now();
  const Instant start = before(now, since_start_ms).value_or(now);
  Labels labels;
  labels.lane = Lane::Workbench;
  Root root = begin_at(TraceKind::Startup, "startup", fresh_id("startup"), std::move(labels), start);
  const std::optional<TraceCtx> ctx = root.ctx();
  if (!ctx) return;

  std::vector<Stage> sorted(stages.begin(), stages.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const Stage& a, const Stage& b) { return a.second < b.second; });
  const double process_start = unix_ms(start);
  std::uint64_t previous = 0;
  for (const auto& [name, mark] : sorted) {
    const std::uint64_t from = std::min(mark, previous);
    record_at(*ctx, ctx->span, Name(std::string(name)), process_start + static_cast<double>(from),
              static_cast<double>(mark - from), SpanKind::Wall, Outcome::Ok, Labels{});
    previous = mark;
  }
  root.set_duration_ms(static_cast<double>(sorted.back().second));
}

}  // namespace orvex_telemetry::trace::entry
