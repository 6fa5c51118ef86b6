#include "desktop/telemetry/latency_voice_load.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "desktop/telemetry/latency_stats.h"

namespace orvex_telemetry::latency::voice_load {
namespace {

using orvex_json::Object;
using orvex_json::Value;

constexpr std::size_t kContendedNeeded = 30;
constexpr std::size_t kIdleNeeded = 5;
constexpr double kCovered = 0.95;
constexpr double kRatioLimit = 1.5;

constexpr std::string_view kNote =
    "AC-1 is at least 95% live coverage on at least 95% of contended turns with none lost; AC-2 is end of turn to "
    "first audio (p50) at most 1.5x idle. A turn is contended when other processes at default priority use half of "
    "every core (the resource sample nearest it).";

struct Row {
  std::string_view name;
  std::string_view from;
  std::string_view to;
};
constexpr std::array<Row, 7> kBreakdown{{
    {"stt", "turn.end", "stt.done"},
    {"orchestration", "stt.done", "model.request"},
    {"modelFirstToken", "model.request", "model.firstToken"},
    {"firstSentence", "model.firstToken", "tts.request"},
    {"ttsFirstAudio", "tts.request", "tts.firstAudio"},
    {"playback", "tts.firstAudio", "playback.start"},
    {"endOfTurnToFirstAudio", "turn.end", "playback.start"},
}};

const Value* fact(const Value& record, std::string_view name) {
  const Value* facts = record.find("facts");
  return facts != nullptr ? facts->find(name) : nullptr;
}

std::optional<double> number_of(const Value* v) {
  return v != nullptr && v->is_number() ? v->to_f64() : std::nullopt;
}

// `to` − `from`, 0 when negative; none unless both are there.
std::optional<std::uint64_t> span_of(const Value& record, std::string_view from, std::string_view to) {
  const auto a = at(record, from);
  const auto b = at(record, to);
  if (!a || !b) return std::nullopt;
  return *b > *a ? *b - *a : 0;
}

Value verdict(std::string_view word) { return Value(std::string(word)); }

}  // namespace

std::optional<std::uint64_t> at(const Value& record, std::string_view stage) {
  const Value* stages = record.find("stages");
  if (stages == nullptr || !stages->is_array()) return std::nullopt;
  for (const Value& s : stages->as_array()) {
    const std::string* name = s.string_at("stage");
    if (name == nullptr || *name != stage) continue;
    const Value* ms = s.find("atMs");
    return ms != nullptr && ms->is_number() ? ms->to_u64() : std::nullopt;
  }
  return std::nullopt;
}

TurnSample turn(const Value& record) {
  TurnSample out;
  const Value* live = fact(record, "sttLive");
  const std::optional<double> share = number_of(fact(record, "sttLiveShare"));
  const std::string* how = live != nullptr ? live->if_string() : nullptr;
  if (how != nullptr && (*how == "hit" || *how == "waited")) {
    out.coverage = 1.0;
  } else if (how != nullptr && *how == "miss") {
    out.coverage = share.value_or(0.0);
  } else {
    out.coverage = share;
  }
  out.stt_after_end = span_of(record, "turn.end", "stt.done");
  out.first_audio = span_of(record, "turn.end", "playback.start");
  const Value* empty = fact(record, "emptyTranscript");
  out.lost = (empty != nullptr && empty->is_bool() && empty->as_bool()) || !at(record, "stt.done");
  const Value* contention = fact(record, "contention");
  const Value* contended = contention != nullptr ? contention->find("contended") : nullptr;
  if (contended != nullptr && contended->is_bool()) out.contended = contended->as_bool();
  return out;
}

Value dist(std::vector<std::uint64_t> values) {
  std::sort(values.begin(), values.end());
  const auto pct = [&](double q) { return values.empty() ? Value() : Value(nearest_rank(values, q)); };
  return Value(Object{{"n", static_cast<std::uint64_t>(values.size())}, {"p50Ms", pct(0.5)}, {"p95Ms", pct(0.95)}});
}

Value group(std::span<const TurnSample> samples) {
  std::uint64_t covered = 0;
  std::uint64_t lost = 0;
  std::vector<std::uint64_t> stt;
  std::vector<std::uint64_t> audio;
  for (const TurnSample& s : samples) {
    if (s.coverage && *s.coverage >= kCovered) ++covered;
    if (s.lost) ++lost;
    if (s.stt_after_end) stt.push_back(*s.stt_after_end);
    if (s.first_audio) audio.push_back(*s.first_audio);
  }
  return Value(Object{{"n", static_cast<std::uint64_t>(samples.size())},
                      {"covered95", covered},
                      {"lost", lost},
                      {"sttAfterEnd", dist(std::move(stt))},
                      {"firstAudio", dist(std::move(audio))}});
}

std::optional<std::uint64_t> p50(std::span<const TurnSample> samples) {
  std::vector<std::uint64_t> audio;
  for (const TurnSample& s : samples) {
    if (s.first_audio) audio.push_back(*s.first_audio);
  }
  if (audio.empty()) return std::nullopt;
  std::sort(audio.begin(), audio.end());
  return nearest_rank(audio, 0.5);
}

Value report(std::span<const Value> records) {
  std::vector<const Value*> voice;
  std::vector<TurnSample> contended;
  std::vector<TurnSample> idle;
  std::uint64_t unknown = 0;
  for (const Value& record : records) {
    const std::string* surface = record.string_at("surface");
    if (surface == nullptr || *surface != "voice") continue;
    voice.push_back(&record);
    TurnSample s = turn(record);
    if (!s.contended) {
      ++unknown;
    } else {
      (*s.contended ? contended : idle).push_back(std::move(s));
    }
  }

  std::string_view ac1 = "insufficient";
  if (contended.size() >= kContendedNeeded) {
    const auto lost = std::ranges::count_if(contended, [](const TurnSample& s) { return s.lost; });
    const auto covered = std::ranges::count_if(contended, [](const TurnSample& s) { return s.coverage && *s.coverage >= kCovered; });
    ac1 = lost == 0 && static_cast<double>(covered) >= kCovered * static_cast<double>(contended.size()) ? "pass" : "fail";
  }

  std::string_view ac2 = "insufficient";
  Value ratio_value;
  const auto m_c = p50(contended);
  const auto m_i = p50(idle);
  if (m_c && m_i && *m_i != 0) {
    const double ratio = static_cast<double>(*m_c) / static_cast<double>(*m_i);
    ratio_value = Value(std::round(ratio * 100.0) / 100.0);
    if (contended.size() >= kContendedNeeded && idle.size() >= kIdleNeeded) ac2 = ratio <= kRatioLimit ? "pass" : "fail";
  }

  Object breakdown;
  breakdown.reserve(kBreakdown.size());
  for (const Row& row : kBreakdown) {
    std::vector<std::uint64_t> values;
    std::uint64_t missing = 0;
    std::uint64_t inverted = 0;
    for (const Value* record : voice) {
      const auto from = at(*record, row.from);
      const auto to = at(*record, row.to);
      if (!from || !to) {
        ++missing;
      } else if (*to < *from) {
        ++inverted;
      } else {
        values.push_back(*to - *from);
      }
    }
    Value d = dist(std::move(values));
    d.as_object().push_back("missing", missing);
    d.as_object().push_back("inverted", inverted);
    breakdown.push_back(std::string(row.name), std::move(d));
  }

  std::vector<std::pair<std::string, std::uint64_t>> seen;
  for (const Value* record : voice) {
    const std::string* disposition = record->string_at("disposition");
    const std::string word = disposition != nullptr ? *disposition : "unknown";
    auto it = std::ranges::find(seen, word, &std::pair<std::string, std::uint64_t>::first);
    if (it == seen.end()) {
      seen.emplace_back(word, 1);
    } else {
      ++it->second;
    }
  }
  Object dispositions;
  dispositions.reserve(seen.size());
  for (auto& [word, n] : seen) dispositions.push_back(std::move(word), n);

  return Value(Object{{"contended", group(contended)},
                      {"idle", group(idle)},
                      {"unknown", unknown},
                      {"breakdown", std::move(breakdown)},
                      {"dispositions", std::move(dispositions)},
                      {"firstAudioRatio", std::move(ratio_value)},
                      {"ac1", verdict(ac1)},
                      {"ac2", verdict(ac2)},
                      {"needs", Object{{"contendedTurns", static_cast<std::uint64_t>(kContendedNeeded)},
                                       {"idleTurns", static_cast<std::uint64_t>(kIdleNeeded)}}},
                      {"note", std::string(kNote)}});
}

}  // namespace orvex_telemetry::latency::voice_load
