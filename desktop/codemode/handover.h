// Who gets a run's outcome: the caller still waiting for it, or the background. One byte shared by
// the run's waiter and its finalizer, changed at most once and only from "attached", so exactly
// one of the two transitions wins.
#pragma once

#include <atomic>
#include <cstdint>

namespace orvex_codemode_host::codemode::handover {

class Handover {
 public:
  static constexpr std::uint8_t kAttached = 0;  // the caller still waits for the outcome
  static constexpr std::uint8_t kDetached = 1;  // the caller stopped waiting; the outcome goes to the background
  static constexpr std::uint8_t kFinished = 2;  // the run settled while the caller still waited

  // The waiter's side, when its wait budget is spent: true when this moved the run to the
  // background (the caller may answer that the job runs on); false when the run had already
  // finished (the caller keeps waiting for the outcome on its way).
  bool detach() noexcept;

  // The finalizer's side, when the run has settled: true when the run had been moved to the
  // background, so that the outcome must go out as a detached run's notice.
  bool finished() noexcept;

  std::uint8_t state() const noexcept { return state_.load(); }

 private:
  std::atomic<std::uint8_t> state_{kAttached};
};

}  // namespace orvex_codemode_host::codemode::handover
