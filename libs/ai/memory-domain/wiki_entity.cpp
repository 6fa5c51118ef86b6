#include "libs/ai/memory-domain/wiki_entity.h"

#include <algorithm>

#include "libs/ai/memory-domain/wiki.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/lower_case.h"
#include "libs/platform/text/sorted_table.h"
#include "libs/platform/text/white_space.h"

namespace memory_domain::wiki::entity {

namespace {

// What one lower-case character folds to.
std::string_view fold_char(char32_t c) {
  if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9')) return {};  // itself: the caller keeps it
  switch (c) {
    case U'\u00DF': return "ss";
    case U'\u00E0':
    case U'\u00E1':
    case U'\u00E2':
    case U'\u00E3':
    case U'\u00E4':
    case U'\u00E5': return "a";
    case U'\u00E6': return "ae";
    case U'\u00E7': return "c";
    case U'\u00E8':
    case U'\u00E9':
    case U'\u00EA':
    case U'\u00EB': return "e";
    case U'\u00EC':
    case U'\u00ED':
    case U'\u00EE':
    case U'\u00EF': return "i";
    case U'\u00F1': return "n";
    case U'\u00F2':
    case U'\u00F3':
    case U'\u00F4':
    case U'\u00F5':
    case U'\u00F6':
    case U'\u00F8': return "o";
    case U'\u00F9':
    case U'\u00FA':
    case U'\u00FB':
    case U'\u00FC': return "u";
    case U'\u0142': return "l";
    default: return " ";
  }
}

// The words of a folded text joined by the separator.
std::string joined_words(std::string_view text, char separator) {
  const std::string folded = fold(text);
  std::string out;
  std::size_t at = 0;
  while (at < folded.size()) {
    while (at < folded.size() && folded[at] == ' ') ++at;
    const std::size_t start = at;
    while (at < folded.size() && folded[at] != ' ') ++at;
    if (at > start) {
      if (!out.empty()) out += separator;
      out.append(folded, start, at - start);
    }
  }
  return out;
}

std::string_view last_segment(std::string_view slug) {
  const std::size_t slash = slug.rfind('/');
  return slash == std::string_view::npos ? slug : slug.substr(slash + 1);
}

}  // namespace

std::string fold(std::string_view text) {
  const std::string lowered = orvex_text::lower(text);
  std::string out;
  out.reserve(lowered.size());
  for (std::size_t at = 0; at < lowered.size();) {
    const auto [c, len] = orvex_json::decode_utf8_at(lowered, at);
    const std::string_view mapped = fold_char(c);
    if (mapped.empty()) {
      out += static_cast<char>(c);
    } else {
      out.append(mapped);
    }
    at += len;
  }
  return out;
}

std::string normalize(std::string_view text) { return joined_words(text, ' '); }
std::string kebab(std::string_view text) { return joined_words(text, '-'); }

std::string_view kind_folder(EntityKind kind) {
  switch (kind.value()) {
    case models::EntityKindValue::Me: return {};
    case models::EntityKindValue::Person: return "people";
    case models::EntityKindValue::Org: return "orgs";
    case models::EntityKindValue::Project: return "projects";
    case models::EntityKindValue::Place: return "places";
    case models::EntityKindValue::Topic: return "topics";
  }
  return {};
}

std::optional<std::string> derive_slug(EntityKind kind, std::string_view name,
                                       const std::optional<std::string>& qualifier) {
  if (kind == EntityKind::Me) return "me";
  std::string path = kebab(name);
  if (path.empty()) return std::nullopt;
  if (qualifier) {
    const std::string q = kebab(*qualifier);
    if (!q.empty()) path += "-" + q;
  }
  return std::string(kind_folder(kind)) + "/" + path;
}

std::optional<EntityKind> kind_of(const WikiPage& page) {
  if (page.part_of) return std::nullopt;
  if (page.kind) return page.kind;
  if (page.slug == "me" || page.slug == "people/user") return EntityKind::Me;
  const std::string_view first = std::string_view(page.slug).substr(0, page.slug.find('/'));
  if (first == "people") return EntityKind::Person;
  if (first == "orgs" || first == "companies" || first == "organisations" || first == "organizations")
    return EntityKind::Org;
  if (first == "projects") return EntityKind::Project;
  if (first == "places") return EntityKind::Place;
  if (first == "topics") return EntityKind::Topic;
  return std::nullopt;
}

std::set<std::string> names(const WikiPage& page) {
  std::set<std::string> out;
  for (const auto& alias : page.aliases) out.insert(normalize(alias));
  out.insert(normalize(page.title));
  std::string last(last_segment(page.slug));
  for (char& c : last) {
    if (c == '-') c = ' ';
  }
  out.insert(normalize(last));
  out.erase(std::string());
  return out;
}

std::optional<std::string> first_name(const WikiPage& page) {
  if (kind_of(page) != EntityKind::Person) return std::nullopt;
  const std::string title = normalize(page.title);
  const std::size_t blank = title.find(' ');
  if (blank == std::string::npos) return std::nullopt;
  return title.substr(0, blank);
}

orvex_json::Value Mention::to_json() const {
  orvex_json::Array list;
  for (const auto& c : candidates) list.emplace_back(c);
  orvex_json::Object o;
  o.push_back("mention", orvex_json::Value(mention));
  o.push_back("candidates", orvex_json::Value(std::move(list)));
  o.push_back("ambiguous", orvex_json::Value(candidates.size() > 1));
  o.push_back("first_name_only", orvex_json::Value(first_name_only));
  return orvex_json::Value(std::move(o));
}

std::string pair_key(std::string_view a, std::string_view b) {
  if (b < a) std::swap(a, b);
  std::string key(a);
  key += '|';
  key.append(b);
  return key;
}

}  // namespace memory_domain::wiki::entity

namespace memory_domain::wiki {

namespace {

using entity::first_name;
using entity::kind_of;
using entity::names;
using entity::normalize;

constexpr std::string_view kMentionStopWords[] = {"a",   "an",   "and", "assistant", "for",  "he", "i",   "in",
                                                  "is",  "it",   "me",  "my",        "of",   "on", "our", "she",
                                                  "the", "they", "to",  "us",        "user", "we", "you", "your"};
static_assert(orvex_text::strictly_sorted(kMentionStopWords));

// The last segment of a slug without a trailing "-<digits>".
std::string_view path_stem(std::string_view slug) {
  const std::size_t slash = slug.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? slug : slug.substr(slash + 1);
  const std::size_t dash = last.rfind('-');
  if (dash == std::string_view::npos) return last;
  const std::string_view tail = last.substr(dash + 1);
  const bool digits = std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; });
  return digits ? last.substr(0, dash) : last;
}

std::string quoted_text(std::string_view s) { return "\"" + std::string(s) + "\""; }

}  // namespace

std::map<std::string, std::vector<AliasEntry>> Wiki::alias_table() const {
  std::map<std::string, std::vector<AliasEntry>> table;
  for (const auto& [slug, p] : pages) {
    const auto kind = kind_of(p);
    if (!kind || *kind == EntityKind::Me) continue;
    for (const auto& name : names(p)) table[name].push_back({p.slug, false});
    if (auto first = first_name(p)) {
      auto& list = table[*first];
      const bool listed = std::any_of(list.begin(), list.end(), [&](const AliasEntry& e) { return e.slug == p.slug; });
      if (!listed) list.push_back({p.slug, true});
    }
  }
  return table;
}

std::vector<entity::Mention> Wiki::find_mentions(std::string_view text) const {
  const auto table = alias_table();
  const std::string normalized = normalize(text);
  std::vector<std::string_view> words;
  for (std::size_t at = 0;;) {
    const std::size_t blank = normalized.find(' ', at);
    words.push_back(
        std::string_view(normalized).substr(at, blank == std::string::npos ? std::string::npos : blank - at));
    if (blank == std::string::npos) break;
    at = blank + 1;
  }
  std::map<std::string, entity::Mention> found;
  std::string phrase;
  for (std::size_t i = 0; i < words.size();) {
    std::size_t used = 1;
    for (std::size_t len = std::min<std::size_t>(5, words.size() - i); len >= 1; --len) {
      phrase.clear();
      for (std::size_t k = 0; k < len; ++k) {
        if (k > 0) phrase += ' ';
        phrase.append(words[i + k]);
      }
      if (len == 1 && (phrase.size() < 3 || orvex_text::find_sorted(kMentionStopWords, phrase) != nullptr)) break;
      const auto hit = table.find(phrase);
      if (hit == table.end()) continue;
      if (!found.contains(phrase)) {
        entity::Mention m;
        m.mention = phrase;
        bool by_name = false;
        for (const auto& e : hit->second) {
          m.candidates.push_back(e.slug);
          by_name = by_name || !e.by_first_name;
        }
        std::sort(m.candidates.begin(), m.candidates.end());
        m.candidates.erase(std::unique(m.candidates.begin(), m.candidates.end()), m.candidates.end());
        m.first_name_only = !by_name;
        found.emplace(phrase, std::move(m));
      }
      used = len;
      break;
    }
    i += used;
  }
  std::vector<entity::Mention> out;
  for (auto& [phrase_key, m] : found) out.push_back(std::move(m));
  return out;
}

std::string Wiki::entity_line(const WikiPage& p) const {
  std::vector<std::string> descriptors;
  if (p.part_of) descriptors.push_back("part of " + *p.part_of);
  if (const std::size_t n = parts(p.slug).size(); n >= 1) descriptors.push_back(std::to_string(n) + " parts");
  if (const auto kind = kind_of(p)) descriptors.emplace_back(kind->word());
  if (!p.aliases.empty()) descriptors.push_back("aka " + orvex_text::join(p.aliases, ", "));
  if (p.sensitive) descriptors.emplace_back("sensitive");
  std::string line = "- [" + p.slug + "] " + p.title;
  if (!descriptors.empty()) line += " (" + orvex_text::join(descriptors, "; ") + ")";
  line += ": " + p.summary;
  if (p.disambiguation) line += " [" + *p.disambiguation + "]";
  return line;
}

std::optional<std::string> Wiki::render_related(std::string_view slug) const {
  const WikiPage* p = page(slug);
  if (p == nullptr) return std::nullopt;
  std::vector<std::string> lines{"# Related to " + p->title + " [" + p->slug + "]"};
  auto titled = [&](std::string line, std::string_view target) {
    if (const WikiPage* t = page(target)) line += " " + t->title;
    return line;
  };
  if (!p->relations.empty()) {
    lines.emplace_back();
    lines.emplace_back("Relations:");
    for (const auto& r : p->relations) lines.push_back(titled("- " + r.rel + " -> [" + r.target + "]", r.target));
  }
  std::vector<std::string> referenced;
  for (const auto& [key, other] : pages) {
    for (const auto& r : other.relations) {
      if (r.target == slug) referenced.push_back("- [" + other.slug + "] " + other.title + " (" + r.rel + " this)");
    }
  }
  std::sort(referenced.begin(), referenced.end());
  if (!referenced.empty()) {
    lines.emplace_back();
    lines.emplace_back("Referenced by:");
    lines.insert(lines.end(), referenced.begin(), referenced.end());
  }
  std::set<std::string> linked(p->links.begin(), p->links.end());
  for (const auto& [key, other] : pages) {
    if (std::find(other.links.begin(), other.links.end(), slug) != other.links.end()) linked.insert(other.slug);
  }
  if (!linked.empty()) {
    lines.emplace_back();
    lines.emplace_back("Linked:");
    for (const auto& l : linked) lines.push_back(titled("- [" + l + "]", l));
  }
  if (lines.size() == 1) lines.emplace_back("(nothing related yet)");
  return orvex_text::join(lines, "\n");
}

std::vector<const WikiPage*> Wiki::recent(std::optional<EntityKind> kind, std::size_t limit) const {
  std::vector<const WikiPage*> out;
  for (const auto& [key, p] : pages) {
    const auto k = kind_of(p);
    if (k && (!kind || *k == *kind)) out.push_back(&p);
  }
  std::sort(out.begin(), out.end(), [](const WikiPage* a, const WikiPage* b) {
    return a->updated_turn != b->updated_turn ? a->updated_turn > b->updated_turn : a->slug < b->slug;
  });
  if (out.size() > limit) out.resize(limit);
  return out;
}

std::vector<entity::DuplicateCandidate> Wiki::duplicate_candidates() const {
  std::vector<std::pair<const WikiPage*, EntityKind>> entities;
  for (const auto& [key, p] : pages) {
    const auto k = kind_of(p);
    if (k && *k != EntityKind::Me) entities.emplace_back(&p, *k);
  }
  std::vector<entity::DuplicateCandidate> out;
  for (std::size_t i = 0; i < entities.size(); ++i) {
    for (std::size_t j = i + 1; j < entities.size(); ++j) {
      if (entities[i].second != entities[j].second) continue;
      const WikiPage* f = entities[i].first;
      const WikiPage* s = entities[j].first;
      if (s->slug < f->slug) std::swap(f, s);
      const std::string key = entity::pair_key(f->slug, s->slug);
      if (std::find(reviewed_pairs.begin(), reviewed_pairs.end(), key) != reviewed_pairs.end()) continue;
      const std::string f_title = normalize(f->title);
      const std::string s_title = normalize(s->title);
      std::string reason;
      if (f_title == s_title) {
        reason = "same name";
      } else {
        const auto f_names = names(*f);
        const auto s_names = names(*s);
        const auto shared =
            std::find_if(f_names.begin(), f_names.end(), [&](const std::string& n) { return s_names.contains(n); });
        const auto f_first = first_name(*f);
        const auto s_first = first_name(*s);
        if (shared != f_names.end()) {
          reason = "both go by " + quoted_text(*shared);
        } else if (path_stem(f->slug) == path_stem(s->slug)) {
          reason = "same path apart from a number";
        } else if (f_first && s_title.find(' ') == std::string::npos && s_names.contains(*f_first)) {
          reason = quoted_text(s->title) + " may be " + f->title;
        } else if (s_first && f_title.find(' ') == std::string::npos && f_names.contains(*s_first)) {
          reason = quoted_text(f->title) + " may be " + s->title;
        } else {
          continue;
        }
      }
      out.push_back({f->slug, s->slug, std::move(reason)});
    }
  }
  return out;
}

}  // namespace memory_domain::wiki
