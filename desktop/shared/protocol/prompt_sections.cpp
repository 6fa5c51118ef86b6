#include "desktop/shared/protocol/prompt_sections.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <map>
#include <optional>

#include "libs/platform/json/utf8.h"
#include "libs/platform/text/ascii.h"

namespace orvex_desktop_protocol::prompt_sections {
namespace {

struct Heading {
  std::size_t offset;
  std::size_t line;
  unsigned level;
  std::string title;
};

bool is_white_at(std::string_view s, std::size_t at, std::size_t& len) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + at;
  const auto* end = reinterpret_cast<const unsigned char*>(s.data()) + s.size();
  if (*p < 0x80) {
    len = 1;
    return u_isUWhiteSpace(*p) != 0;
  }
  len = orvex_json::utf8_sequence_length(p, end);
  if (len == 0) {
    len = 1;
    return false;
  }
  return u_isUWhiteSpace(static_cast<UChar32>(orvex_json::decode_utf8_at(s, at).first)) != 0;
}

// The text without Unicode white space at either end.
std::string_view trim(std::string_view s) {
  std::size_t begin = 0, len = 0;
  while (begin < s.size() && is_white_at(s, begin, len)) begin += len;
  std::size_t end = begin;  // just after the last character that is not white space
  for (std::size_t at = begin; at < s.size(); at += len) {
    if (!is_white_at(s, at, len)) end = at + len;
  }
  return s.substr(begin, end - begin);
}

std::optional<Heading> heading(std::string_view line) {
  std::size_t hashes = 0;
  while (hashes < line.size() && line[hashes] == '#') ++hashes;
  if (hashes >= 1 && hashes <= 3 && hashes < line.size() && line[hashes] == ' ') {
    const std::string_view title = trim(line.substr(hashes + 1));
    if (!title.empty()) return Heading{0, 0, static_cast<unsigned>(hashes), std::string(title)};
  }
  const std::string_view t = trim(line);
  if (t.size() >= 4 && t.starts_with("{#") && t.ends_with("#}")) {
    const std::string_view inside = trim(t.substr(2, t.size() - 4));
    if (inside.starts_with("@section")) {
      const std::string_view name = trim(inside.substr(8));
      if (!name.empty()) return Heading{0, 0, 2, std::string(name)};
    }
  }
  return std::nullopt;
}

std::size_t quarter_rounded_up(std::size_t bytes) { return bytes / 4 + (bytes % 4 != 0); }

std::string remove_all(std::string_view text, std::string_view what) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t found = text.find(what, at);
    out.append(text.substr(at, found == std::string_view::npos ? std::string_view::npos : found - at));
    if (found == std::string_view::npos) break;
    at = found + what.size();
  }
  return out;
}

}  // namespace

std::string slugify(std::string_view heading) {
  const std::string text = remove_all(remove_all(heading, "{{"), "}}");
  std::string slug;
  bool gap = false;
  for (const char c : text) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter || (c >= '0' && c <= '9')) {
      if (gap && !slug.empty()) slug += '-';
      slug += orvex_text::ascii_lower(c);
      gap = false;
    } else {
      gap = true;  // any other character, whichever of its bytes
    }
  }
  return slug;
}

std::vector<Section> sections(std::string_view template_text) {
  std::vector<Heading> headings;
  std::size_t line_no = 1;
  for (std::size_t at = 0; at <= template_text.size(); ++line_no) {
    const std::size_t line_end = std::min(template_text.find('\n', at), template_text.size());
    if (auto h = heading(template_text.substr(at, line_end - at))) {
      h->offset = at;
      h->line = line_no;
      headings.push_back(std::move(*h));
    }
    at = line_end + 1;
  }

  if (headings.empty()) {
    const auto line_feeds = static_cast<std::size_t>(std::count(template_text.begin(), template_text.end(), '\n'));
    return {Section{"whole-template", "Whole template", 1, 0, template_text.size(), 1, line_feeds + 1,
                    quarter_rounded_up(template_text.size())}};
  }
  if (headings.front().offset != 0) headings.insert(headings.begin(), Heading{0, 1, 1, "Preamble"});

  std::vector<Section> out;
  out.reserve(headings.size());
  std::map<std::string, std::size_t, std::less<>> seen;
  for (std::size_t i = 0; i < headings.size(); ++i) {
    const Heading& h = headings[i];
    std::string slug = slugify(h.title);
    const std::size_t n = ++seen[slug];
    Section section;
    section.id = std::move(slug);
    section.id += '-';
    section.id += std::to_string(n);
    section.title = h.title;
    section.level = h.level;
    section.start = h.offset;
    section.end = i + 1 < headings.size() ? headings[i + 1].offset : template_text.size();
    std::string_view text = template_text.substr(section.start, section.end - section.start);
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    section.first_line = h.line;
    section.last_line = h.line + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    section.tokens = std::max<std::size_t>(1, quarter_rounded_up(text.size()));
    out.push_back(std::move(section));
  }
  return out;
}

std::string without_disabled(std::string_view template_text, std::span<const Section> sections,
                             std::span<const std::string> disabled) {
  std::string out;
  for (const Section& section : sections) {
    if (std::find(disabled.begin(), disabled.end(), section.id) != disabled.end()) continue;
    // Sections from another version of the template never reach outside this one.
    const std::size_t start = std::min(section.start, template_text.size());
    const std::size_t end = std::clamp(section.end, start, template_text.size());
    out.append(template_text.substr(start, end - start));
  }
  return out;
}

}  // namespace orvex_desktop_protocol::prompt_sections
