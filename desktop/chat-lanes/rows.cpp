#include "desktop/chat-lanes/rows.h"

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

}  // namespace orvex_chat_lanes::lanes::rows
