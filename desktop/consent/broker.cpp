#include "desktop/consent/broker.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "desktop/consent/askable.h"
#include "desktop/consent/auto_approve.h"
#include "desktop/consent/card_mirror.h"
#include "desktop/host/events.h"
#include "libs/platform/text/lower_case.h"
#include "desktop/settings/store.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/url/url.h"

namespace orvex_consent::security {
namespace {

using orvex_desktop_permissions::display_name;
using orvex_policy::permissions::Decision;
using orvex_policy::permissions::DecisionRecord;
using orvex_policy::permissions::now_ms;

constexpr std::string_view kInboxKind = "permission_request";
constexpr std::string_view kLabel = "permission";
constexpr std::string_view kLogTarget = "orvex_consent::security";
constexpr std::string_view kMiddleDot = " \u00b7 ";

constexpr Outcome kExpired{false, true, std::nullopt};

}  // namespace

std::string too_many_text(std::string_view caller) {
  return "Refused without asking: " + std::string(caller) + " already has " + std::to_string(kWaitingPerCaller) +
         " requests waiting for the person. Wait for those answers before asking again.";
}

const orvex_engine::TaskLocal<std::string>& principal_slot() {
  static const orvex_engine::TaskLocal<std::string> slot;
  return slot;
}

std::string counted_as(std::string_view requester) {
  const std::string* principal = principal_slot().get();
  return principal != nullptr ? *principal : std::string(requester);
}

void claim_as_principal(PermissionRequest& request) {
  const std::string* principal = principal_slot().get();
  if (principal == nullptr || *principal == request.requester) return;
  request.claimed_name = orvex_json::lossy_utf8(orvex_url::percent_decode(request.requester));
  request.requester = *principal;
}

PermissionBroker::Place::~Place() {
  const std::shared_ptr<PermissionBroker> broker = broker_.lock();
  if (broker == nullptr) return;
  std::lock_guard lock(broker->mu_);
  auto it = broker->asking_.find(caller_);
  if (it != broker->asking_.end() && --it->second == 0) broker->asking_.erase(it);
}

std::optional<PermissionBroker::Place> PermissionBroker::hold(const std::string& caller) {
  std::lock_guard lock(mu_);
  std::size_t& count = asking_[caller];
  if (count >= kWaitingPerCaller) return std::nullopt;
  ++count;
  return Place(weak_from_this(), caller);
}

PermissionBroker::PermissionBroker(BrokerEnv env) : env_(workbench::filled(std::move(env))) {}

PermissionBroker::~PermissionBroker() = default;

void PermissionBroker::attach_core(const std::shared_ptr<workbench::Workbench>& core) { core_.attach(core); }

std::string PermissionBroker::next_request_id() {
  return "perm-" + std::to_string(next_id_.fetch_add(1, std::memory_order_relaxed));
}

PermissionBroker::Table& PermissionBroker::table(const std::unique_lock<std::mutex>&) { return waiting_; }

orvex_engine::Task<Outcome> PermissionBroker::request_inner(PermissionRequest request, std::chrono::nanoseconds limit,
                                                            bool auto_allowed) {
  return raise(weak_from_this(), std::move(request), limit, auto_allowed);
}

orvex_engine::Task<Outcome> PermissionBroker::request(PermissionRequest request) {
  return request_inner(std::move(request), kRequestLimit, true);
}

orvex_engine::Task<Outcome> PermissionBroker::request_from_caller(PermissionRequest request) {
  return request_inner(std::move(request), kRequestLimit, false);
}

// The raiser holds the broker only around its own steps, never across the wait: a broker dropped
// meanwhile ends the wait as "the broker was cleared".
orvex_engine::Task<Outcome> PermissionBroker::raise(std::weak_ptr<PermissionBroker> weak, PermissionRequest request,
                                                    std::chrono::nanoseconds limit, bool auto_allowed) {
  std::shared_ptr<PermissionBroker> self = weak.lock();
  if (self == nullptr) co_return kExpired;
  request.id = self->next_request_id();
  // The card names whoever authenticated the work; a name of the caller's own choosing (an MCP
  // route's) is kept beside it as the caller's words, so that neither the card, the auto-approval
  // rules nor the decision log take it for the requester.
  claim_as_principal(request);
  if (auto_allowed) {
    if (std::optional<std::string> reason = self->auto_approval(request)) {
      co_return self->approve_automatically(request, *reason);
    }
  }
  // Counted against whoever authenticated the work, else its requester, from now until this raiser
  // ends: one caller's cards never crowd out everyone else's.
  const std::string caller = request.requester;
  const std::optional<Place> place = self->hold(caller);
  if (!place) {
    ORVEX_LOG_INFO(kLogTarget, "permission: {} refused without a card: {} has {} waiting", request.capability, caller,
                   kWaitingPerCaller);
    co_return Outcome{.granted = false, .expired = false, .scope = std::nullopt, .too_many = true};
  }
  std::optional<std::string> copy = co_await self->post_mirror(request);

  auto [reply, wait] = orvex_engine::one_shot<Outcome>();
  {
    std::lock_guard lock(self->mu_);
    self->waiting_.insert_or_assign(request.id,
                                    Waiting{request, copy, std::move(reply), now_ms(*self->env_.clock)});
  }
  self->refresh_layer();
  self->emit(orvex_desktop_model::events::PermissionRequestEvent{request});

  std::weak_ptr<workbench::Workbench> core = self->core_.upgrade();
  std::shared_ptr<const orvex_clock::Clock> clock = self->env_.clock;
  const std::optional<orvex_clock::SteadyTime> deadline = orvex_clock::deadline_after(*clock, limit);
  self.reset();

  orvex_engine::OneShotReceiver<Outcome>::Result got = co_await wait.wait(*clock, deadline);
  Outcome outcome = kExpired;
  if (!got && got.error() == orvex_engine::OneShotEnd::timeout) {
    self = weak.lock();
    bool removed = false;
    if (self != nullptr) {
      std::lock_guard lock(self->mu_);
      removed = self->waiting_.erase(request.id) > 0;
    }
    if (removed) {
      co_await mirror::settle(core.lock(), copy, false, "expired (no answer)");
      self->record_expiry(request, "nobody answered in time");
    } else if (self != nullptr) {
      // An answer took the entry just before the time ran out; its outcome is on the way.
      self.reset();
      got = co_await wait.wait(*clock, std::nullopt);
    }
  }
  if (got) {
    outcome = *got;
  } else if (got.error() == orvex_engine::OneShotEnd::closed) {
    co_await mirror::settle(core.lock(), copy, false, "expired (broker cleared)");
    self = weak.lock();
    if (self != nullptr) self->record_expiry(request, "the broker was cleared");
  }

  self = weak.lock();
  if (self != nullptr) {
    self->emit(orvex_desktop_model::events::PermissionResolvedEvent{
        orvex_desktop_permissions::PermissionResolved{request.id, outcome.granted, outcome.scope}});
    self->refresh_layer();
  }
  co_return outcome;
}

bool PermissionBroker::resolve(const std::string& id, bool granted, std::optional<PermissionScope> scope) {
  return resolve_as(id, granted, scope, Via::Card, std::nullopt);
}

bool PermissionBroker::resolve_as(const std::string& id, bool granted, std::optional<PermissionScope> scope, Via via,
                                  std::optional<std::string> note) {
  std::optional<Waiting> answered;
  {
    std::lock_guard lock(mu_);
    auto found = waiting_.find(id);
    if (found == waiting_.end()) return false;
    answered.emplace(std::move(found->second));
    waiting_.erase(found);
  }
  std::vector<Waiting> covered;
  if (granted && scope && *scope != PermissionScope::Once) {
    const PermissionRequest& first = answered->request;
    std::lock_guard lock(mu_);
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      const PermissionRequest& other = it->second.request;
      const bool covers = other.requester == first.requester && other.capability == first.capability &&
                          other.subject == first.subject &&
                          std::ranges::find(other.suggested_scopes, *scope) != other.suggested_scopes.end();
      if (covers) {
        covered.push_back(std::move(it->second));
        it = waiting_.erase(it);
      } else {
        ++it;
      }
    }
  }
  const std::string covering_note = "covered by the approval of " + id;
  answer(std::move(*answered), granted, scope, via, std::move(note));
  for (Waiting& entry : covered) answer(std::move(entry), true, scope, via, covering_note);
  return true;
}

void PermissionBroker::answer(Waiting entry, bool granted, std::optional<PermissionScope> scope, Via via,
                              std::optional<std::string> note) {
  if (!granted) scope.reset();
  decisions_.record(DecisionRecord::of(entry.request, granted ? Decision::Granted : Decision::Denied, scope, via,
                                       std::move(note), workspace(), *env_.clock));
  std::string text = !granted ? std::string("denied")
                     : scope  ? fmt::format("granted ({})", display_name(*scope))
                              : std::string("granted");
  settle_mirror(std::move(entry.mirror), true, std::move(text));
  (void)entry.reply.send(Outcome{granted, false, scope});
}

std::size_t PermissionBroker::withdraw(const std::function<bool(const PermissionRequest&)>& predicate,
                                       const std::string& reason) {
  std::vector<Waiting> removed;
  {
    std::lock_guard lock(mu_);
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (predicate(it->second.request)) {
        removed.push_back(std::move(it->second));
        it = waiting_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Waiting& entry : removed) {
    settle_mirror(std::move(entry.mirror), false, "withdrawn (" + reason + ")");
    record_expiry(entry.request, reason);
    (void)entry.reply.send(kExpired);
  }
  return removed.size();
}

std::optional<std::string> PermissionBroker::auto_approval(const PermissionRequest& request) {
  std::shared_ptr<workbench::Workbench> core = core_.upgrade();
  if (core == nullptr) return std::nullopt;
  orvex_settings::settings::SettingsStore& store = core->settings();
  return orvex_policy::permissions::auto_approve::commands::consult(*store.get(), store.path(), request);
}

Outcome PermissionBroker::approve_automatically(const PermissionRequest& request, const std::string& reason) {
  std::string note = "auto: " + reason;
  ORVEX_LOG_INFO(kLogTarget, "permission {} auto-approved once ({}): {}{}{} for {}",
                  request.id, note, request.capability, kMiddleDot, request.subject, request.requester);
  decisions_.record(DecisionRecord::of(request, Decision::Granted, PermissionScope::Once, Via::Auto, std::move(note),
                                       workspace(), *env_.clock));
  return Outcome{true, false, PermissionScope::Once};
}

void PermissionBroker::record_expiry(const PermissionRequest& request, const std::string& reason) {
  decisions_.record(
      DecisionRecord::of(request, Decision::Expired, std::nullopt, Via::Timeout, reason, workspace(), *env_.clock));
}

std::optional<std::string> PermissionBroker::workspace() {
  std::shared_ptr<workbench::Workbench> core = core_.upgrade();
  if (core == nullptr) return std::nullopt;
  return core->settings().get()->active_workspace;
}

void PermissionBroker::refresh_layer() {
  if (std::shared_ptr<workbench::Workbench> core = core_.upgrade()) core->place_permission_layer();
}

orvex_engine::Task<std::optional<std::string>> PermissionBroker::post_mirror(PermissionRequest request) {
  std::shared_ptr<workbench::Workbench> core = core_.upgrade();
  if (core == nullptr) co_return std::nullopt;
  orvex_json::Array scopes;
  for (PermissionScope scope : request.suggested_scopes) scopes.push_back(orvex_json::to_value(scope));
  orvex_json::Object payload{
      {"permId", orvex_json::Value(request.id)},
      {"requester", orvex_json::Value(request.requester)},
      {"capability", orvex_json::Value(request.capability)},
      {"subject", orvex_json::Value(request.subject)},
      {"windowId", request.window_id ? orvex_json::Value(*request.window_id) : orvex_json::Value()},
      {"scopes", orvex_json::Value(std::move(scopes))},
  };
  orvex_wm_types::post::PostArgs args;
  args.kind = std::string(kInboxKind);
  args.to = "system";
  args.subject = request.capability + std::string(kMiddleDot) + request.subject;
  args.body = request.reason;
  args.payload = orvex_json::Value(std::move(payload));
  co_return co_await mirror::post(*core, request.requester, std::move(args), std::string(kLabel));
}

void PermissionBroker::settle_mirror(std::optional<std::string> copy, bool done, std::string outcome) {
  if (!copy) return;
  mirror::settle_later(env_.engine, core_.upgrade(), std::move(copy), done, std::move(outcome));
}

orvex_engine::Task<void> PermissionBroker::reap_orphans() {
  std::shared_ptr<workbench::Workbench> core = core_.upgrade();
  if (core == nullptr) co_return;
  co_await mirror::reap(*core, std::string(kInboxKind), std::string(kLabel));
}

std::vector<PermissionRequest> PermissionBroker::snapshot() const {
  std::lock_guard lock(mu_);
  std::vector<PermissionRequest> requests;
  requests.reserve(waiting_.size());
  for (const auto& [id, entry] : waiting_) requests.push_back(entry.request);
  return requests;
}

std::vector<orvex_json::Value> PermissionBroker::pending_listed() const {
  std::vector<PendingDetail> details = pending_details();
  std::vector<orvex_json::Value> listed;
  listed.reserve(details.size());
  for (PendingDetail& detail : details) {
    orvex_json::Value object = orvex_json::to_value(detail.request);
    object.as_object().push_back("raisedAtMs", orvex_json::Value(detail.raised_at));
    listed.push_back(std::move(object));
  }
  return listed;
}

std::vector<PendingDetail> PermissionBroker::pending_details() const {
  std::lock_guard lock(mu_);
  std::vector<PendingDetail> details;
  details.reserve(waiting_.size());
  for (const auto& [id, entry] : waiting_) {
    details.push_back(PendingDetail{entry.request, entry.raised_at, entry.reply.receiver_open()});
  }
  return details;
}

void PermissionBroker::emit(orvex_desktop_model::WmEvent event) {
  if (env_.bus != nullptr) env_.bus->emit(std::move(event));
}

bool is_card_only(std::string_view capability) {
  for (const auto& askable : orvex_policy::registry::capabilities()) {
    if (askable.card_only && askable.capability() == capability) return true;
  }
  return false;
}

namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::ranges::any_of(words, [&](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

}  // namespace

VoiceAnswer parse_voice_answer(std::string_view text) {
  const std::string lowered = orvex_text::lower(text);
  const std::string_view heard = orvex_text::trim(lowered);
  using Kind = VoiceAnswer::Kind;
  if (heard.empty()) return {};
  if (heard == "no" || heard.starts_with("no ") || heard.starts_with("nope") ||
      contains_any(heard, {"deny", "don't", "do not", "reject", "cancel", "decline"})) {
    return VoiceAnswer{Kind::Deny, PermissionScope::Once};
  }
  const bool approves = contains_any(heard, {"yes", "yeah", "yep", "allow", "sure", "go ahead", "grant"}) ||
                        heard == "ok" || heard == "okay";
  if (!approves) return {};
  if (contains_any(heard, {"workspace", "always", "forever", "persist"})) return {};
  return VoiceAnswer{Kind::Approve, contains_any(heard, {"session"}) ? PermissionScope::Session : PermissionScope::Once};
}

VoiceAnswer parse_voice_answer(std::string_view text, bool program_sounding) {
  VoiceAnswer answer = parse_voice_answer(text);
  if (program_sounding && answer.kind == VoiceAnswer::Kind::Approve) return {};
  return answer;
}

}  // namespace orvex_consent::security
