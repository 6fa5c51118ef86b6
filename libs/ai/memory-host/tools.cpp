#include "libs/ai/memory-host/tools.h"

#include <limits>
#include <utility>

#include "libs/ai/memory-host/seams.h"
#include "libs/ai/memory-host/views.h"
#include "libs/ai/memory-pipeline/context.h"
#include "libs/ai/memory-retrieval/navigation.h"
#include "libs/platform/text/white_space.h"

namespace memory_host::tools {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

namespace {

const Tool& tool_at(std::size_t index) { return kTools[index]; }
constexpr std::size_t kListFolder = 0, kReadPage = 1, kSearch = 2, kRelated = 3, kFollowLink = 4, kGetTurns = 5,
                      kSearchTurns = 6;

Object head(std::string_view tool, bool ok) {
  Object out;
  out.push_back("tool", Value(tool));
  out.push_back("ok", Value(ok));
  return out;
}

Value failed(std::string_view tool, std::string error) {
  Object out = head(tool, false);
  out.push_back("error", Value(std::move(error)));
  return Value(std::move(out));
}

Value answered(std::string_view tool, std::string_view key, Value value) {
  Object out = head(tool, true);
  out.push_back(std::string(key), std::move(value));
  return Value(std::move(out));
}

std::string string_at(const Value& args, std::string_view key) {
  const std::string* text = args.string_at(key);
  return text != nullptr ? *text : std::string();
}

// The first non-empty string among `slug`, `page` and `path`.
std::string page_of(const Value& args) {
  for (std::string_view key : {"slug", "page", "path"}) {
    if (std::string text = string_at(args, key); !text.empty()) return text;
  }
  return {};
}

Array strings(std::vector<std::string> items) {
  Array out;
  out.reserve(items.size());
  for (std::string& item : items) out.emplace_back(std::move(item));
  return out;
}

}  // namespace

std::optional<Tool> Tool::parse(std::string_view name) {
  name = orvex_text::trim(name);
  for (const Tool& tool : kTools) {
    if (name == tool.full || name == tool.short_name || name == tool.full.substr(3)) return tool;
  }
  return std::nullopt;
}

bool is_host(const Scope& scope) { return !scope.viewers && !scope.scoped; }

Value opening_with(const Memory& memory, const std::string& conversation, const Scope& scope,
                   const std::optional<Books>& books) {
  const bool has_books = books && !books->chosen.empty();
  Object out;
  Array tools;
  if (is_host(scope)) {
    for (Group group : {Group::Wiki, Group::Turns, Group::SourceBooks}) {
      if (group == Group::SourceBooks && !has_books) continue;
      for (const Tool& tool : kTools) {
        if (tool.group == group) tools.emplace_back(tool.full);
      }
    }
    out = std::move(seams::resident(memory).as_object());
    out.push_back("scope", Value("host"));
  } else {
    Array resident;
    if (scope.viewers && !scope.viewers->empty()) {
      const seams::Recalled recalled = seams::recall(memory, conversation, {}, *scope.viewers, true, true);
      std::string_view text = recalled.text;
      while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (!orvex_text::trim(line).empty() && line != "<recalled>" && line != "</recalled>") resident.emplace_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
      }
    }
    out.push_back("source", Value("memory"));
    out.push_back("resident", Value(std::move(resident)));
    out.push_back("truncated", Value(false));
    out.push_back("dropped", Value(0));
    out.push_back("scope", Value(scope.viewers ? "viewers" : "host"));
  }
  const bool any = !tools.empty();
  const bool lookup = has_books && any;
  out.push_back("tools", Value(std::move(tools)));
  if (any) out.push_back("cite", Value(kCite));
  if (lookup) {
    out.push_back("sourcebooks", Value(strings(books->chosen)));
    out.push_back("citeSources", Value(kCiteSources));
  }
  return Value(std::move(out));
}

Value refused(const Tool& tool) {
  Object out = head(tool.short_name, false);
  out.push_back("refused", Value("scope"));
  out.push_back("error", Value(kRefused));
  return Value(std::move(out));
}

Value one(std::string_view page) { return Value(Object{{"slug", Value(page)}}); }

Value navigate(const Memory& memory, const Tool& tool, std::string_view navigator_tool, Value args,
               std::vector<std::string> loaded) {
  const memory_domain::config::MemoryConfig config = memory.config();
  const std::uint64_t tokens = config.retrieval.max_loaded_tokens;
  const std::uint64_t chars = tokens > std::numeric_limits<std::uint64_t>::max() / 4
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : tokens * 4;
  memory_retrieval::navigation::WikiNavigator navigator(
      memory.state(), 1, chars, std::move(loaded),
      std::vector<std::string>{"list_folder", "read_page", "search", "follow_link", "related", "recent"});
  navigator.read_pages_with("wiki.read");
  navigator.search_pages_with("wiki.search");
  memory_llm::ToolCall call;
  call.id = "task";
  call.name = std::string(navigator_tool);
  call.arguments = std::move(args);
  // One call, not a model's navigation: its text and its error say only what the tool found.
  auto [text, step] = navigator.step(call);
  if (!step.ok) {
    std::string_view error = text;
    if (error.starts_with("Error: ")) error.remove_prefix(7);
    return failed(tool.short_name, std::string(error));
  }
  Object out = head(tool.short_name, true);
  out.push_back("text", Value(std::move(text)));
  if (!step.slugs.empty()) {
    out.push_back("slug", Value(step.slugs.front()));
    out.push_back("cite", Value("[" + step.slugs.front() + "]"));
  }
  return Value(std::move(out));
}

Value list_folder(const Memory& memory, const Scope& scope, std::string_view path) {
  const Tool& tool = tool_at(kListFolder);
  if (!is_host(scope)) return refused(tool);
  const std::string_view slug = memory_retrieval::navigation::strip_slashes(path);
  std::optional<Value> folder = views::folder(memory, slug);
  if (!folder) return failed(tool.short_name, "no folder '" + std::string(slug) + "'; search finds pages");
  return answered(tool.short_name, "folder", std::move(*folder));
}

Value search(const Memory& memory, const Scope& scope, std::string_view query) {
  const Tool& tool = tool_at(kSearch);
  if (!is_host(scope)) return refused(tool);
  Object out = head(tool.short_name, true);
  out.push_back("query", Value(query));
  out.push_back("hits", views::search(memory, query, 6));
  return Value(std::move(out));
}

Value read_page(const Memory& memory, const Scope& scope, std::string_view page) {
  const Tool& tool = tool_at(kReadPage);
  if (!is_host(scope)) return refused(tool);
  return navigate(memory, tool, "read_page", one(page), {});
}

Value related(const Memory& memory, const Scope& scope, std::string_view page) {
  const Tool& tool = tool_at(kRelated);
  if (!is_host(scope)) return refused(tool);
  return navigate(memory, tool, "related", one(page), {});
}

Value follow_link(const Memory& memory, const Scope& scope, std::string_view page, std::vector<std::string> from) {
  const Tool& tool = tool_at(kFollowLink);
  if (!is_host(scope)) return refused(tool);
  return navigate(memory, tool, "follow_link", one(page), std::move(from));
}

namespace {

// The conversation's short-term memory, indexed for search. It is kept in the memory for the
// state it was built from; a later fold (a new message, a summary, a forgetting) brings it up to
// date, counting again only the turns that changed.
std::shared_ptr<const memory_retrieval::short_term::ShortTermMemory> short_term(
    const Memory& memory, const std::optional<std::string>& conversation) {
  if (!conversation) return nullptr;
  const memory_domain::config::MemoryConfig config = memory.config();
  const std::shared_ptr<memory_service::memory::Inner>& inner = memory.inner();
  return memory.state().read(
      [&](const memory_domain::state::MemoryState& s) -> std::shared_ptr<const memory_retrieval::short_term::ShortTermMemory> {
        std::lock_guard lock(inner->turns_mu);
        const auto& kept = inner->turns_cache;
        const bool same = kept && kept->conversation == *conversation && kept->config == config.short_term;
        if (same && kept->folded == s.dag_folded) return kept->turns;
        const auto* live = memory_pipeline::context::short_term_conversation(s, config, conversation);
        if (live == nullptr) return nullptr;
        // A later fold of the same conversation counts only what changed. The kept memory is
        // changed where it is when no call holds it any more (only this lock hands it out, and
        // it was made mutable), else a copy is.
        if (same) {
          auto next = kept->turns.use_count() == 1
                          ? std::const_pointer_cast<memory_retrieval::short_term::ShortTermMemory>(kept->turns)
                          : std::make_shared<memory_retrieval::short_term::ShortTermMemory>(*kept->turns);
          if (next->advance(s, live->id)) {
            inner->turns_cache = memory_service::memory::TurnsCache{*conversation, s.dag_folded, config.short_term, next};
            return next;
          }
        }
        auto made = memory_retrieval::short_term::ShortTermMemory(s, live->id, config.short_term);
        made.index();
        auto turns = std::make_shared<memory_retrieval::short_term::ShortTermMemory>(std::move(made));
        inner->turns_cache = memory_service::memory::TurnsCache{*conversation, s.dag_folded, config.short_term, turns};
        return turns;
      });
}

}  // namespace

Value get_turns(const Memory& memory, const Scope& scope, const std::optional<std::string>& conversation,
                std::int64_t from, std::int64_t to, std::string_view detail) {
  const Tool& tool = tool_at(kGetTurns);
  if (!is_host(scope)) return refused(tool);
  const auto turns = short_term(memory, conversation);
  if (!turns) return failed(tool.short_name, std::string(kNoTurns));
  std::expected<std::string, std::string> text = turns->get_turns(from, to, detail.empty() ? "summary" : detail);
  if (!text) return failed(tool.short_name, std::move(text.error()));
  return answered(tool.short_name, "text", Value(std::move(*text)));
}

Value search_turns(const Memory& memory, const Scope& scope, const std::optional<std::string>& conversation,
                   std::string_view query) {
  const Tool& tool = tool_at(kSearchTurns);
  if (!is_host(scope)) return refused(tool);
  const auto turns = short_term(memory, conversation);
  if (!turns) return failed(tool.short_name, std::string(kNoTurns));
  return answered(tool.short_name, "text", Value(turns->search_turns(query)));
}

Value call(const Memory& memory, const Scope& scope, const std::optional<std::string>& conversation,
           std::string_view name, const Value& args) {
  const std::optional<Tool> tool = Tool::parse(name);
  if (!tool) return failed(name, "no memory tool " + std::string(name));
  if (!is_host(scope)) return refused(*tool);
  if (tool->group == Group::SourceBooks) {
    return failed(tool->short_name, std::string(tool->short_name) + " runs through " + std::string(tool->full));
  }
  switch (tool->index) {
    case kListFolder: return list_folder(memory, scope, string_at(args, "path"));
    case kReadPage: return read_page(memory, scope, page_of(args));
    case kSearch: return search(memory, scope, string_at(args, "query"));
    case kRelated: return related(memory, scope, page_of(args));
    case kFollowLink: {
      std::vector<std::string> from;
      if (const Value* list = args.find("from"); list != nullptr && list->is_array()) {
        for (const Value& item : list->as_array()) {
          if (item.is_string()) from.push_back(item.as_string());
        }
      }
      return follow_link(memory, scope, page_of(args), std::move(from));
    }
    case kGetTurns: {
      const Value* from = args.find("from");
      const Value* to = args.find("to");
      const std::optional<std::int64_t> first = from != nullptr && from->is_number() ? from->to_i64() : std::nullopt;
      const std::optional<std::int64_t> last = to != nullptr && to->is_number() ? to->to_i64() : std::nullopt;
      if (!first || !last) return failed(tool->short_name, std::string(kTurnNumbers));
      return get_turns(memory, scope, conversation, *first, *last, string_at(args, "detail"));
    }
    default: return search_turns(memory, scope, conversation, string_at(args, "query"));
  }
}

}  // namespace memory_host::tools
