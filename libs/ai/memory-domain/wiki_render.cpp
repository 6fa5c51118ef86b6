// Folders derived from the slugs, their summaries, index records, and the texts of folder indexes
// and pages for reading and for the exported Markdown files.
#include <algorithm>
#include <set>

#include "libs/ai/memory-domain/text.h"
#include "libs/ai/memory-domain/wiki.h"
#include "libs/platform/text/white_space.h"

namespace memory_domain::wiki {

namespace {

using models::ClaimStatus;
using models::WikiClaim;

constexpr std::string_view kDot = " \u00B7 ";

std::string_view last_segment(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::size_t active_claims(const WikiPage& p) {
  return static_cast<std::size_t>(std::count_if(p.claims.begin(), p.claims.end(),
                                                [](const WikiClaim& c) { return c.status == ClaimStatus::Active; }));
}

std::string join_mapped(const auto& items, std::string_view separator, auto&& piece) {
  std::string out;
  bool first = true;
  for (const auto& item : items) {
    if (!first) out.append(separator);
    first = false;
    out += piece(item);
  }
  return out;
}

std::string joined_lines(const std::vector<std::string>& lines) { return orvex_text::join(lines, "\n"); }

// The claims shown, grouped by their exact section text in the order of each group's first claim.
std::vector<std::pair<const std::optional<std::string>*, std::vector<const WikiClaim*>>> claim_groups(const WikiPage& p,
                                                                                                      bool all) {
  std::vector<std::pair<const std::optional<std::string>*, std::vector<const WikiClaim*>>> groups;
  for (const auto& c : p.claims) {
    if (!all && c.status != ClaimStatus::Active) continue;
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return *g.first == c.section; });
    if (it == groups.end()) {
      groups.push_back({&c.section, {}});
      it = groups.end() - 1;
    }
    it->second.push_back(&c);
  }
  return groups;
}

std::string_view status_word(ClaimStatus s) { return s == ClaimStatus::Superseded ? "superseded" : "deleted"; }

}  // namespace

std::vector<std::string> ancestors(std::string_view slug) {
  std::vector<std::string> out{""};
  for (std::size_t at = slug.find('/'); at != std::string_view::npos; at = slug.find('/', at + 1))
    out.emplace_back(slug.substr(0, at));
  return out;
}

namespace {

IndexEntry entry_with(const WikiPage& p, std::size_t parts) {
  IndexEntry e;
  e.slug = p.slug;
  e.title = p.title;
  e.summary = p.summary;
  e.claims = active_claims(p);
  if (p.kind) e.kind = std::string(p.kind->word());
  e.aliases = p.aliases;
  e.disambiguation = p.disambiguation;
  e.sensitive = p.sensitive;
  e.part_of = p.part_of;
  e.parts = parts;
  return e;
}

std::size_t parts_of(const std::unordered_map<std::string_view, std::size_t>& counts, std::string_view slug) {
  const auto found = counts.find(slug);
  return found == counts.end() ? 0 : found->second;
}

}  // namespace

IndexEntry entry(const Wiki& wiki, const WikiPage& p) { return entry_with(p, wiki.parts(p.slug).size()); }

std::vector<std::string> entity_header(const WikiPage& p) {
  if (!p.kind) return {};
  std::string line = "_" + std::string(p.kind->word());
  if (!p.aliases.empty()) line += std::string(kDot) + "aka " + orvex_text::join(p.aliases, ", ");
  if (p.sensitive) line += std::string(kDot) + "sensitive";
  line += "_";
  std::vector<std::string> lines{std::move(line)};
  if (p.disambiguation) lines.push_back("_Not to be confused: " + *p.disambiguation + "_");
  return lines;
}

std::vector<IndexEntry> Wiki::index() const {
  std::vector<const WikiPage*> sorted;
  for (const auto& [slug, p] : pages) sorted.push_back(&p);
  std::sort(sorted.begin(), sorted.end(), [](const WikiPage* a, const WikiPage* b) { return a->slug < b->slug; });
  std::vector<IndexEntry> out;
  const auto counts = part_counts();
  for (const WikiPage* p : sorted) out.push_back(entry_with(*p, parts_of(counts, p->slug)));
  return out;
}

std::vector<std::string> Wiki::folders() const { return pages.keys().all(); }

namespace {

constexpr std::size_t kSummaryChars = 200;

// The folder's subfolders, page slugs among them: the tree's list, none for no folder.
const std::set<std::string, std::less<>>* listed_subfolders(const FolderTree& tree, std::string_view folder) {
  if (folder.empty()) return &tree.root_subfolders();
  const FolderTree::Folder* f = tree.folder(folder);
  return f == nullptr ? nullptr : &f->subfolders;
}

// Calls `visit` with each page whose parent folder is the folder, by slug, until it returns false.
template <class Visit>
void visit_child_pages(const Wiki& wiki, std::string_view folder, Visit&& visit) {
  const FolderTree& tree = wiki.pages.keys();
  const auto page = [&](std::string_view slug) -> const WikiPage& { return *wiki.pages.find(slug); };
  if (folder.empty()) {
    for (const auto& slug : tree.root_pages())
      if (!visit(page(slug))) return;
    return;
  }
  const FolderTree::Folder* f = tree.folder(folder);
  if (f == nullptr) return;
  const auto depth = static_cast<std::size_t>(std::count(folder.begin(), folder.end(), '/')) + 1;
  for (auto it = f->below.lower_bound({depth, std::string()}); it != f->below.end() && it->first == depth; ++it)
    if (!visit(page(it->second))) return;
}

// A folder summary as it is built: once it is longer than the clip, the rest cannot change it.
class SummaryText {
 public:
  bool full() const noexcept { return chars_ > kSummaryChars; }
  void append(std::string_view piece) {
    text_.append(piece);
    chars_ += text::char_len(piece);
  }
  void begin_piece() {
    if (pieces_++ > 0) append("; ");
  }
  std::string done() && { return pieces_ == 0 ? std::string("(empty)") : text::clip(text_, kSummaryChars); }

 private:
  std::string text_;
  std::size_t chars_ = 0;
  std::size_t pieces_ = 0;
};

}  // namespace

Children Wiki::children(std::string_view folder) const {
  Children out;
  if (const auto* subs = listed_subfolders(pages.keys(), folder)) {
    for (const auto& f : *subs)
      if (!pages.contains(f)) out.folders.push_back(f);
  }
  visit_child_pages(*this, folder, [&](const WikiPage& p) {
    out.pages.push_back(&p);
    return true;
  });
  return out;
}

std::vector<const WikiPage*> Wiki::pages_below(std::string_view folder) const {
  const std::string prefix = std::string(folder) + "/";
  std::vector<const WikiPage*> out;
  for (const auto& [slug, p] : pages) {
    if (p.slug.starts_with(prefix)) out.push_back(&p);
  }
  return out;
}

std::size_t Wiki::pages_below_count(std::string_view folder) const {
  if (folder.empty()) return pages_below(folder).size();  // slugs beginning with "/": stored data only
  const FolderTree::Folder* f = pages.keys().folder(folder);
  return f == nullptr ? 0 : f->below.size();
}

// The pieces are taken in order from the folder's lists and the text stops growing once it is
// longer than the clip: a summary costs the few titles it shows, however large the folder.
std::string Wiki::derive_folder_summary(std::string_view folder) const {
  SummaryText out;
  bool first = true;
  visit_child_pages(*this, folder, [&](const WikiPage& p) {
    if (first) out.begin_piece();
    if (!first) out.append(", ");
    first = false;
    out.append(p.title);
    return !out.full();
  });
  if (out.full()) return std::move(out).done();
  const FolderTree& tree = pages.keys();
  if (const auto* subs = listed_subfolders(tree, folder)) {
    for (const auto& sub : *subs) {
      if (pages.contains(sub)) continue;
      out.begin_piece();
      out.append(last_segment(sub));
      out.append("/: ");
      bool first_below = true;
      for (const auto& [depth, slug] : tree.folder(sub)->below) {
        if (!first_below) out.append(", ");
        first_below = false;
        out.append(pages.find(slug)->title);
        if (out.full()) break;
      }
      if (out.full()) break;
    }
  }
  return std::move(out).done();
}

std::string Wiki::folder_summary(std::string_view folder) const {
  const std::string* stored = folder_summaries.find(folder);
  return stored != nullptr && !stored->empty() ? *stored : derive_folder_summary(folder);
}

std::vector<std::string> Wiki::refresh_folder_summaries(const std::optional<std::vector<std::string>>& slugs) {
  std::set<std::string> targets;
  if (slugs) {
    for (const auto& s : *slugs) {
      for (auto& a : ancestors(s)) targets.insert(std::move(a));
    }
  } else {
    for (auto& f : folders()) targets.insert(std::move(f));
  }
  std::vector<std::string> changed;
  for (const auto& t : targets) {
    if (is_folder(t)) {
      std::string derived = derive_folder_summary(t);
      const std::string* stored = folder_summaries.find(t);
      if (stored != nullptr && *stored == derived) continue;
      folder_summaries.insert_or_assign(t, std::move(derived));
      changed.push_back(t);
    } else if (folder_summaries.erase(t)) {
      changed.push_back(t);
    }
  }
  return changed;
}

std::optional<FolderIndex> Wiki::folder_index(std::string_view path) const {
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  if (!is_folder(path)) return std::nullopt;
  FolderIndex out;
  out.path = std::string(path);
  out.summary = folder_summary(path);
  const Children c = children(path);
  for (const auto& sub : c.folders) out.folders.push_back({sub, folder_summary(sub), pages_below_count(sub)});
  const auto counts = part_counts();
  for (const WikiPage* p : c.pages) out.pages.push_back(entry_with(*p, parts_of(counts, p->slug)));
  return out;
}

std::optional<std::string> Wiki::render_folder_index(std::string_view path, bool wiki_links) const {
  const auto index = folder_index(path);
  if (!index) return std::nullopt;
  std::vector<std::string> lines{"# " + (index->path.empty() ? std::string("Wiki") : index->path) + "/", "",
                                 "> " + index->summary, ""};
  if (!index->folders.empty()) {
    lines.emplace_back("## Folders");
    lines.emplace_back();
    for (const auto& f : index->folders)
      lines.push_back("- " + f.path + "/ (" + std::to_string(f.pages) + " pages): " + f.summary);
    lines.emplace_back();
  }
  if (!index->pages.empty()) {
    lines.emplace_back("## Pages");
    lines.emplace_back();
    for (const auto& e : index->pages) {
      const std::string link = wiki_links ? "[[" + e.slug + "]]" : "[" + e.slug + "]";
      lines.push_back("- " + link + " " + e.title + " (" + std::to_string(e.claims) + " claims): " + e.summary);
    }
  }
  if (index->folders.empty() && index->pages.empty()) lines.emplace_back("_Empty._");
  std::string out(orvex_text::trim_end(joined_lines(lines)));
  out += '\n';
  return out;
}

std::optional<std::pair<const WikiPage*, const WikiClaim*>> Wiki::find_claim(std::string_view id) const {
  for (const auto& [slug, p] : pages) {
    if (const WikiClaim* c = p.claim(id)) return std::pair{&p, c};
  }
  return std::nullopt;
}

std::optional<std::string> Wiki::render_page(std::string_view slug, bool history) const {
  const WikiPage* p = page(slug);
  if (p == nullptr) return std::nullopt;
  std::vector<std::string> lines{"# " + p->title + " [" + p->slug + "]"};
  if (p->part_of) {
    const WikiPage* parent = page(*p->part_of);
    lines.push_back("_part of [" + *p->part_of + "] " + (parent != nullptr ? parent->title : *p->part_of) +
                    (p->sensitive ? std::string(kDot) + "sensitive" : std::string()) + "_");
  }
  for (auto& l : entity_header(*p)) lines.push_back(std::move(l));
  lines.push_back(p->summary);
  lines.emplace_back();
  for (const auto& [section, claims] : claim_groups(*p, history)) {
    if (*section) lines.push_back("## " + **section);
    for (const WikiClaim* c : claims) {
      if (c->status == ClaimStatus::Active) {
        lines.push_back("- (" + c->id + ") " + c->text);
      } else {
        lines.push_back("- ~~(" + c->id + ") " + c->text + "~~ [" + std::string(status_word(c->status)) + "]");
      }
    }
  }
  const auto part_pages = parts(p->slug);
  if (!part_pages.empty()) {
    lines.emplace_back();
    lines.emplace_back("## Parts (read_page for the facts)");
    for (const WikiPage* part : part_pages) {
      std::string line =
          "- [" + part->slug + "] " + part->title + " (" + std::to_string(active_claims(*part)) + " facts";
      if (const std::size_t n = parts(part->slug).size(); n > 0) line += ", " + std::to_string(n) + " parts";
      lines.push_back(line + "): " + part->summary);
    }
  }
  if (!p->relations.empty()) {
    lines.emplace_back();
    lines.push_back("Relations: " + join_mapped(p->relations, ", ", [](const models::Relation& r) {
                      return r.rel + " [[" + r.target + "]]";
                    }));
  }
  if (!p->links.empty()) {
    lines.emplace_back();
    lines.push_back("See also: " + join_mapped(p->links, ", ", [](const std::string& l) { return "[[" + l + "]]"; }));
  }
  return joined_lines(lines);
}

std::optional<std::string> Wiki::to_markdown(std::string_view slug) const {
  const WikiPage* p = page(slug);
  if (p == nullptr) return std::nullopt;
  std::vector<std::string> lines{"# " + p->title, ""};
  if (p->part_of) {
    lines.push_back("_Part of [[" + *p->part_of + "]]_");
    lines.emplace_back();
  }
  if (auto header = entity_header(*p); !header.empty()) {
    for (auto& l : header) lines.push_back(std::move(l));
    lines.emplace_back();
  }
  lines.push_back(p->summary.empty() ? std::string("> (no summary)") : "> " + p->summary);
  lines.emplace_back();
  if (active_claims(*p) == 0) lines.emplace_back("_No active claims._");
  for (const auto& [section, claims] : claim_groups(*p, false)) {
    if (*section) {
      lines.emplace_back();
      lines.push_back("## " + **section);
      lines.emplace_back();
    }
    for (const WikiClaim* c : claims) lines.push_back("- " + c->text + " <!-- " + c->id + " -->");
  }
  const auto part_pages = parts(p->slug);
  if (!part_pages.empty()) {
    lines.insert(lines.end(), {"", "## Parts", ""});
    for (const WikiPage* part : part_pages)
      lines.push_back("- [[" + part->slug + "]] " + part->title + " (" + std::to_string(active_claims(*part)) +
                      " facts): " + part->summary);
  }
  if (!p->relations.empty()) {
    lines.insert(lines.end(), {"", "## Relations", ""});
    for (const auto& r : p->relations) lines.push_back("- " + r.rel + ": [[" + r.target + "]]");
  }
  if (active_claims(*p) != p->claims.size()) {
    lines.insert(lines.end(), {"", "## History", ""});
    for (const auto& c : p->claims) {
      if (c.status == ClaimStatus::Active) continue;
      lines.push_back("- ~~" + c.text + "~~ (" + std::string(status_word(c.status)) + ", turn " +
                      std::to_string(c.updated_turn) + ") <!-- " + c.id + " -->");
    }
  }
  if (!p->links.empty()) {
    lines.insert(lines.end(), {"", "## See also", ""});
    for (const auto& l : p->links) lines.push_back("- [[" + l + "]]");
  }
  return joined_lines(lines) + "\n";
}

std::uint64_t Wiki::total_chars() const {
  std::uint64_t total = 0;
  for (const auto& [slug, p] : pages) total += text::char_len(*render_page(p.slug, false));
  return total;
}

}  // namespace memory_domain::wiki
