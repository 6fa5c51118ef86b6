// The runner of a "seat.act" batch: up to twenty actions run one after another against the leased
// window's page (or its terminal) under the caller's lease. Before each action it checks that the
// lease is still held, that no page dialog waits and that the page is still the one the caller
// last saw; after an action that may move the page it waits for the page to settle and tells
// whether it moved. A batch that already ran an action reports what stops it in its answer
// (`stopped`) instead of failing; only what goes wrong before anything was recorded is an error.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/computer-use/seat/act.h"
#include "desktop/computer-use/seat/actions.h"
#include "desktop/computer-use/seat/read.h"
#include "libs/platform/clock/clock.h"

namespace orvex_computer_use::seat {

namespace settle {

// How often a settling page is looked at, and the longest wait.
inline constexpr std::chrono::milliseconds kPoll{40};
inline constexpr std::uint64_t kLongestMs = 10000;
// A same-document address change that never goes quiet is given up after this.
inline constexpr std::uint64_t kInDocumentMs = 2000;

enum class Verdict : std::uint8_t { wait = 0, settled = 1, gave_up = 2 };
struct Judged {
  Verdict verdict = Verdict::wait;
  bool moved = false;
  friend bool operator==(const Judged&, const Judged&) = default;
};

// Whether the action may take the page elsewhere, so that the batch waits for it to settle.
bool may_navigate(const actions::Action& action);
// How long a page the action did not move is awaited before it counts as unmoved.
std::uint64_t grace_ms(const actions::Action& action);
// The verdict on the page `now`, against the look before the action; `quiet` says the DOM did not
// change since the previous look of the same document.
Judged settled_within(const act::Look& before, const act::Look& now, bool quiet, std::uint64_t elapsed_ms,
                      std::uint64_t grace_ms);
// A new document, another address, or an unload begun since `before`.
bool moved(const act::Look& before, const act::Look& now);
// Whole milliseconds since `start` on `clock`, saturating.
std::uint64_t since(const orvex_clock::Clock& clock, orvex_clock::SteadyTime start);

}  // namespace settle

namespace act {

// What "seat.act" hands the runner besides the lease.
struct Call {
  std::optional<read::Spec> then;
  std::vector<actions::Action> actions;
  std::string summary;
};

// Whether the batch goes on after a check.
enum class Go : std::uint8_t { on = 0, stop = 1 };

// The recorded steps and why the list was cut short.
class Batch {
 public:
  // The lease is still held (its last use stamped now): go on; else a stop record at `index`, or
  // the lease error when nothing was recorded yet.
  Result<Go> may_go(std::string_view lease_id, std::size_t index);
  // A step's outcome: its result kept; a dialog it met or a later error stop the batch.
  Result<Go> record(std::size_t index, Result<Step> outcome);
  // Takes back the last result for `error`: a stop record when results remain, else the error.
  Result<Go> refuse_last(std::size_t index, ApiError error);
  // The page moved after the action before `index`, with actions left.
  void navigated(std::size_t index, const Look& look, bool settled);
  // The lease is stamped as used when the batch ran whole.
  void finish(std::string_view lease_id) const;

  const std::vector<orvex_json::Value>& results() const { return results_; }
  const std::optional<orvex_json::Value>& stopped() const { return stopped_; }

 private:
  void stop(std::size_t index, const ApiError& error, std::optional<orvex_json::Value> dialog = std::nullopt);
  std::vector<orvex_json::Value> results_;
  std::optional<orvex_json::Value> stopped_;
};

// Runs the call's actions on the lease's page (the tab "tabId" of `args` names, when given) and
// answers what they did, where the page ended up, why the list stopped, the read asked for and
// the downloads the window blocked meanwhile.
orvex_engine::Task<Result<orvex_json::Value>> run(orvex_host::host::Host& host, orvex_wm_types::caller::Caller caller,
                                                  lease::Lease lease, Call call, orvex_json::Value args);

}  // namespace act

}  // namespace orvex_computer_use::seat
