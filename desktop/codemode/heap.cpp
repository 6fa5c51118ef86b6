#include "desktop/codemode/heap.h"

#include <pthread.h>

#include <array>
#include <limits>

#include "desktop/crash-reports/reporter.h"
#include "libs/platform/json/utf8.h"

namespace orvex_codemode_host::codemode::heap {

namespace {

constexpr std::size_t kMost = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kGrowthCap = 16;

std::string thread_name() {
  std::array<char, 64> name{};
  if (pthread_getname_np(pthread_self(), name.data(), name.size()) != 0 || name[0] == '\0') return "unnamed";
  return orvex_json::lossy_utf8(name.data());
}

}  // namespace

std::shared_ptr<HeapGuard> HeapGuard::install(orvex_v8::Runtime& runtime) {
  auto guard = std::make_shared<HeapGuard>(runtime.handle());
  runtime.add_near_heap_limit_callback(
      [guard](std::size_t current, std::size_t initial) { return near_limit(*guard, current, initial); });
  return guard;
}

bool Bounded::out_of_memory() const { return guard->hit() || runtime->over_buffer_limit(); }

std::expected<Bounded, std::string> make_bounded(orvex_v8::RuntimeOptions options, Bounds bounds) {
  options.initial_heap_bytes = 0;
  options.max_heap_bytes = bounds.heap_bytes;
  options.max_buffer_bytes = bounds.buffer_bytes;
  auto made = orvex_v8::Runtime::create(std::move(options));
  if (!made) return std::unexpected(std::move(made.error()));
  Bounded bounded{.guard = HeapGuard::install(**made), .runtime = std::move(*made)};
  announce_out_of_memory(*bounded.runtime);
  return bounded;
}

std::size_t near_limit(HeapGuard& guard, std::size_t current_limit, std::size_t initial_limit) {
  if (!guard.hit_.exchange(true)) guard.handle_->terminate();
  const std::size_t cap = initial_limit > kMost / kGrowthCap ? kMost : initial_limit * kGrowthCap;
  if (current_limit >= cap) return current_limit;
  return current_limit > kMost / 2 ? kMost : current_limit * 2;
}

std::string fatal_oom_message(const char* location, bool is_heap_oom, std::string_view detail) {
  std::string message = "V8 ran out of memory (";
  message += is_heap_oom ? "its heap limit" : "process memory";
  message += ") on thread '";
  message += thread_name();
  message += "' at ";
  message += orvex_json::lossy_utf8(location != nullptr ? std::string_view(location) : std::string_view());
  message += ": ";
  message += orvex_json::lossy_utf8(detail);
  return message;
}

void on_fatal_oom(const char* location, bool is_heap_oom) {
  orvex_crash_reports::announce_abort(fatal_oom_message(location, is_heap_oom, {}));
}

void announce_out_of_memory(orvex_v8::Runtime& runtime) { runtime.set_oom_handler(on_fatal_oom); }

}  // namespace orvex_codemode_host::codemode::heap
