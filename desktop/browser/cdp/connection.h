// One Chromium browser driven over the DevTools protocol through a pair of pipes.
//
// Chromium started with "--remote-debugging-pipe" reads commands from its descriptor 3 and writes
// answers and events to its descriptor 4, each message a JSON text ended by a NUL byte. Both are
// one end of a socket pair here (a write to a browser that is gone then fails instead of raising
// SIGPIPE). Nothing listens on a port, so no other process of this machine can reach the browser.
//
// One thread of the connection ("orvex-cdp") reads the browser's messages, hands each answer to
// the task waiting for it (matched by id) and each event to the event handler, and writes what
// could not be written at once. When the browser ends or its pipe closes, every waiting command
// fails, the browser's process group is killed and the browser reaped; `alive` is false from then
// on, and a connection never comes back.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/oneshot.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"
#include "libs/platform/process/spawn.h"

namespace orvex_browser::cdp {

// How long one command may wait for its answer.
inline constexpr std::chrono::milliseconds kCommandWait{30000};

// The operating system's clock, which the connection's and the page's waits run on.
const orvex_clock::Clock& system_clock();

// What a command answered, with the place of the answer among the browser's messages.
struct Reply {
  // The result; the browser's error message, or why no answer came.
  std::expected<orvex_json::Value, std::string> result;
  // The answer's number among the messages read (1 for the first); 0 when none came.
  std::uint64_t seq = 0;
};

// One event of the browser.
struct Event {
  std::string method;
  orvex_json::Value params;
  std::string session;  // empty for the browser's own
  std::uint64_t seq = 0;
};

class Connection {
  struct Token {};

 public:
  // Called on the connection's thread for every event, in order, with the connection (alive for
  // the call; a handler keeps no strong reference to it, so the connection is never destroyed on
  // its own thread). It must not block: whatever needs to wait goes to a task.
  using EventHandler = std::function<void(Connection&, const Event&)>;

  Connection(Token, pid_t pid, int socket, int wake, EventHandler handler, std::filesystem::path profile);
  // Kills the browser's process group at once unless it has ended, and waits for the thread.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Starts the program of `spawn` with the pipe at its descriptors 3 and 4 (its `extra_fds` are
  // replaced) as the leader of a process group of its own, and the connection's thread. The error
  // is the system's text. `profile`, the folder the browser keeps its profile in (cookies and
  // all), is removed once the browser has ended and been reaped; none when empty.
  static std::expected<std::shared_ptr<Connection>, std::string> start(orvex_process::Spawn spawn,
                                                                       EventHandler handler,
                                                                       std::filesystem::path profile = {});

  // Sends a command (to the browser, or to the session of an attached target) and waits at most
  // `limit` for its answer. A protocol error is its message; no answer in time is
  // "<method> timed out after <n> s"; a browser that is gone is "the browser closed its DevTools
  // pipe".
  orvex_engine::Task<Reply> call(std::string method, orvex_json::Value params, std::string session = {},
                                 std::chrono::milliseconds limit = kCommandWait);

  // Sends a command whose answer nobody waits for (it is read and dropped). Never blocks. False
  // when the browser is gone.
  bool post(std::string_view method, const orvex_json::Value& params, std::string_view session = {});

  // Asks the browser to close (Browser.close) and waits at most `grace` for it to end; then its
  // process group is killed. Returns once the browser has been reaped.
  orvex_engine::Task<void> close(std::chrono::milliseconds grace);

  // Whether the browser still runs with its pipe open.
  bool alive() const noexcept { return alive_.load(std::memory_order_acquire); }
  pid_t pid() const noexcept { return pid_; }
  // The browser's wait status once it has ended and been reaped.
  std::optional<int> exit_status() const;

 private:
  // Writes a whole message (NUL included) or queues what could not be written now; false when the
  // browser is gone.
  bool send_text(std::string text);
  std::uint64_t next_id() noexcept { return next_id_.fetch_add(1, std::memory_order_relaxed); }
  void run();
  void dispatch(std::string_view text);
  void wake() const noexcept;
  // The browser has ended, or must: fails the waiting commands, kills the group after `grace`,
  // reaps the browser.
  void finish(std::chrono::milliseconds grace);

  const pid_t pid_;
  const int socket_;
  const int wake_;
  const EventHandler handler_;
  const std::filesystem::path profile_;
  std::atomic<bool> alive_{true};
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> next_id_{1};
  std::uint64_t seq_ = 0;  // only on the thread

  mutable std::mutex mu_;
  // Under mu_: commands waiting for their answers, what waits to be written, the wait status.
  std::map<std::uint64_t, orvex_engine::OneShotSender<Reply>> pending_;
  std::string unsent_;
  std::optional<int> status_;

  std::thread thread_;
};

}  // namespace orvex_browser::cdp
