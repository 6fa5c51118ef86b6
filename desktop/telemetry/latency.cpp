#include "desktop/telemetry/latency.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

#include "desktop/telemetry/latency_turn_trace.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"

namespace orvex_telemetry::latency {

namespace {

const orvex_clock::Clock& system_clock() {
  static const orvex_clock::SystemClock* clock = new orvex_clock::SystemClock();
  return *clock;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// `now` moved back by `ms`, or `now` when the result cannot be represented.
trace::Instant dated_back(trace::Instant now, std::uint64_t ms) noexcept {
  using Rep = trace::Instant::duration::rep;
  constexpr auto kPerMs = std::chrono::duration_cast<trace::Instant::duration>(std::chrono::milliseconds(1)).count();
  if (ms > static_cast<std::uint64_t>(std::numeric_limits<Rep>::max() / kPerMs)) return now;
  const Rep back = static_cast<Rep>(ms) * kPerMs;
  Rep result = 0;
  if (__builtin_sub_overflow(now.time_since_epoch().count(), back, &result)) return now;
  return trace::Instant(trace::Instant::duration(result));
}

// Wall-clock milliseconds since the Unix epoch, less `ms`; 0 before the epoch or when `ms` is
// larger.
std::uint64_t wall_ms_minus(orvex_clock::WallTime now, std::uint64_t ms) noexcept {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  if (since < 0) return 0;
  const auto wall = static_cast<std::uint64_t>(since);
  return ms > wall ? 0 : wall - ms;
}

}  // namespace

bool Speech::settled() const noexcept {
  return lines <= saturating_add(saturating_add(played, stopped), failed);
}

// ---------------------------------------------------------------------------------------------
// Creating and ending.

std::shared_ptr<Timeline> Timeline::start(bool voice) { return started_ms_ago(voice, 0); }

std::shared_ptr<Timeline> Timeline::started_ms_ago(bool voice, std::uint64_t ms) {
  return started_ms_ago(voice, ms, system_clock());
}

std::shared_ptr<Timeline> Timeline::started_ms_ago(bool voice, std::uint64_t ms, const orvex_clock::Clock& clock) {
  auto timeline = std::make_shared<Timeline>(Key{}, voice, ms, clock);
  live::register_(timeline);
  return timeline;
}

Timeline::Timeline(Key, bool voice, std::uint64_t ms, const orvex_clock::Clock& clock)
    : clock_(clock), voice_(voice) {
  marks_.reserve(32);
  const std::string_view word = surface();
  // "voice-" or "text-" and the first eight hexadecimal digits of a fresh random UUID.
  id_ = trace::fresh_id(word);
  id_.resize(word.size() + 1 + 8);
  started_ = dated_back(clock_.steady_now(), ms);
  started_at_ = wall_ms_minus(clock_.now(), ms);
  std::string trace_id("turn-");
  trace_id.append(id_);
  trace::Root root = trace::begin_at(trace::TraceKind::Turn, "turn", trace_id,
                                     trace::Labels{.lane = voice ? trace::Lane::Voice : trace::Lane::Fast}, started_);
  trace_ = root.ctx();
  root_.emplace(std::move(root));
}

Timeline::~Timeline() { close_trace(true); }

// ---------------------------------------------------------------------------------------------
// Marks.

std::uint64_t Timeline::elapsed_ms() const noexcept {
  trace::Instant::duration::rep since = 0;
  if (__builtin_sub_overflow(clock_.steady_now().time_since_epoch().count(), started_.time_since_epoch().count(),
                             &since)) {
    return std::numeric_limits<std::uint64_t>::max();  // a start dated back further than the clock can measure
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(trace::Instant::duration(since)).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

void Timeline::add_mark(MarkName name, std::optional<orvex_json::Value> detail) {
  {
    std::lock_guard lock(marks_mu_);
    const std::uint64_t at = elapsed_ms();
    if (marks_.size() >= kMaxMarks) return;
    marks_.push_back(Mark{std::move(detail), name.view(), at});
  }
  if (name.view() == "playback.start" && filed_.load() != 0) close_trace();
}

void Timeline::mark(MarkName name) { add_mark(name, std::nullopt); }

void Timeline::mark_with(MarkName name, orvex_json::Value detail) { add_mark(name, std::move(detail)); }

void Timeline::mark_once(MarkName name) {
  if (!has(name.view())) add_mark(name, std::nullopt);
}

bool Timeline::has(std::string_view name) const { return at(name).has_value(); }

std::optional<std::uint64_t> Timeline::at(std::string_view name) const {
  std::lock_guard lock(marks_mu_);
  for (const Mark& m : marks_) {
    if (m.name == name) return m.at;
  }
  return std::nullopt;
}

std::vector<Mark> Timeline::marks_copy() const {
  std::lock_guard lock(marks_mu_);
  return marks_;
}

// ---------------------------------------------------------------------------------------------
// Facts and spoken lines.

void Timeline::fact(std::string_view key, orvex_json::Value value) {
  std::lock_guard lock(facts_mu_);
  if (orvex_json::Value* existing = facts_.find(key)) {
    *existing = std::move(value);
  } else {
    facts_.push_back(std::string(key), std::move(value));
  }
}

void Timeline::add(std::string_view key, std::uint64_t n) {
  std::lock_guard lock(facts_mu_);
  orvex_json::Value* existing = facts_.find(key);
  std::uint64_t current = 0;
  if (existing != nullptr && existing->is_number()) current = existing->to_u64().value_or(0);
  orvex_json::Value sum(saturating_add(current, n));
  if (existing != nullptr) {
    *existing = std::move(sum);
  } else {
    facts_.push_back(std::string(key), std::move(sum));
  }
}

void Timeline::line_queued() {
  std::lock_guard lock(speech_mu_);
  speech_.lines = saturating_add(speech_.lines, 1);
}

void Timeline::line_ended(LineEnd how) {
  bool settled = false;
  {
    std::lock_guard lock(speech_mu_);
    std::uint64_t& count = how == LineEnd::Played    ? speech_.played
                           : how == LineEnd::Stopped ? speech_.stopped
                                                     : speech_.failed;
    count = saturating_add(count, 1);
    settled = speech_.settled();
  }
  if (settled && filed_.load() != 0) close_trace();
}

Speech Timeline::speech_copy() const {
  std::lock_guard lock(speech_mu_);
  return speech_;
}

// ---------------------------------------------------------------------------------------------
// The trace.

void Timeline::close_trace() { close_trace(false); }

void Timeline::close_trace(bool consume) noexcept {
  std::optional<trace::Root> root;
  {
    std::lock_guard lock(root_mu_);
    if (!root_) return;
    root.emplace(std::move(*root_));
    root_.reset();
  }
  if (!root->active()) return;
  try {
    std::vector<Mark> marks;
    orvex_json::Object facts;
    if (consume) {
      // The timeline is going away: nobody else can reach its marks and facts.
      marks = std::move(marks_);
      facts = std::move(facts_);
    } else {
      marks = marks_copy();
      std::lock_guard lock(facts_mu_);
      facts = facts_;
    }
    turn_trace::close(std::move(*root), started_, marks, facts);
  } catch (...) {
    // Out of memory copying the marks: the root ends as it stands, with its measured duration.
  }
}

// ---------------------------------------------------------------------------------------------
// Reading.

std::string_view Timeline::disposition() const {
  bool empty_transcript = false;
  bool error = false;
  {
    std::lock_guard lock(facts_mu_);
    const orvex_json::Value* empty = facts_.find("emptyTranscript");
    empty_transcript = empty != nullptr && empty->is_bool() && empty->as_bool();
    error = facts_.contains("error");
  }
  const Speech speech = speech_copy();
  const bool filed = filed_.load() != 0;
  if (has("playback.start")) return "audible";
  if (empty_transcript) return "emptyTranscript";
  if (error) return "failed";
  if (!filed || !speech.settled()) return "pending";
  if (!voice_) return "answered";
  if (speech.stopped > 0) return "interrupted";
  if (speech.failed > 0) return "speechFailed";
  return "silent";
}

orvex_json::Value Timeline::to_json() const {
  const std::vector<Mark> marks = marks_copy();

  std::optional<std::uint64_t> downstream;
  orvex_json::Array stages;
  stages.reserve(marks.size());
  std::vector<buckets::NamedAt> pairs;
  pairs.reserve(marks.size());
  for (const Mark& m : marks) {
    if (is_downstream(m.name) && (!downstream || m.at > *downstream)) downstream = m.at;
    orvex_json::Object stage;
    stage.reserve(m.detail ? 3 : 2);
    stage.push_back("stage", m.name);
    stage.push_back("atMs", m.at);
    if (m.detail) stage.push_back("detail", *m.detail);
    stages.emplace_back(std::move(stage));
    pairs.emplace_back(m.name, m.at);
  }

  orvex_json::Object out;
  out.reserve(10);
  out.push_back("id", id_);
  out.push_back("surface", surface());
  out.push_back("startedAt", started_at_);
  out.push_back("totalMs", turn_end(marks).value_or(0));
  out.push_back("downstreamMs", downstream ? orvex_json::Value(*downstream) : orvex_json::Value());
  out.push_back("disposition", disposition());
  const Speech speech = speech_copy();
  out.push_back("speech", orvex_json::Object{{"lines", speech.lines},
                                             {"played", speech.played},
                                             {"stopped", speech.stopped},
                                             {"failed", speech.failed}});
  out.push_back("stages", std::move(stages));
  out.push_back("buckets", buckets::of(pairs).to_json());
  {
    std::lock_guard lock(facts_mu_);
    out.push_back("facts", facts_);
  }
  return out;
}

namespace {

// The facts the summary shows, in this order.
constexpr std::string_view kSummaryFacts[] = {
    "provider",          "model",       "steps",        "runs",          "promptTokensEst", "historyTokensSent",
    "historyTokensSaved", "inputTokens", "cachedInputTokens", "outputTokens", "error",
};

}  // namespace

std::string Timeline::summary() const {
  const std::vector<Mark> marks = marks_copy();
  auto first = [&](std::string_view name) -> std::optional<std::uint64_t> {
    for (const Mark& m : marks) {
      if (m.name == name) return m.at;
    }
    return std::nullopt;
  };

  std::string out("latency ");
  auto to = std::back_inserter(out);
  const std::optional<std::uint64_t> answered = first("answered");
  fmt::format_to(to, "{}: {}ms total", id_, answered ? *answered : elapsed_ms());
  std::optional<std::uint64_t> token = first("model.firstToken");
  if (!token) token = first("tts.firstAudio");
  if (token) fmt::format_to(to, ", first token {}ms", *token);
  for (std::string_view name : {std::string_view("stt.done"), std::string_view("prompt.ready"),
                                std::string_view("playback.start")}) {
    if (auto at = first(name)) fmt::format_to(to, ", {} {}ms", name, *at);
  }

  std::lock_guard lock(facts_mu_);
  std::string text;
  for (std::string_view key : kSummaryFacts) {
    const orvex_json::Value* value = facts_.find(key);
    if (value == nullptr) continue;
    text.clear();
    if (value->is_string()) {
      text = value->as_string();
    } else {
      orvex_json::write_value(text, *value);
    }
    if (text.empty() || text == "0") continue;
    out.append(", ").append(key).append("=").append(text);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The live registry.

namespace live {

constinit Registry LIVE;

void register_(const std::shared_ptr<Timeline>& timeline) {
  if (timeline == nullptr) return;
  std::lock_guard lock(LIVE.mu);
  std::erase_if(LIVE.entries, [](const Registry::Entry& e) { return e.timeline.expired(); });
  LIVE.entries.push_back(Registry::Entry{timeline, timeline->id()});
}

std::shared_ptr<Timeline> find(std::string_view id) {
  std::lock_guard lock(LIVE.mu);
  for (auto it = LIVE.entries.rbegin(); it != LIVE.entries.rend(); ++it) {
    if (it->id != id) continue;
    if (std::shared_ptr<Timeline> t = it->timeline.lock()) return t;
  }
  return nullptr;
}

void mark(std::string_view id, MarkName name) {
  if (std::shared_ptr<Timeline> t = find(id)) t->mark(name);
}

}  // namespace live

// ---------------------------------------------------------------------------------------------
// The latency log.

void Log::record(std::shared_ptr<Timeline> timeline) {
  if (timeline == nullptr || timeline->filed_.exchange(1) != 0) return;
  if (!timeline->has("answered")) timeline->mark("answered");
  ORVEX_LOG_INFO("orvex_telemetry::latency", "{}", timeline->summary());

  std::shared_ptr<Timeline> dropped;
  {
    std::lock_guard lock(mu_);
    if (kept_.size() >= kCapacity) {
      dropped = std::move(kept_.front());
      kept_.pop_front();
    }
    kept_.push_back(timeline);
  }
  // A dropped turn that nobody else holds ends here, outside the log's lock.
  dropped.reset();

  if (!timeline->voice_ || timeline->has("playback.start") || timeline->speech_copy().settled()) {
    timeline->close_trace();
  }
}

orvex_json::Array Log::recent(std::size_t n) const {
  std::vector<std::shared_ptr<Timeline>> newest;
  {
    std::lock_guard lock(mu_);
    const std::size_t count = std::min(n, kept_.size());
    newest.reserve(count);
    for (auto it = kept_.rbegin(); newest.size() < count; ++it) newest.push_back(*it);
  }
  orvex_json::Array out;
  out.reserve(newest.size());
  for (const auto& t : newest) out.push_back(t->to_json());
  return out;
}

}  // namespace orvex_telemetry::latency
