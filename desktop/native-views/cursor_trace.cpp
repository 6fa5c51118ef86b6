#include "desktop/native-views/cursor_trace.h"

#include <algorithm>
#include <cstring>

namespace orvex_native_views::cursor_overlay {

namespace {

constexpr std::string_view kind_name(CursorKind kind) {
  switch (kind) {
    case CursorKind::arrow:
      return "arrow";
    case CursorKind::hand:
      return "hand";
    case CursorKind::other:
      break;
  }
  return "other";
}

bool white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Every run of white space becomes one space.
void append_collapsed(std::string& out, std::string_view entry) {
  bool in_space = false;
  for (const char c : entry) {
    if (white(c)) {
      in_space = true;
      continue;
    }
    if (in_space) out.push_back(' ');
    in_space = false;
    out.push_back(c);
  }
  if (in_space) out.push_back(' ');
}

}  // namespace

bool trace_asked(const char* value) { return value != nullptr && std::strcmp(value, "1") == 0; }

std::string trace_line(std::size_t n, CursorKind kind, std::span<const std::string> stack) {
  std::string line = "cursor-trace #" + std::to_string(n) + " ";
  line.append(kind_name(kind));
  line.append(": ");
  const std::size_t end = std::min(stack.size(), kTracedFrames + 1);
  for (std::size_t i = 1; i < end; ++i) {
    if (i > 1) line.append(" | ");
    append_collapsed(line, stack[i]);
  }
  return line;
}

std::optional<std::size_t> ChangeCounter::next() {
  const std::size_t n = count_.fetch_add(1, std::memory_order_relaxed);
  if (n >= kTracedChanges) return std::nullopt;
  return n;
}

}  // namespace orvex_native_views::cursor_overlay
