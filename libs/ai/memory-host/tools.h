// What a task agent gets of the long-term memory: the opening block of its prompt (what it may
// read, and the resident memory) and the memory tools (wiki folders, pages, search, related pages
// and links, earlier turns of the live conversation), whose answers are small JSON objects that
// begin with `tool` and `ok`. A scope with viewers or public mode closes every tool.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/ai/memory-domain/audience.h"
#include "libs/ai/memory-service/memory.h"
#include "libs/platform/json/value.h"

namespace memory_host::tools {

using memory_domain::audience::Scope;
using memory_service::memory::Memory;

enum class Group : std::uint8_t { Wiki, Turns, SourceBooks };

struct Tool {
  std::size_t index;
  std::string_view full;        // in the opening block
  std::string_view short_name;  // in answers
  Group group;

  // The tool the trimmed name names: its full name, its short name or the full name without "wm.".
  static std::optional<Tool> parse(std::string_view name);
};

inline constexpr std::array<Tool, 14> kTools{{
    {0, "wm.wiki.index", "list_folder", Group::Wiki},
    {1, "wm.wiki.read", "read_page", Group::Wiki},
    {2, "wm.wiki.search", "search", Group::Wiki},
    {3, "wm.memory.related", "related", Group::Wiki},
    {4, "wm.memory.followLink", "follow_link", Group::Wiki},
    {5, "wm.memory.getTurns", "get_turns", Group::Turns},
    {6, "wm.memory.searchTurns", "search_turns", Group::Turns},
    {7, "wm.sourcebook.lookup", "sourcebook_lookup", Group::SourceBooks},
    {8, "wm.sourcebook.openPage", "sourcebook_open_page", Group::SourceBooks},
    {9, "wm.sourcebook.openArea", "sourcebook_open_area", Group::SourceBooks},
    {10, "wm.sourcebook.searchWiki", "sourcebook_search_wiki", Group::SourceBooks},
    {11, "wm.sourcebook.readPassages", "sourcebook_read_passages", Group::SourceBooks},
    {12, "wm.sourcebook.searchSources", "sourcebook_search_sources", Group::SourceBooks},
    {13, "wm.sourcebook.readAround", "sourcebook_read_around", Group::SourceBooks},
}};

inline constexpr std::string_view kCite = "Name each wiki page you rely on by its slug, as [slug].";
inline constexpr std::string_view kCiteSources =
    "Look questions the SourceBooks may cover up with wm.sourcebook.lookup first; cite their passages by number, as "
    "[3], using only numbers you were given.";
inline constexpr std::string_view kRefused =
    "This task was started from a viewer's line or on air, so it cannot read personal memory.";
inline constexpr std::string_view kNoTurns = "there is no live conversation to read";
inline constexpr std::string_view kTurnNumbers = "from and to must be turn numbers";


// No viewers and public mode off.
bool is_host(const Scope& scope);

// What the SourceBooks library offers an agent: the names of the chat's chosen books.
struct Books {
  std::vector<std::string> chosen;
};

// {source, resident, truncated, dropped, scope, tools[, cite][, sourcebooks, citeSources]}.
orvex_json::Value opening_with(const Memory& memory, const std::string& conversation, const Scope& scope,
                               const std::optional<Books>& books);

// One tool answer; never fails (a problem is an answer with `ok` false).
orvex_json::Value call(const Memory& memory, const Scope& scope, const std::optional<std::string>& conversation,
                       std::string_view name, const orvex_json::Value& args);

// The tools one by one; each answers the refusal for a restricted scope first.
orvex_json::Value refused(const Tool& tool);
orvex_json::Value list_folder(const Memory& memory, const Scope& scope, std::string_view path);
orvex_json::Value search(const Memory& memory, const Scope& scope, std::string_view query);
orvex_json::Value read_page(const Memory& memory, const Scope& scope, std::string_view page);
orvex_json::Value related(const Memory& memory, const Scope& scope, std::string_view page);
orvex_json::Value follow_link(const Memory& memory, const Scope& scope, std::string_view page,
                              std::vector<std::string> from);
orvex_json::Value get_turns(const Memory& memory, const Scope& scope, const std::optional<std::string>& conversation,
                            std::int64_t from, std::int64_t to, std::string_view detail);
orvex_json::Value search_turns(const Memory& memory, const Scope& scope,
                               const std::optional<std::string>& conversation, std::string_view query);
// One step of a wiki navigator with the step limit 1 and the call id "task".
orvex_json::Value navigate(const Memory& memory, const Tool& tool, std::string_view navigator_tool,
                           orvex_json::Value args, std::vector<std::string> loaded);
// {"slug": page}.
orvex_json::Value one(std::string_view page);

}  // namespace memory_host::tools
