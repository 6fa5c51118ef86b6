#include "desktop/chat-lanes/rows.h"

#include <fmt/format.h>

#include "libs/platform/json/utf8.h"
#include "libs/platform/text/utf8_cut.h"
#include "libs/platform/text/white_space.h"

namespace orvex_chat_lanes::lanes::rows {
namespace {

constexpr std::size_t kTitleChars = 60;
constexpr std::string_view kEmDash = "\u2014";

bool filled(std::optional<std::string_view> text) { return text && !orvex_text::trim(*text).empty(); }

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A character of a dotted name in a script.
bool is_name_char(char c) { return is_ascii_alnum(c) || c == '$' || c == '.' || c == '_'; }

bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }

// The first sentence of a one-line text: up to the first ".", "!" or "?" that a space follows or
// that ends the text, the mark left out.
std::string_view first_sentence(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c == '.' || c == '!' || c == '?') && (i + 1 == text.size() || text[i + 1] == ' ')) {
      return text.substr(0, i);
    }
  }
  return text;
}

// Where the first clause break of a sentence begins: "(", ",", ":", ";", an em dash, or a "-"
// right after a space.
std::optional<std::size_t> clause_break(std::string_view sentence) {
  for (std::size_t i = 0; i < sentence.size(); ++i) {
    const char c = sentence[i];
    if (c == '(' || c == ',' || c == ':' || c == ';') return i;
    if (c == '-' && i > 0 && sentence[i - 1] == ' ') return i;
    if (sentence.substr(i).starts_with(kEmDash)) return i;
  }
  return std::nullopt;
}

// The call that starts at `at` (just at "wm."), as the scanner reads it.
std::optional<std::string> call_at(std::string_view source, std::size_t at) {
  std::string call;
  std::size_t depth = 0;
  bool saw_paren = false;
  std::size_t i = at;
  while (i < source.size()) {
    const char c = source[i];
    if (c == '(' || c == '[') {
      ++depth;
      saw_paren = saw_paren || c == '(';
    } else if (c == ')' && depth <= 1) {
      call += c;
      break;
    } else if (c == ')' || c == ']') {
      if (depth > 0) --depth;
    } else if (is_quote(c)) {
      if (depth == 0) break;
      // Inside brackets a quoted text is taken whole, brackets and all.
      const std::size_t close = source.find(c, i + 1);
      const std::size_t end = close == std::string_view::npos ? source.size() : close + 1;
      call += source.substr(i, end - i);
      i = end;
      continue;
    } else if (depth == 0 && !is_name_char(c)) {
      break;
    }
    call += c;
    ++i;
  }
  while (!call.empty() && call.back() == '.') call.pop_back();
  if (call.size() < 4 && !saw_paren) return std::nullopt;
  return call;
}

}  // namespace

namespace {

// Whether a white-space character starts at `at`, and its length.
bool space_at(std::string_view text, std::size_t at, std::size_t& len) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) {
    len = 1;
    return byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
  }
  const auto [c, n] = orvex_json::decode_utf8_at(text, at);
  len = n;
  return orvex_text::is_white_space(c);
}

// The words of `text` joined by single spaces, stopping once the line holds more than `enough`
// bytes (its last word then cut at a character's end).
std::string joined_words(std::string_view text, std::size_t enough) {
  std::string out;
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    std::size_t len = 0;
    if (space_at(text, i, len)) {
      i += len;
      continue;
    }
    const std::size_t start = i;
    while (i < size && i - start <= enough) {
      // Printable ASCII, nearly every byte of a task's text, in a tight loop.
      while (i < size) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte <= 0x20 || byte >= 0x80) break;
        ++i;
      }
      if (i >= size || space_at(text, i, len)) break;
      i += len;
    }
    if (!out.empty()) out += ' ';
    out.append(text.substr(start, i - start));
    if (out.size() > enough) return out;
  }
  return out;
}

}  // namespace

std::string one_line(std::string_view text) { return joined_words(text, std::string_view::npos - 1); }

std::string clipped_line(std::string_view text, std::size_t max_chars) {
  // A character takes at most four bytes, so a line of more than 4 × max_chars bytes is clipped,
  // and its first max_chars characters are those of the whole line.
  const std::size_t enough = max_chars > (std::string_view::npos - 8) / 4 ? std::string_view::npos - 1 : 4 * max_chars + 4;
  return orvex_text::clip_chars(joined_words(text, enough), max_chars);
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

namespace orvex_chat_lanes::lanes::rows {

std::string fit(std::string_view text) {
  const std::string_view trimmed = orvex_text::trim(text);
  if (orvex_json::utf8_length(trimmed) <= kTitleChars) return std::string(trimmed);
  std::string_view head = trimmed.substr(0, orvex_json::utf8_prefix_bytes(trimmed, kTitleChars - 1));
  if (const std::size_t space = head.rfind(' '); space != std::string_view::npos && space > 0) {
    head = head.substr(0, space);
  }
  std::string out(orvex_text::trim_end(head));
  out += "…";
  return out;
}

std::string title(std::optional<std::string_view> given, std::string_view text) {
  if (given) {
    const std::string line = one_line(*given);
    if (!line.empty()) return fit(line);
  }
  const std::string line = one_line(text);
  const std::string_view sentence = orvex_text::trim(first_sentence(line));
  if (orvex_json::utf8_length(sentence) <= kTitleChars) return std::string(sentence);
  if (const std::optional<std::size_t> at = clause_break(sentence)) {
    const std::string_view before = orvex_text::trim(sentence.substr(0, *at));
    if (orvex_json::utf8_length(before) <= kTitleChars && orvex_text::words(before).size() >= 3) {
      return std::string(before);
    }
  }
  return fit(sentence);
}

std::optional<std::string> first_call(std::string_view source) {
  constexpr std::string_view kStart = "wm.";
  std::size_t from = 0;
  while (true) {
    const std::size_t hit = source.find(kStart, from);
    if (hit == std::string_view::npos) return std::nullopt;
    if (hit == 0 || !is_name_char(source[hit - 1])) return call_at(source, hit);
    from = hit + kStart.size();
  }
}

std::optional<std::string> now(std::uint8_t kind, std::optional<std::string_view> run_source,
                               std::optional<std::string_view> progress, std::optional<std::string_view> wait) {
  switch (kind) {
    case 0:
      if (filled(wait)) return fmt::format("Queued ({})", *wait);
      return "Waiting to start";
    case 1:
      if (run_source) {
        const std::optional<std::string> call = first_call(*run_source);
        const std::string_view shown = call ? std::string_view(*call) : orvex_text::first_filled_line(*run_source);
        return "Running " + fit(one_line(shown));
      }
      if (filled(progress)) return fit(one_line(*progress));
      return "Thinking";
    case 2:
      if (filled(wait)) return fit("Waiting for you: " + one_line(*wait));
      return "Waiting for your approval";
    case 3:
      if (filled(wait)) return fmt::format("Waiting on a timer, {}", *wait);
      return "Waiting on a timer";
    case 4:
      return fit("Waiting on " + (filled(wait) ? one_line(*wait) : std::string("another agent")));
    default:
      return std::nullopt;
  }
}

}  // namespace orvex_chat_lanes::lanes::rows
