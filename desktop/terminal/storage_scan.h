// What holds disk space that the storage guard knows how to judge: Bazel's caches and output
// bases, Cargo's build folders and download caches, this program's own scratch in the temporary
// folder, and git worktrees no open workspace uses, each measured within a time budget. The
// preflight, the report and the cleaner all work from one scan; the cleaner accepts nothing the
// scan did not produce.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/clock/clock.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_terminal::storage {

// The space of one mounted volume; both products saturate.
struct Volume {
  std::uint64_t total_bytes = 0;
  std::uint64_t free_bytes = 0;  // available to an unprivileged process
  friend bool operator==(const Volume&, const Volume&) = default;
};
orvex_json::Value to_json(const Volume& volume);  // {"totalBytes", "freeBytes"}

// The space of the volume that holds `path`, or its nearest existing ancestor (`statvfs`); none
// when no ancestor exists or the volume cannot be queried.
std::optional<Volume> volume_for(const std::string& path);

// The folder the storage report and the cleaner speak of: the active workspace's primary path,
// else the process's current folder, else ".".
std::string workspace_root(orvex_host::host::Host& host);

// The process's temporary folder, where the program's scratch lies: "TMPDIR" when it is set and
// not empty, else "/tmp".
std::string temporary_folder();

namespace scan {

// Whose disposable output something is, and so how careful removing it has to be.
enum class Scope : std::uint8_t { Shared, Workspace, Orphaned, App };
std::string_view json_name(Scope scope);  // "shared", "workspace", "orphaned", "app"
std::string_view phrase(Scope scope);     // "shared, or claimable by another build at any moment", ...

// The names under which other parts of the program make scratch in the temporary folder, in the
// scan's order; the cleaner accepts exactly these.
inline constexpr std::array<std::string_view, 7> kScratchPrefixes = {
    "orvex-desktop-look-", "orvex-desktop-clone-", "orvex-desktop-cdp-", "orvex-desktop-codex-test",
    "orvex-capture-",      "orvex-registry-",      "wm-session-"};

// One thing holding disk space.
struct Consumer {
  std::string id;     // made from what the thing is; the only way to name it to the cleaner
  std::string label;  // for people
  std::string path;   // for the program's scratch a pattern: "<tmp>/<prefix>*"
  std::uint64_t bytes = 0;
  bool approximate = false;  // measuring ran out of time: `bytes` is a lower bound
  Scope scope = Scope::Shared;
  bool disposable = true;  // false only for worktrees
  std::string consequence;
  std::optional<std::string> blocked;  // why it cannot be removed now (a running Bazel server)
  std::uint64_t device_id = 0;         // of `path` or its nearest existing ancestor; 0 when none

  // A new consumer: 0 bytes, not approximate, disposable, not blocked, its device taken now.
  static Consumer make(std::string id, std::string label, std::string path, Scope scope, std::string consequence);
  friend bool operator==(const Consumer&, const Consumer&) = default;
};
// Every key always present, in the order of the fields.
orvex_json::Value to_json(const Consumer& consumer);

// Scans and measures within `budget` of measuring time in all (6 seconds at most per consumer),
// read on `clock`; the consumers largest first, ties in scan order. Never fails: what cannot be
// read is left out or measured as 0. Blocks.
std::vector<Consumer> consumers_within(orvex_host::host::Host& host, std::chrono::steady_clock::duration budget,
                                       const orvex_clock::Clock& clock);

// Where a scan looks for Bazel's output user roots besides the checkout's own setting.
struct Places {
  // Folders whose directories named "_bazel_..." are output user roots.
  std::vector<std::string> user_root_parents;
  // This machine's: "/var/tmp", "/tmp" and the home folder's ".cache/bazel".
  static Places of_this_machine();
};
// `consumers_within` looking in `places` (the one above looks in `Places::of_this_machine()`).
std::vector<Consumer> consumers_within(orvex_host::host::Host& host, std::chrono::steady_clock::duration budget,
                                       const orvex_clock::Clock& clock, const Places& places);

// The pid of a live Bazel server of the output base, from "server/server.pid.txt".
std::optional<pid_t> server_pid(const std::string& output_base);

// The process that holds a scratch entry while it runs.
struct Holder {
  pid_t pid = 0;
  std::string host;  // the machine a browser's lock names when it is not this one; empty for this one
  friend bool operator==(const Holder&, const Holder&) = default;
};
// Who holds the scratch entry `name` of `folder`, or none when nobody alive does: a browser's
// profile folder whose lock ("SingletonLock", a link to "<host>-<pid>") names a live process of
// this machine, or any process of another machine (whether it lives cannot be told from here); a
// screen capture "orvex-capture-<pid>-<n>.png" of a live process.
std::optional<Holder> holder_of(const std::string& folder, const std::string& name);
// "<path> is in use by the running process <pid> and is kept" (with " on <host>" after the pid
// for another machine's).
std::string kept_reason(const std::string& path, const Holder& holder);

// The option lines of a checkout's ".bazelrc" and the files it imports, in reading order.
struct BazelRc {
  std::vector<std::string> lines;
  static BazelRc read(const std::string& root);
  // The value "--<name>=<value>" gives, the last line winning, a leading "~/" expanded.
  std::optional<std::string> option(std::string_view name) const;
};

}  // namespace scan
}  // namespace orvex_terminal::storage
