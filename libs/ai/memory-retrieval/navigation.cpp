#include "libs/ai/memory-retrieval/navigation.h"

#include <algorithm>
#include <limits>

#include "libs/ai/memory-domain/text.h"
#include "libs/ai/memory-retrieval/difflib.h"
#include "libs/ai/memory-retrieval/pyfmt.h"
#include "libs/platform/text/white_space.h"

namespace memory_retrieval::navigation {

namespace {

using orvex_json::Object;
using orvex_json::Value;
using PageText = std::pair<std::string, std::vector<std::string>>;

constexpr std::string_view kDefaultTools[] = {"list_folder", "read_page", "search", "follow_link"};

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  return orvex_text::join(items, separator);
}

}  // namespace

memory_llm::ToolSpec tool(std::string_view name, std::string_view description, std::string_view parameter,
                          std::string_view parameter_description) {
  Object properties;
  properties.push_back(std::string(parameter),
                       Value(Object{{"type", Value("string")}, {"description", Value(parameter_description)}}));
  return {std::string(name), std::string(description),
          Value(Object{{"type", Value("object")},
                       {"additionalProperties", Value(false)},
                       {"required", Value(orvex_json::Array{Value(parameter)})},
                       {"properties", Value(std::move(properties))}})};
}

std::vector<memory_llm::ToolSpec> wiki_tool_specs() {
  return {
      tool("list_folder", "List a wiki folder: its summary, subfolders and pages (title, summary, claim count).",
           "path", R"(Folder path without trailing slash, e.g. "projects" or "projects/lighthouse"; "" is the root.)"),
      tool("read_page", "Read one wiki page in full: summary, claims with their ids, and links.", "slug",
           R"(Page slug, e.g. "people/user".)"),
      tool("search",
           "Keyword search over your LONG-TERM memory: every wiki page, i.e. what you know about the user from all "
           "past conversations. Returns matching page slugs with one-line summaries; read_page the ones you need. "
           "Matches words, not meaning: try synonyms (kids / children / sons).",
           "query", "Search keywords."),
      tool("follow_link", "Read a page linked (See also) from a page you have already read.", "slug",
           "Slug of the linked page."),
      tool("related",
           "Everything connected to an entity: its relations (works_at, child, ...), the entities that relate to "
           "it, and links. Use it for questions like \"everything at Orvex\" or \"who is my son's teacher\".",
           "slug", R"(Entity slug, e.g. "orgs/orvex" or "me".)"),
      tool("recent",
           "The most recently updated entities, newest first: what the user has been dealing with lately.", "kind",
           R"("person", "org", "project", "place", "topic", or "" for all.)"),
  };
}

std::expected<std::string, std::string> bind(std::string_view tool, std::string_view parameter, bool optional,
                                             const Value& arguments) {
  const Value* value = nullptr;
  if (const auto* object = arguments.if_object()) {
    for (const auto& [key, item] : object->members()) {
      if (key != parameter) {
        return std::unexpected("WikiNavigator._" + std::string(tool) + "() got an unexpected keyword argument '" +
                               key + "'");
      }
      if (value == nullptr) value = &item;
    }
  }
  if (value != nullptr) return pyfmt::py_str(*value);
  if (optional) return std::string();
  return std::unexpected("WikiNavigator._" + std::string(tool) + "() missing 1 required positional argument: '" +
                         std::string(parameter) + "'");
}

WikiNavigator::WikiNavigator(memory_domain::shared::SharedState state, std::uint64_t max_steps,
                             std::uint64_t max_chars, std::vector<std::string> pinned,
                             std::optional<std::vector<std::string>> tool_names,
                             std::optional<short_term::ShortTermMemory> short_term)
    : short_term_(std::move(short_term)),
      state_(std::move(state)),
      in_context_(pinned.begin(), pinned.end()),
      max_steps_(max_steps),
      max_chars_(max_chars) {
  if (tool_names) {
    enabled_.insert(tool_names->begin(), tool_names->end());
  } else {
    enabled_.insert(std::begin(kDefaultTools), std::end(kDefaultTools));
  }
  if (max_steps_ == 0) stop_reason_ = StopReason::MaxSteps;
}

std::vector<memory_llm::ToolSpec> WikiNavigator::tools() const {
  std::vector<memory_llm::ToolSpec> out;
  if (stop_reason_) return out;
  for (auto& spec : wiki_tool_specs()) {
    if (enabled_.contains(spec.name)) out.push_back(std::move(spec));
  }
  if (short_term_) {
    for (auto& spec : short_term::tool_specs()) out.push_back(std::move(spec));
  }
  return out;
}

Executed WikiNavigator::step(const memory_llm::ToolCall& call) {
  NavStep step;
  step.step = trail_.size() + 1;
  step.tool = call.name;
  step.args = call.arguments;
  if (stop_reason_) {
    std::string text = "Not executed: navigation stopped (" + std::string(orvex_json::word_of(*stop_reason_)) +
                       "). Answer with what you have.";
    step.chars = memory_domain::text::char_len(text);
    step.total_chars = loaded_chars_;
    step.ok = false;
    step.note = "skipped";
    return {std::move(text), std::move(step)};
  }

  std::expected<PageText, std::string> result;
  if (short_term_ && (call.name == "get_turns" || call.name == "search_turns")) {
    state_.read([&](const memory_domain::state::MemoryState& s) { short_term_->refresh(s); });
    auto text = short_term_->execute(call.name, call.arguments);
    result = text ? std::expected<PageText, std::string>(PageText{std::move(*text), {}})
                  : std::unexpected(std::move(text.error()));
  } else if (!enabled_.contains(call.name)) {
    result = std::unexpected("unknown tool " + call.name);
  } else {
    result = state_.read([&](const memory_domain::state::MemoryState& s) {
      return run_wiki_tool(s, call.name, call.arguments);
    });
  }

  std::string text;
  if (result) {
    text = std::move(result->first);
    step.slugs = std::move(result->second);
    step.ok = true;
  } else {
    step.note = std::string(orvex_text::trim(result.error()));
    text = "Error: " + step.note;
    step.ok = false;
  }

  constexpr auto cap = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const std::int64_t remaining =
      static_cast<std::int64_t>(std::min(max_chars_, cap)) - static_cast<std::int64_t>(std::min(loaded_chars_, cap));
  const std::size_t chars = memory_domain::text::char_len(text);
  if (remaining < 0 || chars > static_cast<std::uint64_t>(remaining)) {
    text = std::string(memory_domain::text::take_chars(text, static_cast<std::size_t>(std::max<std::int64_t>(remaining, 0))));
    text += "\n[…truncated: context budget used up]";
    stop_reason_ = StopReason::Budget;
    step.note = step.note.empty() ? "budget exhausted" : step.note + "; budget exhausted";
  }
  step.chars = memory_domain::text::char_len(text);
  loaded_chars_ = loaded_chars_ > std::numeric_limits<std::uint64_t>::max() - step.chars
                      ? std::numeric_limits<std::uint64_t>::max()
                      : loaded_chars_ + step.chars;
  step.total_chars = loaded_chars_;
  in_context_.insert(step.slugs.begin(), step.slugs.end());
  trail_.push_back(step);
  if (!stop_reason_ && trail_.size() >= max_steps_) stop_reason_ = StopReason::MaxSteps;
  return {std::move(text), std::move(step)};
}

Executed WikiNavigator::execute(const memory_llm::ToolCall& call) {
  const bool stopped_before = stop_reason_.has_value();
  Executed done = step(call);
  // The model is told once, with the call that used the last of the budget, to answer now.
  if (!stopped_before && stop_reason_) {
    done.first += "\n\n[Navigation finished (" + std::string(orvex_json::word_of(*stop_reason_)) +
                  "). Answer now with what you have.]";
  }
  return done;
}

std::expected<PageText, std::string> WikiNavigator::read_page(const memory_domain::wiki::Wiki& wiki,
                                                              std::string_view raw) const {
  const std::string slug = normalise_slug(raw, true);
  if (auto rendered = wiki.render_page(slug, false)) {
    if (in_context_.contains(slug)) return PageText{"(page " + slug + " is already in your context)", {}};
    return PageText{std::move(*rendered), {slug}};
  }
  std::vector<std::string> slugs;
  slugs.reserve(wiki.pages.size());
  for (const auto& [s, page] : wiki.pages) slugs.push_back(s);
  const auto matches = difflib::get_close_matches(slug, slugs, 3, 0.5);
  std::string message = "no page '" + slug + "'.";
  message += matches.empty() ? " Use list_folder or search to find pages." : " Did you mean: " + join(matches, ", ") + "?";
  return std::unexpected(std::move(message));
}

std::expected<std::string, std::string> WikiNavigator::related(const memory_domain::wiki::Wiki& wiki,
                                                               std::string_view raw) const {
  const std::string slug = wiki.redirect(normalise_slug(raw, true));
  if (auto text = wiki.render_related(slug)) return std::move(*text);
  return std::unexpected("no page '" + slug + "'. Use " + searches_with_ + " to find it.");
}

std::expected<std::string, std::string> WikiNavigator::recent(const memory_domain::wiki::Wiki& wiki,
                                                              std::string_view raw) const {
  const std::string_view kind_text = orvex_text::trim(raw);
  std::optional<memory_domain::models::EntityKind> kind;
  if (!kind_text.empty() && kind_text != "all" && kind_text != "any") {
    kind = memory_domain::models::EntityKind::parse(kind_text);
    if (!kind) {
      return std::unexpected("unknown kind '" + std::string(kind_text) + "' (person, org, project, place, topic)");
    }
  }
  std::vector<std::string> lines;
  for (const auto* page : wiki.recent(kind, 12)) lines.push_back(wiki.entity_line(*page));
  if (lines.empty()) return std::string("No entities yet.");
  return join(lines, "\n");
}

std::expected<PageText, std::string> WikiNavigator::run_wiki_tool(const memory_domain::state::MemoryState& state,
                                                                  std::string_view tool,
                                                                  const orvex_json::Value& arguments) const {
  const auto& wiki = state.wiki;
  auto no_slugs = [](std::expected<std::string, std::string> r) -> std::expected<PageText, std::string> {
    if (!r) return std::unexpected(std::move(r.error()));
    return PageText{std::move(*r), {}};
  };
  if (tool == "search") {
    const auto query = navigation::bind(tool, "query", false, arguments);
    if (!query) return std::unexpected(query.error());
    const auto hits = retriever_.retrieve(*query, state, 6).hits;
    if (hits.empty()) return std::unexpected("No pages match '" + *query + "'.");
    std::vector<std::string> lines;
    for (const auto& hit : hits) {
      const auto* page = wiki.page(hit.slug);
      lines.push_back("- [" + hit.slug + "] " + hit.title + " (score " + pyfmt::float_repr(hit.score) +
                      "): " + (page != nullptr ? page->summary : std::string()));
    }
    return PageText{join(lines, "\n"), {}};
  }
  if (tool == "recent") {
    const auto kind = navigation::bind(tool, "kind", true, arguments);
    if (!kind) return std::unexpected(kind.error());
    return no_slugs(recent(wiki, *kind));
  }
  if (tool == "related") {
    const auto slug = navigation::bind(tool, "slug", false, arguments);
    if (!slug) return std::unexpected(slug.error());
    return no_slugs(related(wiki, *slug));
  }
  if (tool == "read_page") {
    const auto slug = navigation::bind(tool, "slug", false, arguments);
    if (!slug) return std::unexpected(slug.error());
    return read_page(wiki, *slug);
  }
  if (tool == "follow_link") {
    const auto raw = navigation::bind(tool, "slug", false, arguments);
    if (!raw) return std::unexpected(raw.error());
    const std::string slug(strip_slashes(*raw));
    const bool linked = std::ranges::any_of(in_context_, [&](const std::string& from) {
      const auto* page = wiki.page(from);
      return page != nullptr && std::ranges::find(page->links, slug) != page->links.end();
    });
    if (!linked) return std::unexpected("'" + slug + "' is not linked from a page you have read; use " + reads_with_ + " instead.");
    return read_page(wiki, slug);
  }
  if (tool == "list_folder") {
    const auto raw = navigation::bind(tool, "path", true, arguments);
    if (!raw) return std::unexpected(raw.error());
    const std::string path(strip_slashes(*raw));
    if (auto text = wiki.render_folder_index(path, false)) return PageText{std::move(*text), {}};
    std::vector<std::string> top;
    for (auto& folder : wiki.folders()) {
      if (!folder.empty() && folder.find('/') == std::string::npos) top.push_back(std::move(folder));
    }
    return std::unexpected("no folder '" + path + "'. Top-level folders: " + (top.empty() ? "(none)" : join(top, ", ")));
  }
  return std::unexpected("unknown tool " + std::string(tool));
}

std::string_view strip_slashes(std::string_view s) {
  s = orvex_text::trim(s);
  while (s.starts_with('/')) s.remove_prefix(1);
  while (s.ends_with('/')) s.remove_suffix(1);
  return s;
}

std::string normalise_slug(std::string_view s, bool drop_md) {
  s = strip_slashes(s);
  if (drop_md && s.ends_with(".md")) s.remove_suffix(3);
  return std::string(s);
}

}  // namespace memory_retrieval::navigation
