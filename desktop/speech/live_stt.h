// Live transcription for a call that transcribes on the device: while the person is still
// talking, the turn's audio so far is transcribed in the background, again and again, so that a
// transcript covering the whole turn is usually waiting when the turn ends.
//
// Three parties meet here: the listening loop calls `tick` on every frame of a turn being heard
// (never waiting), the worker thread "voice-live-stt" runs one pass at a time, and the call's
// turn handling `claim`s the text from a blocking worker, waiting at most 2.5 s.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "desktop/speech/turn_taking.h"
#include "libs/platform/clock/clock.h"

namespace orvex_speech::live_stt {

// Samples at the live rate to text, or the error text.
using Transcriber = std::function<std::expected<std::string, std::string>(std::span<const float> samples)>;

// The turn being heard, as turn taking sees it.
using orvex_speech::turn_taking::Hearing;

struct Ready {
  std::string text;
  std::uint64_t waited_ms = 0;
  std::uint64_t pass_ms = 0;  // how long the pass that gave the text took
  friend bool operator==(const Ready&, const Ready&) = default;
};
struct NotReady {
  std::uint64_t covered = 0;  // samples the latest text covers for this turn; 0 when there is none
  std::uint64_t needed = 0;
  friend bool operator==(const NotReady&, const NotReady&) = default;
};
using Claim = std::variant<Ready, NotReady>;

// How long a claim waits for a covering pass.
inline constexpr std::chrono::milliseconds kClaimWait{2500};

class LiveStt {
  struct Private {};

 public:
  struct State;
  struct Queue;

  // Starts the worker. Never fails: without a worker (the thread could not be made; warned) every
  // send fails and claims answer not ready at once. `clock` must outlive the object and its
  // worker; the claims' wait and the passes' durations are read from it.
  static std::shared_ptr<LiveStt> start(Transcriber transcriber, float rate,
                                        const orvex_clock::Clock& clock = system_clock());
  // Without a worker, for the case the thread cannot be made.
  static std::shared_ptr<LiveStt> without_worker(float rate, const orvex_clock::Clock& clock = system_clock());

  LiveStt(Private, float rate, const orvex_clock::Clock& clock);
  ~LiveStt();
  LiveStt(const LiveStt&) = delete;
  LiveStt& operator=(const LiveStt&) = delete;

  // Decides whether to send a pass over the turn so far; never waits on one.
  void tick(const Hearing& hearing);
  // The live text of `turn` covering at least `needed` samples, waiting up to 2.5 s for a
  // running pass that would cover them. Blocks: never call it on the audio path.
  Claim claim(std::uint64_t turn, std::uint64_t needed);

 private:
  static const orvex_clock::Clock& system_clock();

  float rate_;
  const orvex_clock::Clock& clock_;
  std::shared_ptr<State> state_;
  std::shared_ptr<Queue> queue_;
  std::mutex progress_mu_;
  std::uint64_t followed_turn_ = 0;  // under progress_mu_
  std::uint64_t sent_ = 0;           // under progress_mu_
};

// Whether a call whose speech-to-text provider has `label` transcribes live: only "local", and
// only while ORVEX_LIVE_STT (`setting`, none when unset) is not "0" once trimmed.
bool wanted(std::string_view label, std::optional<std::string_view> setting);
// The same with this process's ORVEX_LIVE_STT.
bool wanted(std::string_view label);

}  // namespace orvex_speech::live_stt
