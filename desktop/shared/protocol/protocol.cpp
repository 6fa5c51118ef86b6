#include "desktop/shared/protocol/protocol.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "desktop/shared/protocol/reply_detail.h"
#include "desktop/shared/protocol/utf8_walk.h"

namespace orvex_desktop_protocol::protocol {

namespace {

// Runs of white space become one space; the ends are trimmed.
std::string collapse_white(std::string_view text) {
  std::string out;
  bool gap = false;
  for (std::size_t i = 0; i < text.size();) {
    const Char ch = char_at(text, i);
    if (is_white(ch.c)) {
      gap = !out.empty();
    } else {
      if (gap) out += ' ';
      gap = false;
      out.append(text.substr(i, ch.len));
    }
    i += ch.len;
  }
  return out;
}

// The names of a list split at white space and commas, empty ones dropped.
std::vector<std::string> split_names(std::string_view text) {
  std::vector<std::string> out;
  std::size_t begin = 0;
  for (std::size_t i = 0; i <= text.size();) {
    const Char ch = i < text.size() ? char_at(text, i) : Char{',', 1, false};
    if (ch.c == ',' || is_white(ch.c)) {
      if (i > begin) out.emplace_back(text.substr(begin, i - begin));
      begin = i + ch.len;
    }
    i += ch.len;
  }
  return out;
}

bool cut_off_noted(std::string_view name) { return name == "task" || name == "cancel" || name == "report"; }

// The fewest bytes of reply text that reserve_elements counts on for each element.
constexpr std::size_t kBytesPerElement = 16;
// Text shorter than this gives few elements, which grow their vector cheaply: it is not counted.
constexpr std::size_t kReserveFrom = 4096;

// The number of "<" in the text, eight bytes at a time (std::count goes byte by byte).
std::size_t count_angles(std::string_view text) {
  constexpr std::uint64_t ones = 0x0101010101010101u, lows = 0x7F7F7F7F7F7F7F7Fu, pairs = 0x00FF00FF00FF00FFu;
  const std::size_t words = text.size() / 8;
  std::size_t n = 0;
  for (std::size_t w = 0; w < words;) {
    // Per byte: the "<" found in this run of at most 255 words, so that no byte overflows.
    std::uint64_t lanes = 0;
    for (const std::size_t end = std::min(words, w + 255); w < end; ++w) {
      std::uint64_t x;
      std::memcpy(&x, text.data() + w * 8, 8);
      x ^= ones * '<';  // a byte that was "<" is now zero
      // Bit 7 of a byte stays set exactly when the byte is zero.
      lanes += ~(((x & lows) + lows) | x | lows) >> 7;
    }
    const std::uint64_t halves = (lanes & pairs) + ((lanes >> 8) & pairs);
    n += (halves * 0x0001000100010001u) >> 48;
  }
  for (std::size_t i = words * 8; i < text.size(); ++i) n += text[i] == '<';
  return n;
}

}  // namespace

void push_stray(std::vector<Element>& out, std::string_view text) {
  const std::string clean = without_debris(text);
  const std::string_view rest = trim(clean);
  if (!rest.empty()) out.emplace_back(Stray{std::string(rest)});
}

void push_stray_element(std::vector<Element>& out, std::string text) { out.emplace_back(Stray{std::move(text)}); }

void reserve_elements(std::vector<Element>& out, std::string_view text) {
  if (text.size() < kReserveFrom) return;
  // Every element but loose text starts at a "<", and a closed container holds a second one, so
  // one element per "<" is near what a reply gives; the bound by length keeps text full of "<"
  // that opens nothing from taking far more than it gives.
  const std::size_t angles = count_angles(text);
  out.reserve(out.size() + std::min(angles, text.size() / kBytesPerElement) + 1);
}

Element build(std::string_view name, std::string_view content, std::string_view attrs) {
  const std::string_view text = trim(content);
  if (name == "say") {
    Say say{std::string(text), attribute(attrs, "persona")};
    if (has_model_tokens(say.text)) say.text = std::string(trim(without_debris(say.text)));
    if (say.persona && trim(*say.persona).empty()) say.persona.reset();
    return say;
  }
  if (name == "run") return Run{std::string(text)};
  if (name == "result") return Result{std::string(text)};
  if (name == "cancel") return Cancel{std::string(text)};
  if (name == "report") return Report{std::string(text)};
  if (name == "persona") return Persona{std::string(text)};
  if (name == "progress") return Progress{std::string(text)};
  if (name == "task") {
    Task task{std::string(text), attribute(attrs, "id"), std::nullopt};
    if (auto title = attribute(attrs, "title")) {
      std::string collapsed = collapse_white(*title);
      if (!collapsed.empty()) task.title = std::move(collapsed);
    }
    return task;
  }
  if (name == "load") return Load{split_names(text)};
  return Stray{std::string(text)};
}

void scan(std::string_view text, std::vector<Element>& out) {
  std::size_t pos = 0;
  while (true) {
    auto opening = next_open_from(text, pos).opening;
    if (!opening) {
      push_stray(out, text.substr(pos));
      return;
    }
    push_stray(out, text.substr(pos, opening->start - pos));
    const std::size_t after = opening->start + opening->len;
    const std::string& name = opening->name;
    if (name == "stop" || name == "sleep" || name == "wait") {
      if (name == "stop") out.emplace_back(Stop{});
      if (name == "sleep") out.emplace_back(Sleep{});
      if (name == "wait") out.emplace_back(Wait{std::move(opening->reason)});
      pos = after;
      continue;
    }
    CloseSearch search{after, 1};
    if (auto closing = find_closing(text, search, name)) {
      out.push_back(build(name, text.substr(after, closing->start - after), opening->attrs));
      pos = closing->end;
      continue;
    }
    // Still open at the end of the reply.
    const std::string_view rest = text.substr(after);
    if (cut_off_noted(name)) {
      const std::string_view trimmed = trim(rest);
      if (!trimmed.empty()) {
        std::string note = "<";
        note.append(name).append("> was cut off before it closed: ").append(trimmed);
        push_stray_element(out, std::move(note));
      }
    } else {
      out.push_back(build(name, rest, opening->attrs));
    }
    return;
  }
}

Reply parse(std::string_view text) {
  Reply reply;
  reserve_elements(reply.elements, text);
  scan(text, reply.elements);
  return reply;
}

std::string result_element(std::string_view text) {
  std::string out = "<result>";
  out.append(trim(text)).append("</result>");
  return out;
}

std::string element_text(std::string_view written) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}};
  std::string out;
  out.reserve(written.size());
  for (std::size_t i = 0; i < written.size();) {
    bool decoded = false;
    if (written[i] == '&') {
      for (const auto& [entity, c] : kEntities) {
        if (written.substr(i).starts_with(entity)) {
          out += c;
          i += entity.size();
          decoded = true;
          break;
        }
      }
    }
    if (!decoded) out += written[i++];
  }
  return out;
}

std::vector<std::string_view> Reply::shown() const {
  std::vector<std::string_view> out;
  for (const Element& e : elements) {
    if (const auto* say = std::get_if<Say>(&e)) out.emplace_back(say->text);
  }
  return out;
}

std::vector<std::string_view> Reply::to_run() const {
  std::vector<std::string_view> out;
  for (const Element& e : elements) {
    if (const auto* run = std::get_if<Run>(&e)) out.emplace_back(run->code);
  }
  return out;
}

std::vector<std::pair<std::optional<std::string_view>, std::string_view>> Reply::tasks() const {
  std::vector<std::pair<std::optional<std::string_view>, std::string_view>> out;
  for (const Element& e : elements) {
    if (const auto* task = std::get_if<Task>(&e)) {
      std::optional<std::string_view> id;
      if (task->id) id = *task->id;
      out.emplace_back(id, task->body);
    }
  }
  return out;
}

std::optional<std::string_view> Reply::report() const {
  for (const Element& e : elements) {
    if (const auto* report = std::get_if<Report>(&e)) return report->text;
  }
  return std::nullopt;
}

bool Reply::is_well_formed() const {
  for (const Element& e : elements) {
    if (!std::holds_alternative<Stray>(e)) return true;
  }
  return false;
}

std::string Reply::stray() const {
  std::string out;
  bool first = true;
  for (const Element& e : elements) {
    if (const auto* stray = std::get_if<Stray>(&e)) {
      if (!first) out += '\n';
      out.append(stray->text);
      first = false;
    }
  }
  return out;
}

}  // namespace orvex_desktop_protocol::protocol
