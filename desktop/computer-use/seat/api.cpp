#include "desktop/computer-use/seat/api.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "desktop/computer-use/computer/observe.h"
#include "desktop/computer-use/input/guard.h"
#include "desktop/computer-use/seams/leaves.h"
#include "desktop/computer-use/seat/open.h"
#include "desktop/computer-use/seat/watch.h"
#include "desktop/host/host.h"
#include "desktop/settings/settings.h"
#include "desktop/settings/store.h"
#include "desktop/windows/api.h"
#include "desktop/windows/tabs.h"
#include "desktop/windows/windows.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/text/white_space.h"

namespace orvex_computer_use::seat::api {

namespace {

using lease::EndReason;
using lease::Grant;
using lease::Lease;
using lease::LeaseState;
using lease::Mode;
using lease::PauseReason;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_permissions::PermissionScope;
using orvex_json::Object;
using orvex_json::Value;
namespace err = orvex_wm_types::error::code;

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string str(std::string_view text) { return std::string(text); }

bool is_panel(WindowKind kind) {
  return kind == WindowKind::Inspector || kind == WindowKind::Apps || kind == WindowKind::Settings ||
         kind == WindowKind::Onboarding;
}

// The text of an end reason in "lease_ended".
std::string_view end_text(EndReason reason) {
  switch (reason) {
    case EndReason::released:
      return "it was released";
    case EndReason::denied:  // answered as "lease_denied" instead
      break;
    case EndReason::no_answer:
      return "the person did not answer the card within 120 s";
    case EndReason::idle:
      return "no seat call used it for 60 s";
    case EndReason::max_hold:
      return "another seat waited and the 5 minute hold ran out";
    case EndReason::wait_timeout:
      return "the window did not come free within the wait";
    case EndReason::preempted_by_person:
      return "the person used the window themselves";
    case EndReason::revoked_by_person:
      return "the person stopped it";
    case EndReason::window_closed:
      return "the window was closed";
    case EndReason::holder_gone:
      return "the window of the agent holding it closed or stopped answering";
    case EndReason::pause_expired:
      return "the person used the window and it stayed paused for 10 minutes without browser_lease";
  }
  return "";
}

std::string window_subject(std::string_view address, std::string_view window, bool read) {
  return str(address) + (read ? " may read window " : " may lease window ") + str(window);
}

std::string workspace_subject(std::string_view address, std::string_view workspace, bool read) {
  return str(address) + (read ? " may read the windows of workspace " : " may lease the windows of workspace ") +
         str(workspace);
}

std::size_t waiting_on(const lease::Book& book, std::string_view window) {
  return static_cast<std::size_t>(std::ranges::count_if(book.leases(), [&](const Lease& l) {
    return l.window_id == window && l.state == LeaseState::queued;
  }));
}

std::optional<Lease> get(std::string_view id) { return lease::book()->get(id); }

Value with_closed(Value answer) {
  if (Object* object = answer.if_object()) object->set("closed", Value(true));
  return answer;
}

}  // namespace

// ---- arguments ----

std::optional<std::string> arg(const Value& args, std::string_view key) {
  const std::string* text = args.string_at(key);
  if (text == nullptr) return std::nullopt;
  const std::string_view trimmed = orvex_text::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Result<std::string> need(const Value& args, std::string_view key) {
  if (auto got = arg(args, key)) return std::move(*got);
  return std::unexpected(ApiError(err::invalid_args, "`" + str(key) + "` is required"));
}

Result<std::optional<Mode>> mode_arg(const Value& args) {
  const std::string* text = args.string_at("mode");
  if (text == nullptr) return std::optional<Mode>();
  const std::string_view trimmed = orvex_text::trim(*text);
  if (trimmed.empty()) return std::optional<Mode>();
  if (trimmed == "full") return std::optional<Mode>(Mode::full);
  if (trimmed == "read") return std::optional<Mode>(Mode::read);
  std::string message = "mode is \"read\" or \"full\", not ";
  orvex_json::append_quoted(message, *text);
  return std::unexpected(ApiError(err::invalid_args, std::move(message)));
}

ApiError refusal(std::string_view code, std::string_view message) { return ApiError(code, message); }

// ---- seat and window ----

Result<Requester> requester(Host& host, const Caller& caller) {
  if (caller.holds<Caller::System>() || caller.holds<Caller::Task>()) {
    return Requester{lease::Seat{caller.grant_requester(), input::guard::assistant_name(host), std::nullopt},
                     std::nullopt, true};
  }
  if (const auto* agent = caller.get_if<Caller::Agent>()) {
    Requester found{lease::Seat{agent->name, agent->name, std::nullopt}, std::nullopt, false};
    if (auto state = orvex_windows::api::win_state(host)) {
      for (const WindowInfo& w : state->windows) {
        if (w.app_id && w.agent == agent->name) {
          found.seat.window = w.id;
          break;
        }
      }
    }
    if (found.seat.window) found.workspace = orvex_windows::windows::workspace_of_window(host, *found.seat.window);
    return found;
  }
  return std::unexpected(ApiError(code::no_seat, "only a coding agent or " + input::guard::assistant_name(host) +
                                                      " has a seat; the person drives windows directly, and a "
                                                      "package or the command port cannot lease one"));
}

Result<Target> target(Host& host, const Requester& requester, std::string_view window_id) {
  const std::string top = orvex_windows::windows::tabs::top_level_id(host, window_id);
  auto found = orvex_windows::windows::find_window(host, top);
  if (!found) {
    return std::unexpected(ApiError(code::no_such_window, "there is no window " + str(window_id) +
                                                              "; call browser_status for the windows you can lease"));
  }
  const WindowInfo& w = *found;
  if (is_panel(w.kind)) return std::unexpected(input::guard::protected_window(top, w.kind));
  std::optional<std::string> workspace = orvex_windows::windows::workspace_of_window(host, top);
  if (!requester.is_assistant) {
    const ApiError own(code::own_window, "window " + top +
                                             " is your own window; a seat drives other windows, never the one its "
                                             "agent draws in");
    if (requester.seat.window == top) return std::unexpected(own);
    if (w.app_id && w.agent) {
      if (*w.agent == requester.seat.address) return std::unexpected(own);
      if (w.kind != WindowKind::Terminal) {
        return std::unexpected(ApiError(err::window_protected, "window " + top + " is another agent's window (" +
                                                                   *w.agent +
                                                                   "); an agent never drives another agent's "
                                                                   "window. Send it a message instead"));
      }
    }
    if (w.kind == WindowKind::Terminal) {
      return std::unexpected(ApiError(err::window_protected,
                                      "window " + top +
                                          " is a terminal: what a seat types there runs as the person's own shell "
                                          "commands, outside your sandbox, so an agent never leases one; ask the "
                                          "person to run the command"));
    }
    if (!workspace || !requester.workspace || *workspace != *requester.workspace) {
      return std::unexpected(ApiError(
          code::window_not_in_workspace,
          "window " + top + " is not in your workspace" +
              (requester.workspace ? " (" + *requester.workspace + ")" : std::string(" (your window has none)")) +
              "; an agent may lease only windows of the workspace its own window belongs to (sticky windows too)"));
    }
  }
  std::string title = top;
  if (auto shown = orvex_computer_use::windows::tabs::shown_title(host, top); shown && !shown->empty()) {
    title = std::move(*shown);
  } else if (w.title && !w.title->empty()) {
    title = *w.title;
  }
  return Target{top, std::move(title), std::move(workspace), w.kind};
}

std::string workspace_name(Host& host, const std::optional<std::string>& workspace_id) {
  if (!workspace_id) return "no workspace";
  const std::shared_ptr<const orvex_settings::settings::Settings> settings = host.settings().get();
  for (const auto& w : settings->workspaces) {
    if (w.id == *workspace_id) return w.name;
  }
  return *workspace_id;
}

// ---- leases of a seat ----

Result<Lease> owned(const Requester& requester, std::string_view lease_id) {
  std::optional<Lease> found = get(lease_id);
  if (!found) {
    return std::unexpected(
        ApiError(err::not_leased, "there is no lease " + str(lease_id) + "; ask for one with browser_lease"));
  }
  if (found->seat.address != requester.seat.address) {
    return std::unexpected(ApiError(code::not_your_lease, "lease " + str(lease_id) + " belongs to another seat"));
  }
  if (found->state == LeaseState::ended) return std::unexpected(ended_error(*found));
  return std::move(*found);
}

Result<Lease> use_active(Host& host, const Requester& requester, std::string_view lease_id) {
  watch::sweep(host);
  Result<Lease> found = owned(requester, lease_id);
  if (!found) return found;
  switch (found->state) {
    case LeaseState::paused:
      return std::unexpected(paused_error(*found));
    case LeaseState::queued:
    case LeaseState::asking:
      return std::unexpected(ApiError(err::not_leased, "lease " + str(lease_id) + " is " +
                                                           str(lease::word(found->state)) +
                                                           " and not active yet; wait for browser_lease to return"));
    default:
      break;
  }
  {
    auto book = lease::book();
    if (Lease* live = book->live(lease_id); live != nullptr && live->state == LeaseState::active) {
      live->last_used_ms = lease::now_ms();
      return *live;
    }
  }
  return std::unexpected(ApiError(err::not_leased, "lease " + str(lease_id) + " ended; ask again with browser_lease"));
}

ApiError gone(std::string_view lease_id) {
  std::optional<Lease> found = get(lease_id);
  if (!found) return ApiError(err::not_leased, "lease " + str(lease_id) + " is gone");
  if (found->state == LeaseState::ended) return ended_error(*found);
  return ApiError(err::not_leased, "lease " + str(lease_id) + " is no longer being asked about");
}

// ---- errors for a lease ----

ApiError ended_error(const Lease& lease) {
  if (lease.end_reason() == EndReason::denied) {
    return ApiError(code::lease_denied,
                    "the person did not allow " + lease.seat.name + " to use window " + lease.window_id);
  }
  return ApiError(err::lease_ended,
                  str(lease::word(lease.end_reason())) + ": lease " + lease.id + " on window " + lease.window_id +
                      " ended because " + str(end_text(lease.end_reason())) +
                      "; ask again with browser_lease { windowId: " + in_quotes(lease.window_id) + " }");
}

ApiError paused_error(const Lease& lease) {
  if (lease.pause_reason() == PauseReason::handover) {
    return ApiError(err::lease_paused, "handover: window " + lease.window_id + " is handed to the person and lease " +
                                           lease.id +
                                           " waits for their answer on the card; browser_handover returns when they "
                                           "press Done or Decline");
  }
  return ApiError(err::lease_paused, "paused_by_person: the person is using window " + lease.window_id +
                                         ", so lease " + lease.id +
                                         " is paused; nothing runs until you resume it with browser_lease { leaseId: " +
                                         in_quotes(lease.id) + " }, which you should do only once the person is done");
}

ApiError book_refusal(const lease::Refusal& refusal, const Target& target) {
  struct Visit {
    const Target& t;
    ApiError operator()(const lease::refusal::Leased& leased) const {
      return ApiError(code::window_leased, in_quotes(t.title) + " (" + t.id + ") is being driven by " + leased.holder +
                                               " until it releases or its lease ends; pass `wait` (seconds, at most "
                                               "120) to queue for it");
    }
    ApiError operator()(const lease::refusal::AlreadyHolding&) const {
      return ApiError(code::already_holding,
                      "you already hold or wait for window " + t.id + "; renew it with browser_lease and your leaseId");
    }
    ApiError operator()(const lease::refusal::QueueFull&) const {
      return ApiError(code::queue_full, "four seats already wait for window " + t.id + "; try later");
    }
    ApiError operator()(const lease::refusal::LeaseLimit&) const {
      return ApiError(err::seat_lease_limit, "you already hold three leases; release one with browser_release first");
    }
    ApiError operator()(const lease::refusal::DeniedRecently&) const {
      return ApiError(code::lease_denied_recently,
                      "the person said no to window " + t.id + " three times in ten minutes; do not ask again now");
    }
  };
  return std::visit(Visit{target}, refusal);
}

ApiError not_owned(std::string_view window_id) {
  return ApiError(err::not_owned, "the lease is released, but window " + str(window_id) +
                                      " is not a window of your own, so it stays open; only a window you opened "
                                      "with browser_open closes with close: true");
}

// ---- approvals ----

bool offers_workspace(const Target& target) {
  return target.workspace && target.kind != WindowKind::Browser && target.kind != WindowKind::Terminal;
}

std::optional<Grant> held_grant(Host& host, const Requester& requester, const Target& target, bool read) {
  const seams::Grants grants(host);
  const std::string& address = requester.seat.address;
  std::vector<bool> modes{false};  // the full-mode subject first: a full approval covers reading
  if (read) modes.push_back(true);
  for (bool mode : modes) {
    if (grants.allows_literal(kLeaseCapability, window_subject(address, target.id, mode), target.workspace)) {
      return Grant::session;
    }
  }
  if (!offers_workspace(target)) return std::nullopt;
  for (bool mode : modes) {
    if (grants.allows_literal(kLeaseCapability, workspace_subject(address, *target.workspace, mode),
                              target.workspace)) {
      return Grant::workspace;
    }
  }
  return std::nullopt;
}

PermissionRequest card(Host& host, const Requester& requester, const Target& target, std::string_view reason,
                       bool read) {
  const std::string& n = requester.seat.name;
  const std::string workspace = workspace_name(host, target.workspace);
  const bool browser = target.kind == WindowKind::Browser;
  const std::string scope = browser ? "every tab of this window" : "this window";
  std::string sentence;
  // A terminal is never covered by a workspace approval, so its card has no workspace sentence.
  if (!browser && target.kind != WindowKind::Terminal) {
    sentence = read ? " This workspace: the same reading for every window of " + workspace + " except browser windows."
                    : " This workspace: the same for every window of " + workspace +
                          " except browser windows, which always ask.";
  }
  std::string body;
  if (read) {
    body = n + " can only read " + scope +
           ": open links, scroll, go back or forward, and read what it shows, with its own pointer. It cannot type, "
           "submit forms, paste, choose options or files, or say yes to a dialog (it may close one); asking for more "
           "is a new card. A link it opens can still change something on a site that acts on a plain visit. Touch "
           "the window at any time to take it back. This session: " +
           n + " may read this window again without asking until Orvex quits." + sentence;
  } else {
    body = n + " can click, type and submit forms in " + scope +
           ", with its own pointer, even while you are in another workspace, and sees what the window shows; your "
           "mouse, keyboard and clipboard stay yours. It cannot type passwords, or touch Settings or any other "
           "window. Touch the window at any time to take it back. This session: " +
           n + " may take this window again without asking until Orvex quits." + sentence;
  }
  PermissionRequest request;
  request.requester = requester.seat.address;
  request.capability = str(kLeaseCapability);
  request.subject = "window " + target.id + " " + in_quotes(target.title) + " in workspace " + workspace;
  request.reason = str(reason);
  request.title = "Let " + n + (read ? " read " : " use ") + in_quotes(target.title) + "?";
  request.suggested_scopes = {PermissionScope::Once, PermissionScope::Session};
  if (offers_workspace(target)) request.suggested_scopes.push_back(PermissionScope::Workspace);
  request.excludes = std::move(body);
  request.window_id = requester.seat.window ? *requester.seat.window : target.id;
  return request;
}

void remember(Host& host, const Requester& requester, const Target& target, Grant grant, bool read) {
  const seams::Grants grants(host);
  const std::string& address = requester.seat.address;
  const auto record_window = [&] {
    grants.record_literal_grant(PermissionScope::Session, kLeaseCapability, window_subject(address, target.id, read),
                                address, target.workspace);
  };
  if (grant == Grant::session) {
    record_window();
  } else if (grant == Grant::workspace) {
    if (offers_workspace(target)) {
      grants.record_literal_grant(PermissionScope::Workspace, kLeaseCapability,
                                  workspace_subject(address, *target.workspace, read), address, target.workspace);
    } else if (target.kind == WindowKind::Terminal) {
      // A terminal is never covered by a workspace approval: the answer holds for this window.
      record_window();
    }
  }
}

bool is_lease_card_of(const PermissionRequest& request, const Lease& lease) {
  return request.capability == kLeaseCapability && request.requester == lease.seat.address &&
         request.subject.starts_with("window " + lease.window_id + " ");
}

// ---- lease changes and answers ----

Result<Value> activate(Host& host, const Requester& requester, const Target& target, std::string_view lease_id,
                       Grant grant, std::string_view answer) {
  std::optional<Lease> active = lease::book()->activate(lease_id, grant, lease::now_ms());
  if (!active) return std::unexpected(gone(lease_id));
  watch::audit(host, requester.seat.address, "answer", target.id, "active:" + str(lease::word(grant)), answer);
  watch::started(host, *active, target.title);
  return lease_json(*active);
}

Result<Value> resume(Host& host, const Lease& lease) {
  if (lease.state == LeaseState::paused && lease.pause_reason() == PauseReason::handover) {
    return std::unexpected(ApiError(code::handover_pending,
                                    "lease " + lease.id +
                                        " is handed to the person, who answers on the card; browser_handover returns "
                                        "when they press Done or Decline, and only that gives it back"));
  }
  std::optional<Lease> resumed;
  {
    auto book = lease::book();
    if (Lease* live = book->live(lease.id); live != nullptr && live->state == LeaseState::paused) {
      live->state = LeaseState::active;
      live->paused_at_ms.reset();
      live->last_used_ms = lease::now_ms();
      resumed = *live;
    }
  }
  if (!resumed) return std::unexpected(gone(lease.id));
  watch::audit(host, resumed->seat.address, "resume", resumed->window_id, "active", "resumed");
  watch::publish_markers(host);
  Value answer = lease_json(*resumed);
  answer.as_object().set("resumed", Value(true));
  if (open::owns(host, resumed->seat.address, resumed->window_id)) {
    answer = open::relet(std::move(answer), resumed->window_id);
  }
  return answer;
}

Result<Value> end_one(Host& host, std::string_view lease_id, EndReason reason) {
  std::optional<Lease> ended = lease::book()->end(lease_id, reason, lease::now_ms());
  if (!ended) return std::unexpected(gone(lease_id));
  watch::finish(host, {*ended});
  return lease_json(*ended);
}

Result<Value> release(Host& host, const Caller& caller, const Value& args) {
  Result<std::string> id = need(args, "leaseId");
  if (!id) return std::unexpected(std::move(id.error()));
  const Value* close_arg = args.find("close");
  const bool close = close_arg != nullptr && close_arg->is_bool() && close_arg->as_bool();
  Lease found;
  if (caller.holds<Caller::Console>()) {
    std::optional<Lease> got = get(*id);
    if (!got) return std::unexpected(ApiError(err::not_leased, "there is no lease " + *id));
    found = std::move(*got);
  } else {
    Result<Requester> seat = requester(host, caller);
    if (!seat) return std::unexpected(std::move(seat.error()));
    Result<Lease> got = owned(*seat, *id);
    if (!got) {
      if (got.error().code == err::lease_ended && close) return close_ended(host, *seat, *id, std::move(got.error()));
      return std::unexpected(std::move(got.error()));
    }
    found = std::move(*got);
  }
  if (found.state == LeaseState::ended) return std::unexpected(ended_error(found));
  Result<Value> answer = end_one(host, *id, EndReason::released);
  if (!answer || !close) return answer;
  if (!open::owns(host, found.seat.address, found.window_id)) return std::unexpected(not_owned(found.window_id));
  open::close(host, found.window_id);
  return with_closed(std::move(*answer));
}

Result<Value> close_ended(Host& host, const Requester& requester, std::string_view lease_id, ApiError error) {
  std::optional<Lease> found = get(lease_id);
  if (!found) return std::unexpected(std::move(error));
  if (!orvex_windows::windows::find_window(host, found->window_id)) {
    Object gone_window;
    gone_window.push_back("id", Value(str(lease_id)));
    gone_window.push_back("closed", Value(true));
    return Value(std::move(gone_window));
  }
  if (open::owns(host, requester.seat.address, found->window_id)) {
    open::close(host, found->window_id);
    return with_closed(lease_json(*found));
  }
  return std::unexpected(std::move(error));
}

Result<Value> revoke(Host& host, const Caller& caller, const Value& args) {
  if (!caller.holds<Caller::Console>()) {
    return std::unexpected(
        ApiError(err::forbidden, "only the person revokes a lease; a seat releases its own with browser_release"));
  }
  Result<std::string> id = need(args, "leaseId");
  if (!id) return std::unexpected(std::move(id.error()));
  Result<Value> answer = end_one(host, *id, EndReason::revoked_by_person);
  if (!answer) return answer;
  const std::string* window = answer->string_at("windowId");
  const Value* seat = answer->find("seat");
  const std::string* address = seat != nullptr ? seat->string_at("address") : nullptr;
  if (window != nullptr && !window->empty() && address != nullptr && open::owns(host, *address, *window)) {
    open::close(host, *window);
  }
  return answer;
}

Result<Value> status(Host& host, const Caller& caller, const Value& args) {
  watch::sweep(host);
  const std::optional<std::string> filter = arg(args, "windowId");
  const bool console = caller.holds<Caller::Console>();
  std::optional<Requester> seat;
  if (!console) {
    Result<Requester> got = requester(host, caller);
    if (!got) return std::unexpected(std::move(got.error()));
    seat = std::move(*got);
  }
  std::vector<Lease> live;
  {
    auto book = lease::book();
    live.assign(book->leases().begin(), book->leases().end());
  }
  orvex_json::Array leases;
  for (const Lease& l : live) {
    if (seat && l.seat.address != seat->seat.address) continue;
    if (filter && l.window_id != *filter) continue;
    leases.push_back(lease_json(l));
  }
  orvex_json::Array windows;
  for (const std::string& id : orvex_windows::windows::tabs::top_level_ids(host)) {
    if (filter && id != *filter) continue;
    std::optional<std::string> holder;
    for (const Lease& l : live) {
      if (l.window_id == id && l.state == LeaseState::active) {
        holder = l.seat.name;
        break;
      }
    }
    Value leasable;
    std::string title;
    std::optional<std::string> workspace;
    WindowKind kind = WindowKind::Browser;
    const auto from_window = [&]() -> bool {
      auto w = orvex_windows::windows::find_window(host, id);
      if (!w) return false;
      title = w->title.value_or("");
      kind = w->kind;
      workspace = orvex_windows::windows::workspace_of_window(host, id);
      return true;
    };
    if (console) {
      if (!from_window()) continue;
      leasable = Value(!is_panel(kind));
    } else {
      Result<Target> t = target(host, *seat, id);
      if (t) {
        leasable = Value(true);
        title = t->title;
        workspace = t->workspace;
        kind = t->kind;
      } else if (t.error().code == code::window_not_in_workspace) {
        continue;
      } else {
        if (!from_window()) continue;
        leasable = Value(t.error().code);
      }
    }
    Object entry;
    entry.push_back("id", Value(id));
    entry.push_back("kind", orvex_json::to_value(kind));
    entry.push_back("title", Value(std::move(title)));
    entry.push_back("leasable", std::move(leasable));
    if (workspace) entry.push_back("workspaceId", Value(std::move(*workspace)));
    if (holder) entry.push_back("leasedBy", Value(std::move(*holder)));
    windows.push_back(Value(std::move(entry)));
  }
  Object answer;
  answer.push_back("leases", Value(std::move(leases)));
  answer.push_back("windows", Value(std::move(windows)));
  return Value(std::move(answer));
}

Value lease_json(const Lease& lease) {
  std::size_t waiting = 0;
  const lease::Millis* millis = nullptr;
  {
    auto book = lease::book();
    waiting = waiting_on(*book, lease.window_id);
    millis = &book->millis();  // never changes and lives as long as the book
  }
  return lease_json_at(lease, waiting, *millis);
}

Value lease_json_at(const Lease& lease, std::size_t waiting, const lease::Millis& millis) {
  Object out;
  out.push_back("id", Value(lease.id));
  out.push_back("windowId", Value(lease.window_id));
  Object seat;
  seat.push_back("address", Value(lease.seat.address));
  seat.push_back("name", Value(lease.seat.name));
  out.push_back("seat", Value(std::move(seat)));
  out.push_back("kind", Value("virtual"));
  out.push_back("state", Value(lease::word(lease.state)));
  out.push_back("waiting", Value(waiting));
  if (lease.workspace_id) out.push_back("workspaceId", Value(*lease.workspace_id));
  if (lease.state == LeaseState::paused) out.push_back("pausedReason", Value(lease::word(lease.pause_reason())));
  if (lease.state == LeaseState::ended) out.push_back("endedReason", Value(lease::word(lease.end_reason())));
  out.push_back("mode", Value(lease::word(lease.mode)));
  if (lease.grant != Grant::none) out.push_back("grant", Value(lease::word(lease.grant)));
  if (lease.state == LeaseState::active) {
    out.push_back("idleExpiresAt", Value(millis.wall_ms(lease::saturating_add(lease.last_used_ms, lease::kIdleMs))));
  } else if (lease.paused_by_person()) {
    const std::uint64_t since = lease.paused_at_ms.value_or(lease.last_used_ms);
    out.push_back("idleExpiresAt", Value(millis.wall_ms(lease::saturating_add(since, lease::kPauseExpiryMs))));
  }
  if (lease.hold_until_ms) out.push_back("maxHoldEndsAt", Value(millis.wall_ms(*lease.hold_until_ms)));
  return Value(std::move(out));
}

}  // namespace orvex_computer_use::seat::api
