// Where a permission request waits for the person.
//
// A raiser hands a `PermissionRequest` to the broker and waits, as an engine task, for the
// `Outcome`. The broker gives it the id "perm-<n>", lets the auto-approval rules approve it once
// without a card where they may, and otherwise keeps it in its table of waiting requests, posts
// an inbox copy, asks the core to show the card layer, announces it on the event bus and waits
// for an answer or the time limit on its injected clock. Answers come from the person on the
// card, by voice or at the console; every approval, refusal and expiry goes to the decision log.
//
// The broker records no grant: the raiser decides from the outcome whether to. Nothing of it is
// stored on disk; after a restart `reap_orphans` settles the inbox copies an earlier run left.
//
// Locks: the table lock is held only to copy, insert or remove entries. The broker never holds it
// while it calls the core, writes the decision log, sends an outcome or publishes an event, so
// the core may call back into the broker from any of those.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/consent/decision_log.h"
#include "desktop/consent/workbench.h"
#include "desktop/shared/model/event.h"
#include "desktop/shared/permissions/permission.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/locals.h"
#include "libs/platform/engine/oneshot.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_consent::security {

using orvex_desktop_permissions::PermissionRequest;
using orvex_desktop_permissions::PermissionScope;
using orvex_policy::permissions::DecisionLog;
using orvex_policy::permissions::Via;
using workbench::BrokerEnv;

// The time limit of `request` and `request_from_caller`.
inline constexpr std::chrono::seconds kRequestLimit{120};

// How many cards of one caller may wait on the person at once, of every kind: the permission
// prompts of coding agents, the cards of package tools, code mode's questions, requests raised by
// command. A coding agent waits on one approval per tool it runs, and a few side tasks of its own
// may ask at the same time; more than that from one caller is a flood of cards the person cannot
// read, and would hide the other callers' questions behind it. A request past the bound is
// refused at once, without a card.
inline constexpr std::size_t kWaitingPerCaller = 8;

// What the raiser receives.
struct Outcome {
  bool granted = false;
  bool expired = false;  // nobody answered: timed out, withdrawn, or the broker went away
  std::optional<PermissionScope> scope;  // only when granted
  bool too_many = false;  // refused without a card: the caller has `kWaitingPerCaller` waiting
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// The text of a request refused without a card because `caller` has `kWaitingPerCaller` waiting.
std::string too_many_text(std::string_view caller);

// Whom a request raised from the running task counts against, when that is not its requester: the
// one who authenticated the work, whatever name it gave itself (a client of the command port
// names any agent it likes in an MCP route, and is one caller all the same). Null when unset.
const orvex_engine::TaskLocal<std::string>& principal_slot();
// Whom a request of `requester` raised now counts against: the principal set, else the requester.
std::string counted_as(std::string_view requester);
// Makes the principal set, when there is one other than the requester, the request's requester,
// and keeps the name the request had, percent-decoded, as its `claimed_name`.
void claim_as_principal(PermissionRequest& request);

// One waiting request as the permission commands and the card queue see it.
struct PendingDetail {
  PermissionRequest request;
  std::uint64_t raised_at = 0;  // milliseconds since the Unix epoch
  bool resumable = false;       // the raiser still waits for the answer
};

// One entry of the table.
struct Waiting {
  PermissionRequest request;
  std::optional<std::string> mirror;  // the inbox copy's event id
  orvex_engine::OneShotSender<Outcome> reply;
  std::uint64_t raised_at = 0;
};

class PermissionBroker : public std::enable_shared_from_this<PermissionBroker> {
 public:
  using Table = std::map<std::string, Waiting>;  // byte order of the ids: perm-10 before perm-9

  explicit PermissionBroker(BrokerEnv env);
  // Raisers still waiting end expired ("the broker was cleared").
  ~PermissionBroker();
  PermissionBroker(const PermissionBroker&) = delete;
  PermissionBroker& operator=(const PermissionBroker&) = delete;

  // Keeps a weak reference to the core; a second call leaves the first in place.
  void attach_core(const std::shared_ptr<workbench::Workbench>& core);

  // Raises `request` (its id is replaced) and waits at most `limit` on the broker's clock (a
  // limit past the end of the clock waits without one). With `auto_allowed`, the auto-approval
  // rules may approve it once without a card.
  orvex_engine::Task<Outcome> request_inner(PermissionRequest request, std::chrono::nanoseconds limit,
                                            bool auto_allowed);
  // 120 seconds, auto-approval allowed.
  orvex_engine::Task<Outcome> request(PermissionRequest request);
  // 120 seconds, never auto-approved: a request a caller raises explicitly goes to the person.
  orvex_engine::Task<Outcome> request_from_caller(PermissionRequest request);

  // Answers a waiting request on the card; false when the id was not waiting.
  bool resolve(const std::string& id, bool granted, std::optional<PermissionScope> scope);
  // Answers a waiting request; a grant wider than once also grants the other waiting requests of
  // the same requester, capability and subject that offer that scope. False when the id was not
  // waiting (answered, expired or withdrawn already).
  bool resolve_as(const std::string& id, bool granted, std::optional<PermissionScope> scope, Via via,
                  std::optional<std::string> note);
  // Settles one removed entry: records the decision, settles its inbox copy, sends the outcome.
  void answer(Waiting entry, bool granted, std::optional<PermissionScope> scope, Via via,
              std::optional<std::string> note);
  // Takes back every waiting request the predicate holds for; answers how many.
  std::size_t withdraw(const std::function<bool(const PermissionRequest&)>& predicate, const std::string& reason);

  // The rule key when the auto-approval rules approve `request` without a card; none without a
  // core.
  std::optional<std::string> auto_approval(const PermissionRequest& request);
  // Records the automatic approval (note "auto: " + reason) and answers granted once.
  Outcome approve_automatically(const PermissionRequest& request, const std::string& reason);
  // Records an expiry with `reason` as its note.
  void record_expiry(const PermissionRequest& request, const std::string& reason);
  // The active workspace of the settings; none without a core.
  std::optional<std::string> workspace();
  // Asks the core to place the card layer again.
  void refresh_layer();
  // Posts the request's inbox copy; answers its event id.
  orvex_engine::Task<std::optional<std::string>> post_mirror(PermissionRequest request);
  // Settles an inbox copy in the background; nothing without an id or a core.
  void settle_mirror(std::optional<std::string> mirror, bool done, std::string outcome);
  // Settles the inbox copies an earlier run left waiting ("expired (restart)").
  orvex_engine::Task<void> reap_orphans();

  std::vector<PermissionRequest> snapshot() const;
  // Each waiting request as its JSON object with "raisedAtMs" appended, in id order.
  std::vector<orvex_json::Value> pending_listed() const;
  std::vector<PendingDetail> pending_details() const;

  // Exclusive access to the table, for raisers that run the raising steps themselves.
  std::unique_lock<std::mutex> lock() const { return std::unique_lock(mu_); }
  Table& table(const std::unique_lock<std::mutex>& held);
  // Draws the next "perm-<n>" id.
  std::string next_request_id();

  // The decision log.
  DecisionLog& decisions() { return decisions_; }
  const orvex_clock::Clock& clock() const { return *env_.clock; }

  // A place held for one raiser while its card may wait on the person, given back when the raiser
  // ends (answered, expired, or freed). Question cards hold one too: every kind of card shares the
  // bound.
  class Place {
   public:
    Place(std::weak_ptr<PermissionBroker> broker, std::string caller)
        : broker_(std::move(broker)), caller_(std::move(caller)) {}
    Place(Place&& other) noexcept : broker_(std::move(other.broker_)), caller_(std::move(other.caller_)) {
      other.broker_.reset();
    }
    Place& operator=(Place&&) = delete;
    ~Place();

   private:
    std::weak_ptr<PermissionBroker> broker_;
    std::string caller_;
  };

  // A place for `caller`, none when it holds `kWaitingPerCaller` already.
  std::optional<Place> hold(const std::string& caller);

 private:
  static orvex_engine::Task<Outcome> raise(std::weak_ptr<PermissionBroker> weak, PermissionRequest request,
                                           std::chrono::nanoseconds limit, bool auto_allowed);
  void emit(orvex_desktop_model::WmEvent event);

  BrokerEnv env_;
  std::atomic<std::uint64_t> next_id_{1};
  mutable std::mutex mu_;
  Table waiting_;
  std::map<std::string, std::size_t, std::less<>> asking_;  // the places held, by caller
  workbench::CoreHandle core_;
  DecisionLog decisions_;
};

// Whether only an answer on the card counts for the capability (never a spoken one).
bool is_card_only(std::string_view capability);

// A spoken answer to a permission card.
struct VoiceAnswer {
  enum class Kind : std::uint8_t { Approve, Deny, Unrecognised };
  Kind kind = Kind::Unrecognised;
  PermissionScope scope = PermissionScope::Once;  // for an approval
  friend bool operator==(const VoiceAnswer&, const VoiceAnswer&) = default;
};
// Reads a spoken answer: refusal words win; an approval grants once, or session when it says so,
// and never a workspace or persistent scope.
VoiceAnswer parse_voice_answer(std::string_view text);
// The same for an answer heard while the program itself speaks or plays sound: an approval is not
// taken then, since the microphone may have heard the program's own voice.
VoiceAnswer parse_voice_answer(std::string_view text, bool program_sounding);

}  // namespace orvex_consent::security
