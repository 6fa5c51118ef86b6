#include "libs/sourcebook/sb-chat/tools.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "libs/platform/json/json.h"
#include "libs/sourcebook/sb-chat/tests/chat_fixture.h"

namespace sb_chat::tools {
namespace {

namespace model = sb_domain::model;
using context::Context;
using context::Shelf;

class ToolsTest : public testing::ContextTest {
 protected:
  Outcome run(std::string_view name, std::string_view arguments, Context& context) {
    auto value = orvex_json::read(arguments);
    EXPECT_TRUE(value.has_value()) << arguments;
    return run_tool(name, value.value_or(orvex_json::Value()), context);
  }
};

TEST_F(ToolsTest, TheSixSpecifications) {
  const auto specs = tools();
  ASSERT_EQ(specs.size(), 6u);
  std::string all;
  for (const auto& spec : specs) {
    all += spec.name + "|" + spec.description + "|" + orvex_json::to_string(spec.parameters) + "\n";
  }
  EXPECT_EQ(all,
            "open_page|Open a wiki page by its title (as on the map). Returns all its claims with passage numbers.|"
            R"({"type":"object","properties":{"title":{"type":"string","description":"The page title."},)"
            R"("sourcebook":{"type":"string","description":"Only with several sourcebooks: the one the page is in."}},)"
            R"("required":["title"],"additionalProperties":false})" "\n"
            "open_area|List what an area or domain of the wiki map holds (its pages or areas, with summaries).|"
            R"({"type":"object","properties":{"title":{"type":"string","description":)"
            R"("The area or domain, e.g. \"Marketing > Email\" or \"Marketing\"."}},)"
            R"("required":["title"],"additionalProperties":false})" "\n"
            "search_wiki|Search the wiki (keyword + meaning). Returns matching pages and their best-matching claims.|"
            R"({"type":"object","properties":{"query":{"type":"string","description":"What to look for."}},)"
            R"("required":["query"],"additionalProperties":false})" "\n"
            "read_passages|Read the original text of passages you have numbers for (exact wording, more detail).|"
            R"({"type":"object","properties":{"passages":{"type":"array","items":{"type":"integer"},)"
            R"("description":"Up to 4 passage numbers."}},"required":["passages"],"additionalProperties":false})" "\n"
            "search_sources|Search the raw text of all sources, for what the wiki doesn't cover. Returns numbered "
            "passages.|"
            R"({"type":"object","properties":{"query":{"type":"string","description":"What to look for."}},)"
            R"("required":["query"],"additionalProperties":false})" "\n"
            "read_around|Read the passages just before and after one you have (to follow steps or context).|"
            R"({"type":"object","properties":{"passage":{"type":"integer","description":"The passage number."}},)"
            R"("required":["passage"],"additionalProperties":false})" "\n");
  EXPECT_EQ(tools(), specs);  // built once, copied each call
}

TEST_F(ToolsTest, OpenPageLooksInTheNamedBookOrInEvery) {
  auto a = book("a", "Birds");
  auto b = book("b", "Trees");
  const auto from = source(b, "S", {"Oaks grow slowly."});
  auto oaks = page(b, "topic", "Oaks");
  for (int i = 0; i < 85; ++i) claim(b, oaks, "fact", "Oak fact " + std::to_string(i) + ".", {from.id + ":0"}, from.id);
  Context context({a, b});

  const auto opened = run("open_page", R"({"title":" oaks ","sourcebook":"Fish"})", context);
  EXPECT_EQ(opened.step, "Read \u201cOaks\u201d in Trees");
  EXPECT_TRUE(opened.result.starts_with("### Oaks (topic page, in \u201cTrees\u201d)\nFrom \u201cS\u201d (web):\n"
                                        "- Oak fact 0. [1]\n"))
      << opened.result;
  EXPECT_TRUE(opened.result.ends_with("- Oak fact 79. [1]\n(5 more claims on this page: open_page to see them all.)"));
  ASSERT_EQ(context.pages().size(), 1u);

  const auto lacking = run("open_page", R"({"title":"Oak","sourcebook":"birds"})", context);
  EXPECT_EQ(lacking.step, "Looked for \u201cOak\u201d");
  EXPECT_EQ(lacking.result, "No page titled \u201cOak\u201d. Close matches:\n- Oaks (in \u201cTrees\u201d)");
  Context bare({a});  // a book without pages: no close matches either
  const auto nothing = run("open_page", R"({"title":"Zebra"})", bare);
  EXPECT_EQ(nothing.result, "No page titled \u201cZebra\u201d.");
}

TEST_F(ToolsTest, OpenAreaListsWhatItHolds) {
  auto a = book("a", "Birds");
  const auto from = source(a, "S", {"Owls."});
  auto owls = page(a, "topic", "Owls");
  claim(a, owls, "fact", "Owls fly.", {from.id + ":0"}, from.id);
  ASSERT_TRUE(a.store->place(owls.id, "Nature > Birds").has_value());
  ASSERT_TRUE(a.store->set_summary(owls.id, "Owls are birds. They hunt.").has_value());
  Context context({a});
  const auto area = run("open_area", R"({"title":"Nature > Birds"})", context);
  EXPECT_EQ(area.result, "Birds (area)\n- Owls \u2014 Owls are birds. They hunt.");
  EXPECT_EQ(area.step, "Looked through \u201cBirds\u201d");
  const auto none = run("open_area", R"({"title":"Sky"})", context);
  EXPECT_EQ(none.result, "No area or domain called \u201cSky\u201d. The map: Nature > Birds.");
  EXPECT_EQ(none.step, "Looked for area \u201cSky\u201d");
  EXPECT_TRUE(context.pages().empty());
}

TEST_F(ToolsTest, SearchWikiShowsPagesAndTheirBestClaims) {
  auto a = book("a", "Birds");
  const auto from = source(a, "S", {"Owls hunt.", "Owls eat."});
  auto owls = page(a, "topic", "Owls");
  for (int i = 0; i < 5; ++i) claim(a, owls, "fact", "Owls hunt " + std::to_string(i) + ".", {from.id + ":" + std::to_string(i % 2)}, from.id);
  Context context({a});
  const auto found = run("search_wiki", R"({"query":"owls hunt"})", context);
  EXPECT_EQ(found.step, "Searched the wiki for \u201cowls hunt\u201d");
  EXPECT_TRUE(found.result.starts_with("- Owls\n  \u00b7 Owls hunt ")) << found.result;
  EXPECT_EQ(std::count(found.result.begin(), found.result.end(), '\n'), 3);  // three claims of the hit
  for (const char* blank : {R"({"query":"  "})", R"({"query":5})", "{}"}) {
    const auto empty = run("search_wiki", blank, context);
    EXPECT_EQ(empty.result, "No wiki pages match \u201c\u201d. Try other words, or search_sources.") << blank;
  }
}

TEST_F(ToolsTest, PassagesAreReadByNumberAndAround) {
  auto a = book("a", "Birds");
  std::vector<std::string> texts;
  for (int i = 0; i < 6; ++i) texts.push_back("Owl passage " + std::to_string(i) + ".");
  const auto s = source(a, "Guide", texts);
  Context context({a});
  std::vector<model::Chunk> chunks = *a.store->chunks(s.id);
  for (const auto& chunk : chunks) context.passages().add(chunk, s, 0);  // numbers 1..6 for seq 0..5

  const auto read = run("read_passages", R"({"passages":[0, 2, 99, 2, 3, 4, 5]})", context);
  EXPECT_EQ(read.step, "Read passages [2][2][3][4]");
  EXPECT_EQ(read.result, context.passages().render(std::vector<std::size_t>{2, 2, 3, 4}));
  for (const char* bad : {R"({"passages":3})", R"({"passages":[0, "2", 7]})", "{}"}) {
    const auto none = run("read_passages", bad, context);
    EXPECT_EQ(none.result, "No such passage numbers.") << bad;
    EXPECT_EQ(none.step, "Read passages (none valid)");
  }

  const auto first = run("read_around", R"({"passage":1})", context);
  EXPECT_EQ(first.result, "[2] Guide (web, Part)\nOwl passage 1.");  // no passage before the first
  EXPECT_EQ(first.step, "Read around [1] in Guide");
  const auto middle = run("read_around", R"({"passage":3})", context);
  EXPECT_EQ(middle.result, context.passages().render(std::vector<std::size_t>{2, 4}));  // old numbers
  const auto quoted = run("read_around", R"({"passage":"3"})", context);
  EXPECT_EQ(quoted.result, "There is no passage 0.");
  EXPECT_EQ(quoted.step, "Read around (invalid passage)");
  EXPECT_EQ(run("read_around", R"({"passage":9})", context).result, "There is no passage 9.");
  EXPECT_EQ(context.passages().size(), 6u);
}

TEST_F(ToolsTest, SearchSourcesShowsOnlyNewPassages) {
  std::vector<Shelf> shelf;
  for (const char* id : {"a", "b", "c"}) {
    shelf.push_back(book(id, std::string("Book ") + id));
    source(shelf.back(), "S", {"Owls hunt at night.", "Owls eat mice.", "Owls sleep by day."});
  }
  Context context(shelf);
  const auto found = run("search_sources", R"({"query":"owls"})", context);
  EXPECT_EQ(found.step, "Searched the sources for \u201cowls\u201d");
  EXPECT_EQ(context.passages().size(), 5u);
  EXPECT_TRUE(found.result.starts_with("[1] ")) << found.result;
  std::set<std::string> ids;
  for (const auto& entry : context.passages().list()) ids.insert(entry.chunk.id);
  EXPECT_EQ(ids.size(), 5u);
  run("search_sources", R"({"query":"owls"})", context);
  ASSERT_EQ(context.passages().size(), 9u);  // the four left, never one again
  const auto again = run("search_sources", R"({"query":"owls"})", context);
  EXPECT_EQ(again.result, "No new passages for \u201cowls\u201d.");
  EXPECT_EQ(run("search_sources", R"({"query":""})", context).result, "No new passages for \u201c\u201d.");
}

TEST_F(ToolsTest, AnUnknownToolIsSaidSo) {
  Context context({});
  const auto unknown = run("open_pages", R"({"title":"x"})", context);
  EXPECT_EQ(unknown.result, "Unknown tool open_pages.");
  EXPECT_EQ(unknown.step, "Unknown tool open_pages");
}

}  // namespace
}  // namespace sb_chat::tools
