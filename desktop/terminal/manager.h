// Every terminal of the workbench is one shell session on a pseudo-terminal, and `PtyManager`
// owns them all: it opens a session under a window id, routes the shell's output to the event bus
// ("terminal.output", "terminal.exited") or to a callback of whoever opened it, takes typed and
// pasted input without waiting for the shell, resizes the terminal, tells how much input waits and
// the shell's current folder, keeps an identity label per session and closes one session or all.
//
// Any thread. Two locks, the sessions' and the identities', each held for a few steps; the
// identities' is taken under the sessions' only by `close_all`. Error texts are plain texts; the
// command boundary turns them into "internal" errors.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/terminal/device.h"
#include "desktop/terminal/input.h"
#include "desktop/terminal/spawn.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_terminal::pty {

inline constexpr std::string_view kManagerLogTarget = "orvex_terminal::pty";

// What the output of a session is cut into: a piece of text, then once, after the last piece,
// the end.
struct PtyEvent {
  enum class Kind : std::uint8_t { Output, Exit };
  Kind kind = Kind::Output;
  std::string text;  // Output only
  friend bool operator==(const PtyEvent&, const PtyEvent&) = default;
};

// Where a session's output goes: the host's event bus (terminal windows), or a callback of whoever
// opened the session (package terminals), owned by the session's output thread. The bus route
// keeps the host weakly: output that comes after the host went is dropped.
struct BusRoute {
  std::weak_ptr<orvex_host::host::Host> host;
};
using SinkRoute = std::function<void(PtyEvent)>;
using OutputRoute = std::variant<BusRoute, SinkRoute>;

class PtyManager {
 public:
  PtyManager() = default;
  // The sessions' input queues measure and wait on `env`'s clock and record on its recorder.
  explicit PtyManager(input::Env env) : env_(std::move(env)) {}
  PtyManager(const PtyManager&) = delete;
  PtyManager& operator=(const PtyManager&) = delete;
  ~PtyManager();

  // Opens a session: a login shell on a new 80×24 pseudo-terminal, in `folder` when it is a
  // folder, running `command` instead of an interactive session when one is given, at the utility
  // priority with `background`, with `extra` added to its environment. A session already open
  // under the id is replaced (dropped without the kill sequence).
  std::expected<void, std::string> open_with_env(std::string window_id, OutputRoute route,
                                                 std::optional<std::string> folder,
                                                 std::optional<std::string> command, bool background,
                                                 std::vector<std::pair<std::string, std::string>> extra);
  std::expected<void, std::string> open_in(std::string window_id, OutputRoute route,
                                           std::optional<std::string> folder, std::optional<std::string> command);

  // Queues the bytes for the shell; never waits for it.
  std::expected<void, std::string> write(std::string_view window_id, std::string_view bytes);
  // Types the text as a paste (bracketed when the program in the terminal asked for it); answers
  // whether it was bracketed.
  std::expected<bool, std::string> paste(std::string_view window_id, std::string_view text);
  // Sets the terminal's size; without `cols` the terminal keeps the columns it has.
  std::expected<void, std::string> resize(std::string_view window_id, std::optional<std::uint16_t> cols,
                                          std::uint16_t rows);

  std::optional<input::Backlog> backlog(std::string_view window_id) const;
  // The sessions whose input has waited 5 seconds or more, by window id.
  std::vector<std::pair<std::string, input::Backlog>> stalled() const;

  void close(std::string_view window_id);
  // Ends every session, their kill sequences side by side.
  void close_all();
  bool has(std::string_view window_id) const;
  // The shell's current folder.
  std::optional<std::string> cwd_of(std::string_view window_id) const;

  void set_identity(std::string_view window_id, std::string identity);
  std::optional<std::string> identity(std::string_view window_id) const;
  // Replaces the id's identity with an earlier one, only when the id has one already.
  void adopt_identity(std::string_view window_id, std::string identity);
  std::optional<std::string> window_of(std::string_view identity) const;

 private:
  struct Handle {
    PtyPair pair;
    input::InputQueue input;
    spawn::SpawnedChild child;
    std::shared_ptr<std::atomic<bool>> bracketed;
  };

  input::Env env_;
  mutable std::mutex sessions_mu_;
  std::map<std::string, std::unique_ptr<Handle>, std::less<>> sessions_;
  mutable std::mutex identities_mu_;
  std::map<std::string, std::string, std::less<>> identities_;
};

}  // namespace orvex_terminal::pty
