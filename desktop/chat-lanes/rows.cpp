#include "desktop/chat-lanes/rows.h"

#include <fmt/format.h>

#include "libs/platform/text/white_space.h"

namespace orvex_chat_lanes::lanes::rows {

std::string one_line(std::string_view text) {
  std::string out;
  for (std::string_view word : orvex_text::words(text)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

std::string tag_safe(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '"') c = '\'';
    else if (c == '<' || c == '>') c = ' ';
  }
  return std::string(orvex_text::trim(out));
}

void append_element_text(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
}

std::string seconds_left(std::uint64_t deadline_ms, std::uint64_t now_ms) {
  const std::uint64_t left = deadline_ms > now_ms ? deadline_ms - now_ms : 0;
  if (left < 1'000) return "due";
  if (left >= 120'000) return fmt::format("{} min left", left / 60'000);
  return fmt::format("{} s left", left / 1'000);
}

}  // namespace orvex_chat_lanes::lanes::rows
