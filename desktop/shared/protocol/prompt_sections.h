// The sections of a system-prompt template: cut at its headings, each with a stable identifier,
// its place in the template and a size estimate, so that the person can see the prompt in parts
// and switch parts off.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvex_desktop_protocol::prompt_sections {

// One section of a template: its heading line and everything up to the next heading.
struct Section {
  std::string id;     // slug of the title, "-", and which heading of that slug this is (from 1)
  std::string title;  // the heading text
  unsigned level = 1;  // 1 to 3
  std::size_t start = 0;  // byte offsets in the template, end exclusive
  std::size_t end = 0;
  std::size_t first_line = 1;  // 1-based, first and last line with content
  std::size_t last_line = 1;
  std::size_t tokens = 0;  // estimated model tokens, about four bytes each
  friend bool operator==(const Section&, const Section&) = default;
};

// The template's sections in order; together they cover the whole template. A heading is a line
// "# ", "## " or "### " followed by a title, or a template comment "{# @section name #}", which
// names a level-2 section without showing a heading. Text before the first heading forms the
// section "Preamble"; a template without headings is the one section "whole-template".
std::vector<Section> sections(std::string_view template_text);

// The template without the sections whose ids are listed, the others joined as they stand.
std::string without_disabled(std::string_view template_text, std::span<const Section> sections,
                             std::span<const std::string> disabled);

// The ASCII letters and digits of a heading in lower case, with one "-" wherever anything else
// (other characters, letters outside ASCII) stood between two of them; "{{" and "}}" around a
// placeholder are dropped first.
std::string slugify(std::string_view heading);

}  // namespace orvex_desktop_protocol::prompt_sections
