// Reports of what a view's content rules did: a blocked load, or a load the learning list saw,
// turned into the scheme and host it went to and handed to the listener registered for the rule
// list's identifier.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"

namespace orvex_native_views::rule_reports {

// Where a reported load went: both lower case, the host without trailing dots and never empty.
struct Origin {
  std::string scheme;
  std::string host;
  friend bool operator==(const Origin&, const Origin&) = default;
};

// Called from any thread (the main thread included: it must not block) with `reached` true for a
// load the learning list saw and false for a blocked or refused one.
using Listener = std::shared_ptr<const std::function<void(bool reached, const Origin& origin)>>;

// At most this many notification names of one report are read.
inline constexpr std::size_t kMaxNotifications = 16;

inline constexpr std::chrono::seconds kListenLimit{5};

// Registers the listener of an identifier, replacing the one before. Entries live as long as the
// process.
void set_listener(std::string identifier, Listener listener);

// Hands one rule action to the identifier's listener: a blocked load as not reached, else a load
// notified "orvex-reached" as reached; anything else, a URL without a host or an identifier without
// a listener is dropped. The listener is called outside the table's lock.
void report(std::string_view identifier, std::string_view url, bool blocked, const std::vector<std::string>& names);

// The scheme and host of a URL, or none when it does not parse or has no (non-dot) host.
std::optional<Origin> origin_of(std::string_view url);

// The toolkit's side: making a view report its rule actions, reached from any thread.
class Watcher {
 public:
  virtual ~Watcher() = default;
  // Queues to the main thread: from now on the view of `label` reports its rule actions through
  // `report`; `done(true)` when it will. False when the main loop cannot be reached; `done`
  // dropped uncalled counts as false.
  virtual bool watch(std::string label, std::function<void(bool)> done) = 0;
};

// Makes the view of `label` report its rule actions: true when it will, false when the toolkit
// refused, did not answer or took longer than `kListenLimit` on `clock`. `watcher` and `clock`
// must outlive the task.
orvex_engine::Task<bool> listen(Watcher& watcher, const orvex_clock::Clock& clock, std::string label);

}  // namespace orvex_native_views::rule_reports
