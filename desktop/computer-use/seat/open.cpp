#include "desktop/computer-use/seat/open.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "desktop/computer-use/seat/watch.h"
#include "desktop/host/host.h"
#include "desktop/host/loopback.h"
#include "desktop/shared/model/window.h"
#include "desktop/windows/api.h"
#include "desktop/windows/closing.h"
#include "desktop/windows/owned.h"
#include "desktop/windows/tabs.h"
#include "desktop/windows/urls.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/log/log.h"

namespace orvex_computer_use::seat::open {

namespace {

using lease::Lease;
using orvex_json::Object;
using orvex_json::Value;
namespace err = orvex_wm_types::error::code;

std::string str(std::string_view text) { return std::string(text); }

struct Note {
  std::string holder;  // the agent's own window
  bool person_took = false;
  bool read = false;
};

struct Owned {
  std::mutex mu;
  std::map<std::string, Note, std::less<>> by_window;
};

Owned& owned_notes() {
  static Owned shared;
  return shared;
}

struct Notified {
  std::mutex mu;
  std::set<std::string, std::less<>> addresses;
};

Notified& notified() {
  static Notified shared;
  return shared;
}

// The opens under way, by seat address: each holds a window and a lease it has not made yet.
struct Opening {
  std::mutex mu;
  std::map<std::string, std::size_t, std::less<>> by_address;
};

Opening& opening() {
  static Opening shared;
  return shared;
}

void close_now(Host& host, std::string_view window_id) {
  auto closed = orvex_windows::windows::close_window(host, window_id);
  if (!closed) ORVEX_LOG_INFO(kLogTarget, "seat: owned window {} not closed: {}", window_id, closed.error().code);
}

// Closing waits on the main thread (a private window's store is closed there), which an engine
// worker must never do: it runs on the blocking pool.
orvex_engine::Task<void> close_later(std::shared_ptr<Host> host, std::string window_id) {
  co_await orvex_engine::blocking([host, window_id] {
    close_now(*host, window_id);
    return true;
  });
}

}  // namespace

// ---- ownership and the seat's notes ----

bool owns(Host& host, std::string_view address, std::string_view window_id) {
  const std::optional<std::string> owner = orvex_windows::opening::owner_of(host, window_id);
  return owner && *owner == orvex_desktop_model::owned_window::agent_owner(address);
}

void remember(std::string_view window_id, std::string_view holder_window, bool read) {
  std::lock_guard lock(owned_notes().mu);
  owned_notes().by_window.insert_or_assign(str(window_id), Note{str(holder_window), false, read});
}

void forget(std::string_view window_id) {
  std::lock_guard lock(owned_notes().mu);
  if (auto it = owned_notes().by_window.find(window_id); it != owned_notes().by_window.end()) {
    owned_notes().by_window.erase(it);
  }
}

bool mode_of(std::string_view window_id) {
  std::lock_guard lock(owned_notes().mu);
  auto it = owned_notes().by_window.find(window_id);
  return it != owned_notes().by_window.end() && it->second.read;
}

void set_mode(std::string_view window_id, bool read) {
  std::lock_guard lock(owned_notes().mu);
  if (auto it = owned_notes().by_window.find(window_id); it != owned_notes().by_window.end()) it->second.read = read;
}

void person_took(std::string_view window_id) {
  std::lock_guard lock(owned_notes().mu);
  if (auto it = owned_notes().by_window.find(window_id); it != owned_notes().by_window.end()) {
    it->second.person_took = true;
  }
}

Value relet(Value lease_answer, std::string_view window_id) {
  bool touched = false;
  {
    std::lock_guard lock(owned_notes().mu);
    auto it = owned_notes().by_window.find(window_id);
    touched = it != owned_notes().by_window.end() && it->second.person_took;
  }
  if (Object* object = lease_answer.if_object()) {
    object->set("personTouched", Value(touched));
    object->set("private", Value(true));
  }
  return lease_answer;
}

void close(Host& host, std::string_view window_id) {
  forget(window_id);
  if (host.app() != nullptr) {
    if (orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global()) {
      (void)orvex_engine::spawn(*engine, close_later(host.arc(), str(window_id)));
      return;
    }
  }
  close_now(host, window_id);
}

std::vector<std::string> holder_gone(Host& host, std::string_view holder_window) {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(owned_notes().mu);
    for (const auto& [id, note] : owned_notes().by_window) {
      if (note.holder == holder_window) ids.push_back(id);
    }
  }
  std::ranges::sort(ids);
  for (const std::string& id : ids) close(host, id);
  return ids;
}

// ---- opening ----

Result<Checked> check(Host& host, const Caller& caller, const Value& args) {
  Result<Requester> requester = api::requester(host, caller);
  if (!requester) return std::unexpected(std::move(requester.error()));
  if (requester->is_assistant) {
    return std::unexpected(ApiError(api::code::no_seat, "browser_open opens a coding agent's own window; " +
                                                            requester->seat.name +
                                                            " and her tasks open browser windows with wm.window.open"));
  }
  if (!requester->workspace) {
    return std::unexpected(ApiError(orvex_windows::opening::kNoWorkspaceCode,
                                    "your window belongs to no workspace, so there is nowhere to open a window of "
                                    "your own"));
  }
  Result<std::string> typed = api::need(args, "url");
  if (!typed) return std::unexpected(std::move(typed.error()));
  const std::string& address = requester->seat.address;
  auto url = orvex_windows::urls::seat_url(*typed, orvex_host::loopback::own_ports());
  if (!url) {
    watch::audit(host, address, "open", "", url.error().code, *typed);
    return std::unexpected(std::move(url.error()));
  }
  // The counts and the reservation are taken under one lock, so two opens of one seat at once
  // cannot both pass for its last window or lease.
  std::unique_lock reserving(opening().mu);
  const std::size_t under_way = opening().by_address[address];
  const std::vector<std::string> mine =
      orvex_windows::opening::owned_by(host, orvex_desktop_model::owned_window::agent_owner(address));
  if (mine.size() + under_way >= kMostOwnedWindows) {
    std::string ids;
    for (const std::string& id : mine) ids += (ids.empty() ? "" : ", ") + id;
    if (under_way > 0) ids += (ids.empty() ? "" : ", ") + std::to_string(under_way) + " opening now";
    return std::unexpected(ApiError(
        api::code::owned_window_limit,
        "you already have " + std::to_string(mine.size() + under_way) + " browser windows of your own (" + ids +
            "); an agent keeps at most " + std::to_string(kMostOwnedWindows) +
            ". Navigate one of them with browser_act { navigate }, or close one with browser_release { leaseId, "
            "close: true }"));
  }
  watch::sweep(host);
  if (lease::book()->held_by(address) + under_way >= lease::kMostHeldPerSeat) {
    return std::unexpected(
        ApiError(err::seat_lease_limit, "you already hold three leases; release one with browser_release first"));
  }
  ++opening().by_address[address];
  reserving.unlock();
  // Made before the requester (which holds the address) moves into the answer.
  Reservation reserved(address);
  std::string workspace = *requester->workspace;
  return Checked{std::move(*requester), std::move(workspace), std::move(*url), std::move(reserved)};
}

Reservation::Reservation(std::string_view address) : address_(address) {}

Reservation::~Reservation() { release(); }

void Reservation::release() {
  if (!address_) return;
  std::lock_guard lock(opening().mu);
  auto found = opening().by_address.find(*address_);
  if (found != opening().by_address.end() && --found->second == 0) opening().by_address.erase(found);
  address_.reset();
}

Result<Lease> adopt(Host& host, const Requester& requester, const Target& target, std::string_view reason,
                    bool read) {
  std::string id;
  {
    auto book = lease::book();
    lease::Admission admitted = book->admit(requester.seat, target.id, target.workspace, false, 0, book->now_ms());
    if (const auto* refused = std::get_if<lease::admission::Refused>(&admitted)) {
      return std::unexpected(api::book_refusal(refused->refusal, target));
    }
    id = std::holds_alternative<lease::admission::Asking>(admitted)
             ? std::get<lease::admission::Asking>(admitted).id
             : std::get<lease::admission::Queued>(admitted).id;
    book->set_mode(id, read ? lease::Mode::read : lease::Mode::full);
  }
  watch::audit(host, requester.seat.address, "request", target.id, "asking", reason);
  Result<Value> active = api::activate(host, requester, target, id, lease::Grant::owned, "owned");
  if (!active) return std::unexpected(std::move(active.error()));
  std::optional<Lease> found = lease::book()->get(id);
  if (!found) return std::unexpected(ApiError(err::not_leased, "lease " + id + " is gone"));
  return std::move(*found);
}

bool first_open(std::string_view address) {
  std::lock_guard lock(notified().mu);
  return notified().addresses.insert(str(address)).second;
}

PermissionRequest notice(std::string_view seat_name, std::string_view window_id) {
  const std::string name = str(seat_name);
  PermissionRequest request;
  request.requester = name;
  request.capability = str(kNoticeCapability);
  request.subject = "browser window " + str(window_id);
  request.title = name + " opened a private browser window of its own";
  request.excludes = "It is marked \"private · " + name +
                     "\" and is signed in to nothing of yours: it has a store of its own, and it closes when " + name +
                     " is done or goes away. It opens behind your windows and never takes your keyboard. Touch it to "
                     "take it over.";
  return request;
}

Opened opened(bool blank_asked, const act::Look& look, bool same_as_before, std::uint64_t elapsed_ms) {
  const bool counts = blank_asked || (!look.url.empty() && look.url != "about:blank");
  const bool ready =
      counts && !look.leaving && (look.ready == "complete" || (look.ready == "interactive" && same_as_before));
  if (ready) return Opened{Readiness::ready, counts};
  return Opened{elapsed_ms < kFirstPageMs ? Readiness::waiting : Readiness::gave_up, counts};
}

// ---- downloads ----

std::vector<std::string> take_blocked(Host& host, std::string_view window_id) {
  auto state = orvex_windows::api::win_state(host);
  if (!state) return {};
  auto found = state->refused_downloads.find(orvex_windows::windows::tabs::top_level_id_in(*state, window_id));
  if (found == state->refused_downloads.end()) return {};
  std::vector<std::string> urls = std::move(found->second);
  state->refused_downloads.erase(found);
  return urls;
}

std::optional<Value> blocked_json(const std::vector<std::string>& urls) {
  if (urls.empty()) return std::nullopt;
  orvex_json::Array list;
  for (const std::string& url : urls) list.push_back(Value(url));
  Object out;
  out.push_back("code", Value("download_blocked"));
  out.push_back("message", Value("this window is private and takes no downloads, so nothing was saved; ask the "
                                 "person to download it in their own browser if it is needed"));
  out.push_back("urls", Value(std::move(list)));
  return Value(std::move(out));
}

}  // namespace orvex_computer_use::seat::open
