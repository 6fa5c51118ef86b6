// Where the program keeps its per-user files, as the environment says.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "libs/platform/thread/rw_lock.h"

namespace orvex_fs {

// An environment variable's value when it is set and valid UTF-8.
std::optional<std::string_view> env_text(const char* name);

// The per-user folder: $HOME/.orvex-desktop, with "." in place of a HOME that is unset, empty or
// not valid UTF-8.
std::filesystem::path per_user_folder();

// The folder the variable `name` names when it is set and not empty, else $HOME/.orvex-desktop;
// none without HOME. An empty HOME still counts, giving the relative ".orvex-desktop", which the
// stores that ask refuse as not absolute.
std::optional<std::filesystem::path> named_or_home_folder(const char* name);

// The gate that writes into a profile pass while the profile is in use, and that a factory reset
// closes before it removes anything: a writer holds a pass for the whole of its write, so that
// closing waits for the writes under way and every later write is refused. What was written before
// the gate closed is then removed with the rest, and nothing of the old profile comes back.
class WriteGate {
 public:
  class Pass {
   public:
    explicit Pass(WriteGate& gate) noexcept : gate_(&gate) {}
    Pass(Pass&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Pass& operator=(Pass&&) = delete;
    ~Pass() {
      if (gate_ != nullptr) gate_->lock_.unlock_shared();
    }

   private:
    WriteGate* gate_;
  };

  // A pass while the gate is open, none once it is closed. A writer never asks for a second pass
  // while it holds one.
  std::optional<Pass> enter();
  // Waits until no pass is held, then refuses every later one; closing again changes nothing.
  void close();
  bool closed() const noexcept { return closed_.load(std::memory_order_acquire); }

 private:
  orvex_thread::RwLock lock_;
  std::atomic<bool> closed_{false};
};

// The gate of the process's profile: the package stores and the diagnostics records go through it.
WriteGate& profile_writes();

// The refusal of a write that came after the gate closed.
inline constexpr std::string_view kProfileClosed =
    "the profile was reset: nothing more is written to it until the program has restarted";

}  // namespace orvex_fs
