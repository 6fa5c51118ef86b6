#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "libs/platform/engine/engine.h"
#include "libs/platform/json/json.h"
#include "libs/sourcebook/sb-wiki/build.h"
#include "libs/sourcebook/sb-wiki/prompts.h"
#include "libs/sourcebook/sb-wiki/tests/wiki_fixture.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/fake_sb_llm.h"

namespace sb_wiki::build {
namespace {

using orvex_testing::FakeSbLlm;
using sb_llm::LlmError;
namespace model = sb_domain::model;


std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string user_text(const sb_llm::Request& request) {
  return request.messages.empty() ? std::string() : request.messages.front().content;
}

// A chunk of a web source under the heading path, for cutting without a store.
model::Chunk chunk(std::int64_t seq, std::string section, std::string text) {
  model::Chunk c;
  c.id = "s:" + std::to_string(seq);
  c.source_id = "s";
  c.seq = seq;
  c.text = std::move(text);
  c.locator.push_back("section", orvex_json::Value(std::move(section)));
  return c;
}

class ExtractTest : public testing::WikiTest {
 protected:
  void SetUp() override {
    WikiTest::SetUp();
    orvex_testing::captured_log().take();
    builder_ = Builder::create(faulty_, embedder_, llm_, 2, nullptr);
    testing::answer_wiki_calls(*llm_, R"({"summary":" A guide. "})");
  }

  Result<void> build(const model::Source& source) {
    Tally tally;
    return orvex_engine::block_on(engine_, builder_->build(source, tally));
  }
  model::Source reread(const model::Source& source) { return **store_->source(source.id); }
  std::vector<model::Claim> claims_of(const std::string& page_id) { return *store_->claims(page_id); }
  std::optional<model::Page> page_titled(std::string_view kind, std::string_view title) {
    for (auto& p : *store_->pages()) {
      if (p.kind == kind && p.title == title) return p;
    }
    return std::nullopt;
  }

  std::shared_ptr<FakeSbLlm> llm_ = std::make_shared<FakeSbLlm>();
  std::shared_ptr<Builder> builder_;
  orvex_engine::Engine engine_{2};
};

TEST(Windows, CutAlongSectionsByCharacters) {
  const model::Source source;  // a web source
  struct Case {
    std::string name;
    std::vector<model::Chunk> chunks;
    // Per window, per part: (section key, continued, seqs).
    std::vector<std::vector<std::tuple<std::string, bool, std::vector<std::int64_t>>>> expected;
  };
  const std::vector<Case> cases = {
      {"exactly full, then continued",
       {chunk(0, "A", repeat("a", 10000)), chunk(1, "A", repeat("b", 10000)), chunk(2, "A", repeat("c", 4000)),
        chunk(3, "A", "d")},
       {{{"A", false, {0, 1, 2}}}, {{"A", true, {3}}}}},
      {"characters, not bytes", {chunk(0, "A", repeat("\u00e9", 12000)), chunk(1, "B", repeat("x", 12000))},
       {{{"A", false, {0}}, {"B", false, {1}}}}},
      {"a longer chunk alone", {chunk(0, "A", repeat("a", 30000)), chunk(1, "A", "b")},
       {{{"A", false, {0}}}, {{"A", true, {1}}}}},
      {"a new section closes a full window", {chunk(0, "A", repeat("a", 20000)), chunk(1, "B", repeat("b", 5000))},
       {{{"A", false, {0}}}, {{"B", false, {1}}}}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) {
    const auto cut = windows(source, c.chunks, kWindowChars);
    std::vector<std::vector<std::tuple<std::string, bool, std::vector<std::int64_t>>>> got;
    for (const auto& window : cut) {
      auto& parts = got.emplace_back();
      for (const auto& part : window) {
        std::vector<std::int64_t> seqs;
        for (const auto& ch : part.chunks) seqs.push_back(ch.seq);
        parts.emplace_back(part.key, part.continued, seqs);
      }
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(Windows, CitesAreIntegersWithinTheWindowOnce) {
  std::vector<model::Chunk> chunks;
  for (int i = 0; i < 5; ++i) chunks.push_back(chunk(i, "A", "t"));
  struct Case {
    std::string cites;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {R"([0, 1, 1, 3.0, "2", 99])", {"s:0"}},
      {R"([5, -1, 2, 5, 1e0, true, null, [3]])", {"s:4", "s:1"}},
      {R"("1")", {}},
      {R"({"n": 1})", {}},
      {"[]", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_cites(chunks, *orvex_json::read(c.cites)), c.ids) << c.cites;
}

// One source of three windows: the prompts as the model sees them, the facts grouped and filed,
// the methods continued across windows, the placements, and the source page at the end.
TEST_F(ExtractTest, APassWritesCitedPagesAndItsSourcePage) {
  auto hawks = page("topic", "Hawks");
  ASSERT_TRUE(store_->place(hawks.id, "Nature > Birds").has_value());
  const std::string big = repeat("z", 23990);
  orvex_json::Object meta;
  meta.push_back("x", 1);
  meta.push_back("author", "Ann");
  meta.push_back("lang", "en");
  meta.push_back("site", "owls.example");
  const auto source = web_source("Owl guide",
                                 {{"Intro", "Owls hunt at night."},
                                  {"Notes", "Barn owls eat mice."},
                                  {"Care > Feeding", big},
                                  {"Care > Feeding", "Give water daily."}},
                                 "ready", meta);
  const std::string c0 = source.id + ":0", c1 = source.id + ":1", c2 = source.id + ":2";
  const std::string long_step = repeat("\u00f6", 200);
  llm_->reply_for("wiki.extract", R"({"sections":[{"key":" s1 ","summary":" Owls hunt. "},{"key":"S9","summary":"x"}],
    "facts":[{"topic":"Owls","text":" Owls hunt at night. ","cites":[1]},
             {"topic":"owls","text":"Barn owls eat mice.","cites":[2]},
             {"topic":"Owls","text":"Owls are birds.","cites":[0, 1, 1, 3.0, "2", 99]},
             {"topic":"Owls","text":"Uncited.","cites":[]},
             {"topic":"","text":"No topic.","cites":[1]}],
    "methods":[{"title":"How to watch owls","steps":[{"text":"Go out at dusk.","cites":[1]},
                                                     {"text":")" + long_step + R"(","cites":[]}],"notes":[]},
               {"title":"How to feed owls","steps":[],"notes":[{"text":"Never feed bread.","cites":[2]}]},
               {"title":"How to nothing","steps":[{"text":"Uncited.","cites":[]}],"notes":[]}],
    "placements":[{"page":"owls","area":""},{"page":" OWLS ","area":"Nature > Birds"},
                  {"page":"How to watch owls","area":"Nature > Watching"},
                  {"page":"How to feed owls","area":"Nature > Birds"},{"page":"Hawks","area":"Sky > Raptors"}]})");
  llm_->reply_for("wiki.extract", R"({"sections":[{"key":"S3","summary":"Feeding owls."}],"facts":[],
    "methods":[{"title":"How to watch owls","steps":[{"text":"Sit still.","cites":[1]}],"notes":[]}],"placements":[]})");
  llm_->reply_for("wiki.extract", R"({"sections":[{"key":"S3","summary":"Water too."},{"key":"S1","summary":"Not shown."}],
    "facts":[],"methods":[],"placements":[]})");
  llm_->reply_for("wiki.source_summary", R"({"summary":"  An owl guide by Ann.  "})");

  ASSERT_TRUE(build(source).has_value());

  const auto extracts = llm_->requests_for("wiki.extract");
  ASSERT_EQ(extracts.size(), 3u);
  EXPECT_EQ(extracts[0].system, prompts::kExtractInstructions);
  ASSERT_TRUE(extracts[0].schema.has_value());
  EXPECT_EQ(extracts[0].schema->name, "wiki_extract");
  EXPECT_EQ(user_text(extracts[0]),
            "SOURCE: Owl guide (web)\n"
            "\n"
            "WIKI PAGE TITLES THAT EXIST (reuse the exact title for the same subject):\n"
            "Hawks\n"
            "\n"
            "MAP (areas that exist, as Domain > Area):\n"
            "- Nature > Birds\n"
            "\n"
            "PART 1 OF 3\n"
            "\n"
            "## S1 \u00b7 Intro\n"
            "[1] (Intro) Owls hunt at night.\n"
            "\n"
            "## S2 \u00b7 Notes\n"
            "[2] (Notes) Barn owls eat mice.");
  EXPECT_EQ(user_text(extracts[1]),
            "SOURCE: Owl guide (web)\n"
            "\n"
            "WIKI PAGE TITLES THAT EXIST (reuse the exact title for the same subject):\n"
            "How to feed owls\n"
            "How to watch owls\n"
            "Hawks\n"
            "Owls\n"
            "\n"
            "MAP (areas that exist, as Domain > Area):\n"
            "- Nature > Birds\n"
            "- Nature > Watching\n"
            "\n"
            "METHODS STARTED EARLIER IN THIS SOURCE:\n"
            "- How to watch owls (last step so far: " + repeat("\u00f6", 160) + ")\n"
            "\n"
            "PART 2 OF 3\n"
            "\n"
            "## S3 \u00b7 Feeding\n"
            "[1] (Care > Feeding) " + big);
  const std::string third = user_text(extracts[2]);
  EXPECT_NE(third.find("- How to watch owls (last step so far: Sit still.)\n\nPART 3 OF 3\n\n"
                       "## S3 \u00b7 Feeding (continued)\n[1] (Care > Feeding) Give water daily."),
            std::string::npos)
      << third;

  // Facts grouped by exact topic, both groups filed on the one page of that subject.
  const auto owls = page_titled("topic", "Owls");
  ASSERT_TRUE(owls.has_value());
  std::vector<std::pair<std::string, std::vector<std::string>>> facts;
  for (const auto& claim : claims_of(owls->id)) facts.emplace_back(claim.text, claim.cites);
  EXPECT_EQ(facts, (std::vector<std::pair<std::string, std::vector<std::string>>>{
                       {"Owls hunt at night.", {c0}}, {"Owls are birds.", {c0}}, {"Barn owls eat mice.", {c1}}}));
  for (const auto& claim : claims_of(owls->id)) {
    EXPECT_EQ(claim.kind, "fact");
    EXPECT_EQ(claim.origin, source.id);
  }

  const auto watch = page_titled("method", "How to watch owls");
  const auto feed = page_titled("method", "How to feed owls");
  ASSERT_TRUE(watch && feed);
  std::vector<std::pair<std::string, std::string>> steps;
  for (const auto& claim : claims_of(watch->id)) steps.emplace_back(claim.kind, claim.text);
  EXPECT_EQ(steps, (std::vector<std::pair<std::string, std::string>>{{"step", "Go out at dusk."}, {"step", "Sit still."}}));
  ASSERT_EQ(claims_of(feed->id).size(), 1u);
  EXPECT_EQ(claims_of(feed->id)[0].kind, "note");
  EXPECT_FALSE(page_titled("method", "How to nothing").has_value());

  // Placed by the first placement with an area; a placed page never moves.
  auto parent_path = [&](const model::Page& p) -> std::string {
    const auto again = **store_->page(p.id);
    if (!again.parent) return "(none)";
    const auto area = **store_->page(*again.parent);
    return (**store_->page(*area.parent)).title + " > " + area.title;
  };
  EXPECT_EQ(parent_path(*owls), "Nature > Birds");
  EXPECT_EQ(parent_path(*watch), "Nature > Watching");
  EXPECT_EQ(parent_path(*feed), "Nature > Birds");
  EXPECT_EQ(parent_path(hawks), "Nature > Birds");

  // The source page: meta members in meta's order, one claim per summarised section citing its
  // first passage, the made titles, the summary trimmed; progress n/n.
  const auto summaries = llm_->requests_for("wiki.source_summary");
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0].system, prompts::kSourceSummaryInstructions);
  EXPECT_EQ(summaries[0].schema->name, "source_summary");
  EXPECT_EQ(user_text(summaries[0]),
            "SOURCE: Owl guide (web) {\"author\":\"Ann\",\"site\":\"owls.example\"}\n"
            "SECTIONS:\n"
            "- Intro: Owls hunt.\n"
            "- Feeding: Feeding owls. Water too.\n"
            "\n"
            "WIKI PAGES MADE FROM IT:\n"
            "- Owls\n"
            "- How to watch owls\n"
            "- How to feed owls");
  const auto own = **store_->page("source/" + source.id);
  EXPECT_EQ(own.kind, "source");
  EXPECT_EQ(own.title, "Owl guide");
  EXPECT_EQ(own.summary, "An owl guide by Ann.");
  std::vector<std::tuple<std::string, std::string, std::vector<std::string>, std::string>> sections;
  for (const auto& claim : claims_of(own.id)) sections.emplace_back(claim.kind, claim.text, claim.cites, claim.section);
  EXPECT_EQ(sections, (std::vector<std::tuple<std::string, std::string, std::vector<std::string>, std::string>>{
                          {"section", "Owls hunt.", {c0}, "Intro"},
                          {"section", "Feeding owls. Water too.", {c2}, "Feeding"}}));
  EXPECT_EQ(reread(source).wiki_progress, "3/3");
  // Every claim has its vector of "title: text" (or "source · section: text").
  const auto vectors = *store_->claim_vectors();
  EXPECT_EQ(vectors->size(), 8u);
}

TEST_F(ExtractTest, AChunklessSourceMakesOnlyItsPage) {
  const auto source = web_source("Empty", {});
  ASSERT_TRUE(build(source).has_value());
  EXPECT_TRUE(llm_->requests_for("wiki.extract").empty());
  const auto summaries = llm_->requests_for("wiki.source_summary");
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(user_text(summaries[0]), "SOURCE: Empty (web) {}\nSECTIONS:\n\nWIKI PAGES MADE FROM IT:");
  EXPECT_EQ(reread(source).wiki_progress, "0/0");
  const auto own = **store_->page("source/" + source.id);
  EXPECT_EQ(own.summary, "A guide.");
  EXPECT_EQ(own.claims, 0);
}

// An unreadable answer on a window of four chunks cuts it at half its characters plus one; the
// pieces run next, before the window queued behind, and the total grows.
TEST_F(ExtractTest, AnUnreadableWindowIsSplitAndRunsFirst) {
  const auto source = web_source("Split", {{"A", repeat("a", 100)},
                                           {"A", repeat("b", 100)},
                                           {"A", repeat("c", 100)},
                                           {"A", repeat("d", 100)},
                                           {"B", repeat("e", 24000)}});
  llm_->reply_for("wiki.extract", "I could not do it.");
  ASSERT_TRUE(build(source).has_value());
  const auto extracts = llm_->requests_for("wiki.extract");
  ASSERT_EQ(extracts.size(), 4u);
  std::vector<std::string> parts;
  for (const auto& request : extracts) {
    const std::string text = user_text(request);
    const auto at = text.find("PART ");
    parts.push_back(text.substr(at, text.find('\n', at) - at) + " " +
                    std::to_string(std::count(text.begin(), text.end(), '[')) + " passages");
  }
  EXPECT_EQ(parts, (std::vector<std::string>{"PART 1 OF 2 4 passages", "PART 1 OF 3 2 passages",
                                             "PART 2 OF 3 2 passages", "PART 3 OF 3 1 passages"}));
  EXPECT_NE(user_text(extracts[1]).find("[1] (A) " + repeat("a", 100) + "\n[2] (A) " + repeat("b", 100)),
            std::string::npos);
  const auto warnings = orvex_testing::take_warnings();
  const auto split = std::find_if(warnings.begin(), warnings.end(),
                                  [](const std::string& w) { return w.find("splitting the window") != std::string::npos; });
  ASSERT_NE(split, warnings.end());
  EXPECT_TRUE(split->ends_with("chunks=4 chars=406 into=2")) << *split;
  EXPECT_EQ(reread(source).wiki_progress, "3/3");
}

// What ends the pass instead of a split: a window of one chunk (even a long one), or an error
// that a smaller window would not mend.
TEST_F(ExtractTest, SomeFailuresEndThePass) {
  struct Case {
    std::string name;
    std::vector<std::string> texts;
    FakeSbLlm::Answer answer;
    std::string error;
  };
  const Case cases[] = {
      {"one long chunk unreadable", {repeat("a", 30000)}, sb_llm::Reply{"nope", {}, 0, 0},
       "the model's answer could not be read (not JSON: "},
      {"one chunk invalid", {"short"}, LlmError::invalid("bad request"), ""},
      {"refused", {"one", "two"}, LlmError::refused("too large", 422), "The model refused the request (422): too large"},
  };
  for (const auto& c : cases) {
    const auto source = ready_source("Fail " + c.name, c.texts);
    const std::size_t before = llm_->requests_for("wiki.extract").size();
    llm_->answer_for("wiki.extract", c.answer);
    auto built = build(source);
    ASSERT_FALSE(built.has_value()) << c.name;
    EXPECT_TRUE(built.error().to_string().starts_with(c.error)) << c.name << ": " << built.error().to_string();
    EXPECT_EQ(llm_->requests_for("wiki.extract").size(), before + 1) << c.name;
  }
  EXPECT_TRUE(llm_->requests_for("wiki.source_summary").empty());
}

// A rebuild starts from scratch: what an earlier build drew from the source is gone first.
TEST_F(ExtractTest, ARebuildRemovesTheEarlierDerivation) {
  const auto source = ready_source("Again", {"Owls hunt."});
  llm_->reply_for("wiki.extract", R"({"sections":[],"facts":[{"topic":"Owls","text":"Owls hunt.","cites":[1]}],
    "methods":[],"placements":[]})");
  ASSERT_TRUE(build(source).has_value());
  ASSERT_TRUE(page_titled("topic", "Owls").has_value());
  ASSERT_TRUE(build(source).has_value());
  EXPECT_FALSE(page_titled("topic", "Owls").has_value());
  EXPECT_TRUE(store_->page("source/" + source.id)->has_value());
}

// Replies of every wrong shape write nothing but what the rules keep (the source page and its
// summary), and the claims of the other sources stay as they were, row for row.
TEST_F(ExtractTest, RepliesOfTheWrongShapeWriteNothingElse) {
  auto shared = page("topic", "Owls");
  claims(shared, {"Owls are birds."}, "other");
  const auto source = ready_source("Odd", {"one", "two"});
  const std::string huge = repeat("h", 200000);
  const std::string answers[] = {
      "[1, 2]",
      "42",
      R"({"facts":{"topic":"Owls"},"methods":"none","sections":7,"placements":null})",
      R"({"facts":[1,"a",null,{"topic":7,"text":"x","cites":[1]},{"topic":"Owls","text":["x"],"cites":[1]}]})",
      R"({"methods":[{"title":"How to x","steps":"a","notes":{"text":"n"}},{"title":5,"steps":[{"text":"s","cites":[1]}]}]})",
      R"({"facts":[{"topic":"Owls","text":"x","cites":[3, -2]}],"sections":[{"key":"S1"},{"summary":"no key"},{"key":1,"summary":"n"}]})",
      R"({"facts":[{"topic":")" + huge + R"(","text":"x","cites":"1"}],"sections":[{"key":"S1","summary":[")" + huge + R"("]}]})",
  };
  const std::string rows = "SELECT id, page_id, ord, kind, text, cites, origin FROM claims WHERE origin = 'other';";
  const std::string before = shell(rows);
  for (const std::string& answer : answers) {
    llm_->reply_for("wiki.extract", answer);
    ASSERT_TRUE(build(source).has_value()) << answer.substr(0, 80);
    std::vector<std::string> kinds;
    const auto pages = store_->pages();  // held: the loop reads into it
    ASSERT_TRUE(pages.has_value());
    for (const auto& p : *pages) {
      if (std::find(p.sources.begin(), p.sources.end(), source.id) != p.sources.end()) kinds.push_back(p.kind);
    }
    EXPECT_EQ(kinds, std::vector<std::string>{}) << answer.substr(0, 80);
    EXPECT_EQ((**store_->page("source/" + source.id)).claims, 0) << answer.substr(0, 80);
    EXPECT_EQ(shell(rows), before);
  }
}

}  // namespace
}  // namespace sb_wiki::build
