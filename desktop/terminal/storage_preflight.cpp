#include "desktop/terminal/storage_preflight.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>

#include "desktop/host/host.h"
#include "desktop/host/ports.h"
#include "desktop/settings/settings.h"
#include "desktop/settings/store.h"
#include "desktop/terminal/storage_clean.h"
#include "desktop/terminal/storage_size.h"
#include "desktop/wm-types/caller.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"

namespace orvex_terminal::storage {

namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_settings::storage::StorageSettings;
using orvex_wm_types::error::ApiError;

constexpr std::string_view kLogTarget = "orvex_terminal::storage";
constexpr std::string_view kLowDiskSpace = "low_disk_space";
constexpr std::string_view kNothingToReclaim =
    "Nothing this app knows how to reclaim is holding meaningful space — the room has to come from somewhere else.";
constexpr std::string_view kHowToReclaim =
    "Run `wm.storage.plan()` to see exactly what would go and what it costs, then `wm.storage.clean({ ids })` to "
    "reclaim it. Nothing is removed without being named first, and a shared cache additionally needs "
    "`confirmShared: \"shared\"`.";
// How many disposable consumers a refusal names.
constexpr std::size_t kNamedInRefusal = 4;

StorageSettings storage_settings(orvex_host::host::Host& host) { return host.settings().get()->storage; }

std::string_view label_of(Work work) {
  return work == Work::Build ? std::string_view("Starting this build") : std::string_view("Creating a worktree");
}

std::uint64_t floor_of(Work work, const StorageSettings& settings) {
  return work == Work::Build ? settings.build_free_bytes : settings.worktree_free_bytes;
}

using size::add_saturating;
// The refusal message: what the work needs against what the volume has, then what could give the
// room back.
std::string refusal_message(Work work, std::uint64_t floor, const Volume& volume,
                            const std::vector<scan::Consumer>& consumers) {
  const double percent = volume.total_bytes == 0 ? 0.0
                                                 : static_cast<double>(volume.free_bytes) /
                                                       static_cast<double>(volume.total_bytes) * 100.0;
  std::string message = fmt::format("{} needs {} free and this volume has {} ({:.1f}% of {}).", label_of(work),
                                    size::human(floor), size::human(volume.free_bytes), percent,
                                    size::human(volume.total_bytes));
  std::vector<const scan::Consumer*> disposable;
  for (const scan::Consumer& consumer : consumers) {
    if (consumer.disposable && consumer.bytes > 0) disposable.push_back(&consumer);
  }
  std::stable_sort(disposable.begin(), disposable.end(),
                   [](const scan::Consumer* a, const scan::Consumer* b) { return a->bytes > b->bytes; });
  if (disposable.empty()) {
    message.append("\n").append(kNothingToReclaim);
    return message;
  }
  std::uint64_t sum = 0;
  for (const scan::Consumer* consumer : disposable) sum = add_saturating(sum, consumer->bytes);
  message.append("\nDisposable build artifacts account for ").append(size::human(sum)).append(":");
  for (std::size_t i = 0; i < disposable.size() && i < kNamedInRefusal; ++i) {
    const scan::Consumer& consumer = *disposable[i];
    message.append("\n  • ")
        .append(consumer.label)
        .append(" — ")
        .append(size::human(consumer.bytes))
        .append(" (")
        .append(scan::phrase(consumer.scope))
        .append(")");
  }
  message.append("\n").append(kHowToReclaim);
  return message;
}

const orvex_clock::Clock& system_clock() {
  static const orvex_clock::SystemClock clock;
  return clock;
}

}  // namespace

std::string_view json_name(Verdict verdict) {
  switch (verdict) {
    case Verdict::Ok:
      return "ok";
    case Verdict::Warn:
      return "warn";
    case Verdict::Refuse:
      return "refuse";
  }
  return "ok";
}

std::optional<std::string> program_of(std::string_view segment) {
  for (std::string_view word : orvex_text::words(segment)) {
    const std::size_t equals = word.find('=');
    const bool assignment = equals != std::string_view::npos && equals > 0 &&
                            word.substr(0, equals).find('/') == std::string_view::npos;
    if (assignment) continue;
    if (word.ends_with('/')) return std::nullopt;
    const std::size_t slash = word.rfind('/');
    return std::string(slash == std::string_view::npos ? word : word.substr(slash + 1));
  }
  return std::nullopt;
}

bool is_build_command(std::string_view command_line, const std::vector<std::string>& programs) {
  if (programs.empty()) return false;
  auto runs_build = [&](std::string_view segment) {
    const std::optional<std::string> program = program_of(segment);
    return program && std::find(programs.begin(), programs.end(), *program) != programs.end();
  };
  // Pieces at ";" and line feeds, those at "&&", those at "|".
  std::size_t start = 0;
  while (start <= command_line.size()) {
    const std::size_t end = command_line.find_first_of(";\n", start);
    const std::string_view piece =
        command_line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::size_t from = 0;
    while (from <= piece.size()) {
      const std::size_t and_at = piece.find("&&", from);
      const std::string_view part =
          piece.substr(from, and_at == std::string_view::npos ? std::string_view::npos : and_at - from);
      std::size_t at = 0;
      while (at <= part.size()) {
        const std::size_t bar = part.find('|', at);
        if (runs_build(part.substr(at, bar == std::string_view::npos ? std::string_view::npos : bar - at))) {
          return true;
        }
        if (bar == std::string_view::npos) break;
        at = bar + 1;
      }
      if (and_at == std::string_view::npos) break;
      from = and_at + 2;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

Probe machine_probe(orvex_host::host::Host& host, const orvex_clock::Clock& clock) {
  return Probe{.volume = [](const std::string& path) { return volume_for(path); },
               .consumers = [&host, &clock](std::chrono::steady_clock::duration budget) {
                 return scan::consumers_within(host, budget, clock);
               }};
}

std::expected<void, ApiError> preflight(orvex_host::host::Host& host, Work work, const std::string& path) {
  return preflight(host, work, path, system_clock());
}

std::expected<void, ApiError> preflight(orvex_host::host::Host& host, Work work, const std::string& path,
                                        const orvex_clock::Clock& clock) {
  return preflight(host, work, path, machine_probe(host, clock));
}

std::expected<void, ApiError> preflight(orvex_host::host::Host& host, Work work, const std::string& path,
                                        const Probe& probe) {
  const StorageSettings settings = storage_settings(host);
  const std::uint64_t floor = floor_of(work, settings);
  const std::optional<Volume> volume = probe.volume(path);
  if (!volume) return {};
  if (volume->free_bytes >= floor) {
    if (volume->free_bytes < settings.warn_free_bytes) {
      warn(host, work, volume->total_bytes, volume->free_bytes, Verdict::Warn, std::nullopt);
    }
    return {};
  }
  const std::vector<scan::Consumer> consumers = probe.consumers(kPreflightScanBudget);
  std::string message = refusal_message(work, floor, *volume, consumers);
  warn(host, work, volume->total_bytes, volume->free_bytes, Verdict::Refuse, message);
  return std::unexpected(ApiError(kLowDiskSpace, std::move(message)));
}

void warn(orvex_host::host::Host& host, Work work, std::uint64_t total_bytes, std::uint64_t free_bytes,
          Verdict verdict, std::optional<std::string> message) {
  std::string subject;
  if (verdict == Verdict::Refuse) {
    subject = fmt::format("Out of disk space — {} refused", label_of(work));
  } else {
    subject = fmt::format("Low disk space — {} free", size::human(free_bytes));
  }
  std::string body;
  if (message) {
    body = std::move(*message);
  } else {
    body = fmt::format(
        "{} free of {}. {} still has room, but builds and checkouts will start failing below {}. "
        "`wm.storage.report()` says what is holding the space.",
        size::human(free_bytes), size::human(total_bytes), label_of(work),
        size::human(storage_settings(host).build_free_bytes));
  }
  ORVEX_LOG_WARN(kLogTarget, "storage: {}", subject);

  Value notice(Object{
      {"kind", Value("notice")},
      {"to", Value("console")},
      {"subject", Value(std::move(subject))},
      {"body", Value(std::move(body))},
      {"payload", Value(Object{{"freeBytes", Value(free_bytes)},
                               {"totalBytes", Value(total_bytes)},
                               {"verdict", Value(json_name(verdict))}})},
      {"wake", Value(false)},
      {"dedupeKey", Value("storage-pressure:" + std::to_string(free_bytes / kPressureBand))},
  });
  if (orvex_host::ports::InboxPort* inbox = host.inbox()) {
    static const orvex_wm_types::caller::Caller kSystem = orvex_wm_types::caller::Caller::System{};
    (void)inbox->dispatch(host, kSystem, "post", std::move(notice));
  }
}

Value report(orvex_host::host::Host& host) { return report(host, system_clock()); }

Value report(orvex_host::host::Host& host, const orvex_clock::Clock& clock) {
  return report(host, machine_probe(host, clock));
}

Value report(orvex_host::host::Host& host, const Probe& probe) {
  const StorageSettings settings = storage_settings(host);
  const std::optional<Volume> volume = probe.volume(workspace_root(host));
  std::vector<scan::Consumer> consumers = probe.consumers(kReportScanBudget);
  std::stable_sort(consumers.begin(), consumers.end(),
                   [](const scan::Consumer& a, const scan::Consumer& b) { return a.bytes > b.bytes; });

  Verdict pressure = Verdict::Ok;
  if (volume && volume->free_bytes < settings.build_free_bytes) {
    pressure = Verdict::Refuse;
  } else if (volume && volume->free_bytes < settings.warn_free_bytes) {
    pressure = Verdict::Warn;
  }
  std::uint64_t reclaimable = 0;
  Array listed;
  listed.reserve(consumers.size());
  for (const scan::Consumer& consumer : consumers) {
    if (consumer.disposable) reclaimable = add_saturating(reclaimable, consumer.bytes);
    listed.push_back(scan::to_json(consumer));
  }
  return Value(Object{{"volume", volume ? to_json(*volume) : Value()},
                      {"pressure", Value(json_name(pressure))},
                      {"reclaimableBytes", Value(reclaimable)},
                      {"consumers", Value(std::move(listed))},
                      {"thresholds", orvex_json::to_value(settings)},
                      {"cleanups", Value(Array(clean::history(host)))}});
}

}  // namespace orvex_terminal::storage
