#include "libs/ai/memory-retrieval/navigation.h"

#include <gtest/gtest.h>

#include "libs/ai/memory-domain/tests/wiki_fixture.h"
#include "libs/ai/memory-domain/text.h"
#include "libs/platform/json/json.h"

namespace memory_retrieval::navigation {
namespace {

using memory_domain::shared::SharedState;
namespace chars_of = memory_domain::text;

SharedState fixture_state() {
  memory_domain::state::MemoryState s;
  s.wiki = memory_domain::testing::fixture_wiki();
  return SharedState(std::move(s));
}

memory_llm::ToolCall call(std::string name, std::string_view arguments) {
  return {"call_1", std::move(name), *orvex_json::read(arguments)};
}

constexpr std::string_view kAll[] = {"list_folder", "read_page", "search", "follow_link", "related", "recent"};
std::vector<std::string> all_tools() { return {std::begin(kAll), std::end(kAll)}; }

TEST(WikiNavigator, StepBudget) {
  WikiNavigator none(fixture_state(), 0, 10000, {});
  EXPECT_TRUE(none.tools().empty());
  const auto [text, step] = none.execute(call("read_page", R"({"slug":"me"})"));
  EXPECT_EQ(text, "Not executed: navigation stopped (max_steps). Answer with what you have.");
  EXPECT_EQ(step.note, "skipped");
  EXPECT_FALSE(step.ok);
  EXPECT_EQ(step.step, 1u);
  EXPECT_EQ(step.chars, text.size());
  EXPECT_TRUE(none.trail().empty());
  EXPECT_EQ(none.loaded_chars(), 0u);

  WikiNavigator one(fixture_state(), 1, 10000, {});
  ASSERT_EQ(one.tools().size(), 4u);
  const auto first = one.execute(call("list_folder", "{}"));
  EXPECT_TRUE(first.second.ok);
  EXPECT_TRUE(first.first.ends_with("\n\n[Navigation finished (max_steps). Answer now with what you have.]"));
  EXPECT_EQ(first.second.chars + std::string_view("\n\n[Navigation finished (max_steps). Answer now with what you have.]").size(),
            chars_of::char_len(first.first));
  EXPECT_EQ(one.trail().size(), 1u);
  EXPECT_EQ(one.stop_reason(), StopReason::MaxSteps);
  EXPECT_TRUE(one.tools().empty());
  EXPECT_EQ(one.execute(call("list_folder", "{}")).second.step, 2u);
  EXPECT_EQ(one.trail().size(), 1u);
}

TEST(WikiNavigator, ArgumentsSlugsAndContext) {
  auto state = fixture_state();
  const std::string before = state.snapshot().to_text();
  WikiNavigator nav(state, 100, 100000, {"topics/tax"}, all_tools());
  struct Case {
    std::string_view tool, arguments;
    std::string_view text_start;  // the text begins with this
    bool ok;
    std::vector<std::string> slugs;
  } cases[] = {
      {"read_page", R"({"slug":"me","x":1})", "Error: WikiNavigator._read_page() got an unexpected keyword argument 'x'",
       false, {}},
      {"read_page", "{}", "Error: WikiNavigator._read_page() missing 1 required positional argument: 'slug'", false, {}},
      {"read_page", "[]", "Error: WikiNavigator._read_page() missing 1 required positional argument: 'slug'", false, {}},
      {"list_folder", "{}", "", true, {}},
      {"list_folder", R"({"path":"nowhere/"})", "Error: no folder 'nowhere'. Top-level folders: companies, orgs, people, topics", false, {}},
      {"follow_link", R"({"slug":"people/mira-holt"})",
       "Error: 'people/mira-holt' is not linked from a page you have read; use read_page instead.", false, {}},
      {"follow_link", R"({"slug":" me/"})", "", true, {"me"}},  // topics/tax (pinned) links to me
      {"follow_link", R"({"slug":"people/mira-holt"})", "", true, {"people/mira-holt"}},  // me links to it
      {"read_page", R"({"slug":" /people/mira-holt.md/ "})", "(page people/mira-holt is already in your context)", true, {}},
      {"read_page", R"({"slug":"topics/tax"})", "(page topics/tax is already in your context)", true, {}},
      {"follow_link", R"({"slug":"orgs/acme"})",  // a relation of Mira Holt, not a link
       "Error: 'orgs/acme' is not linked from a page you have read; use read_page instead.", false, {}},
      {"read_page", R"({"slug":5})", "Error: no page '5'. Use list_folder or search to find pages.", false, {}},
      {"read_page", R"({"slug":"people/mira-hol"})", "Error: no page 'people/mira-hol'. Did you mean: people/mira-holt, people/mira, people/mira-holt/health?", false, {}},
      {"recent", R"({"kind":null})", "Error: unknown kind 'None' (person, org, project, place, topic)", false, {}},
      {"recent", R"({"kind":" all "})", "", true, {}},
      {"related", R"({"slug":"nobody"})", "Error: no page 'nobody'. Use search to find it.", false, {}},
      {"search", R"({"query":"Berlin"})", "- [people/mira-holt] Mira Holt (score ", true, {}},
      {"search", R"({"query":""})", "Error: No pages match ''.", false, {}},
      {"search", R"({"query":{"a":[1,true]}})", "Error: No pages match '{'a': [1, True]}'.", false, {}},
      {"dance", "{}", "Error: unknown tool dance", false, {}},
  };
  std::uint64_t n = 0;
  for (const auto& c : cases) {
    const auto [text, step] = nav.execute(call(std::string(c.tool), c.arguments));
    ++n;
    EXPECT_TRUE(text.starts_with(c.text_start)) << c.tool << " " << c.arguments << "\n" << text;
    EXPECT_EQ(step.ok, c.ok) << c.tool << " " << c.arguments;
    EXPECT_EQ(step.slugs, c.slugs) << c.tool << " " << c.arguments;
    EXPECT_EQ(step.step, n);
    EXPECT_EQ(step.chars, chars_of::char_len(text));
    EXPECT_EQ(step.total_chars, nav.loaded_chars());
    EXPECT_EQ(step.note, c.ok ? "" : text.substr(7)) << c.tool << " " << c.arguments;
  }
  EXPECT_EQ(nav.trail().size(), n);
  EXPECT_FALSE(nav.stop_reason());
  EXPECT_EQ(state.snapshot().to_text(), before);  // nothing was written

  WikiNavigator defaults(state, 10, 100000, {});
  EXPECT_EQ(defaults.execute(call("related", R"({"slug":"me"})")).first, "Error: unknown tool related");
  EXPECT_EQ(orvex_json::to_json(defaults.trail()[0]),
            R"({"step":1,"tool":"related","args":{"slug":"me"},"chars":27,"total_chars":27,"ok":false,)"
            R"("note":"unknown tool related","slugs":[]})");
}

TEST(WikiNavigator, CharacterBudgetCutsInCharacters) {
  auto state = fixture_state();
  const auto page = state.snapshot().wiki.render_page("people/mira-holt", false);
  ASSERT_TRUE(page);
  ASSERT_GT(chars_of::char_len(*page), 100u);
  WikiNavigator nav(state, 10, 100, {});
  const auto [text, step] = nav.execute(call("read_page", R"({"slug":"people/mira-holt"})"));
  EXPECT_EQ(text, std::string(chars_of::take_chars(*page, 100)) +
                      "\n[…truncated: context budget used up]"
                      "\n\n[Navigation finished (budget). Answer now with what you have.]");
  EXPECT_EQ(step.note, "budget exhausted");
  EXPECT_TRUE(step.ok);
  EXPECT_EQ(step.slugs, std::vector<std::string>{"people/mira-holt"});
  EXPECT_EQ(step.chars, 100 + chars_of::char_len("\n[…truncated: context budget used up]"));
  EXPECT_EQ(nav.stop_reason(), StopReason::Budget);

  // An error cut by the budget keeps its message in the note; a text exactly as long as what is
  // left is not cut.
  WikiNavigator tight(state, 10, 5, {});
  const auto cut = tight.execute(call("read_page", "{}"));
  EXPECT_EQ(cut.second.note, "WikiNavigator._read_page() missing 1 required positional argument: 'slug'; budget exhausted");
  const std::string exact_text = "Error: unknown tool dance";
  WikiNavigator exact(state, 10, exact_text.size(), {});
  EXPECT_EQ(exact.execute(call("dance", "{}")).first, exact_text);
  EXPECT_FALSE(exact.stop_reason());
}

TEST(WikiNavigator, ToolSpecifications) {
  const auto specs = wiki_tool_specs();
  ASSERT_EQ(specs.size(), 6u);
  EXPECT_EQ(orvex_json::to_json(specs[0]),
            R"({"name":"list_folder","description":"List a wiki folder: its summary, subfolders and pages (title, summary, claim count).",)"
            R"("parameters":{"type":"object","additionalProperties":false,"required":["path"],"properties":{"path":)"
            R"({"type":"string","description":"Folder path without trailing slash, e.g. \"projects\" or \"projects/lighthouse\"; \"\" is the root."}}}})");
  EXPECT_EQ(orvex_json::to_json(specs[4]),
            R"({"name":"related","description":"Everything connected to an entity: its relations (works_at, child, ...), the entities that relate to it, and links. Use it for questions like \"everything at Orvex\" or \"who is my son's teacher\".",)"
            R"("parameters":{"type":"object","additionalProperties":false,"required":["slug"],"properties":{"slug":)"
            R"({"type":"string","description":"Entity slug, e.g. \"orgs/orvex\" or \"me\"."}}}})");
  EXPECT_EQ(orvex_json::to_json(specs[5].parameters),
            R"({"type":"object","additionalProperties":false,"required":["kind"],"properties":{"kind":)"
            R"({"type":"string","description":"\"person\", \"org\", \"project\", \"place\", \"topic\", or \"\" for all."}}})");
  std::vector<std::string> names;
  for (const auto& s : specs) names.push_back(s.name);
  EXPECT_EQ(names, all_tools());

  memory_domain::state::MemoryState s;
  const short_term::ShortTermMemory turns(s, "c", {});
  WikiNavigator with_turns(SharedState(s), 5, 1000, {}, std::vector<std::string>{"search"}, turns);
  names.clear();
  for (const auto& spec : with_turns.tools()) names.push_back(spec.name);
  EXPECT_EQ(names, (std::vector<std::string>{"search", "get_turns", "search_turns"}));
  EXPECT_EQ(with_turns.execute(call("get_turns", R"({"from":1,"to":2})")).first,
            "Error: this conversation has no turns yet");
  EXPECT_TRUE(WikiNavigator(SharedState(s), 5, 1000, {}, std::vector<std::string>{}).tools().empty());
}

}  // namespace
}  // namespace memory_retrieval::navigation
