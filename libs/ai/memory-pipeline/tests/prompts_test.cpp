#include "libs/ai/memory-pipeline/prompts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace memory_pipeline::prompts {
namespace {

// Line breaks of the wrapping read as spaces.
std::string flowing(std::string_view text) {
  std::string out(text);
  for (std::size_t at = out.find('\n'); at != std::string::npos; at = out.find('\n', at)) {
    const bool list = at + 2 < out.size() && (out[at + 1] == '-' || out[at + 1] == '#');
    out[at] = ' ';
    if (!list && at + 2 < out.size() && out[at + 1] == ' ' && out[at + 2] == ' ') out.erase(at + 1, 2);
  }
  return out;
}

TEST(Prompts, EachTextCarriesItsFixedPhrases) {
  struct Case {
    const char* name;
    std::vector<const char*> phrases;
  };
  const Case cases[] = {
      {"observer",
       {"You are the OBSERVER stage of a long-term memory system for a conversational assistant.", "Rules:",
        "\"assistant\"", "\"confirmation\"", "\"correction\"", "\"deletion\"", "`certainty`", "`source_message_ids`",
        "small talk", "Returning an empty list is fine."}},
      {"reflector",
       {"You are the REFLECTOR stage of a long-term memory system for a conversational assistant.", "Rules:",
        "`promote`", "`confidence`", "`discard_observation_ids`", "Postgres", "MySQL"}},
      {"promoter",
       {"You are the PROMOTER stage of a long-term memory system.", "an LLM wiki",
        "Operations (unused fields must be null):", "\"people/user\"", "\"topics/postgres-migration\"",
        "Never silently drop history.", "Rules:", "`reflection_ids`", "\"clm_...\"", "`reason`", "move_page"}},
      {"promoter_entities",
       {"You are the PROMOTER stage of a long-term memory system.", "ENTITIES", "## Where things go",
        "people/ysolde-brandt", "## Identity", "Names are not identities.", "people/ysolde-teacher",
        "## Operations (unused fields must be null, unused lists empty)", "defer_mention", "## Rules",
        "create an entity before adding claims to it", "Never silently drop history.", "`me/coding`",
        "`projects/velmora/architecture`", "\"Parts\""}},
      {"splitter",
       {"You are the SPLITTER of a long-term memory wiki.", "Return 2-6 parts.",
        "Do not rewrite facts; only group them.", "(\"Architecture\", \"Writing style\")", "at most 8"}},
      {"gardener",
       {"You are the GARDENER of a long-term memory wiki of entities", "`pairs`", "`unresolved`", "`wiki_index`",
        "merge_entities", "resolve_mention", "as in the wiki's op schema", "Emit an empty list when nothing needs doing."}},
      {"summariser",
       {"You are the SUMMARISER of a conversational assistant's short-term memory.", "Rules:",
        "\"<what the user said or asked> → <what the assistant answered or did>\"", "Asked about her → made a guess",
        "25 words"}},
      {"responder",
       {"You are a helpful assistant with long-term memory", "1. WIKI", "2. REFLECTIONS", "3. OBSERVATIONS",
        "4. OTHER CONVERSATIONS"}},
      {"short_term",
       {"THIS CONVERSATION: only its latest turns are included as messages.", "`get_turns(from, to, detail)`",
        "`search_turns(query)`", "\"summary\"", "\"full\"", "every lookup costs time"}},
      {"wiki_search",
       {"LONG-TERM MEMORY:", "WIKI PAGES", "WIKI INDEX", "\"kids\"", "\"sons\"", "`search(query)`",
        "`read_page(slug)`", "THIS conversation"}},
      {"no_repeat", {"Don't repeat yourself within a conversation.", "As I said", "earlier"}},
      {"entities",
       {"The wiki is organised by entity", "`me`", "\"aka ...\"", "related(\"orgs/orvex\")", "related(\"me\")",
        "sensitive"}},
      {"navigation",
       {"## HOW TO READ THE WIKI", "NOT", "- list_folder(path)", "- read_page(slug)", "- search(query)",
        "- follow_link(slug)", "do not navigate at all"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto loaded = load(c.name);
    ASSERT_TRUE(loaded);
    const std::string text = flowing(*loaded);
    for (const char* phrase : c.phrases) EXPECT_NE(text.find(phrase), std::string::npos) << phrase;
  }
  const std::string note = flowing(navigation_run_note());
  for (const char* phrase : {"In this run the input does NOT contain the full wiki index or retrieved pages.",
                             "`wiki_folders`", "claim ids must come from pages you read"}) {
    EXPECT_NE(note.find(phrase), std::string::npos) << phrase;
  }
}

TEST(Prompts, TextsEndWithALineBreakAndStayWithinTheColumns) {
  std::vector<std::string_view> texts = {navigation_run_note()};
  for (const char* name : {"observer", "reflector", "promoter", "promoter_entities", "splitter", "gardener",
                           "summariser", "responder", "short_term", "wiki_search", "no_repeat", "entities",
                           "navigation"}) {
    texts.push_back(*load(name));
  }
  for (std::string_view text : texts) {
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      const std::string_view line = text.substr(start, end - start);
      std::size_t columns = 0;
      for (unsigned char c : line) columns += (c & 0xC0) != 0x80;
      EXPECT_LE(columns, 100u) << line;
      start = end + 1;
    }
  }
}

TEST(Prompts, OnlyTheExactNamesLoad) {
  EXPECT_NE(load("promoter_entities"), load("promoter"));
  for (std::string_view name : {"stage", "", "Observer", "observer ", "navigation_run_note"}) {
    EXPECT_EQ(load(name), std::nullopt) << name;
  }
}

}  // namespace
}  // namespace memory_pipeline::prompts
