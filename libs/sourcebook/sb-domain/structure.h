// A source's chunks grouped into a table of contents: heading trees for web pages, five-minute
// windows for videos, pages for PDFs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/sourcebook/sb-domain/model.h"

namespace sb_domain::structure {

inline constexpr std::int64_t kVideoWindow = 300;  // seconds

struct Section {
  std::string key;    // its identity within the source
  std::string title;  // display title
  std::vector<std::int64_t> chunks;  // the seq numbers of its chunks, in chunk order
  std::optional<std::string> parent;  // the enclosing section's key
  std::size_t level = 1;              // depth, from 1
  friend bool operator==(const Section&, const Section&) = default;
};

// The sections of a source's chunks, in order of first appearance.
std::vector<Section> sections(const model::Source& source, std::span<const model::Chunk> chunks);
// The index of the section with that key (exact comparison): the one there is, or a new empty one
// appended with the title, level and parent given.
std::size_t ensure(std::vector<Section>& sections, std::string_view key, std::string_view title, std::size_t level,
                   std::optional<std::string> parent);

}  // namespace sb_domain::structure
