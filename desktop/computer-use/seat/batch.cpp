#include "desktop/computer-use/seat/batch.h"

#include <limits>
#include <utility>

#include "desktop/computer-use/seat/open.h"
#include "desktop/computer-use/seat/rules.h"
#include "desktop/computer-use/seat/step.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/json/write.h"

namespace orvex_computer_use::seat {

namespace settle {

bool may_navigate(const actions::Action& action) {
  return std::visit(
      [](const auto& kind) {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, actions::Click>) return kind.button == actions::Button::left;
        if constexpr (std::is_same_v<K, actions::Type>) return kind.text.find('\n') != std::string::npos;
        return std::is_same_v<K, actions::Key> || std::is_same_v<K, actions::Paste> ||
               std::is_same_v<K, actions::Select> || std::is_same_v<K, actions::Dialog> ||
               std::is_same_v<K, actions::Navigate> || std::is_same_v<K, actions::Back> ||
               std::is_same_v<K, actions::Forward> || std::is_same_v<K, actions::Reload>;
      },
      action.kind);
}

std::uint64_t grace_ms(const actions::Action& action) {
  if (std::holds_alternative<actions::Navigate>(action.kind) || std::holds_alternative<actions::Reload>(action.kind)) {
    return 10000;
  }
  if (std::holds_alternative<actions::Back>(action.kind) || std::holds_alternative<actions::Forward>(action.kind)) {
    return 1500;
  }
  return 100;
}

Judged settled_within(const act::Look& before, const act::Look& now, bool quiet, std::uint64_t elapsed,
                      std::uint64_t grace) {
  const auto waiting = [&](std::uint64_t limit, bool moved) {
    return Judged{elapsed >= limit ? Verdict::gave_up : Verdict::wait, moved};
  };
  if (now.nonce != before.nonce) {
    const bool loaded = now.ready == "complete" || now.ready == "interactive";
    if (!now.ready.empty() && !(loaded && quiet)) return waiting(kLongestMs, true);
    if (now.leaving) return waiting(kLongestMs, true);
    return Judged{Verdict::settled, true};
  }
  if (now.leaving && !before.leaving) return waiting(kLongestMs, true);
  if (now.url != before.url) {
    if (quiet) return Judged{Verdict::settled, true};
    return waiting(kInDocumentMs, true);
  }
  if (elapsed >= kLongestMs) return Judged{Verdict::gave_up, false};
  if (elapsed >= grace) return Judged{Verdict::settled, false};
  return Judged{Verdict::wait, false};
}

bool moved(const act::Look& before, const act::Look& now) {
  return now.nonce != before.nonce || now.url != before.url || (now.leaving && !before.leaving);
}

std::uint64_t since(const orvex_clock::Clock& clock, orvex_clock::SteadyTime start) {
  const auto span = clock.steady_now() - start;
  if (span.count() <= 0) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
  if (ms < 0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

}  // namespace settle

namespace act {
namespace {

using orvex_json::Object;
using orvex_json::Value;

std::string before_colon(std::string_view message) {
  const std::size_t colon = message.find(':');
  return std::string(colon == std::string_view::npos ? message : message.substr(0, colon));
}

struct Settled {
  bool settled = true;
  bool moved = false;
};

// Waits for the page to settle after `action`: the last good look goes into the context.
//
// A batch that begins by answering a dialog has looked at nothing yet: the page it compares with
// is then the one its first look finds, and whether that look moved is what the seat's record
// says (another document than the one this seat saw last), not a difference from an empty look.
orvex_engine::Task<Settled> settle_after(Ctx& ctx, const actions::Action& action) {
  std::shared_ptr<const orvex_clock::Clock> clock = lease::shared_book().clock();
  Look before = ctx.look;
  bool unseen = before.nonce.empty();
  bool replaced = false;
  std::optional<Look> previous;
  const orvex_clock::SteadyTime start = clock->steady_now();
  const std::uint64_t grace = settle::grace_ms(action);
  const auto ended = [&](bool settled) {
    if (previous) ctx.look = *previous;
    return Settled{settled, replaced || settle::moved(before, previous ? *previous : before)};
  };
  for (;;) {
    co_await orvex_engine::sleep_until(*clock, clock->steady_now() + settle::kPoll);
    const std::uint64_t elapsed = settle::since(*clock, start);
    if (ctx.page.seat && ctx.page.identity != 0 && ctx.page.seat->parked(ctx.page.identity)) co_return ended(true);
    if (!active(ctx.lease.id)) co_return ended(false);
    Result<std::pair<Look, record::PageSeen>> looked = co_await look(ctx);
    if (!looked) {
      if (elapsed < settle::kLongestMs) continue;
      co_return ended(false);
    }
    const Look& now = looked->first;
    if (unseen) {
      unseen = false;
      before = now;
      replaced = looked->second == record::PageSeen::replaced;
    }
    const bool quiet = previous && previous->nonce == now.nonce && previous->mutations == now.mutations;
    const settle::Judged judged = settle::settled_within(before, now, quiet, elapsed, grace);
    previous = now;
    if (judged.verdict == settle::Verdict::wait) continue;
    ctx.look = now;
    co_return Settled{judged.verdict == settle::Verdict::settled, replaced || judged.moved};
  }
}

}  // namespace

void Batch::stop(std::size_t index, const ApiError& error, std::optional<Value> dialog) {
  Object out;
  out.push_back("at", Value(static_cast<std::uint64_t>(index)));
  out.push_back("code", Value(error.code));
  out.push_back("message", Value(error.message));
  if (error.code == "lease_paused" || error.code == "lease_ended") {
    out.push_back("reason", Value(before_colon(error.message)));
  }
  if (dialog) out.push_back("dialog", std::move(*dialog));
  stopped_ = Value(std::move(out));
}

Result<Go> Batch::may_go(std::string_view lease_id, std::size_t index) {
  Result<void> held = still_held(lease_id);
  if (held) return Go::on;
  if (results_.empty()) return std::unexpected(held.error());
  stop(index, held.error());
  return Go::stop;
}

Result<Go> Batch::record(std::size_t index, Result<Step> outcome) {
  if (!outcome) {
    if (results_.empty()) return std::unexpected(std::move(outcome.error()));
    stop(index, outcome.error());
    return Go::stop;
  }
  results_.push_back(std::move(outcome->result));
  if (outcome->dialog) {
    stop(index, dialog_refusal(*outcome->dialog), dialog_json(*outcome->dialog));
    return Go::stop;
  }
  return Go::on;
}

Result<Go> Batch::refuse_last(std::size_t index, ApiError error) {
  if (!results_.empty()) results_.pop_back();
  if (results_.empty()) return std::unexpected(std::move(error));
  stop(index, error);
  return Go::stop;
}

void Batch::navigated(std::size_t index, const Look& look, bool settled) {
  Object out;
  out.push_back("at", Value(static_cast<std::uint64_t>(index)));
  out.push_back("code", Value("navigated"));
  out.push_back("message", Value("the page changed to " + look.url + " (" + orvex_json::to_string(Value(look.title)) +
                                 "); the actions after the step that changed it were not run, because refs and "
                                 "points from the page before name nothing there. Read the new page, then act again"));
  out.push_back("url", Value(look.url));
  out.push_back("title", Value(look.title));
  out.push_back("pageEpoch", Value(look.epoch));
  out.push_back("settled", Value(settled));
  stopped_ = Value(std::move(out));
}

void Batch::finish(std::string_view lease_id) const {
  if (!stopped_) (void)still_held(lease_id);
}

orvex_engine::Task<Result<Value>> run(orvex_host::host::Host& host, orvex_wm_types::caller::Caller caller,
                                      lease::Lease lease, Call call, Value args) {
  std::optional<std::string> tab;
  if (const std::string* asked = args.is_object() ? args.string_at("tabId") : nullptr) tab = *asked;
  Result<world::Page> page = co_await world::page(host, lease, tab);
  if (!page) co_return std::unexpected(page.error());

  Ctx ctx;
  ctx.host = &host;
  ctx.caller = std::move(caller);
  ctx.lease = lease;
  ctx.page = std::move(*page);
  ctx.tab = ctx.page.target;
  if (auto info = orvex_windows::windows::find_window(host, ctx.tab)) {
    ctx.terminal = info->kind == orvex_desktop_model::WindowKind::Terminal;
  }
  (void)open::take_blocked(host, lease.window_id);

  Batch batch;
  bool navigated = false;
  bool settled = true;
  bool after_settle = false;
  bool cut_short = false;
  const std::size_t count = call.actions.size();
  for (std::size_t i = 0; i < count && !cut_short; ++i) {
    const actions::Action& action = call.actions[i];
    Result<Go> go = batch.may_go(lease.id, i);
    if (!go) co_return std::unexpected(go.error());
    if (*go == Go::stop) break;

    std::optional<Result<Step>> outcome;
    if (!std::holds_alternative<actions::Dialog>(action.kind)) {
      std::optional<Dialog> waiting = ctx.page.seat && ctx.page.identity != 0 ? ctx.page.seat->parked(ctx.page.identity)
                                                                               : std::optional<Dialog>();
      if (waiting) {
        outcome = std::unexpected(dialog_refusal(*waiting));
      } else if (!ctx.terminal) {
        Result<std::pair<Look, record::PageSeen>> looked = co_await look(ctx);
        if (!looked) {
          outcome = std::unexpected(looked.error());
        } else {
          ctx.look = looked->first;
          if (looked->second == record::PageSeen::replaced) {
            outcome = std::unexpected(page_changed(lease.window_id, ctx.look));
          }
        }
      }
    }
    if (!outcome) outcome = co_await step(ctx, action);
    const bool plain = *outcome && !(*outcome)->dialog;
    after_settle = false;
    Result<Go> kept = batch.record(i, std::move(*outcome));
    if (!kept) co_return std::unexpected(kept.error());
    if (*kept == Go::stop) break;
    if (!plain || ctx.terminal || !settle::may_navigate(action)) continue;

    const Settled waited = co_await settle_after(ctx, action);
    navigated = navigated || waited.moved;
    settled = settled && waited.settled;
    after_settle = true;
    if (std::optional<ApiError> none = nav::no_history(action, waited.moved)) {
      Result<Go> taken = batch.refuse_last(i, std::move(*none));
      if (!taken) co_return std::unexpected(taken.error());
      break;
    }
    Result<Go> next = batch.may_go(lease.id, i + 1);
    if (!next) co_return std::unexpected(next.error());
    if (*next == Go::stop) break;
    if (waited.moved && i + 1 < count) {
      batch.navigated(i + 1, ctx.look, waited.settled);
      cut_short = true;
    }
  }

  if (!batch.stopped() && !ctx.terminal && !after_settle) {
    if (Result<std::pair<Look, record::PageSeen>> last = co_await look(ctx)) {
      if (!ctx.look.nonce.empty() && last->first.nonce != ctx.look.nonce) navigated = true;
      ctx.look = last->first;
    }
  }

  std::optional<Value> read_answer;
  if (call.then) {
    const auto failed = [](std::string text) {
      Object out;
      out.push_back("error", Value(std::move(text)));
      return Value(std::move(out));
    };
    if (ctx.terminal) {
      read_answer = failed("unsupported_target: a terminal has no page to read");
    } else if (!active(lease.id)) {
      read_answer = failed("lease_ended: the lease ended during the actions, so nothing was read");
    } else {
      Result<Value> got = co_await read::read_page(ctx.page, ctx.look, *call.then);
      read_answer = got ? std::move(*got) : failed(got.error().code + ": " + got.error().message);
    }
  }
  batch.finish(lease.id);

  Object out;
  out.push_back("leaseId", Value(lease.id));
  out.push_back("windowId", Value(lease.window_id));
  out.push_back("tabId", Value(ctx.tab));
  out.push_back("actionSummary", Value(call.summary));
  out.push_back("completed", Value(static_cast<std::uint64_t>(batch.results().size())));
  out.push_back("results", Value(orvex_json::Array(batch.results().begin(), batch.results().end())));
  out.push_back("url", Value(ctx.look.url));
  out.push_back("title", Value(ctx.look.title));
  out.push_back("pageEpoch", Value(ctx.look.epoch));
  out.push_back("navigated", Value(navigated));
  out.push_back("settled", Value(settled));
  if (batch.stopped()) out.push_back("stopped", *batch.stopped());
  if (read_answer) out.push_back("page", std::move(*read_answer));
  if (std::optional<Value> blocked = open::blocked_json(open::take_blocked(host, lease.window_id))) {
    out.push_back("blocked", std::move(*blocked));
  }
  co_return Value(std::move(out));
}

}  // namespace act

}  // namespace orvex_computer_use::seat
