#include "libs/sourcebook/sb-domain/structure.h"

#include <algorithm>
#include <unordered_map>

#include "libs/platform/text/white_space.h"
#include "libs/sourcebook/sb-domain/cite.h"
#include "libs/sourcebook/sb-domain/numbers.h"

namespace sb_domain::structure {
namespace {

// The parts of a heading path between its ">", trimmed, without empty ones.
std::vector<std::string> heading_path(const orvex_json::Object& locator) {
  std::vector<std::string> parts;
  const orvex_json::Value* section = locator.find("section");
  if (section == nullptr || !section->is_string()) return parts;
  std::string_view rest = section->as_string();
  for (;;) {
    const std::size_t cut = rest.find('>');
    const std::string_view part = orvex_text::trim(rest.substr(0, cut));
    if (!part.empty()) parts.emplace_back(part);
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return parts;
}

// `ensure` with the sections found by key through `index`, for a walk over many chunks.
std::size_t ensure_indexed(std::vector<Section>& sections, std::unordered_map<std::string, std::size_t>& index,
                           std::string_view key, std::string_view title, std::size_t level,
                           std::optional<std::string> parent) {
  auto [found, added] = index.try_emplace(std::string(key), sections.size());
  if (added) sections.push_back(Section{std::string(key), std::string(title), {}, std::move(parent), level});
  return found->second;
}

}  // namespace

std::size_t ensure(std::vector<Section>& sections, std::string_view key, std::string_view title, std::size_t level,
                   std::optional<std::string> parent) {
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (sections[i].key == key) return i;
  }
  sections.push_back(Section{std::string(key), std::string(title), {}, std::move(parent), level});
  return sections.size() - 1;
}

std::vector<Section> sections(const model::Source& source, std::span<const model::Chunk> chunks) {
  std::vector<Section> out;
  std::unordered_map<std::string, std::size_t> index;
  // Chunks of one web section come in a row: a chunk with the same heading path as the one before
  // goes where it went.
  std::optional<std::string_view> last_path;
  std::size_t last_at = 0;
  for (const model::Chunk& chunk : chunks) {
    std::size_t at = 0;
    switch (source.kind) {
      case model::Kind::Youtube: {
        const std::int64_t start = std::max<std::int64_t>(0, truncate_to_i64(number_at(chunk.locator, "start").value_or(0)));
        const std::int64_t window = start / kVideoWindow * kVideoWindow;
        std::int64_t end = window + kVideoWindow;
        if (auto duration = number_at(source.meta, "duration"); duration && *duration > 0) {
          end = std::min(end, truncate_to_i64(*duration));
        }
        const std::string title = cite::format_seconds(static_cast<double>(window)) + "\u2013" +
                                  cite::format_seconds(static_cast<double>(end));
        at = ensure_indexed(out, index, "t" + std::to_string(window), title, 1, std::nullopt);
        break;
      }
      case model::Kind::Pdf: {
        std::int64_t page = truncate_to_i64(number_at(chunk.locator, "page_start").value_or(0));
        if (page == 0) page = 1;
        at = ensure_indexed(out, index, "p" + std::to_string(page), "Page " + std::to_string(page), 1, std::nullopt);
        break;
      }
      case model::Kind::Web: {
        const orvex_json::Value* section = chunk.locator.find("section");
        const std::string_view written =
            section != nullptr && section->is_string() ? std::string_view(section->as_string()) : std::string_view();
        if (last_path == written) {
          at = last_at;
          break;
        }
        const auto path = heading_path(chunk.locator);
        if (path.empty()) {
          at = ensure_indexed(out, index, "intro", "Introduction", 1, std::nullopt);
        } else {
          std::optional<std::string> parent;
          std::string key;
          for (std::size_t level = 1; level <= path.size(); ++level) {
            if (level > 1) key += " > ";
            key += path[level - 1];
            at = ensure_indexed(out, index, key, path[level - 1], level, parent);
            parent = key;
          }
        }
        last_path = written;
        last_at = at;
        break;
      }
    }
    out[at].chunks.push_back(chunk.seq);
  }
  return out;
}

}  // namespace sb_domain::structure
