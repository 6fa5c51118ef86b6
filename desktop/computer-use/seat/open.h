// Private browser windows a coding agent opens for itself through its seat. Such a window is the
// seat's own: a lease on it needs no card, the person's touch pauses the lease instead of ending
// it, it takes no downloads, and it closes when the seat closes it or the agent's own window goes.
// The person is told once per run that a seat opened one.
//
// Who owns a window is the window opening registry's: here are kept only the seat's notes on each
// such window (the agent window it belongs to, whether the person touched it, whether it was
// opened for reading), behind a lock of their own that is never held while the book, the window
// registry or the opening registry is taken.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/computer-use/seat/api.h"
#include "desktop/computer-use/seat/book.h"
#include "desktop/computer-use/seat/look.h"

namespace orvex_computer_use::seat::open {

using api::ApiError;
using api::Caller;
using api::Host;
using api::PermissionRequest;
using api::Requester;
using api::Result;
using api::Target;

inline constexpr std::size_t kMostOwnedWindows = 3;
inline constexpr std::string_view kNoticeCapability = "notice.agentBrowser";
inline constexpr std::string_view kLogTarget = "orvex_computer_use::seat::open";

// ---- ownership and the seat's notes ----

// Whether the seat with this address opened the window (a tab: its host) itself: the window's
// recorded owner is "agent:" and the address. A window without a recorded owner is nobody's.
bool owns(Host& host, std::string_view address, std::string_view window_id);
// Records (or replaces) the window's note; the person has not touched it yet.
void remember(std::string_view window_id, std::string_view holder_window, bool read);
void forget(std::string_view window_id);
// Whether the window was opened for reading; no when it has no note.
bool mode_of(std::string_view window_id);
// Changes the reading flag of a window that has a note.
void set_mode(std::string_view window_id, bool read);
// The person touched the window (only a window that has a note).
void person_took(std::string_view window_id);
// The lease answer with "personTouched" and "private" set, for a lease on a window the seat opened.
orvex_json::Value relet(orvex_json::Value lease_answer, std::string_view window_id);
// Forgets the window's note and closes it: on a task of its own when the host has an application,
// at once otherwise. A failure is logged, not answered.
void close(Host& host, std::string_view window_id);
// Closes, in id order, every window opened by the agent whose own window this is; answers them.
std::vector<std::string> holder_gone(Host& host, std::string_view holder_window);

// ---- opening ----

// A window and a lease a seat's open holds before it has made them: counted against the seat's
// limits until released (by `release`, or when it goes).
class Reservation {
 public:
  explicit Reservation(std::string_view address);
  Reservation(Reservation&& other) noexcept : address_(std::exchange(other.address_, std::nullopt)) {}
  Reservation& operator=(Reservation&&) = delete;
  ~Reservation();
  void release();

 private:
  std::optional<std::string> address_;
};

struct Checked {
  Requester requester;
  std::string workspace;  // of the agent's own window: the new window opens there
  std::string url;        // the address as the seat's window may open it
  Reservation reserved;   // this open's window and lease, until it has made them
};

// The checks before a seat opens a window of its own, in order: a seat, not the assistant's, a
// workspace, a "url" a seat window may open (a refusal is audited), fewer than three windows of
// its own, fewer than three leases, each counting the opens of the seat under way; a pass reserves
// a window and a lease for this open.
Result<Checked> check(Host& host, const Caller& caller, const orvex_json::Value& args);
// Gives the seat a lease on the window it just opened, granted as its own; answers the lease.
Result<lease::Lease> adopt(Host& host, const Requester& requester, const Target& target, std::string_view reason,
                           bool read);
// Yes the first time a seat address asks in this run.
bool first_open(std::string_view address);
// The card telling the person a seat opened a window of its own (sent without waiting).
PermissionRequest notice(std::string_view seat_name, std::string_view window_id);

// Whether the first page of a new window is ready.
enum class Readiness : std::uint8_t { waiting = 0, ready = 1, gave_up = 2 };
inline constexpr std::uint64_t kFirstPageMs = 10000;
// `blank_asked`: the address asked for was exactly "about:blank". `started` says whether the look
// counts at all: a look still showing an empty address or "about:blank" when something else was
// asked for is the window before its page.
struct Opened {
  Readiness status = Readiness::waiting;
  bool started = false;
  friend bool operator==(const Opened&, const Opened&) = default;
};
Opened opened(bool blank_asked, const act::Look& look, bool same_as_before, std::uint64_t elapsed_ms);

// ---- downloads ----

// The addresses whose download the window refused since last asked; they are taken away.
std::vector<std::string> take_blocked(Host& host, std::string_view window_id);
// The answer's "download_blocked" entry for refused addresses; none for none.
std::optional<orvex_json::Value> blocked_json(const std::vector<std::string>& urls);

}  // namespace orvex_computer_use::seat::open
