#include "libs/ai/dudo-sourcebook-runtime/tools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/ai/dudo-sourcebook-runtime/tests/runtime_fixture.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/json.h"
#include "libs/platform/text/white_space.h"

namespace dudo_sourcebook_runtime::tools {
namespace {

using orvex_json::Value;
using orvexcode_tools_core::tool::ToolResult;

class ToolsTest : public testing::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    runtime_ = opened();
    ASSERT_TRUE(runtime_);
    ASSERT_FALSE(read_page(*runtime_, "my-sourcebook", "river.html").empty());
  }
  Tools set() {
    const std::vector<std::string> ids = {"my-sourcebook"};
    return tools_for(*runtime_->shelves(ids));
  }
  ToolResult call(const Tools& tools, std::string_view id, std::string_view arguments) {
    for (const auto& tool : tools) {
      if (tool->id() != id) continue;
      auto context = orvexcode_tools_core::tool::ToolContextBuilder("test", dir_.path()).build();
      return orvex_engine::block_on(sb_ingest::testing::process_engine(),
                                    tool->execute(*orvex_json::read(arguments), context));
    }
    ADD_FAILURE() << "no tool " << id;
    return std::unexpected(orvexcode_tools_core::tool::ToolError::Cancelled{});
  }
  static std::size_t cited(const ToolResult& result) {
    return result->metadata.find("citations")->as_array().size();
  }

  std::shared_ptr<SourcebookRuntime> runtime_;
};

TEST(ToolSet, NoShelvesGiveNoTools) { EXPECT_TRUE(tools_for({}).empty()); }

TEST_F(ToolsTest, TheSevenSpecificationsAreThoseAgentsSee) {
  auto cooking = runtime_->create("Cooking");
  auto garden = runtime_->create("Garden");
  const std::vector<std::string> ids = {cooking->id, garden->id};
  const Tools tools = tools_for(*runtime_->shelves(ids));
  const auto prop = [](std::string type, std::string description) {
    return R"({"type":")" + type + R"(","description":")" + description + R"("})";
  };
  const auto schema = [](std::string properties, std::string required) {
    return R"({"type":"object","properties":{)" + properties + R"(},"required":[)" + required +
           R"(],"additionalProperties":false})";
  };
  struct Expected {
    std::string id, description, schema;
  };
  const Expected expected[] = {
      {"sourcebook_lookup",
       "Look up a question in the user's SourceBooks switched on for this conversation (\u201cCooking\u201d, "
       "\u201cGarden\u201d). Call this first for anything they may cover. Returns the wiki map, the best-matching "
       "wiki pages and numbered source passages. Cite statements with those numbers, e.g. [3], use only numbers you "
       "were given, and say plainly when the SourceBooks don't cover something. Then use the other sourcebook_ tools "
       "to open pages, search, or read exact passages.",
       schema(R"("question":)" + prop("string", "The user's question, in full."), R"("question")")},
      {"sourcebook_open_page",
       "SourceBooks: Open a wiki page by its title (as on the map). Returns all its claims with passage numbers.",
       schema(R"("title":)" + prop("string", "The page title.") + R"(,"sourcebook":)" +
                  prop("string", "Only with several sourcebooks: the one the page is in."),
              R"("title")")},
      {"sourcebook_open_area",
       "SourceBooks: List what an area or domain of the wiki map holds (its pages or areas, with summaries).",
       schema(R"("title":)" + prop("string", R"(The area or domain, e.g. \"Marketing > Email\" or \"Marketing\".)"),
              R"("title")")},
      {"sourcebook_search_wiki",
       "SourceBooks: Search the wiki (keyword + meaning). Returns matching pages and their best-matching claims.",
       schema(R"("query":)" + prop("string", "What to look for."), R"("query")")},
      {"sourcebook_read_passages",
       "SourceBooks: Read the original text of passages you have numbers for (exact wording, more detail).",
       schema(R"("passages":{"type":"array","items":{"type":"integer"},"description":"Up to 4 passage numbers."})",
              R"("passages")")},
      {"sourcebook_search_sources",
       "SourceBooks: Search the raw text of all sources, for what the wiki doesn't cover. Returns numbered passages.",
       schema(R"("query":)" + prop("string", "What to look for."), R"("query")")},
      {"sourcebook_read_around",
       "SourceBooks: Read the passages just before and after one you have (to follow steps or context).",
       schema(R"("passage":)" + prop("integer", "The passage number."), R"("passage")")},
  };
  ASSERT_EQ(tools.size(), std::size(expected));
  for (std::size_t i = 0; i < tools.size(); ++i) {
    EXPECT_EQ(tools[i]->id(), expected[i].id);
    EXPECT_EQ(tools[i]->description(), expected[i].description);
    EXPECT_EQ(orvex_json::to_string(tools[i]->parameters_schema()), expected[i].schema) << expected[i].id;
    EXPECT_EQ(tools[i]->context(), tools[0]->context());
  }
}

TEST_F(ToolsTest, ALookupNeedsAQuestionText) {
  const Tools tools = set();
  for (const char* arguments : {R"({"question":"   "})", R"({"question":42})", R"({})"}) {
    auto result = call(tools, "sourcebook_lookup", arguments);
    ASSERT_FALSE(result.has_value()) << arguments;
    EXPECT_EQ(result.error().to_string(), "Validation error: Enter the question to look up");
  }
}

TEST_F(ToolsTest, NumbersFromTheLookupAreReadByTheSameSetWithAllCitations) {
  const Tools tools = set();
  auto looked = call(tools, "sourcebook_lookup", R"({"question":"  Where do rivers carry water?  "})");
  ASSERT_TRUE(looked.has_value()) << looked.error().to_string();
  EXPECT_EQ(looked->title, "Looked in the SourceBooks");
  EXPECT_NE(looked->output.find("[1]"), std::string::npos) << looked->output;
  EXPECT_EQ(looked->output, std::string(orvex_text::trim(looked->output)));
  const std::size_t first = cited(looked);
  ASSERT_GE(first, 1u);
  EXPECT_EQ(*looked->metadata.find("citations")->as_array()[0].find("n"), Value(1));

  auto read = call(tools, "sourcebook_read_passages", R"({"passages":[1]})");
  ASSERT_TRUE(read.has_value());
  EXPECT_NE(read->output.find("Rivers carry water"), std::string::npos) << read->output;
  EXPECT_GE(cited(read), first);

  // Another set numbers on its own: passage 1 was never handed out there.
  const Tools other = set();
  auto elsewhere = call(other, "sourcebook_read_passages", R"({"passages":[1]})");
  ASSERT_TRUE(elsewhere.has_value());
  EXPECT_EQ(cited(elsewhere), 0u);
  EXPECT_EQ(other[0]->context()->context.passages().size(), 0u);
  EXPECT_GE(tools[0]->context()->context.passages().size(), 1u);
}

}  // namespace
}  // namespace dudo_sourcebook_runtime::tools
