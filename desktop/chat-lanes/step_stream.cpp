#include "desktop/chat-lanes/step_stream.h"

#include <utility>

#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/text/ascii.h"

namespace orvex_chat_lanes::lanes::step_stream {

namespace {

// A step that stays at level 1 this long after its run closed has nothing more worth waiting for.
constexpr std::uint64_t kQuietAfterRunMs = 1000;
// No step waits longer than this after its run closed.
constexpr std::uint64_t kMostAfterRunMs = 10000;

}  // namespace

std::uint8_t enough(std::string_view text) {
  const std::string lower = orvex_text::ascii_lower(text);
  const std::string_view all = lower;
  constexpr std::string_view kRunEnd = "</run>";
  const std::size_t run_end = all.find(kRunEnd);
  if (run_end == std::string_view::npos) return 0;
  const std::string_view rest = all.substr(run_end + kRunEnd.size());
  const auto holds = [rest](std::string_view what) { return rest.find(what) != std::string_view::npos; };
  if (holds("</report>") || holds("<result") || holds("<run")) return 3;
  if (holds("<report")) return 2;
  return 1;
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
    level = enough(state_.text);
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
