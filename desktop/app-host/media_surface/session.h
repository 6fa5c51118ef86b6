// Media surface sessions: the core's side of a package's hidden player view. A package's isolate
// and its surface never touch each other; every exchange runs through the session, which is named
// by its handle ("ms" and a number), kept in one process-wide table while it is open, and ended
// once, by the package's close, by its pump or when the isolate that opened it ends.
//
// Locks: the table's and each session's own. Neither is held while awaiting anything, and neither
// is taken while the other is held.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/app-host/media_surface/host.h"
#include "desktop/app-host/media_surface/surface.h"
#include "desktop/app-host/media_surface/tokens.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/notify.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_app_host::media_surface {

// Where the sessions' and activation's lines are logged.
inline constexpr std::string_view kLogTarget = "orvex_app_host::media_surface";

// The one sequence of handles and owner numbers of the process: each draw takes the current
// value and adds one, so the first draw is 1.
inline std::atomic<std::uint64_t> NEXT{1};

// Draws the next number from `NEXT`.
std::uint64_t draw();

// The most events a session keeps for the package; a fuller queue loses its oldest.
inline constexpr std::size_t kMaxEvents = 500;
// The most JSON text one events answer carries (what a package is handed in one piece); the events
// past it stay queued, in order, for the next call.
inline constexpr std::size_t kMaxEventsText = 8'388'608;
// The longest message text a package may post, in bytes.
inline constexpr std::size_t kMaxPost = 65536;
// How long an events call waits for a first event.
inline constexpr std::chrono::seconds kEventsWait{20};
// How long ending waits for the surface's close handlers.
inline constexpr std::chrono::seconds kCloseWait{1};

// One open (or ending) media surface, shared by the table, its pump and any operation in progress.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // What changes during the session's life: only under the session's lock (`locked`).
  struct Fields {
    std::deque<orvex_json::Value> events;            // not yet fetched by the package, oldest first
    std::optional<orvex_json::Value> gesture_refused;  // the last refused activation {"reason", "message"}
    std::uint32_t failures = 0;                      // consecutive failed drains
    bool activated = false;                          // a person's click has activated the surface
    bool watching = false;                           // the owner window's click watch is in place
    bool closed = false;                             // the session has begun to end; never false again
  };

  Session(std::string handle, std::string app, std::string window, std::shared_ptr<Surface> surface,
          std::shared_ptr<Tokens> tokens, std::shared_ptr<Host> host, std::uint64_t owner, bool watching,
          std::shared_ptr<const orvex_clock::Clock> clock, orvex_engine::Engine& engine);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Fixed at creation.
  const std::string handle;                 // "ms" and the number drawn at open
  const std::string app;                    // the id of the package that opened it
  const std::string window;                 // the package window it was opened for
  const std::shared_ptr<Surface> surface;   // the opened web view
  const std::shared_ptr<Tokens> tokens;     // answers the surface's token requests
  const std::shared_ptr<Host> host;         // the package's windows, click watch and audit
  const std::uint64_t owner;                // owner number of the opening isolate
  // What the session's waits are measured on, and where its background work runs.
  const std::shared_ptr<const orvex_clock::Clock> clock;
  orvex_engine::Engine& engine;

  // Wakes the events calls waiting on this session; needs no lock.
  orvex_engine::Notify wake;

  // Runs `change` on the changing fields under the session's lock and answers what it answers.
  // `change` must not wait or take the table's lock.
  template <class Change>
  decltype(auto) locked(Change&& change) {
    std::lock_guard lock(mu_);
    return std::forward<Change>(change)(fields_);
  }

  // "closed": "this media surface has closed" once the session has begun to end.
  orvex_wm_types::error::Result<void> closed();
  // {"handle", "status" ("open" or "closed"), "windowId", "activated", "gestureRefused"}; also
  // while the session is ending.
  orvex_json::Value state();
  // Appends an event for the package (dropping the oldest beyond `kMaxEvents`) and wakes every
  // events call waiting.
  void queue(orvex_json::Value event);

  // Hands the package's message text to the surface's message listeners: {"ok": true}, or
  // "closed", "too_large" (over `kMaxPost` bytes), "invalid_args" (not JSON; nothing reaches the
  // surface) or "unavailable" (the surface did not take it).
  orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> post(std::string text);
  // The events queued since the last call, as a JSON array; when there are none and the session
  // is open, waits for one for up to `kEventsWait`, then answers what came (maybe nothing).
  orvex_engine::Task<orvex_json::Value> events();
  // The package's close: ends the session with reason "closed" and answers {"ok": true}, also
  // when it had ended already.
  orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> close();
  // Ends the session once, whoever asks first: runs the surface's close handlers (waiting at most
  // `kCloseWait`, whatever they answer), closes the surface, removes the handle from the table,
  // writes the "close" audit record and queues {"type": "closed", "reason": reason}. Later ends
  // change nothing.
  orvex_engine::Task<void> end(std::string reason);

 private:
  std::mutex mu_;
  Fields fields_;
};

namespace sessions {

// The open sessions of the process by handle; a session is in it from the end of a successful
// open until its end removes it.
class Table {
 public:
  std::shared_ptr<Session> find(std::string_view handle);
  void insert(std::shared_ptr<Session> session);
  // Removes `session` under its handle (nothing when another session holds it).
  void remove(const Session& session);
  // The sessions that carry the owner number.
  std::vector<std::shared_ptr<Session>> of_owner(std::uint64_t owner);

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Session>, std::less<>> open_;
};

// The one table, made on first use.
Table& SESSIONS();

}  // namespace sessions

// The session `handle` of package `app` opened by the isolate of owner number `owner`. A missing
// handle and a session of another package or another isolate fail alike: "not_found", "no media
// surface " + quoted handle + " of this package".
orvex_wm_types::error::Result<std::shared_ptr<Session>> session(std::string_view handle, std::string_view app,
                                                                std::uint64_t owner);

// Starts a new session's pump as a background task.
using StartPump = std::function<void(std::shared_ptr<Session>)>;

// What an open needs: the package, the owner window and number, the package's host and token
// source, the clock of the session's waits and the pump's start.
struct Opening {
  std::string app;
  std::string window;
  std::uint64_t owner = 0;
  std::shared_ptr<Host> host;
  std::shared_ptr<Tokens> tokens;
  std::shared_ptr<const orvex_clock::Clock> clock;
  StartPump start_pump;
};

// Opens a media surface for the package's window `window`: {"handle": handle}. Fails with
// "not_found" for a window that is not one of the package's (before any watch or draw), or with
// the error of the host's `open` unchanged. Puts the click watch in every package window first,
// the owner window's first. Must run as a task: the session's background work goes to its engine.
orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> open(Opening opening);

// The media surface record of one isolate: its owner number. Dropping it (when the isolate ends)
// ends every session that carries the number with reason "package_stopped", each as a background
// task of its own on the session's engine; the drop does not wait for them.
class Owner {
 public:
  explicit Owner(std::uint64_t number) noexcept : number_(number) {}
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;
  ~Owner();

  std::uint64_t number() const noexcept { return number_; }

 private:
  std::uint64_t number_;
};

}  // namespace orvex_app_host::media_surface
