// Question cards: a title and fields (choices, multiple choices, free text, notes) shown to the
// person, whose asker waits for the answer.
//
// Scripts and agents raise cards with "ask.raise", packages through their question service, and
// the tools installer and the update offer to confirm an action. The person answers on the card
// ("ask.answer"); a card can be cancelled ("ask.cancel", or with the run it belongs to) and ends
// by itself after its time-out on the broker's clock. Each card is mirrored into the person's
// inbox while it waits; nothing of it survives a restart.
//
// Every ending runs the same end-of-card steps, whatever ended it (an answer, a cancel, the
// time-out, the broker going away, or the asker's task being freed while it waits): the entry is
// gone, the inbox copy settled, the job resumed and, for a floating card, "ask.settled" published.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/consent/workbench.h"
#include "desktop/shared/model/event.h"
#include "desktop/shared/permissions/waiting.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/locals.h"
#include "libs/platform/engine/oneshot.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_consent::asks {

using orvex_wm_types::error::ApiError;
using AskResult = std::expected<orvex_json::Value, ApiError>;

// The time-out of `raise`.
inline constexpr std::chrono::seconds kAskTimeout{600};

// One waiting card. An answer sends a value on `reply`; a cancel sends none.
struct WaitingAsk {
  std::optional<std::string> mirror;  // the inbox copy's event id
  std::optional<std::string> run;     // the code-mode job the card belongs to
  orvex_json::Value card;             // the card as shown
  orvex_engine::OneShotSender<std::optional<orvex_json::Value>> reply;
};

class AskBroker : public std::enable_shared_from_this<AskBroker> {
 public:
  using Table = std::map<std::string, WaitingAsk>;  // byte order of the ids: ask-10 before ask-2

  explicit AskBroker(workbench::BrokerEnv env);
  AskBroker(const AskBroker&) = delete;
  AskBroker& operator=(const AskBroker&) = delete;

  // Asks and waits for the answer, at most 600 seconds.
  orvex_engine::Task<AskResult> raise(std::string from, std::string title, orvex_json::Value fields,
                                      std::optional<std::string> window_id);
  orvex_engine::Task<AskResult> raise_with_timeout(std::string from, std::string title, orvex_json::Value fields,
                                                   std::optional<std::string> window_id,
                                                   std::chrono::nanoseconds timeout);
  // The body of both. A card that does not float is kept waiting and mirrored into the inbox
  // without waking it, but neither announced nor shown on the card layer. A time-out past the end
  // of the clock waits without one.
  orvex_engine::Task<AskResult> raise_inner(std::string from, std::string title, orvex_json::Value fields,
                                            std::optional<std::string> window_id, std::chrono::nanoseconds timeout,
                                            bool floating);

  // Hands the answer to the asker; false when no card with that id waits.
  bool answer(const std::string& id, orvex_json::Value answer);
  // Cancels a waiting card; false when no card with that id waits.
  bool cancel(const std::string& id);
  // Cancels every card of the run whose id is exactly `run`; answers how many.
  std::size_t cancel_for_run(const std::string& run);
  // Cancels every card of every run whose id begins with `prefix` (all the runs of one task, say);
  // answers how many.
  std::size_t cancel_for_runs_under(std::string_view prefix);

  // The waiting cards' objects, in id order.
  std::vector<orvex_json::Value> pending() const;
  // The waiting cards that read as cards, in id order.
  std::vector<orvex_desktop_permissions::waiting::AskCard> cards() const;

  // Places the card layer and publishes the event.
  void announce(orvex_desktop_model::WmEvent event);
  // Settles the inbox copies an earlier run left waiting ("expired (restart)").
  orvex_engine::Task<void> reap_orphans(workbench::Workbench& wb);
  orvex_engine::Task<std::optional<std::string>> post_mirror(orvex_json::Value card, std::string from, bool floating);
  // Settles an inbox copy in the background; nothing without an id or a core.
  void settle_mirror(std::optional<std::string> mirror, bool done, std::string outcome);

  // Keeps a weak reference to the core; a second call leaves the first in place.
  void attach_core(const std::shared_ptr<workbench::Workbench>& core);
  std::shared_ptr<workbench::Workbench> core() const { return core_.upgrade(); }

  std::unique_lock<std::mutex> lock() const { return std::unique_lock(mu_); }
  Table& table(const std::unique_lock<std::mutex>& held);

 private:
  std::size_t cancel_where(const std::function<bool(const std::optional<std::string>& run)>& of_run);

  class Settled;
  static orvex_engine::Task<AskResult> ask(std::weak_ptr<AskBroker> weak, std::string from, std::string title,
                                          orvex_json::Value fields, std::optional<std::string> window_id,
                                          std::chrono::nanoseconds timeout, bool floating);
  // Removes a waiting entry; none when it was not there.
  std::optional<WaitingAsk> take(const std::string& id);

  workbench::BrokerEnv env_;
  std::atomic<std::uint64_t> next_{1};
  mutable std::mutex mu_;
  Table waiting_;
  workbench::CoreHandle core_;
};

// ---- the run tie ----

// The slot holding the id of the run a task works for.
const orvex_engine::TaskLocal<std::string>& run_slot();

// The run the running task works for; none outside any `in_run`.
std::optional<std::string> current_run();

// Runs `task` with the run tie set to `run`; the tie travels with the task across threads and
// never leaks into other tasks.
template <class T>
orvex_engine::Task<T> in_run(std::string run, orvex_engine::Task<T> task) {
  typename orvex_engine::TaskLocal<std::string>::Scoped tie(run_slot(),
                                                            std::make_shared<const std::string>(std::move(run)));
  if constexpr (std::is_void_v<T>) {
    co_await std::move(task);
  } else {
    co_return co_await std::move(task);
  }
}

// ---- "ask.raise" ----

// None when the fields can be shown as a card, else why not.
std::optional<std::string> check_fields(const orvex_json::Value& fields);

// The four ask commands. `raise_command` waits for the answer.
namespace commands {

orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> raise(workbench::Workbench& wb,
                                                                           const orvex_wm_types::caller::Caller& caller,
                                                                           orvex_json::Value args);
orvex_wm_types::error::Result<orvex_json::Value> answer(workbench::Workbench& wb, orvex_json::Value args);
orvex_wm_types::error::Result<orvex_json::Value> cancel(workbench::Workbench& wb, orvex_json::Value args);
orvex_wm_types::error::Result<orvex_json::Value> pending(workbench::Workbench& wb);

}  // namespace commands

}  // namespace orvex_consent::asks
