#include "desktop/speech/live_stt.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "libs/platform/fs/profile.h"
#include "libs/platform/log/log.h"
#include "libs/platform/priority/priority.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/thread/thread.h"

namespace orvex_speech::live_stt {

namespace {

constexpr std::string_view kTarget = "orvex_speech::live_stt";

struct Request {
  std::vector<float> audio;
  std::uint64_t turn = 0;
};

std::uint64_t whole_ms(std::chrono::steady_clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

}  // namespace

// The live state, shared by the three parties.
struct LiveStt::State {
  std::mutex mu;
  std::condition_variable changed;
  bool running = false;
  std::uint64_t running_turn = 0;
  std::uint64_t running_samples = 0;
  std::optional<std::string> text;
  std::uint64_t text_turn = 0;
  std::uint64_t text_samples = 0;
  std::uint64_t text_pass_ms = 0;
  std::uint64_t last_pass_ms = 0;
};

// The worker's requests: unbounded, though it never holds more than one, since a pass is sent only
// when none runs. Closed when the last sender goes, or from the start without a worker.
struct LiveStt::Queue {
  std::mutex mu;
  std::condition_variable ready;
  std::deque<Request> requests;
  bool closed = false;

  bool push(Request r) {
    {
      std::lock_guard lock(mu);
      if (closed) return false;
      requests.push_back(std::move(r));
    }
    ready.notify_one();
    return true;
  }
  std::optional<Request> pop() {
    std::unique_lock lock(mu);
    ready.wait(lock, [&] { return closed || !requests.empty(); });
    if (requests.empty()) return std::nullopt;
    Request r = std::move(requests.front());
    requests.pop_front();
    return r;
  }
  void close() {
    {
      std::lock_guard lock(mu);
      closed = true;
    }
    ready.notify_all();
  }
};

const orvex_clock::Clock& LiveStt::system_clock() {
  static const orvex_clock::SystemClock clock;
  return clock;
}

LiveStt::LiveStt(Private, float rate, const orvex_clock::Clock& clock)
    : rate_(rate), clock_(clock), state_(std::make_shared<State>()), queue_(std::make_shared<Queue>()) {}

LiveStt::~LiveStt() { queue_->close(); }

std::shared_ptr<LiveStt> LiveStt::without_worker(float rate, const orvex_clock::Clock& clock) {
  auto live = std::make_shared<LiveStt>(Private{}, rate, clock);
  live->queue_->close();
  return live;
}

std::shared_ptr<LiveStt> LiveStt::start(Transcriber transcriber, float rate, const orvex_clock::Clock& clock) {
  auto live = std::make_shared<LiveStt>(Private{}, rate, clock);
  // The worker holds the state and the queue, not the object: it ends once the object (the only
  // sender) has gone and the pass in hand is done.
  auto body = [state = live->state_, queue = live->queue_, transcriber = std::move(transcriber), &clock] {
    orvex_native_views::priority::enter_thread("voice-live-stt", orvex_native_views::priority::QosClass::UserInitiated);
    while (std::optional<Request> request = queue->pop()) {
      const auto began = clock.steady_now();
      auto heard = transcriber(request->audio);
      const std::uint64_t took = whole_ms(clock.steady_now() - began);
      {
        std::lock_guard lock(state->mu);
        state->running = false;
        state->last_pass_ms = took;
        if (heard) {
          state->text = std::move(*heard);
          state->text_turn = request->turn;
          state->text_samples = request->audio.size();
          state->text_pass_ms = took;
        } else {
          ORVEX_LOG_DEBUG(kTarget, "voice: a live transcription pass failed: {}", heard.error());
        }
      }
      state->changed.notify_all();
    }
  };
  try {
    orvex_thread::start("voice-live-stt", std::move(body)).detach();
  } catch (const std::system_error&) {
    ORVEX_LOG_WARN(kTarget, "voice: could not start live transcription; turns transcribe after they end");
    live->queue_->close();
  }
  return live;
}

void LiveStt::tick(const Hearing& hearing) {
  std::lock_guard progress(progress_mu_);
  if (hearing.turn != followed_turn_) {
    followed_turn_ = hearing.turn;
    sent_ = 0;
  }
  std::uint64_t last_pass_ms = 0;
  {
    std::lock_guard lock(state_->mu);
    if (state_->running) return;
    last_pass_ms = state_->last_pass_ms;
  }
  const std::uint64_t length = hearing.audio.size();
  if (length <= sent_) return;
  bool send = false;
  if (hearing.pause_ms >= 200) {
    // Cover the audio up to 150 ms past the last voiced frame.
    send = sent_ < hearing.voiced_length + static_cast<std::uint64_t>(rate_ * 0.15f);
  } else if (hearing.pause_ms <= 0) {
    // At least 400 ms of new audio, or one and a half times the last pass when that is longer.
    const double spacing_ms = std::max(static_cast<double>(last_pass_ms) * 1.5, 400.0);
    send = length - sent_ >= static_cast<std::uint64_t>(spacing_ms / 1000.0 * static_cast<double>(rate_));
  }
  if (!send) return;
  Request request{.audio = std::vector<float>(hearing.audio.begin(), hearing.audio.end()), .turn = hearing.turn};
  {
    std::lock_guard lock(state_->mu);
    state_->running = true;
    state_->running_turn = hearing.turn;
    state_->running_samples = length;
  }
  if (queue_->push(std::move(request))) {
    sent_ = length;
  } else {
    std::lock_guard lock(state_->mu);
    state_->running = false;
  }
}

Claim LiveStt::claim(std::uint64_t turn, std::uint64_t needed) {
  const auto began = clock_.steady_now();
  const auto deadline = began + kClaimWait;
  // A clock that moves only when told to wakes the wait through an alarm; the system's clock
  // through the condition variable's own deadline.
  auto expired = std::make_shared<bool>(false);
  const bool alarmed = clock_.call_at(deadline, [state = state_, expired] {
    {
      std::lock_guard lock(state->mu);
      *expired = true;
    }
    state->changed.notify_all();
  });
  std::unique_lock lock(state_->mu);
  for (;;) {
    if (state_->text && state_->text_turn == turn && state_->text_samples >= needed) {
      return Ready{.text = *state_->text, .waited_ms = whole_ms(clock_.steady_now() - began), .pass_ms = state_->text_pass_ms};
    }
    if (!state_->running || state_->running_turn != turn || state_->running_samples < needed) break;
    if (alarmed) {
      if (*expired) break;
      state_->changed.wait(lock);
    } else {
      if (clock_.steady_now() >= deadline) break;
      state_->changed.wait_until(lock, deadline);
    }
  }
  return NotReady{.covered = state_->text && state_->text_turn == turn ? state_->text_samples : 0, .needed = needed};
}

bool wanted(std::string_view label, std::optional<std::string_view> setting) {
  if (label != "local") return false;
  return !setting || orvex_text::trim(*setting) != "0";
}

bool wanted(std::string_view label) { return wanted(label, orvex_fs::env_text("ORVEX_LIVE_STT")); }

}  // namespace orvex_speech::live_stt
