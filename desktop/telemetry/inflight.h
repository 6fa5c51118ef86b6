// The operations running right now: each with its name, the thread it runs on and when it
// started. Timed steps and command timers register themselves while they run; stall records and
// the live trace view take snapshots that show what runs on the main thread and elsewhere.
//
// Registration is one atomic add and one short lock on a fixed table of 256 entries; nothing is
// allocated or formatted. Beyond 256 open operations the rest are not listed (their guards still
// work).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>

#include "libs/platform/json/value.h"

namespace orvex_telemetry::perf::inflight {

inline constexpr std::size_t kMaxOpen = 256;
// "elsewhere" lists at most this many entries, the oldest first, so that stall records and the
// live view stay bounded.
inline constexpr std::size_t kMaxElsewhere = 32;

class List;

// Removes its entry from the list when it goes away.
class InFlight {
 public:
  InFlight() noexcept = default;
  InFlight(InFlight&& other) noexcept;
  InFlight& operator=(InFlight&& other) noexcept;
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
  ~InFlight();

  // The operation id, drawn whether or not the entry was listed; 0 for an empty guard.
  std::uint64_t id() const noexcept { return id_; }

 private:
  friend class List;
  InFlight(List* list, std::uint64_t id) noexcept : list_(list), id_(id) {}
  void end() noexcept;

  List* list_ = nullptr;
  std::uint64_t id_ = 0;
};

// One in-flight list with its main thread. The process has one (`enter`, `snapshot` and the other
// free functions below); separate lists exist for tests.
class List {
 public:
  List() = default;
  List(const List&) = delete;
  List& operator=(const List&) = delete;

  // `static_name` must outlive the entry (a literal or another text that lives as long as the
  // process).
  InFlight enter(std::string_view static_name) noexcept;
  // {"main": [...], "elsewhere": [...]}, each entry {"op", "forMs"}, oldest first.
  orvex_json::Value snapshot() const;
  // The same at a given instant: an entry that started after it shows "forMs" 0.
  orvex_json::Value snapshot_at(std::chrono::steady_clock::time_point at) const;

  // Remembers the calling thread as the main thread; only the first call counts.
  void mark_main_thread() noexcept;
  bool on_main_thread() const noexcept;

  // How many entries are listed.
  std::size_t open() const noexcept;

 private:
  friend class InFlight;
  struct Entry {
    std::string_view name;
    std::uint64_t id = 0;
    std::thread::id thread;
    std::chrono::steady_clock::time_point start;
  };

  void leave(std::uint64_t id) noexcept;

  std::atomic<std::uint64_t> next_{1};
  mutable std::mutex mu_;
  std::array<Entry, kMaxOpen> entries_{};
  std::size_t count_ = 0;  // guarded by mu_

  std::once_flag main_once_;
  std::thread::id main_thread_;     // written once, before main_marked_ is set
  std::atomic<bool> main_marked_{false};
};

// The process-wide list.
List& list() noexcept;

InFlight enter(std::string_view static_name) noexcept;
orvex_json::Value snapshot();
void mark_main_thread() noexcept;
bool on_main_thread() noexcept;

}  // namespace orvex_telemetry::perf::inflight
