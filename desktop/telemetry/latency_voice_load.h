// How spoken turns fare while the machine is busy, judged from the latency log's records of
// finished turns: live-transcription coverage, lost turns, the time from the end of the person's
// turn to the transcript and to the first audio, a per-stage breakdown, the turns' dispositions,
// and two verdicts:
//   - AC-1: at least 95% live coverage on at least 95% of contended turns, none of them lost;
//   - AC-2: end of turn to first audio (median) on contended turns at most 1.5× that on idle turns.
// A pure function of its input. Percentiles are nearest-rank.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "libs/platform/json/value.h"

namespace orvex_telemetry::latency::voice_load {

// What one turn record gives the report.
struct TurnSample {
  std::optional<double> coverage;             // the live transcript's share of the turn
  std::optional<std::uint64_t> stt_after_end;  // "turn.end" → "stt.done", ms
  std::optional<std::uint64_t> first_audio;    // "turn.end" → "playback.start", ms
  bool lost = false;                           // no transcript came of it
  std::optional<bool> contended;               // none: undetermined
};

// The "atMs" of the first element of "stages" whose "stage" is `stage`; none when there is no such
// element or its time is not a non-negative integer.
std::optional<std::uint64_t> at(const orvex_json::Value& record, std::string_view stage);
TurnSample turn(const orvex_json::Value& record);
// {"n", "p50Ms", "p95Ms"}; the percentiles null without values.
orvex_json::Value dist(std::vector<std::uint64_t> values);
// {"n", "covered95", "lost", "sttAfterEnd", "firstAudio"}.
orvex_json::Value group(std::span<const TurnSample> samples);
// The median of the samples' first-audio times; none without any.
std::optional<std::uint64_t> p50(std::span<const TurnSample> samples);

// The report over the records (only those whose "surface" is "voice" take part), its keys in the
// order: "contended", "idle", "unknown", "breakdown", "dispositions", "firstAudioRatio", "ac1",
// "ac2", "needs", "note".
orvex_json::Value report(std::span<const orvex_json::Value> records);

}  // namespace orvex_telemetry::latency::voice_load
