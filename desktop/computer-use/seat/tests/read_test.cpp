#include "desktop/computer-use/seat/read.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/platform/json/write.h"
#include "libs/testing/json.h"

namespace {

using namespace orvex_computer_use::seat;
using read::Spec;

std::string text(const orvex_json::Value& v) { return orvex_json::to_string(v); }

// Each argument object as the read it asks for (its script) or its refusal.
std::string parsed(const char* args) {
  auto spec = Spec::parse(orvex_testing::json(args));
  return spec ? read::script(*spec) : spec.error().code + ": " + spec.error().message;
}

std::string call_of(const std::string& script) {
  // "return window.__wmParity ? window.__wmParity.<call> : ..."
  const std::string head = "return window.__wmParity ? window.__wmParity.";
  EXPECT_TRUE(script.starts_with(head)) << script;
  return script.substr(head.size(), script.find(" : ") - head.size());
}

TEST(SeatRead, ArgumentsBecomeReadsOrRefusals) {
  struct Case {
    const char* args;
    const char* call;  // the page call, or the refusal
  };
  const std::vector<Case> cases = {
      {R"({})", R"(readPage({"maxChars":12000}))"},
      {R"({"maxChars":250000})", R"(readPage({"maxChars":100000}))"},
      {R"({"maxChars":42.9,"filter":" interactive ","refId":"  ","depth":3})",
       R"(readPage({"maxChars":42,"filter":"interactive","depth":3}))"},
      {R"({"query":"   "})", R"(readPage({"maxChars":12000}))"},
      {R"({"query":"  price  ","mode":"tree"})", R"(find({"query":"price"}))"},
      {R"({"mode":"text"})", R"(pageText({"maxChars":8000}))"},
      {R"({"mode":"markdown","offset":12.7,"maxChars":500})", R"(pageMarkdown({"maxChars":500,"offset":12}))"},
      {R"({"mode":"text","offset":null})", R"(pageText({"maxChars":8000}))"},
      {R"({"maxChars":0})", "invalid_args: maxChars is a positive number of characters (at most 100000)"},
      {R"({"maxChars":"5"})", "invalid_args: maxChars is a positive number of characters (at most 100000)"},
      {R"({"offset":0})", "invalid_args: offset pages a text or markdown read: pass mode \"text\" or \"markdown\""},
      {R"({"mode":"tree","offset":5})",
       "invalid_args: offset pages a text or markdown read: pass mode \"text\" or \"markdown\""},
      {R"({"mode":"text","offset":-1})",
       "invalid_args: offset is a number of characters from the start, as nextOffset gave it"},
      {R"({"mode":"TEXT"})", "invalid_args: mode \"TEXT\" is not \"text\", \"markdown\" or \"tree\""},
      {R"({"mode":3})", "invalid_args: mode \"\" is not \"text\", \"markdown\" or \"tree\""},
      {R"({"mode":"text","filter":"x","query":"y"})",
       "invalid_args: mode \"text\" reads the page's main content and takes no `query`; leave mode out to read the "
       "tree or find elements"},
  };
  for (const Case& c : cases) {
    const std::string got = parsed(c.args);
    EXPECT_EQ(got.starts_with("invalid_args") ? got : call_of(got), c.call) << c.args;
  }
  EXPECT_EQ(read::script(Spec{read::Find{"a\"b"}}),
            "return window.__wmParity ? window.__wmParity.find({\"query\":\"a\\\"b\"}) : { refused: \"page_changed\", "
            "why: \"the page changed while it was read; read again\" };");
}

TEST(SeatRead, ReadsAfterActingOrOpening) {
  EXPECT_EQ(Spec::then(orvex_testing::json("{}")).value(), std::nullopt);
  EXPECT_EQ(Spec::then(orvex_testing::json(R"({"then":"markdown","maxChars":10})")).value(),
            (Spec{read::Text{10, 0, true}}));
  EXPECT_EQ(Spec::then(orvex_testing::json(R"({"then":"read"})")).value(), (Spec{read::Tree{}}));
  EXPECT_EQ(Spec::then(orvex_testing::json(R"({"then":7})")).error().message,
            "then \"\" is not \"text\" (the page's main content), \"markdown\" (the same with link refs) or \"read\" "
            "(its tree with refs)");
  EXPECT_EQ(Spec::opened(orvex_testing::json(R"({"read":"interactive"})")).value(),
            (Spec{read::Tree{12000, "interactive", std::nullopt, std::nullopt}}));
  EXPECT_EQ(Spec::opened(orvex_testing::json(R"({"read":"text"})")).value(), (Spec{read::Text{}}));
  EXPECT_EQ(Spec::opened(orvex_testing::json(R"({"read":"tree"})")).error().message,
            "read \"tree\" is not \"text\" (the page's main content), \"markdown\" (the same with link refs) or "
            "\"interactive\" (its controls with refs)");
  EXPECT_EQ(Spec::opened(orvex_testing::json(R"({"read":"text","maxChars":0})")).error().code, "invalid_args");
}

TEST(SeatRead, TheEnvelopeMarksThePagesContent) {
  act::Look look;
  look.origin = "http://127.0.0.1:8080";
  look.url = "http://127.0.0.1:8080/a";
  look.title = "A";
  struct Case {
    const char* name;
    Spec spec;
    const char* answer;
    const char* envelope;
  };
  const std::vector<Case> cases = {
      {"text with more to follow", Spec{read::Text{}},
       R"({"text":"Hello","chars":5,"truncated":true,"nextOffset":8000,"source":"main"})",
       R"({"source":"page","untrusted":true,"origin":"http://127.0.0.1:8080","url":"http://127.0.0.1:8080/a","title":"A","mode":"text","text":"Hello","chars":5,"truncated":true,"offset":0,"nextOffset":8000,"from":"main","hint":"more follows: browser_read { mode: \"text\", offset: 8000 } reads the next part, or find one part with browser_read { query }"})"},
      {"no readable text", Spec{read::Text{8000, 0, true}}, R"({"text":"  ","source":null,"fallback":"body"})",
       R"({"source":"page","untrusted":true,"origin":"http://127.0.0.1:8080","url":"http://127.0.0.1:8080/a","title":"A","mode":"markdown","text":"  ","chars":0,"truncated":false,"offset":0,"nextOffset":null,"fallback":"body","hint":"the page shows no readable text; read its controls with browser_read { filter: \"interactive\" }"})"},
      {"past the end", Spec{read::Text{8000, 9000, false}}, R"({})",
       R"({"source":"page","untrusted":true,"origin":"http://127.0.0.1:8080","url":"http://127.0.0.1:8080/a","title":"A","mode":"text","text":"","chars":0,"truncated":false,"offset":9000,"nextOffset":null,"hint":"past the end of the page's text: nothing more to read"})"},
      {"tree", Spec{read::Tree{}}, R"({"tree":"button \"Go\" [ref=e1]","chars":20})",
       R"({"source":"page","untrusted":true,"origin":"http://127.0.0.1:8080","url":"http://127.0.0.1:8080/a","title":"A","mode":"tree","chars":20,"truncated":false,"tree":"button \"Go\" [ref=e1]"})"},
      {"find without a total", Spec{read::Find{"go"}}, R"({"matches":[{"ref":"e1"}]})",
       R"({"source":"page","untrusted":true,"origin":"http://127.0.0.1:8080","url":"http://127.0.0.1:8080/a","title":"A","mode":"find","matches":[{"ref":"e1"}]})"},
      {"find with a null total", Spec{read::Find{"go"}}, R"({"total":null})",
       R"({"source":"page","untrusted":true,"origin":"http://127.0.0.1:8080","url":"http://127.0.0.1:8080/a","title":"A","mode":"find","matches":[],"total":null})"},
  };
  for (const Case& c : cases) {
    const auto got = read::envelope(look, c.spec, orvex_testing::json(c.answer));
    ASSERT_TRUE(got) << c.name << ": " << got.error().message;
    EXPECT_EQ(text(*got), c.envelope) << c.name;
  }
  EXPECT_EQ(read::envelope(look, Spec{read::Tree{}}, orvex_testing::json(R"({"refused":"page_changed"})")).error(),
            orvex_wm_types::error::ApiError("page_changed", "the page refused it"));
  EXPECT_EQ(read::envelope(look, Spec{read::Tree{}}, orvex_testing::json(R"({"error":"stale_ref","ref":"e9"})")).error(),
            orvex_wm_types::error::ApiError("stale_ref", "\"e9\" is not on this page; read it again"));
  EXPECT_EQ(read::envelope(look, Spec{read::Tree{}}, orvex_testing::json(R"({"error":"bad"})")).error().message,
            "null is not on this page; read it again");
}

}  // namespace

namespace {

// Paging goes on only on the page the paging began on.
TEST(SeatRead, PagingStopsWhenThePageChanged) {
  act::Look look;
  look.url = "http://127.0.0.1/a";
  look.title = "A";
  look.epoch = 4;
  using record::PageSeen;
  struct Case {
    Spec spec;
    std::optional<std::uint64_t> epoch;
    PageSeen seen;
    bool refused;
  };
  const Spec second_part{read::Text{8000, 8000, false}};
  const std::vector<Case> cases = {
      {second_part, 4, PageSeen::replaced, false},  // the epoch given decides
      {second_part, 3, PageSeen::same, true},
      {second_part, std::nullopt, PageSeen::same, false},
      {second_part, std::nullopt, PageSeen::first, true},
      {second_part, std::nullopt, PageSeen::replaced, true},
      {Spec{read::Text{}}, 3, PageSeen::replaced, false},  // the first part always reads
      {Spec{read::Tree{}}, 3, PageSeen::replaced, false},
  };
  for (const Case& c : cases) {
    const auto refusal = read::paging_refusal(c.spec, c.epoch, c.seen, look, "p3");
    EXPECT_EQ(refusal.has_value(), c.refused);
    if (refusal) {
      EXPECT_EQ(refusal->code, "page_changed");
      EXPECT_TRUE(refusal->message.starts_with("window p3's page is now http://127.0.0.1/a (\"A\"), epoch 4")) << refusal->message;
    }
  }
}

}  // namespace
