// What the wiki builder says to the book model and how it reads the answers: the instruction
// texts, the reply schemas (kept as JSON text, read once at first use), and the readers of a
// reply's JSON.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/json/value.h"
#include "libs/sourcebook/sb-llm/llm.h"

namespace sb_wiki::prompts {

inline constexpr std::string_view kPlaceInstructions =
    "You place wiki pages on the wiki's map. For each page id given, say where it belongs as\n"
    "\"Domain > Area\". The map has two levels: a domain is a broad field (a whole library has a few dozen at most), an\n"
    "area is a subfield within it (a handful to a few dozen per domain), never a single topic. Reuse an\n"
    "area that exists when it fits; name a new one only when none does. Use the language of the existing\n"
    "map, else English. Return JSON with every page id given.\n";

inline constexpr std::string_view kSummaryInstructions =
    "You write the one-line summaries in a wiki's index. For each page, one or two sentences that\n"
    "say what the page covers and its gist, so someone scanning the index knows whether to open it.\n"
    "Mention which sources disagree if they do. For a domain or area page, say what range of subjects it\n"
    "holds. No citations. Return JSON with every page id given.\n";

// Appended to the system text of the plain attempt.
inline constexpr std::string_view kPlainReminder = "\n\nReply with the JSON object only.";

// The schema of a JSON text whose object carries its name under "name" (taken out); "output"
// when there is no string "name". A text that does not read gives the name "output" and null.
sb_llm::Schema schema(std::string_view text);

// The two schemas of tidy, parsed once.
const sb_llm::Schema& wiki_placements();
const sb_llm::Schema& page_summaries();

// The JSON a reply holds: the whole trimmed text, else the span from the first "{" to the last
// "}"; none when neither reads.
std::optional<orvex_json::Value> parse_json(std::string_view text);
// Why a reply could not be read, for the attempt named `path`.
std::string unreadable(std::string_view text, std::string_view purpose, std::string_view path);

// The member's text trimmed of surrounding white space; empty when it is missing or no string.
std::string member_text(const orvex_json::Value& value, std::string_view key);

}  // namespace sb_wiki::prompts
