#include "desktop/diagnostics/stalls.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "desktop/diagnostics/records.h"
#include "desktop/diagnostics/speech.h"
#include "desktop/host/keep_awake.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"

namespace orvex_diagnostics::stalls {
namespace {

constexpr std::string_view kTarget = "orvex_diagnostics::stalls";
constexpr std::size_t kCapacity = 100;

bool ends_as_rect(std::string_view op) {
  return op.ends_with("setRect") || op.ends_with(".move") || op.ends_with(".resize");
}

bool contains(std::string_view op, std::string_view part) { return op.find(part) != std::string_view::npos; }

orvex_telemetry::perf::frames::StallTags merged(const orvex_telemetry::perf::frames::StallTags& a,
                                                const orvex_telemetry::perf::frames::StallTags& b) {
  return {.lines = std::max(a.lines, b.lines),
          .particles = std::max(a.particles, b.particles),
          .moving = a.moving || b.moving,
          .decode_bytes = std::max(a.decode_bytes, b.decode_bytes)};
}

// The wall-clock time of process-clock `at` seen at process-clock `now`.
orvex_clock::WallTime wall_at(std::uint64_t at, std::uint64_t now, orvex_clock::WallTime wall_now) {
  const std::uint64_t age = now > at ? now - at : 0;
  const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(wall_now.time_since_epoch());
  if (since_epoch.count() >= 0 && age <= static_cast<std::uint64_t>(since_epoch.count())) {
    return wall_now - std::chrono::milliseconds(age);
  }
  // A process-clock value beyond any real uptime: the process start instant.
  const std::uint64_t up = std::min<std::uint64_t>(orvex_telemetry::perf::since_start(),
                                                   static_cast<std::uint64_t>(std::max<std::int64_t>(0, since_epoch.count())));
  return wall_now - std::chrono::milliseconds(up);
}

}  // namespace

std::optional<std::string_view> window_category(std::string_view op) {
  const bool window_op = op.starts_with("ui.window.") || op.starts_with("window.") || op.starts_with("cmd.window.");
  if (contains(op, "restack")) return "restack";
  if (contains(op, "fold")) return "fold";
  if ((window_op || op.starts_with("ui.state.")) && ends_as_rect(op)) return "setRect";
  if (op == "cmd.window.open" || op == "cmd.app.open" || op.starts_with("window.webview.")) return "open";
  if (op == "cmd.window.close") return "close";
  return std::nullopt;
}

orvex_json::Value Open::to_json(bool settling, std::uint64_t now_ms, orvex_clock::WallTime wall_now) const {
  orvex_json::Object out;
  out.reserve(14);
  out.push_back("startedAt", orvex_clock::utc_millis_text(wall_at(start, now_ms, wall_now)));
  out.push_back("atMs", start);
  out.push_back("durationMs", end - start);
  out.push_back("mainThread", worst.contains("main"));
  orvex_json::Array webviews;
  orvex_json::Array surfaces;
  for (const auto& [label, ms] : worst) {
    if (label != "main") webviews.emplace_back(label);
    surfaces.push_back(orvex_json::Object{{"surface", label}, {"worstMs", ms}});
  }
  out.push_back("webviews", std::move(webviews));
  out.push_back("surfaces", std::move(surfaces));
  orvex_json::Array listed;
  std::uint64_t close = 0, fold = 0, open = 0, restack = 0, set_rect = 0;
  for (const orvex_telemetry::perf::OpRun& op : ops) {
    if (listed.size() < kOpsListed) {
      listed.push_back(orvex_json::Object{
          {"op", op.name}, {"n", op.count}, {"totalMs", op.total_ms}, {"worstMs", op.longest_ms}});
    }
    const std::optional<std::string_view> category = window_category(op.name);
    if (!category) continue;
    if (*category == "close") close += op.count;
    else if (*category == "fold") fold += op.count;
    else if (*category == "open") open += op.count;
    else if (*category == "restack") restack += op.count;
    else set_rect += op.count;
  }
  out.push_back("ops", std::move(listed));
  out.push_back("windowOps", orvex_json::Object{
                                 {"close", close}, {"fold", fold}, {"open", open}, {"restack", restack}, {"setRect", set_rect}});
  out.push_back("tags", tags ? tags->to_json() : orvex_json::Value());
  out.push_back("inFlight", orvex_json::Array(in_flight));
  out.push_back("appNap", app_nap);
  out.push_back("speech", speech);
  if (settling) out.push_back("settling", true);
  return orvex_json::Value(std::move(out));
}

Stalls::Stalls(const orvex_clock::Clock& clock, Tag app_nap)
    : clock_(clock), app_nap_(std::move(app_nap)), ring_("stalls.jsonl", kCapacity) {}

void Stalls::add(std::string_view surface, std::uint64_t start, std::uint64_t lateness,
                 const std::optional<orvex_telemetry::perf::frames::StallTags>& tags,
                 std::vector<orvex_json::Value> in_flight, const orvex_telemetry::perf::Recorder& recorder) {
  const std::uint64_t end = start + lateness;
  // The tags take locks of their own: fetched before the open list's.
  orvex_json::Value app_nap = app_nap_ ? app_nap_() : orvex_json::Value();
  orvex_json::Value speech_tag = speech::stall_tag();
  std::lock_guard lock(mu_);
  auto it = std::find_if(open_.begin(), open_.end(), [&](const Open& stall) {
    return !(stall.end + kMergeWithinMs < start || end + kMergeWithinMs < stall.start);
  });
  if (it == open_.end()) {
    Open fresh;
    fresh.app_nap = std::move(app_nap);
    fresh.speech = std::move(speech_tag);
    fresh.start = start;
    fresh.end = end;
    open_.push_back(std::move(fresh));
    it = std::prev(open_.end());
  }
  Open& stall = *it;
  stall.start = std::min(stall.start, start);
  stall.end = std::max(stall.end, end);
  std::uint64_t& worst = stall.worst[std::string(surface)];
  worst = std::max(worst, lateness);
  if (tags) stall.tags = stall.tags ? merged(*stall.tags, *tags) : *tags;
  for (orvex_json::Value& snapshot : in_flight) stall.in_flight.push_back(std::move(snapshot));
  stall.ops = recorder.ran_between(stall.start > kOpsBeforeMs ? stall.start - kOpsBeforeMs : 0, stall.end);
}

void Stalls::tick(std::uint64_t now) {
  std::vector<Open> finished;
  {
    std::lock_guard lock(mu_);
    auto keep = std::stable_partition(open_.begin(), open_.end(),
                                      [&](const Open& stall) { return now < stall.end + kSettleMs; });
    finished.assign(std::make_move_iterator(keep), std::make_move_iterator(open_.end()));
    open_.erase(keep, open_.end());
  }
  if (finished.empty()) return;
  const orvex_clock::WallTime wall_now = clock_.now();
  for (const Open& stall : finished) {
    orvex_json::Value json = stall.to_json(false, now, wall_now);
    std::vector<std::string> labels;
    for (const auto& [label, ms] : stall.worst) labels.push_back(label);
    const std::uint64_t duration = stall.end - stall.start;
    const orvex_log::Level level = duration < 1000 ? orvex_log::Level::info : orvex_log::Level::warn;
    ORVEX_LOG(level, kTarget, "stall: {}ms from {} on {}; wm.system.stalls() has what ran", duration,
              *json.string_at("startedAt"), orvex_text::join(labels, ", "));
    ring_.push(std::move(json));
  }
}

std::vector<orvex_json::Value> Stalls::recent(std::size_t n, std::uint64_t now) const {
  std::vector<orvex_json::Value> out;
  const orvex_clock::WallTime wall_now = clock_.now();
  {
    std::lock_guard lock(mu_);
    for (const Open& stall : open_) {
      if (out.size() >= n) break;
      out.push_back(stall.to_json(true, now, wall_now));
    }
  }
  if (out.size() < n) {
    for (orvex_json::Value& kept : ring_.recent(n - out.size())) out.push_back(std::move(kept));
  }
  return out;
}

Stalls& stalls() {
  static Stalls* const the =
      new Stalls(records::system_clock(), [] { return orvex_host::keep_awake::work::stall_tag(); });
  return *the;
}

void ProcessStalls::webview(std::string_view key, std::uint64_t start_ms, std::uint64_t gap_ms,
                            const std::optional<orvex_telemetry::perf::frames::StallTags>& tags,
                            orvex_telemetry::perf::Recorder& recorder) {
  stalls().add(key, start_ms, gap_ms, tags, {}, recorder);
}

void ProcessStalls::main_thread(std::uint64_t start_ms, std::uint64_t length_ms,
                                std::vector<orvex_json::Value> snapshots, orvex_telemetry::perf::Recorder& recorder) {
  stalls().add("main", start_ms, length_ms, std::nullopt, std::move(snapshots), recorder);
}

void ProcessStalls::tick(std::uint64_t since_start_ms) { stalls().tick(since_start_ms); }

orvex_json::Value report(const Stalls& from, const orvex_json::Value& args, std::uint64_t now) {
  const std::size_t limit = records::limit_of(args, 20, 100);
  orvex_json::Array listed;
  for (orvex_json::Value& one : from.recent(limit, now)) listed.push_back(std::move(one));
  orvex_json::Object out;
  out.push_back("thresholdMs", kThresholdMs);
  out.push_back("stalls", std::move(listed));
  out.push_back("file", from.ring().path_json());
  out.push_back("note",
                "A main-thread heartbeat or a webview frame at least thresholdMs late. `ops` ran in the 2 s before or "
                "during it; `inFlight` is what was open on the main thread while it was stuck. Times are UTC.");
  return orvex_json::Value(std::move(out));
}

orvex_json::Value report(const orvex_json::Value& args) {
  return report(stalls(), args, orvex_telemetry::perf::since_start());
}

orvex_json::Value summary(const Stalls& from, std::uint64_t now, orvex_clock::WallTime wall_now) {
  const std::vector<orvex_json::Value> listed = from.recent(100, now);
  const orvex_clock::WallTime since = wall_now - std::chrono::seconds(600);
  std::uint64_t counted = 0;
  std::optional<std::uint64_t> worst;
  for (const orvex_json::Value& one : listed) {
    const std::string* at = one.string_at("startedAt");
    const std::optional<orvex_clock::WallTime> when = at != nullptr ? orvex_clock::read_rfc3339(*at) : std::nullopt;
    if (!when || *when < since) continue;
    ++counted;
    if (const orvex_json::Value* d = one.find("durationMs")) {
      if (auto ms = d->to_u64()) worst = std::max(worst.value_or(0), *ms);
    }
  }
  orvex_json::Object out;
  out.push_back("last10Minutes", counted);
  out.push_back("worstMs", worst ? orvex_json::Value(*worst) : orvex_json::Value());
  out.push_back("latest", listed.empty() ? orvex_json::Value() : listed.front());
  return orvex_json::Value(std::move(out));
}

orvex_json::Value summary() {
  return summary(stalls(), orvex_telemetry::perf::since_start(), records::system_clock().now());
}

}  // namespace orvex_diagnostics::stalls
