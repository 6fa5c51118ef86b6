#include "desktop/computer-use/seat/lease_ask.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "desktop/computer-use/seams/leaves.h"
#include "desktop/computer-use/seat/book.h"
#include "desktop/computer-use/seat/watch.h"
#include "desktop/computer-use/seat/open.h"
#include "desktop/host/host.h"
#include "desktop/telemetry/trace.h"
#include "libs/platform/engine/clock_sleep.h"

namespace orvex_computer_use::seat {

namespace {

using api::ApiError;
using api::Host;
using api::Requester;
using api::Result;
using api::Target;
using lease::Grant;
using lease::Lease;
using lease::LeaseState;
using lease::Mode;
using orvex_desktop_permissions::PermissionScope;
using orvex_json::Value;
namespace err = orvex_wm_types::error::code;
namespace trace = orvex_telemetry::trace;

// A lease whose command goes away while it waits in the queue or for the person would otherwise
// stay behind, holding the window and one of the seat's three leases: it is let go with the
// command. Disarmed once the command has its answer.
class LetGoIfDropped {
 public:
  LetGoIfDropped(std::shared_ptr<Host> host, std::string id) : host_(std::move(host)), id_(std::move(id)) {}
  LetGoIfDropped(const LetGoIfDropped&) = delete;
  LetGoIfDropped& operator=(const LetGoIfDropped&) = delete;
  ~LetGoIfDropped() {
    if (!armed_ || host_ == nullptr) return;
    std::optional<Lease> ended;
    {
      auto book = lease::book();
      const Lease* live = book->live(id_);
      if (live != nullptr && (live->state == LeaseState::queued || live->state == LeaseState::asking)) {
        ended = book->end(id_, lease::EndReason::released, book->now_ms());
      }
    }
    if (ended) watch::finish(*host_, {std::move(*ended)});
  }
  void disarm() { armed_ = false; }

 private:
  std::shared_ptr<Host> host_;
  std::string id_;
  bool armed_ = true;
};

// "wait": only a finite number of seconds above 0 queues; at most two minutes of it are used.
std::optional<std::uint64_t> wait_ms(const Value& args) {
  const Value* wait = args.find("wait");
  if (wait == nullptr || !wait->is_number()) return std::nullopt;
  const std::optional<double> seconds = wait->to_f64();
  if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(std::min(*seconds, kLongestWaitSeconds) * 1000);
}

// The grant the person's chosen scope gives: a browser window, a terminal and a window outside
// every workspace are asked about again, so "this workspace" holds for the session there.
Grant grant_of(const std::optional<PermissionScope>& scope, const Target& target) {
  if (!scope) return Grant::once;
  switch (*scope) {
    case PermissionScope::Once:
      return Grant::once;
    case PermissionScope::Workspace:
      return api::offers_workspace(target) ? Grant::workspace : Grant::session;
    case PermissionScope::Session:
    case PermissionScope::Persistent:
      return Grant::session;
  }
  return Grant::once;
}

Result<Value> with_owned_flags(Result<Value> answer, bool owned, std::string_view window) {
  if (!answer || !owned) return answer;
  return open::relet(std::move(*answer), window);
}

// Waits for a queued lease's turn: answers nothing once it is asking, else why it will not be.
orvex_engine::Task<std::optional<ApiError>> wait_in_queue(Host& host, std::string id) {
  const std::shared_ptr<const orvex_clock::Clock> clock = lease::shared_book().clock();
  for (;;) {
    watch::sweep(host);
    const lease::Promotion promotion = lease::book()->promote(id);
    if (promotion == lease::Promotion::promoted) co_return std::nullopt;
    if (promotion == lease::Promotion::not_queued) {
      std::optional<Lease> found = lease::book()->get(id);
      if (found && found->state == LeaseState::ended) co_return api::ended_error(*found);
      co_return ApiError(err::not_leased, "lease " + id + (found ? " left the queue" : " is gone"));
    }
    co_await orvex_engine::sleep_until(*clock, clock->steady_now() + kQueuePoll);
  }
}

}  // namespace

orvex_engine::Task<Result<Value>> lease_command(Host& host, api::Caller caller, Value args) {
  Result<Requester> who = api::requester(host, caller);
  if (!who) co_return std::unexpected(std::move(who.error()));
  Result<std::optional<Mode>> asked_mode = api::mode_arg(args);
  if (!asked_mode) co_return std::unexpected(std::move(asked_mode.error()));
  const std::string& address = who->seat.address;

  // Renewing or resuming a lease the seat holds.
  if (const std::optional<std::string> lease_id = api::arg(args, "leaseId")) {
    watch::sweep(host);
    Result<Lease> found = api::owned(*who, *lease_id);
    if (!found) co_return std::unexpected(std::move(found.error()));
    if (found->state == LeaseState::paused) co_return api::resume(host, *found);
    Result<Lease> used = api::use_active(host, *who, *lease_id);
    if (!used) co_return std::unexpected(std::move(used.error()));
    co_return with_owned_flags(api::lease_json(*used), open::owns(host, address, used->window_id), used->window_id);
  }

  Result<std::string> window = api::need(args, "windowId");
  if (!window) co_return std::unexpected(std::move(window.error()));
  const std::string reason = api::arg(args, "reason").value_or("");
  const std::optional<std::uint64_t> wait = wait_ms(args);
  watch::sweep(host);
  Result<Target> target = api::target(host, *who, *window);
  if (!target) co_return std::unexpected(std::move(target.error()));

  // A paused lease on the window is resumed instead of asked for again, unless another mode is
  // asked for (the book then refuses the second lease).
  if (std::optional<Lease> held = lease::book()->held_on(address, target->id);
      held && held->state == LeaseState::paused && (!*asked_mode || **asked_mode == held->mode)) {
    co_return api::resume(host, *held);
  }

  const bool owned = open::owns(host, address, target->id);
  const bool opened_for_reading = owned && open::mode_of(target->id);
  const Mode mode = asked_mode->value_or(opened_for_reading ? Mode::read : Mode::full);
  const bool read = mode == Mode::read;

  lease::Admission admitted;
  {
    auto book = lease::book();
    admitted = book->admit(who->seat, target->id, target->workspace, wait.has_value(), wait.value_or(0),
                           book->now_ms());
  }
  if (const auto* refused = std::get_if<lease::admission::Refused>(&admitted)) {
    ApiError error = api::book_refusal(refused->refusal, *target);
    watch::audit(host, address, "refused", target->id, error.code, reason);
    co_return std::unexpected(std::move(error));
  }
  const bool queued = std::holds_alternative<lease::admission::Queued>(admitted);
  const std::string id =
      queued ? std::get<lease::admission::Queued>(admitted).id : std::get<lease::admission::Asking>(admitted).id;
  LetGoIfDropped let_go(host.arc(), id);

  if (queued) {
    watch::audit(host, address, "queued", target->id, "queued", reason);
    lease::book()->set_mode(id, mode);
    const std::optional<trace::TraceCtx> ctx = trace::current();
    const trace::Instant queued_at = std::chrono::steady_clock::now();
    std::optional<ApiError> refused = co_await wait_in_queue(host, id);
    if (ctx) {
      // The status is a code ("promoted" or the error's); the message goes to the free-text label.
      trace::Labels labels = watch::labels(target->id, target->workspace, "seat.lease",
                                         refused ? std::string_view(refused->code) : std::string_view("promoted"));
      if (refused) {
        labels.error = refused->code;
        labels.detail = refused->message;
      }
      trace::record(*ctx, "seat.queue", trace::SpanKind::Wait, queued_at, std::chrono::steady_clock::now(),
                    std::move(labels));
    }
    if (refused) {
      let_go.disarm();
      co_return std::unexpected(std::move(*refused));
    }
  }

  lease::book()->set_mode(id, mode);
  watch::audit(host, address, "request", target->id, "asking", reason);

  // The seat's own window, unless it was opened for reading and more is asked for now.
  if (owned && !(opened_for_reading && !read)) {
    let_go.disarm();
    co_return with_owned_flags(api::activate(host, *who, *target, id, Grant::owned, "owned"), true, target->id);
  }
  if (const std::optional<Grant> earlier = api::held_grant(host, *who, *target, read)) {
    if (owned) open::set_mode(target->id, read);
    let_go.disarm();
    co_return with_owned_flags(api::activate(host, *who, *target, id, *earlier, "grant"), owned, target->id);
  }

  const api::PermissionRequest card = api::card(host, *who, *target, reason, read);
  const trace::Instant asked_at = std::chrono::steady_clock::now();
  const seams::Outcome outcome = co_await seams::leaves(host)->security_request(host, card, std::nullopt);
  watch::span_card(card, target->workspace, asked_at, outcome);
  let_go.disarm();

  if (!outcome.granted) {
    const lease::EndReason why = outcome.unanswered ? lease::EndReason::no_answer : lease::EndReason::denied;
    std::optional<Lease> ended;
    {
      auto book = lease::book();
      ended = book->refuse(id, why, book->now_ms());
    }
    if (!ended) co_return std::unexpected(api::gone(id));
    watch::finish(host, {*ended});
    co_return std::unexpected(api::ended_error(*ended));
  }
  const Grant grant = grant_of(outcome.scope, *target);
  api::remember(host, *who, *target, grant, read);
  if (owned) open::set_mode(target->id, read);
  co_return with_owned_flags(api::activate(host, *who, *target, id, grant, "card"), owned, target->id);
}

}  // namespace orvex_computer_use::seat
