// Turn taking on a voice call: frame by frame, when the person starts talking, when a turn is
// over (a pause long enough), and whether the person talks over the assistant's reply (a
// barge-in) rather than the microphone picking up the reply's own echo. The detector keeps the
// audio of the turn in progress, with up to the pre-roll of what came before it was noticed, and
// hands it over when the turn ends.
//
// A detector belongs to one call's listening loop and is used on that loop's thread alone,
// without locks; the time is passed in with every frame. The echo tuning is process-wide, read
// from the environment once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace orvex_speech::turn_taking {

// The root mean square of the samples; 0 for none.
float loudness(std::span<const float> samples) noexcept;
// How voice-like a frame is, 0…1: the highest normalised autocorrelation over the lags of a
// voice pitch between 70 Hz and 400 Hz.
float periodicity(std::span<const float> samples, float rate) noexcept;

// The variable's value trimmed and read as a 32-bit float; `fallback` when it is unset, not
// UTF-8, does not parse, or parses to an infinity or NaN.
float tuned_f32(const char* name, float fallback);

// The echo tuning: the highest coupling (ORVEX_ECHO_COUPLING, 0.8), the safety factor on the
// learned coupling (ORVEX_ECHO_SAFETY, 1.6), and the lowest coupling (ORVEX_ECHO_COUPLING_MIN,
// 0.4). A lowest above the highest leaves no range: both are then the defaults, with a warning.
struct Tuning {
  float coupling = 0.8F;
  float safety = 1.6F;
  float coupling_min = 0.4F;
};
// The tuning as the environment gives it now.
Tuning read_tuning();
// The process's tuning, read once on first use.
const Tuning& tuning();
float echo_coupling_min();

// The voice settings' switches of the same names.
struct Switches {
  bool voice_gate = true;
  bool discard_short = true;
  bool barge_in = true;
  bool adaptive_echo = true;
};

struct Event {
  enum class Kind : std::uint8_t {
    nothing,             // nothing to report
    speech_started,      // a turn began while no reply was playing
    barge_in,            // the person kept talking over the reply: cancel it
    possible_barge_in,   // speech over the reply was heard: hold the reply while it is weighed
    barge_in_withdrawn,  // the held reply goes on
    turn_ended,          // the turn is over; `audio` holds it
    too_short,           // the turn is over but too short to be speech; its audio is dropped
  };
  Kind kind = Kind::nothing;
  std::vector<float> audio;
};

// The turn in progress.
struct Hearing {
  std::span<const float> audio;
  std::uint64_t turn = 0;
  std::uint64_t voiced_length = 0;
  double pause_ms = 0;
};

// How the start of a turn's audio relates to the start of the speech.
struct LeadIn {
  std::uint64_t before_ms = 0;  // kept from before the onset
  std::uint64_t lost_ms = 0;    // of the onset that was no longer held
  bool barge_in = false;        // the turn began by a barge-in
  friend bool operator==(const LeadIn&, const LeadIn&) = default;
};

class TurnTaking {
 public:
  enum class State : std::uint8_t { ready, hearing, after_turn };

  static constexpr std::size_t kWindow = 24;
  static constexpr float kStartFloor = 0.02F;

  TurnTaking(Switches switches, float rate, double pre_roll_ms, double silence_ms, double longest_turn_s);

  // One frame of microphone samples at the detector's rate. `playing`: a reply is playing or in
  // flight; `out_level`: the level of the audio just played out; `now_ms`: since listening began.
  Event frame(std::span<const float> samples, bool playing, float out_level, double now_ms);
  // The turn in progress, only while hearing.
  std::optional<Hearing> hearing(double now_ms) const;
  // (effective coupling, highest coupling): the learned estimate times the safety factor, kept
  // between the lowest and the highest coupling.
  std::pair<float, float> coupling() const noexcept;
  // The owner returns the detector to ready once the reply to the handed-over turn is done.
  void reset() noexcept;

  State state() const noexcept { return state_; }
  float noise_floor() const noexcept { return noise_floor_; }
  const LeadIn& lead_in() const noexcept { return lead_in_; }
  std::uint64_t turn_number() const noexcept { return turn_number_; }

 private:
  void begin(std::uint64_t position);
  void barge_lead_in(bool had_onset, std::uint64_t onset_at, std::uint64_t position);
  Event hearing_step(std::span<const float> samples, bool voiced, double now_ms);
  void add_voiced(std::span<const float> samples);
  void append_turn(std::span<const float> samples);
  void push_recent(std::span<const float> samples);
  std::uint64_t first_recent() const noexcept;
  void push_flag(bool flag) noexcept;
  void clear_window() noexcept { window_bits_ = 0; }
  unsigned window_count() const noexcept;

  bool over_ = false;
  double over_since_ = 0;
  bool silent_ = false;
  double silent_since_ = 0;
  bool onset_ = false;
  std::uint64_t onset_at_ = 0;
  // The last pre-roll samples heard, as a ring: `recent_len_` samples ending before `recent_head_`.
  std::vector<float> recent_;
  std::size_t recent_head_ = 0;
  std::size_t recent_len_ = 0;
  std::vector<float> turn_audio_;
  // The last frames during playback, newest in the lowest bit: was each speech over the reply.
  std::uint32_t window_bits_ = 0;
  LeadIn lead_in_;
  float coupling_estimate_;
  std::uint32_t quiet_frames_ = 0;
  std::uint64_t turn_number_ = 0;
  std::uint64_t voiced_length_ = 0;
  double last_log_ = 0;
  std::uint64_t pre_roll_samples_;
  std::uint64_t longest_samples_;
  double silence_ms_;
  std::uint64_t samples_seen_ = 0;
  Switches switches_;
  float noise_floor_ = kStartFloor;
  float rate_;
  std::uint32_t voiced_frames_ = 0;
  State state_ = State::ready;
};

}  // namespace orvex_speech::turn_taking
