#include "libs/sourcebook/sb-chat/tools.h"

#include <algorithm>
#include <mutex>

#include "libs/platform/text/white_space.h"

namespace sb_chat::tools {

namespace model = sb_domain::model;
using context::Context;
using context::curly;
using orvex_json::Object;
using orvex_json::Value;

namespace {

constexpr std::size_t kPageClaims = 80;
constexpr std::size_t kCloseMatches = 5;
constexpr std::size_t kWikiHits = 6;
constexpr std::size_t kWikiClaims = 3;
constexpr std::size_t kSourceHits = 5;

Object property(std::string_view type, std::string_view description) {
  Object out;
  out.push_back("type", type);
  out.push_back("description", description);
  return out;
}

std::string text_arg(const Value& arguments, std::string_view key) {
  const std::string* text = arguments.string_at(key);
  return text != nullptr ? std::string(orvex_text::trim(*text)) : std::string();
}

std::optional<std::uint64_t> number_arg(const Value& arguments, std::string_view key) {
  const Value* member = arguments.find(key);
  if (member == nullptr || !member->is_number()) return std::nullopt;
  return member->to_u64();
}

std::string joined(const std::vector<std::string>& lines, std::string_view with) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += with;
    out += lines[i];
  }
  return out;
}

// " (in “book”)" with two or more books.
std::string in_book(const Context& context, std::size_t book) {
  return context.shelf().size() >= 2 ? " (in " + curly(context.shelf()[book].name) + ")" : std::string();
}

Outcome open_page(const Value& arguments, Context& context) {
  const std::string title = text_arg(arguments, "title");
  std::vector<std::size_t> books;
  if (auto named = context.shelf_named(text_arg(arguments, "sourcebook"))) {
    books.push_back(*named);
  } else {
    for (std::size_t i = 0; i < context.shelf().size(); ++i) books.push_back(i);
  }
  for (const std::size_t i : books) {
    const context::Shelf book = context.shelf()[i];
    auto page = book.wiki->resolve(title);
    if (!page) continue;
    context.opened(book, *page);
    std::string step = "Read " + curly(page->title);
    if (context.shelf().size() >= 2) step += " in " + book.name;
    return {context::render_page(book, *page, context.passages(), kPageClaims, {}), std::move(step)};
  }
  std::string result = "No page titled " + curly(title) + ".";
  const auto hits = context.search_wiki(title, kCloseMatches, std::nullopt);
  if (!hits.empty()) {
    std::vector<std::string> lines;
    for (const auto& [book, hit] : hits) lines.push_back(context::index_line(hit.page, false, 0) + in_book(context, book));
    result += " Close matches:\n" + joined(lines, "\n");
  }
  return {std::move(result), "Looked for " + curly(title)};
}

Outcome open_area(const Value& arguments, Context& context) {
  const std::string title = text_arg(arguments, "title");
  const bool several = context.shelf().size() >= 2;
  for (const context::Shelf& book : context.shelf()) {
    auto area = book.wiki->find_area(title);
    if (!area) continue;
    auto children = book.store->children(area->id);
    std::vector<std::string> lines;
    if (children) {
      for (const model::Page& child : *children) lines.push_back(context::index_line(child, false, 0));
    }
    std::string result = area->title + " (" + area->kind + (several ? ", in " + curly(book.name) : std::string()) + ")";
    if (!area->summary.empty()) result += " \u2014 " + area->summary;
    result += "\n" + joined(lines, "\n");
    std::string step = "Looked through " + curly(area->title);
    if (several) step += " in " + book.name;
    return {std::move(result), std::move(step)};
  }
  std::vector<std::string> paths;
  for (const context::Shelf& book : context.shelf()) {
    if (auto listed = book.store->area_paths()) {
      for (const auto& [id, path] : *listed) paths.push_back(path);
    }
  }
  const std::string map = paths.empty() ? std::string("empty") : joined(paths, "; ");
  return {"No area or domain called " + curly(title) + ". The map: " + map + ".", "Looked for area " + curly(title)};
}

Outcome search_wiki(const Value& arguments, Context& context) {
  const std::string query = text_arg(arguments, "query");
  std::vector<context::BookHit> hits;
  if (!query.empty()) hits = context.search_wiki(query, kWikiHits, std::nullopt);
  std::string step = "Searched the wiki for " + curly(query);
  if (hits.empty()) {
    return {"No wiki pages match " + curly(query) + ". Try other words, or search_sources.", std::move(step)};
  }
  std::vector<std::string> entries;
  for (const auto& [book, hit] : hits) {
    std::string entry = context::index_line(hit.page, false, 0) + in_book(context, book);
    const std::vector<std::string> first(hit.claims.begin(),
                                         hit.claims.begin() + static_cast<std::ptrdiff_t>(std::min(hit.claims.size(), kWikiClaims)));
    if (auto claims = context.shelf()[book].store->claims_by_id(first)) {
      for (const model::Claim& claim : *claims) {
        entry += "\n  \u00b7 " + claim.text + " " + context.passages().markers(claim.cites);
      }
    }
    entries.push_back(std::move(entry));
  }
  return {joined(entries, "\n"), std::move(step)};
}

Outcome read_passages(const Value& arguments, Context& context) {
  std::vector<std::size_t> numbers;
  const Value* list = arguments.find("passages");
  if (list != nullptr && list->is_array()) {
    for (const Value& element : list->as_array()) {
      if (numbers.size() == kReadLimit) break;
      if (!element.is_number()) continue;
      const auto n = element.to_i64();
      if (!n || *n < 1 || static_cast<std::uint64_t>(*n) > context.passages().size()) continue;
      numbers.push_back(static_cast<std::size_t>(*n));
    }
  }
  if (numbers.empty()) return {"No such passage numbers.", "Read passages (none valid)"};
  std::string step = "Read passages ";
  for (const std::size_t n : numbers) step += "[" + std::to_string(n) + "]";
  return {context.passages().render(numbers), std::move(step)};
}

Outcome search_sources(const Value& arguments, Context& context) {
  const std::string query = text_arg(arguments, "query");
  std::vector<std::string> exclude;
  for (const auto& entry : context.passages().list()) exclude.push_back(entry.chunk.id);
  std::vector<std::pair<std::size_t, sb_wiki::search::Hit>> hits;
  if (!query.empty()) {
    for (std::size_t i = 0; i < context.shelf().size(); ++i) {
      for (auto& hit : context.shelf()[i].wiki->searcher().passages(query, kSourceHits, exclude)) {
        hits.emplace_back(i, std::move(hit));
      }
    }
    std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.second.score > b.second.score; });
  }
  std::vector<std::size_t> numbers;
  for (std::size_t i = 0; i < hits.size() && i < kSourceHits; ++i) {
    numbers.push_back(context.passages().add(hits[i].second.chunk, hits[i].second.source, hits[i].first));
  }
  std::string step = "Searched the sources for " + curly(query);
  if (numbers.empty()) return {"No new passages for " + curly(query) + ".", std::move(step)};
  return {context.passages().render(numbers), std::move(step)};
}

Outcome read_around(const Value& arguments, Context& context) {
  const auto given = number_arg(arguments, "passage");
  if (!given || *given < 1 || *given > context.passages().size()) {
    return {"There is no passage " + std::to_string(given.value_or(0)) + ".", "Read around (invalid passage)"};
  }
  const auto entry = context.passages().list()[*given - 1];
  std::vector<std::size_t> numbers;
  if (entry.book < context.shelf().size()) {
    const auto& store = context.shelf()[entry.book].store;
    for (const std::int64_t seq : {entry.chunk.seq - 1, entry.chunk.seq + 1}) {
      auto neighbour = store->chunk_at(entry.source.id, seq);
      if (neighbour && *neighbour) numbers.push_back(context.passages().add(**neighbour, entry.source, entry.book));
    }
  }
  std::string step = "Read around [" + std::to_string(*given) + "] in " + entry.source.title;
  if (numbers.empty()) return {"Nothing before or after that passage.", std::move(step)};
  return {context.passages().render(numbers), std::move(step)};
}

}  // namespace

Value object(Object properties, const std::vector<std::string>& required) {
  orvex_json::Array names;
  for (const std::string& name : required) names.emplace_back(name);
  Object out;
  out.push_back("type", "object");
  out.push_back("properties", std::move(properties));
  out.push_back("required", std::move(names));
  out.push_back("additionalProperties", false);
  return out;
}

std::vector<sb_llm::ToolSpec> tools() {
  static std::once_flag once;
  static std::vector<sb_llm::ToolSpec> specs;
  std::call_once(once, [] {
    const Object query = [] {
      Object p;
      p.push_back("query", property("string", "What to look for."));
      return p;
    }();
    Object page;
    page.push_back("title", property("string", "The page title."));
    page.push_back("sourcebook", property("string", "Only with several sourcebooks: the one the page is in."));
    Object area;
    area.push_back("title", property("string", "The area or domain, e.g. \"Marketing > Email\" or \"Marketing\"."));
    Object numbers;
    Object items;
    items.push_back("type", "integer");
    Object list;
    list.push_back("type", "array");
    list.push_back("items", std::move(items));
    list.push_back("description", "Up to " + std::to_string(kReadLimit) + " passage numbers.");
    numbers.push_back("passages", std::move(list));
    Object around;
    around.push_back("passage", property("integer", "The passage number."));
    specs = {
        sb_llm::ToolSpec::create("open_page",
                                 "Open a wiki page by its title (as on the map). Returns all its claims with passage numbers.",
                                 object(std::move(page), {"title"})),
        sb_llm::ToolSpec::create("open_area",
                                 "List what an area or domain of the wiki map holds (its pages or areas, with summaries).",
                                 object(std::move(area), {"title"})),
        sb_llm::ToolSpec::create("search_wiki",
                                 "Search the wiki (keyword + meaning). Returns matching pages and their best-matching claims.",
                                 object(query, {"query"})),
        sb_llm::ToolSpec::create("read_passages",
                                 "Read the original text of passages you have numbers for (exact wording, more detail).",
                                 object(std::move(numbers), {"passages"})),
        sb_llm::ToolSpec::create(
            "search_sources",
            "Search the raw text of all sources, for what the wiki doesn't cover. Returns numbered passages.",
            object(query, {"query"})),
        sb_llm::ToolSpec::create("read_around",
                                 "Read the passages just before and after one you have (to follow steps or context).",
                                 object(std::move(around), {"passage"})),
    };
  });
  return specs;
}

Outcome run_tool(std::string_view name, const Value& arguments, Context& context) {
  if (name == "open_page") return open_page(arguments, context);
  if (name == "open_area") return open_area(arguments, context);
  if (name == "search_wiki") return search_wiki(arguments, context);
  if (name == "read_passages") return read_passages(arguments, context);
  if (name == "search_sources") return search_sources(arguments, context);
  if (name == "read_around") return read_around(arguments, context);
  return {"Unknown tool " + std::string(name) + ".", "Unknown tool " + std::string(name)};
}

}  // namespace sb_chat::tools
