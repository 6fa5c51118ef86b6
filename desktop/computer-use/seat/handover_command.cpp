// "seat.handover": the seat gives its leased window to the person for a step only they may take
// (a login, a payment, a choice). The lease is paused, a card asks the person to help, and when
// they press Done or Decline or the card's time runs out the lease is the seat's again; after Done
// the answer carries the page as it now stands.
//
// "seat.reveal": the hand-over card's button. It brings the handed-over window forward, switching
// to its workspace first when that is not the active one. Only the person presses it.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "desktop/computer-use/computer/observe.h"
#include "desktop/computer-use/seams/leaves.h"
#include "desktop/computer-use/seat/act.h"
#include "desktop/computer-use/seat/api.h"
#include "desktop/computer-use/seat/book.h"
#include "desktop/computer-use/seat/commands.h"
#include "desktop/computer-use/seat/handover.h"
#include "desktop/computer-use/seat/open.h"
#include "desktop/computer-use/seat/read.h"
#include "desktop/computer-use/seat/watch.h"
#include "desktop/computer-use/seat/world.h"
#include "desktop/host/host.h"
#include "desktop/windows/focus.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/windows.h"

namespace orvex_computer_use::seat {

namespace {

using api::ApiError;
using api::Host;
using api::Result;
using lease::Lease;
using lease::LeaseState;
using lease::PauseReason;
using orvex_json::Object;
using orvex_json::Value;
namespace err = orvex_wm_types::error::code;

std::string joined(const ApiError& error) { return error.code + ": " + error.message; }

// A hand-over whose command goes away while the card waits would leave the lease paused for the
// person for good (no sweep ends a lease handed over), holding the window and one of the seat's
// three leases: the card is taken back and the lease given back to the seat with the command.
// Disarmed once the card has its outcome.
class GiveBackIfDropped {
 public:
  GiveBackIfDropped(std::shared_ptr<Host> host, Lease lease) : host_(std::move(host)), lease_(std::move(lease)) {}
  GiveBackIfDropped(const GiveBackIfDropped&) = delete;
  GiveBackIfDropped& operator=(const GiveBackIfDropped&) = delete;
  ~GiveBackIfDropped() {
    if (!armed_ || host_ == nullptr) return;
    const Lease& lease = lease_;
    (void)seams::leaves(*host_)->security_withdraw(
        *host_, [&lease](const api::PermissionRequest& request) { return handover::is_card_of(request, lease); },
        "the hand-over was called off");
    (void)handover::back(*host_, lease_.id);
  }
  void disarm() { armed_ = false; }

 private:
  std::shared_ptr<Host> host_;
  Lease lease_;
  bool armed_ = true;
};

// The answer after Done: the lease, then the page the window shows now, then the read asked for.
// Failures to reach or read the page are told inside the answer.
orvex_engine::Task<Value> done_answer(Host& host, Lease lease, std::optional<read::Spec> spec) {
  Object out;
  out.push_back("leaseId", Value(lease.id));
  out.push_back("windowId", Value(lease.window_id));
  out.push_back("answer", Value("done"));
  out.push_back("mode", Value(std::string(lease::word(lease.mode))));
  Result<world::Page> page = co_await world::page(host, lease, std::nullopt);
  if (!page) {
    out.push_back("pageError", Value(joined(page.error())));
    if (spec) out.push_back("page", Value(Object{{"error", Value(joined(page.error()))}}));
    co_return Value(std::move(out));
  }
  act::Ctx ctx;
  ctx.host = &host;
  ctx.lease = lease;
  ctx.page = *page;
  ctx.tab = page->target;
  auto looked = co_await act::look(ctx);
  if (!looked) {
    out.push_back("pageError", Value(joined(looked.error())));
    if (spec) out.push_back("page", Value(Object{{"error", Value(joined(looked.error()))}}));
    co_return Value(std::move(out));
  }
  const act::Look& look = looked->first;
  out.push_back("tabId", Value(page->target));
  out.push_back("url", Value(look.url));
  out.push_back("title", Value(look.title));
  out.push_back("pageEpoch", Value(look.epoch));
  if (spec) {
    Result<Value> got = co_await read::read_page(*page, look, *spec);
    out.push_back("page", got ? std::move(*got) : Value(Object{{"error", Value(joined(got.error()))}}));
  }
  co_return Value(std::move(out));
}

}  // namespace

orvex_engine::Task<Result<Value>> handover_command(api::Host& host, api::Caller caller, Value args) {
  Result<api::Requester> who = api::requester(host, caller);
  if (!who) co_return std::unexpected(std::move(who.error()));
  Result<std::string> id = api::need(args, "leaseId");
  if (!id) co_return std::unexpected(std::move(id.error()));
  Result<std::string> reason = api::need(args, "reason");
  if (!reason) co_return std::unexpected(std::move(reason.error()));
  Result<std::chrono::seconds> limit = handover::timeout_of(args);
  if (!limit) co_return std::unexpected(std::move(limit.error()));
  Result<std::optional<read::Spec>> spec = read::Spec::opened(args);
  if (!spec) co_return std::unexpected(std::move(spec.error()));

  watch::sweep(host);
  Result<Lease> handable = handover::handable(*who, *id);
  if (!handable) co_return std::unexpected(std::move(handable.error()));
  const std::string window = handable->window_id;

  std::string title = window;
  if (auto shown = orvex_computer_use::windows::tabs::shown_title(host, window); shown && !shown->empty()) {
    title = std::move(*shown);
  }
  const std::string workspace = api::workspace_name(host, handable->workspace_id);
  const bool opened_by_seat = open::owns(host, who->seat.address, window);

  std::optional<Lease> paused;
  {
    auto book = lease::book();
    paused = book->pause(*id, PauseReason::handover, book->now_ms());
  }
  if (!paused) co_return std::unexpected(api::gone(*id));
  GiveBackIfDropped give_back(host.arc(), *paused);
  watch::paused(host, *paused, true);

  api::PermissionRequest card = handover::card(*who, *paused, title, workspace, *reason, opened_by_seat);
  const seams::Outcome outcome = co_await seams::Security(host).request_within(
      std::move(card), std::chrono::duration_cast<std::chrono::milliseconds>(*limit));
  give_back.disarm();
  const std::string_view answer = outcome.granted ? "done" : outcome.unanswered ? "timeout" : "declined";
  watch::audit(host, who->seat.address, "handover", window, answer, *reason);

  Result<Lease> back = handover::back(host, *id);
  if (!back) co_return std::unexpected(std::move(back.error()));

  if (answer == "timeout") {
    co_return std::unexpected(ApiError("timeout", "the person did not answer within " + std::to_string(limit->count()) +
                                                      " s; lease " + *id + " on window " + window +
                                                      " is yours again. Read the page to see whether it changed "
                                                      "before you go on"));
  }
  if (answer == "declined") {
    co_return std::unexpected(ApiError("declined", "the person declined to help in window " + window + "; lease " +
                                                       *id +
                                                       " is yours again. Do not ask again for the same thing now: "
                                                       "report that you are blocked, or release the lease"));
  }
  co_return co_await done_answer(host, std::move(*back), std::move(*spec));
}

orvex_engine::Task<Result<Value>> reveal_command(api::Host& host, api::Caller caller, Value args) {
  if (caller.holds<api::Caller::Agent>()) {
    co_return std::unexpected(
        ApiError("consent_is_the_persons", "only the person brings a handed-over window forward, from its card"));
  }
  Result<std::string> id = api::need(args, "id");
  if (!id) co_return std::unexpected(std::move(id.error()));

  std::optional<api::PermissionRequest> request;
  for (api::PermissionRequest& waiting : seams::Security(host).snapshot()) {
    if (waiting.id == *id) {
      request = std::move(waiting);
      break;
    }
  }
  if (!request) co_return std::unexpected(ApiError(err::not_found, "no hand-over card " + *id + " is waiting"));

  std::optional<Lease> handed;
  {
    auto book = lease::book();
    for (const Lease& lease : book->leases()) {
      if (lease.state == LeaseState::paused && lease.pause_reason() == PauseReason::handover &&
          handover::is_card_of(*request, lease)) {
        handed = lease;
        break;
      }
    }
  }
  if (!handed) {
    co_return std::unexpected(ApiError(err::not_found, "hand-over card " + *id + " names no window handed over"));
  }
  const std::string window = handed->window_id;

  auto found = orvex_windows::windows::find_window(host, window);
  if (!found) co_return std::unexpected(ApiError(api::code::window_closed, "window " + window + " is gone"));

  if (found->workspace_id && found->workspace_id != orvex_windows::seams::workspaces::active_id(host)) {
    auto switched = co_await host.dispatch_as(api::Caller::Console{}, "workspace.switch",
                                              Value(Object{{"id", Value(*found->workspace_id)}}));
    if (!switched) co_return std::unexpected(std::move(switched.error()));
  }
  auto focused = orvex_windows::windows::focus_window(host, window);
  if (!focused) co_return std::unexpected(std::move(focused.error()));

  watch::audit(host, handed->seat.address, "reveal", window, "shown", "");
  Object out;
  out.push_back("windowId", Value(window));
  out.push_back("shown", Value(true));
  co_return Value(std::move(out));
}

}  // namespace orvex_computer_use::seat
