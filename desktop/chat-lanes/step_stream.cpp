#include "desktop/chat-lanes/step_stream.h"

#include <algorithm>
#include <utility>

#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/text/ascii.h"

namespace orvex_chat_lanes::lanes::step_stream {

namespace {

// A step that stays at level 1 this long after its run closed has nothing more worth waiting for.
constexpr std::uint64_t kQuietAfterRunMs = 1000;
// No step waits longer than this after its run closed.
constexpr std::uint64_t kMostAfterRunMs = 10000;

// Whether `text` holds `tag` at `at`, ASCII letters compared without case (`tag` is lower case).
bool tag_at(std::string_view text, std::size_t at, std::string_view tag) {
  if (text.size() - at < tag.size()) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    if (orvex_text::ascii_lower(text[at + i]) != tag[i]) return false;
  }
  return true;
}

}  // namespace

std::uint8_t enough(std::string_view text) { return Level().of(text); }

std::uint8_t Level::of(std::string_view text) {
  constexpr std::string_view kRunEnd = "</run>";
  // A tag that began before the bytes already seen but was not whole then starts within this
  // many bytes of their end ("</report>" is the longest tag looked for).
  constexpr std::size_t kLongestTag = 9;
  const std::size_t back = kLongestTag - 1;
  std::size_t at = seen_ > back ? seen_ - back : 0;
  seen_ = text.size();
  if (level_ == 3) return level_;
  if (level_ == 0) {
    for (; (at = text.find('<', at)) != std::string_view::npos; ++at) {
      if (tag_at(text, at, kRunEnd)) break;
    }
    if (at == std::string_view::npos) return 0;
    rest_ = at + kRunEnd.size();
    level_ = 1;
  }
  for (at = std::max(at, rest_); (at = text.find('<', at)) != std::string_view::npos; ++at) {
    if (tag_at(text, at, "</report>") || tag_at(text, at, "<result") || tag_at(text, at, "<run")) {
      level_ = 3;
      return level_;
    }
    if (tag_at(text, at, "<report")) level_ = 2;
  }
  return level_;
}

std::shared_ptr<StepStream> StepStream::make(std::shared_ptr<const orvex_clock::Clock> clock,
                                             orvex_engine::Engine& engine) {
  return std::make_shared<StepStream>(Private{}, std::move(clock), engine);
}

StepStream::StepStream(Private, std::shared_ptr<const orvex_clock::Clock> clock, orvex_engine::Engine& engine)
    : clock_(std::move(clock)), engine_(engine) {}

std::uint64_t StepStream::reset() {
  std::lock_guard lock(mu_);
  state_.generation += 1;
  state_.text.clear();  // keeps its storage for the next step
  state_.level = Level();
  state_.started = clock_->steady_now();
  state_.first_output.reset();
  state_.run_closed = false;
  state_.stopped = false;
  return state_.generation;
}

void StepStream::push(std::string_view chunk) {
  bool closed_now = false;
  std::uint8_t level = 0;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mu_);
    if (!state_.first_output && state_.started) {
      const auto elapsed = clock_->steady_now() - *state_.started;
      state_.first_output =
          static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    }
    state_.text.append(chunk);
    level = state_.level.of(state_.text);
    if (level > 0 && !state_.run_closed) {
      state_.run_closed = true;
      closed_now = true;
    }
    generation = state_.generation;
  }
  if (closed_now) {
    run_closed_notice_.notify_all();
    after(kQuietAfterRunMs, generation, [](std::string_view text) { return enough(text) == 1; });
    after(kMostAfterRunMs, generation, [](std::string_view) { return true; });
  }
  if (level == 3) stop_if(generation, [](std::string_view) { return true; });
}

std::string StepStream::text() const {
  std::lock_guard lock(mu_);
  return state_.text;
}

std::optional<std::uint64_t> StepStream::first_output() const {
  std::lock_guard lock(mu_);
  return state_.first_output;
}

bool StepStream::stop_locked(std::uint64_t generation, const Test& test) {
  std::lock_guard lock(mu_);
  if (generation != state_.generation || state_.stopped || !test(state_.text)) return false;
  state_.stopped = true;
  return true;
}

void StepStream::stop_if(std::uint64_t generation, const Test& test) {
  if (stop_locked(generation, test)) stopped_notice_.notify_all();
}

void StepStream::after(std::uint64_t ms, std::uint64_t generation, Test test) {
  const orvex_clock::SteadyTime at = clock_->steady_now() + std::chrono::milliseconds(ms);
  orvex_engine::spawn(engine_, sleep_then_stop(shared_from_this(), at, generation, std::move(test)));  // detached
}

orvex_engine::Task<void> StepStream::sleep_then_stop(std::shared_ptr<StepStream> self, orvex_clock::SteadyTime at,
                                                     std::uint64_t generation, Test test) {
  co_await orvex_engine::sleep_until(*self->clock_, at);
  self->stop_if(generation, test);
}

orvex_engine::Task<void> StepStream::wait_for(std::shared_ptr<StepStream> self, orvex_engine::Notify StepStream::*notice,
                                              bool State::*flag, std::uint64_t generation) {
  for (;;) {
    orvex_engine::Notify::Notified notified = ((*self).*notice).notified();
    {
      std::lock_guard lock(self->mu_);
      if (self->state_.generation == generation && self->state_.*flag) co_return;
    }
    co_await notified;
  }
}

orvex_engine::Task<void> StepStream::run_closed(std::uint64_t generation) {
  return wait_for(shared_from_this(), &StepStream::run_closed_notice_, &State::run_closed, generation);
}

orvex_engine::Task<void> StepStream::stopped(std::uint64_t generation) {
  return wait_for(shared_from_this(), &StepStream::stopped_notice_, &State::stopped, generation);
}

}  // namespace orvex_chat_lanes::lanes::step_stream
