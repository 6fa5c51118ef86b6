// Starting the program's own threads: written once, so that every thread can report its own death.
//
// A fatal-signal handler needs stack to run on; after a stack overflow the thread's own stack has
// none left, so the handler (registered with SA_ONSTACK) runs on the thread's alternate signal
// stack, which each thread must set up for itself. Every thread the program starts goes through
// `start` (or calls `ensure_signal_stack` first thing, where it is started some other way).
#pragma once

#include <pthread.h>

#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

namespace orvex_thread {

// Gives the calling thread an alternate signal stack unless it has one: 64 KiB (more where the
// system's minimum asks it) with an inaccessible guard page below it, released when the thread
// ends. False when the system refused (no memory); the thread then runs without one.
bool ensure_signal_stack() noexcept;

// Names a thread as `ps` and debuggers show it: the kernel keeps the first 15 bytes.
void set_name(pthread_t thread, std::string_view name) noexcept;

// The calling thread's own name, whole: the name `start` gave it, or the last `name_current`
// on it. This, not the kernel's name, is what the program reports a thread by: the kernel's name of
// a thread nobody named is the one it inherited (the program's own name), which would pass it off
// as named.
//
// `name_current` only records the name; the kernel's name is left as it is (on the main thread it
// is the process's name that `ps` and `pkill` go by). The program's entry calls it with "main".
void name_current(std::string_view name);
// None for a thread that was neither started by `start` nor named with `name_current`.
std::optional<std::string> own_name();

// Starts a thread named `name` that sets up its alternate signal stack and then runs `body`. The
// name (its own and the kernel's) is set by the thread itself before `body` runs, and the kernel's
// by the caller before this returns, so neither `body` nor the caller ever sees the thread
// unnamed. Throws what std::thread throws when no thread can be made.
template <class Body>
std::thread start(std::string_view name, Body&& body) {
  std::thread thread([kept = std::string(name), body = std::forward<Body>(body)]() mutable {
    name_current(kept);
    set_name(::pthread_self(), kept);
    ensure_signal_stack();
    std::move(body)();
  });
  set_name(thread.native_handle(), name);
  return thread;
}

}  // namespace orvex_thread
