// "seat.open": a coding agent opens a private browser window of its own (behind the person's
// windows, with a store of its own), takes a lease on it at once without a card, waits for the
// first page to settle and answers with the page as it is then, read when a read was asked for.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "desktop/computer-use/seams/leaves.h"
#include "desktop/computer-use/seat/act.h"
#include "desktop/computer-use/seat/api.h"
#include "desktop/computer-use/seat/book.h"
#include "desktop/computer-use/seat/commands.h"
#include "desktop/computer-use/seat/open.h"
#include "desktop/computer-use/seat/read.h"
#include "desktop/computer-use/seat/watch.h"
#include "desktop/computer-use/seat/world.h"
#include "desktop/host/host.h"
#include "desktop/shared/model/window.h"
#include "desktop/windows/owned.h"
#include "desktop/windows/owned_nav.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/engine/engine.h"

namespace orvex_computer_use::seat {

namespace {

using api::ApiError;
using api::Host;
using api::Result;
using lease::Lease;
using lease::Mode;
using orvex_json::Object;
using orvex_json::Value;

constexpr std::chrono::milliseconds kSettlePoll{60};
constexpr std::string_view kBlank = "about:blank";

// The same page as the previous look, in the same state: a page still changing is not settled.
bool same_look(const act::Look& now, const std::optional<act::Look>& before) {
  return before && before->url == now.url && before->nonce == now.nonce && before->ready == now.ready &&
         before->mutations == now.mutations;
}

struct Settled {
  act::Look look;
  bool settled = false;
};

// Looks at the new page every 60 ms until `open::opened` calls it ready or gives up; a page that
// cannot be looked at is tried again until the same 10 s have passed.
orvex_engine::Task<Settled> settle(Host& host, const Lease& held, const world::Page& page, bool blank_asked) {
  const std::shared_ptr<const orvex_clock::Clock> clock = lease::shared_book().clock();
  const std::uint64_t started = lease::now_ms();
  act::Ctx ctx;
  ctx.host = &host;
  ctx.lease = held;
  ctx.page = page;
  ctx.tab = page.target;
  std::optional<act::Look> previous;
  for (;;) {
    co_await orvex_engine::sleep_until(*clock, clock->steady_now() + kSettlePoll);
    const std::uint64_t elapsed = lease::now_ms() - started;
    auto looked = co_await act::look(ctx);
    if (!looked) {
      if (elapsed < open::kFirstPageMs) continue;
      co_return Settled{previous.value_or(act::Look{}), false};
    }
    act::Look look = std::move(looked->first);
    const open::Opened verdict = open::opened(blank_asked, look, same_look(look, previous), elapsed);
    switch (verdict.status) {
      case open::Readiness::ready:
        co_return Settled{std::move(look), true};
      case open::Readiness::gave_up:
        co_return Settled{std::move(look), false};
      case open::Readiness::waiting:
        break;
    }
    ctx.look = look;
    previous = std::move(look);
  }
}

std::string joined(const ApiError& error) { return error.code + ": " + error.message; }

}  // namespace

orvex_engine::Task<Result<Value>> open_command(api::Host& host, api::Caller caller, Value args) {
  Result<std::optional<read::Spec>> spec = read::Spec::opened(args);
  if (!spec) co_return std::unexpected(std::move(spec.error()));
  Result<std::optional<Mode>> asked_mode = api::mode_arg(args);
  if (!asked_mode) co_return std::unexpected(std::move(asked_mode.error()));
  const Mode mode = asked_mode->value_or(Mode::full);
  const bool read = mode == Mode::read;

  Result<open::Checked> checked = open::check(host, caller, args);
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  const api::Requester& who = checked->requester;
  const std::string& address = who.seat.address;

  std::expected<std::string, ApiError> url = co_await orvex_windows::owned_nav::check_url(host, checked->url);
  if (!url) {
    watch::audit(host, address, "open", "", url.error().code, checked->url);
    co_return std::unexpected(std::move(url.error()));
  }
  const std::string reason = api::arg(args, "reason").value_or("");

  orvex_windows::opening::owned_browser::OwnedRequest request;
  request.workspace = checked->workspace;
  request.is_private = true;
  request.activate = false;
  // Opening waits on the main thread (the window's private store is made there), which an engine
  // worker must never do: it runs on the blocking pool.
  const std::string owner = orvex_desktop_model::owned_window::agent_owner(address);
  std::expected<Value, ApiError> made = co_await orvex_engine::blocking([&host, &owner, &url, &request] {
    return orvex_windows::opening::owned_browser::open_owned_browser(host, owner, *url, request);
  });
  if (!made) {
    watch::audit(host, address, "open", "", made.error().code, *url);
    co_return std::unexpected(std::move(made.error()));
  }
  const std::string* made_id = made->string_at("windowId");
  if (made_id == nullptr || made_id->empty()) {
    ApiError error("open_failed", "the new browser window answered no window id");
    watch::audit(host, address, "open", "", error.code, *url);
    co_return std::unexpected(std::move(error));
  }
  const std::string window = *made_id;

  open::remember(window, who.seat.window.value_or(""), read);
  // The new window has no page title yet: it goes by its id, as any untitled window does.
  const api::Target target{window, window, checked->workspace, orvex_desktop_model::WindowKind::Browser};
  Result<Lease> held = open::adopt(host, who, target, reason, read);
  // The window and its lease now count for themselves.
  checked->reserved.release();
  if (!held) co_return std::unexpected(std::move(held.error()));
  watch::audit(host, address, "open", window, "opened", *url);
  if (open::first_open(address)) seams::Security(host).notify(open::notice(who.seat.name, window));

  orvex_telemetry::trace::SpanGuard span = watch::call_span(*held, "seat.open");
  Result<world::Page> page = co_await world::page(host, *held, std::nullopt);
  if (!page) {
    Result<Value> failed = std::unexpected(std::move(page.error()));
    span.set_result(failed);
    co_return failed;
  }
  Settled last = co_await settle(host, *held, *page, *url == kBlank);

  Object out;
  out.push_back("leaseId", Value(held->id));
  out.push_back("windowId", Value(window));
  out.push_back("tabId", Value(page->target));
  out.push_back("private", Value(true));
  out.push_back("mode", Value(std::string(lease::word(held->mode))));
  out.push_back("url", Value(last.look.url));
  out.push_back("title", Value(last.look.title));
  out.push_back("pageEpoch", Value(last.look.epoch));
  out.push_back("settled", Value(last.settled));
  if (*spec) {
    Result<Value> got = co_await read::read_page(*page, last.look, **spec);
    out.push_back("page", got ? std::move(*got) : Value(Object{{"error", Value(joined(got.error()))}}));
  }
  Result<Value> answer = Value(std::move(out));
  span.set_result(answer);
  co_return answer;
}

}  // namespace orvex_computer_use::seat
