// Tracing of cursor changes, for finding which page keeps changing the pointer: asked for with
// ORVEX_TRACE_CURSOR=1, it logs the first 60 changes with what the cursor became and the call stack
// that changed it, then stays silent while the cursor goes on changing.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvex_native_views::cursor_overlay {

inline constexpr std::string_view kTraceTarget = "orvex_native_views::cursor_overlay";
inline constexpr std::size_t kTracedChanges = 60;
// The stack entries a trace line shows: from the second (the first is the tracing hook itself).
inline constexpr std::size_t kTracedFrames = 13;

// Whether the variable's value asks for tracing: exactly "1".
bool trace_asked(const char* value);

enum class CursorKind { arrow, hand, other };

// "cursor-trace #<n> <kind>: <entries 1 to 13 of the stack, white space collapsed, joined by " | ">".
std::string trace_line(std::size_t n, CursorKind kind, std::span<const std::string> stack);

// Numbers the cursor changes of the process: the number of this change while it is among the
// first 60, none after. Any thread.
class ChangeCounter {
 public:
  std::optional<std::size_t> next();

 private:
  std::atomic<std::size_t> count_{0};
};

}  // namespace orvex_native_views::cursor_overlay
