#include "desktop/telemetry/latency_turn_trace.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace orvex_telemetry::latency::turn_trace {

namespace {

using trace::SpanKind;

// How a phase finds its start.
enum class StartRule : std::uint8_t {
  First,        // the first mark of the name
  Last,         // the last mark of the name
  ZeroIfMark,   // the turn's start, only when a mark of the name exists
  FirstOrZero,  // the first mark of the name, else the turn's start
};

struct Phase {
  std::string_view span;
  std::string_view start;
  StartRule rule;
  std::array<std::string_view, 3> ends;  // the first mark of the first name present
  SpanKind kind;
};

constexpr std::array<Phase, 9> kPhases{{
    {"speech.end", "speech.end", StartRule::ZeroIfMark, {"turn.end"}, SpanKind::Wait},
    {"stt", "stt.start", StartRule::First, {"stt.done"}, SpanKind::Wait},
    {"transcript", "stt.done", StartRule::First, {"transcript.delivered"}, SpanKind::Wall},
    {"ingress", "transcript.delivered", StartRule::FirstOrZero, {"provider.ready", "auth.checked", "submitted"},
     SpanKind::Wall},
    {"prompt.build", "provider.ready", StartRule::First, {"prompt.ready"}, SpanKind::Wall},
    {"handoff", "task.closed", StartRule::First, {"task.start"}, SpanKind::Wait},
    {"reply.filed", "model.done", StartRule::Last, {"answered"}, SpanKind::Wall},
    {"tts.firstAudio", "tts.request", StartRule::First, {"tts.firstAudio"}, SpanKind::Wait},
    {"playback", "tts.firstAudio", StartRule::First, {"playback.start"}, SpanKind::Wait},
}};

std::optional<std::uint64_t> first(std::span<const Mark> marks, std::string_view name) noexcept {
  for (const Mark& m : marks) {
    if (m.name == name) return m.at;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> last(std::span<const Mark> marks, std::string_view name) noexcept {
  for (auto it = marks.rbegin(); it != marks.rend(); ++it) {
    if (it->name == name) return it->at;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> phase_start(std::span<const Mark> marks, const Phase& p) noexcept {
  switch (p.rule) {
    case StartRule::First: return first(marks, p.start);
    case StartRule::Last: return last(marks, p.start);
    case StartRule::ZeroIfMark: return first(marks, p.start) ? std::optional<std::uint64_t>(0) : std::nullopt;
    case StartRule::FirstOrZero: return first(marks, p.start).value_or(0);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> phase_end(std::span<const Mark> marks, const Phase& p) noexcept {
  for (std::string_view name : p.ends) {
    if (name.empty()) break;
    if (auto at = first(marks, name)) return at;
  }
  return std::nullopt;
}

struct Derived {
  std::string_view name;
  std::uint64_t start;
  std::uint64_t end;
  SpanKind kind;
  trace::Labels labels;
};

// One span per model request: to the first "model.done" before any further request, else to the
// turn's end; with the request's step and the time to the first token inside the call.
void model_calls(std::span<const Mark> marks, std::uint64_t turn_end, std::vector<Derived>& out) {
  for (std::size_t i = 0; i < marks.size(); ++i) {
    if (marks[i].name != "model.request") continue;
    const std::uint64_t start = marks[i].at;
    std::uint64_t end = turn_end;
    std::optional<std::uint64_t> token;
    for (std::size_t j = i + 1; j < marks.size(); ++j) {
      const std::string_view n = marks[j].name;
      if (n == "model.request") break;
      if (n == "model.done") {
        end = marks[j].at;
        break;
      }
      if (n == "model.firstToken" && !token) token = marks[j].at;
    }
    trace::Labels labels;
    if (marks[i].detail) {
      if (const orvex_json::Value* step = marks[i].detail->find("step"); step != nullptr && step->is_number()) {
        labels.step = step->to_u64();
      }
    }
    if (token) labels.first_token_ms = static_cast<double>(*token) - static_cast<double>(start);
    out.push_back(Derived{"model.request", start, end, SpanKind::Wait, std::move(labels)});
  }
}

// Tool runs: each "run.done" closes the most recent open "run.start"; in the order of the ends.
void tool_runs(std::span<const Mark> marks, std::vector<Derived>& out) {
  std::vector<std::uint64_t> open;
  for (const Mark& m : marks) {
    if (m.name == "run.start") {
      open.push_back(m.at);
    } else if (m.name == "run.done" && !open.empty()) {
      out.push_back(Derived{"run", open.back(), m.at, SpanKind::Wall, {}});
      open.pop_back();
    }
  }
}

const std::string* text_fact(const orvex_json::Object& facts, std::string_view key) noexcept {
  const orvex_json::Value* v = facts.find(key);
  return v != nullptr ? v->if_string() : nullptr;
}

std::optional<std::uint64_t> count_fact(const orvex_json::Object& facts, std::string_view key) noexcept {
  const orvex_json::Value* v = facts.find(key);
  return v != nullptr && v->is_number() ? v->to_u64() : std::nullopt;
}

}  // namespace

void close(trace::Root root, trace::Instant started, std::span<const Mark> marks,
           const orvex_json::Object& facts) noexcept {
  // Ended when this goes out of scope, with the duration, labels and outcome set below.
  trace::Root ending = std::move(root);
  const std::optional<trace::TraceCtx> ctx = ending.ctx();
  if (!ctx) return;
  try {
    const double base = trace::unix_ms(started);
    const std::uint64_t end_of_turn = turn_end(marks).value_or(0);

    std::vector<Derived> spans;
    spans.reserve(kPhases.size() + 4);
    for (const Phase& p : kPhases) {
      const auto start = phase_start(marks, p);
      if (!start) continue;
      const auto end = phase_end(marks, p);
      if (!end) continue;
      spans.push_back(Derived{p.span, *start, *end, p.kind, {}});
    }
    model_calls(marks, end_of_turn, spans);
    tool_runs(marks, spans);

    for (Derived& d : spans) {
      if (d.end < d.start) continue;
      trace::record_at(*ctx, ctx->span, trace::Name::of_static(d.name), base + static_cast<double>(d.start),
                       static_cast<double>(d.end - d.start), d.kind, trace::Outcome::Ok, std::move(d.labels));
    }

    ending.set_duration_ms(static_cast<double>(end_of_turn));
    trace::Labels labels;
    if (const std::string* provider = text_fact(facts, "provider")) labels.provider = *provider;
    if (const std::string* model = text_fact(facts, "model")) labels.model = *model;
    labels.tokens_in = count_fact(facts, "inputTokens");
    labels.tokens_out = count_fact(facts, "outputTokens");
    if (const std::string* error = text_fact(facts, "error")) labels.error = *error;
    ending.add_labels(std::move(labels));
    if (facts.contains("error")) ending.set_outcome(trace::Outcome::Error);
  } catch (...) {
    // Out of memory: the root still ends, with what it has.
  }
}

}  // namespace orvex_telemetry::latency::turn_trace
