#include "libs/ai/memory-pipeline/context.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "libs/ai/memory-domain/text.h"
#include "libs/platform/text/white_space.h"
#include "libs/ai/memory-domain/wiki_entity.h"
#include "libs/ai/memory-pipeline/prompts.h"
#include "libs/ai/memory-pipeline/stage.h"
#include "libs/platform/json/record.h"

namespace memory_pipeline::context {

namespace {

using memory_domain::config::MemoryConfig;
using memory_domain::config::RetrievalStrategy;
using memory_domain::models::Message;
using memory_domain::models::ReflectionStatus;
using memory_domain::models::ObservationStatus;
using memory_domain::models::Speaker;
using memory_domain::state::MemoryState;
using memory_retrieval::base::PageHit;
using memory_retrieval::base::RetrievalResult;

constexpr std::size_t kMentionHits = 8;
constexpr std::size_t kOtherMessageChars = 500;

struct Label {
  std::string_view key;
  std::string_view label;
};
constexpr std::array<Label, 10> kLabels{{
    {"wiki_index", "WIKI INDEX"},
    {"wiki_folders", "WIKI FOLDERS (top level; navigate with tools)"},
    {"pinned_pages", "PINNED PAGES"},
    {"wiki_pages", "WIKI PAGES (retrieved)"},
    {"reflections", "REFLECTIONS (not yet in wiki)"},
    {"observations", "OBSERVATIONS (recent, unconsolidated)"},
    {"other_conversations", "OTHER CONVERSATIONS (recent messages not yet observed)"},
    {"this_conversation", "THIS CONVERSATION (short-term memory)"},
    {"recalled_turns", "EARLIER IN THIS CONVERSATION (recalled: they match the new message)"},
    {"viewer_notes", "NOTES ABOUT THE VIEWERS YOU ARE ANSWERING (approved by the host)"},
}};

std::size_t saturating_add(std::size_t a, std::size_t b) {
  return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

std::string_view prompt(std::string_view name) { return prompts::load(name).value_or(std::string_view()); }

// Each hit's page rendered, those that render to nothing left out, joined with blank lines.
std::string rendered_pages(const MemoryState& state, const std::vector<std::string>& slugs) {
  std::vector<std::string> pages;
  for (const auto& slug : slugs) {
    if (auto page = state.wiki.render_page(slug, false)) pages.push_back(std::move(*page));
  }
  return orvex_text::join(pages, "\n\n");
}

std::vector<std::string> slugs_of(const RetrievalResult& retrieval) {
  std::vector<std::string> slugs;
  for (const auto& hit : retrieval.hits) slugs.push_back(hit.slug);
  return slugs;
}

void add_pages(std::vector<ContextSection>& sections, const MemoryState& state, const RetrievalResult& retrieval) {
  if (retrieval.hits.empty()) return;
  auto slugs = slugs_of(retrieval);
  sections.push_back({"wiki_pages", rendered_pages(state, slugs), std::move(slugs)});
}

std::string index_line(const MemoryState& state, const memory_domain::wiki::IndexEntry& entry, bool entities,
                       bool& shown) {
  shown = true;
  if (!entities) return "- [" + entry.slug + "] " + entry.title + ": " + entry.summary;
  const auto* page = state.wiki.page(entry.slug);
  if (page == nullptr) {
    shown = false;
    return {};
  }
  if (!page->sensitive) return state.wiki.entity_line(*page);
  const auto kind = memory_domain::wiki::entity::kind_of(*page);
  const std::string kind_name = kind ? std::string(kind->word()) : std::string("page");
  return "- [" + entry.slug + "] " + entry.title + " (" + kind_name + "; sensitive)";
}

}  // namespace

std::string_view label_of(std::string_view key) {
  for (const Label& l : kLabels) {
    if (l.key == key) return l.label;
  }
  return {};
}

std::vector<Message> recent_window(const MemoryState& state, std::uint64_t keep, std::uint64_t tokens,
                                   const std::optional<std::string>& conversation) {
  if (!conversation) return {};
  std::vector<const Message*> messages;
  for (const auto& m : state.messages) {
    if (m.conversation_id == conversation) messages.push_back(&m);
  }
  const std::size_t n = messages.size();
  std::size_t start = keep >= n ? 0 : n - static_cast<std::size_t>(keep);
  if (tokens != 0) {
    std::uint64_t sum = 0;
    const auto add = [](std::uint64_t a, std::uint64_t b) {
      return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
    };
    for (std::size_t i = start; i < n; ++i) sum = add(sum, budget::estimate(messages[i]->content));
    std::size_t first = start;
    while (first > 0) {
      const std::uint64_t next = add(sum, budget::estimate(messages[first - 1]->content));
      if (next > tokens) break;
      sum = next;
      --first;
    }
    for (std::size_t i = first; i < start; ++i) {
      if (messages[i]->role == Speaker::User) {
        start = i;
        break;
      }
    }
  }
  for (std::size_t i = 0; i < start; ++i) {
    if (!messages[i]->observed) {
      start = i;
      break;
    }
  }
  std::vector<Message> out;
  out.reserve(n - start);
  for (std::size_t i = start; i < n; ++i) out.push_back(*messages[i]);
  return out;
}

RetrievalResult entity_retrieval(const memory_retrieval::base::Retriever& retriever, const MemoryState& state,
                                 std::string_view query, std::size_t k) {
  RetrievalResult result;
  result.query = std::string(query);
  const auto is_hit = [&](std::string_view slug) {
    return std::any_of(result.hits.begin(), result.hits.end(), [&](const PageHit& h) { return h.slug == slug; });
  };
  for (const auto& mention : state.wiki.find_mentions(query)) {
    for (const auto& slug : mention.candidates) {
      if (result.hits.size() >= kMentionHits) break;
      if (is_hit(slug)) continue;
      const auto* page = state.wiki.page(slug);
      result.hits.push_back({slug, page != nullptr ? page->title : std::string(), {mention.mention}, 0});
    }
    if (result.hits.size() >= kMentionHits) break;
  }
  const std::size_t mentioned = result.hits.size();
  const auto asked = retriever.retrieve(query, state, saturating_add(saturating_add(k, mentioned), 4));
  if (k == 0) return result;
  std::size_t kept = 0;
  for (const auto& hit : asked.hits) {
    if (kept == k) break;
    const bool mention = std::any_of(result.hits.begin(), result.hits.begin() + static_cast<std::ptrdiff_t>(mentioned),
                                     [&](const PageHit& h) { return h.slug == hit.slug; });
    if (mention) continue;
    const auto* page = state.wiki.page(hit.slug);
    if (page == nullptr || page->sensitive) continue;
    result.hits.push_back(hit);
    ++kept;
  }
  return result;
}

const memory_domain::models::Conversation* short_term_conversation(const MemoryState& state, const MemoryConfig& config,
                                                                  const std::optional<std::string>& conversation) {
  if (!config.short_term.enabled) return nullptr;
  const auto* c = state.conversation(stage::scope_of(conversation));
  return c != nullptr && c->is_live() ? c : nullptr;
}

std::optional<memory_retrieval::short_term::ShortTermMemory> short_term_memory(
    const MemoryState& state, const MemoryConfig& config, const std::optional<std::string>& conversation) {
  const auto* c = short_term_conversation(state, config, conversation);
  if (c == nullptr) return std::nullopt;
  return memory_retrieval::short_term::ShortTermMemory(state, c->id, config.short_term);
}

ResponderContext ContextBuilder::build_scoped(const MemoryState& state, std::string_view query,
                                              const MemoryConfig& config,
                                              const std::optional<std::string>& conversation,
                                              const memory_domain::audience::Scope& scope) const {
  ResponderContext out;
  std::vector<ContextSection> sections;
  const bool progressive = config.retrieval.strategy == RetrievalStrategy::Progressive;
  const bool entities = config.wiki.entities;
  const bool wiki_empty = state.wiki.pages.empty();
  RetrievalResult retrieval;

  if (progressive) {
    if (!wiki_empty) sections.push_back({"wiki_folders", state.wiki.render_folder_index("", false).value_or(""), {}});
    out.pinned = stage::pinned_pages(state, config);
    if (!out.pinned.empty()) sections.push_back({"pinned_pages", rendered_pages(state, out.pinned), out.pinned});
    if (entities) {
      retrieval = entity_retrieval(*retriever_, state, query, 0);
      std::erase_if(retrieval.hits, [&](const PageHit& h) {
        return std::find(out.pinned.begin(), out.pinned.end(), h.slug) != out.pinned.end();
      });
    } else {
      retrieval = RetrievalResult::empty(query);
    }
    add_pages(sections, state, retrieval);
  } else {
    const auto k = static_cast<std::size_t>(config.retrieval.top_k_pages);
    retrieval = entities ? entity_retrieval(*retriever_, state, query, k) : retriever_->retrieve(query, state, k);
    if (config.retrieval.include_index && !wiki_empty) {
      std::vector<std::string> lines;
      for (const auto& entry : state.wiki.index()) {
        bool shown = false;
        std::string line = index_line(state, entry, entities, shown);
        if (shown) lines.push_back(std::move(line));
      }
      sections.push_back({"wiki_index", orvex_text::join(lines, "\n"), {}});
    }
    add_pages(sections, state, retrieval);
  }

  {
    std::vector<std::string> lines, ids;
    for (const auto& r : state.reflections) {
      if (r.status != ReflectionStatus::Pending) continue;
      lines.push_back("- [" + std::string(orvex_json::word_of(r.kind)) + "] " + r.text);
      ids.push_back(r.id);
    }
    if (!lines.empty()) sections.push_back({"reflections", orvex_text::join(lines, "\n"), std::move(ids)});
  }
  {
    std::vector<std::string> lines, ids;
    for (const auto& o : state.observations) {
      if (o.status != ObservationStatus::Open) continue;
      lines.push_back("- [" + std::string(orvex_json::word_of(o.kind)) + ", from " +
                      std::string(orvex_json::word_of(o.speaker)) + "] " + o.text);
      ids.push_back(o.id);
    }
    if (!lines.empty()) sections.push_back({"observations", orvex_text::join(lines, "\n"), std::move(ids)});
  }
  {
    std::vector<std::string> lines, ids;
    for (const auto& m : state.messages) {
      if (m.observed) continue;
      if (conversation ? m.conversation_id == conversation : !m.conversation_id) continue;
      const auto* c = state.conversation(stage::scope_of(m.conversation_id));
      const std::string title = c != nullptr ? c->title : std::string("?");
      lines.push_back("- [" + title + "] " + std::string(orvex_json::word_of(m.role)) + ": " +
                      std::string(memory_domain::text::take_chars(m.content, kOtherMessageChars)));
      ids.push_back(m.id);
    }
    if (!lines.empty()) sections.push_back({"other_conversations", orvex_text::join(lines, "\n"), std::move(ids)});
  }

  std::string system(prompt("responder"));
  if (progressive) {
    system += "\n\n";
    system += prompt("navigation");
  }
  auto messages = recent_window(state, config.thresholds.keep_recent_messages, config.thresholds.keep_recent_tokens,
                                conversation);

  if (auto memory = short_term_memory(state, config, conversation); memory && !memory->turns().empty()) {
    const std::uint64_t turns = memory->turns().size();
    std::uint64_t upto = turns;
    if (!messages.empty()) {
      if (auto turn = memory->turn_of(messages.front().id); turn && *turn != 0) upto = *turn;
    }
    sections.push_back(
        {"this_conversation", memory->context_text(upto, config.short_term.summary_lines_in_context), {}});
    system += "\n\n";
    system += prompt("short_term");
    system += "\n\n";
    system += prompt("no_repeat");
    const auto recalled = memory->recall(query, upto, static_cast<std::size_t>(config.short_term.recall_turns),
                                         static_cast<std::size_t>(config.short_term.recall_answer_chars));
    if (!recalled.empty()) {
      std::vector<std::string> texts, ids;
      for (const auto& r : recalled) {
        texts.push_back(r.text);
        ids.push_back(std::to_string(r.turn));
      }
      sections.push_back({"recalled_turns", orvex_text::join(texts, "\n\n"), std::move(ids)});
    }
    out.short_term_turns = turns;
  }

  context_scope::apply(state, scope, sections, retrieval);
  const bool unscoped = !scope.viewers && !scope.scoped;
  if (!progressive && config.retrieval.upfront_search && !wiki_empty && unscoped) {
    system += "\n\n";
    system += prompt("wiki_search");
  }
  if (entities && !wiki_empty) {
    system += "\n\n";
    system += prompt("entities");
  }
  out.fitted = budget::fit(sections, messages, budget::estimate(system), config.thresholds.max_context_tokens,
                           config.thresholds.keep_recent_messages);
  for (const auto& section : sections) {
    system += "\n\n## ";
    system += label_of(section.key);
    system += "\n";
    system += section.text;
  }
  if (sections.empty()) system += "\n\n(Memory is empty.)";
  if (conversation && !conversation->empty()) {
    const auto in_conversation = static_cast<std::uint64_t>(std::count_if(
        state.messages.begin(), state.messages.end(), [&](const Message& m) { return m.conversation_id == conversation; }));
    out.earlier_messages = in_conversation > messages.size() ? in_conversation - messages.size() : 0;
  }
  out.system = std::move(system);
  out.sections = std::move(sections);
  out.retrieval = std::move(retrieval);
  out.messages = std::move(messages);
  out.strategy = progressive ? "progressive" : "upfront";
  return out;
}

}  // namespace memory_pipeline::context

namespace memory_pipeline::context_scope {

namespace {
constexpr std::array<std::string_view, 6> kPrivate{"wiki_index",   "reflections",  "wiki_folders",
                                                   "pinned_pages", "observations", "other_conversations"};
}

void apply(const memory_domain::state::MemoryState& state, const memory_domain::audience::Scope& scope,
           std::vector<context::ContextSection>& sections, memory_retrieval::base::RetrievalResult& retrieval) {
  using memory_domain::models::EntityKindValue;
  if (!scope.viewers && !scope.scoped) return;
  std::erase_if(sections, [](const context::ContextSection& s) {
    return std::find(kPrivate.begin(), kPrivate.end(), s.key) != kPrivate.end();
  });
  std::erase_if(retrieval.hits, [&](const memory_retrieval::base::PageHit& hit) {
    const auto* page = state.wiki.page(hit.slug);
    if (page == nullptr || page->sensitive) return true;
    const auto kind = memory_domain::wiki::entity::kind_of(*page);
    return kind && (kind->value() == EntityKindValue::Me || kind->value() == EntityKindValue::Person);
  });
  auto pages = std::find_if(sections.begin(), sections.end(), [](const auto& s) { return s.key == "wiki_pages"; });
  if (pages != sections.end()) {
    std::vector<std::string> rendered, ids;
    for (const auto& hit : retrieval.hits) {
      if (auto page = state.wiki.render_page(hit.slug, false)) {
        rendered.push_back(std::move(*page));
        ids.push_back(hit.slug);
      }
    }
    if (rendered.empty()) {
      sections.erase(pages);
    } else {
      pages->text = orvex_text::join(rendered, "\n\n");
      pages->ids = std::move(ids);
    }
  }
  std::vector<std::string> lines, ids;
  for (const auto* note : state.notes_for(scope)) {
    lines.push_back("- [" + note->handle + "] " + note->text);
    ids.push_back(note->id);
  }
  if (!lines.empty()) sections.push_back({"viewer_notes", orvex_text::join(lines, "\n"), std::move(ids)});
}

}  // namespace memory_pipeline::context_scope
