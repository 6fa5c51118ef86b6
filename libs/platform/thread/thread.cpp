#include "libs/platform/thread/thread.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

namespace orvex_thread {

namespace {

constexpr std::size_t kStackSize = 64 * 1024;

// The thread's alternate signal stack, taken back when the thread ends.
struct SignalStack {
  void* mapping = nullptr;
  std::size_t mapped = 0;
  void* stack = nullptr;

  ~SignalStack() {
    if (mapping == nullptr) return;
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == stack) {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      if (::sigaltstack(&off, nullptr) != 0) return;  // still in use: keep the memory
    }
    ::munmap(mapping, mapped);
  }
};

thread_local SignalStack t_stack;

// The thread's own name; none until `start` or `name_current` gives it one.
thread_local std::optional<std::string> t_name;

}  // namespace

bool ensure_signal_stack() noexcept {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) != 0) return false;
  if ((current.ss_flags & SS_DISABLE) == 0) return true;  // the thread has one

  const long page_size = ::sysconf(_SC_PAGESIZE);
  const std::size_t page = page_size > 0 ? static_cast<std::size_t>(page_size) : 4096;
  const long minimum = ::sysconf(_SC_MINSIGSTKSZ);
  std::size_t size = std::max<std::size_t>(kStackSize, minimum > 0 ? 4 * static_cast<std::size_t>(minimum) : 0);
  size = (size + page - 1) / page * page;

  void* mapping = ::mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return false;
  // Stacks grow down: an overflow of the handler itself hits the guard page, not other memory.
  (void)::mprotect(mapping, page, PROT_NONE);
  stack_t made{};
  made.ss_sp = static_cast<char*>(mapping) + page;
  made.ss_size = size;
  if (::sigaltstack(&made, nullptr) != 0) {
    ::munmap(mapping, size + page);
    return false;
  }
  t_stack.mapping = mapping;
  t_stack.mapped = size + page;
  t_stack.stack = made.ss_sp;
  return true;
}

void set_name(pthread_t thread, std::string_view name) noexcept {
  char kept[16] = {};
  name.copy(kept, std::min<std::size_t>(name.size(), 15));
  (void)::pthread_setname_np(thread, kept);
}

void name_current(std::string_view name) { t_name.emplace(name); }

std::optional<std::string> own_name() { return t_name; }

}  // namespace orvex_thread
