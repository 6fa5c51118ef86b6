#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "libs/platform/engine/engine.h"
#include "libs/platform/json/json.h"
#include "libs/sourcebook/sb-wiki/build.h"
#include "libs/sourcebook/sb-wiki/tests/wiki_fixture.h"
#include "libs/testing/eventually.h"
#include "libs/testing/fake_sb_llm.h"
#include "libs/testing/recorded_spans.h"

namespace sb_wiki::build {
namespace {

using orvex_testing::FakeSbLlm;
using orvex_json::Value;
namespace model = sb_domain::model;

// The ids a request lists: "- <id>: " lines for placements, "PAGE <id>: " headers for summaries.
std::vector<std::string> listed(const sb_llm::Request& request) {
  static const std::regex place(R"(^- (\S+): )"), summary(R"(^PAGE (\S+): )");
  const std::regex& pattern = request.purpose == "wiki.place" ? place : summary;
  std::vector<std::string> ids;
  const std::string& text = request.messages.at(0).content;
  const std::string rest = text.substr(request.purpose == "wiki.place" ? text.find("PAGES TO PLACE:") : 0);
  {
    std::size_t at = 0;
    while (at < rest.size()) {
      const auto end = rest.find('\n', at);
      const std::string line = rest.substr(at, end == std::string::npos ? std::string::npos : end - at);
      std::smatch m;
      if (std::regex_search(line, m, pattern)) ids.push_back(m[1]);
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  return ids;
}

FakeSbLlm::Answer json_reply(const Value& value) {
  return sb_llm::Reply{orvex_json::to_json(value), {}, 1, 1};
}

class TidyTest : public testing::WikiTest {
 protected:
  void SetUp() override {
    WikiTest::SetUp();
    builder_ = Builder::create(faulty_, embedder_, llm_, 2, clock_);
    // Places every listed page under "Science > Area <call number>" and summarises every page
    // listed as "About <title>", unless a test says otherwise.
    llm_->respond_with([this](const sb_llm::Request& request) { return answer(request); });
  }

  FakeSbLlm::Answer answer(const sb_llm::Request& request) {
    const auto ids = listed(request);
    orvex_json::Array items;
    if (request.purpose == "wiki.place") {
      ++place_calls_;
      for (const auto& id : ids) {
        items.push_back(Value(Object{{"page", Value(id)}, {"area", Value("Science > Area " + std::to_string(place_calls_))}}));
      }
      for (const auto& [id, area] : extra_placements_) {
        items.push_back(Value(Object{{"page", Value(id)}, {"area", Value(area)}}));
      }
      return json_reply(Value(Object{{"placements", Value(std::move(items))}}));
    }
    for (const auto& id : ids) {
      if (left_out_.contains(id)) continue;
      items.push_back(Value(Object{{"id", Value(id)}, {"summary", Value(summary_for_(id))}}));
    }
    return json_reply(Value(Object{{"pages", Value(std::move(items))}}));
  }

  Result<void> tidy() {
    Tally tally;
    return orvex_engine::block_on(engine_, builder_->tidy(tally));
  }
  std::vector<sb_llm::Request> of(std::string_view purpose) {
    std::vector<sb_llm::Request> out;
    for (auto& r : llm_->requests()) {
      if (r.purpose == purpose) out.push_back(std::move(r));
    }
    return out;
  }
  std::vector<std::string> dirty(std::vector<std::string> kinds) {
    auto ids = store_->dirty_pages(kinds);
    EXPECT_TRUE(ids.has_value());
    return ids.value_or(std::vector<std::string>{});
  }
  std::optional<model::Page> read(const std::string& id) {
    auto p = store_->page(id);
    return p && *p ? std::optional<model::Page>(**p) : std::nullopt;
  }

  // A topic page whose block is exactly `bytes` long.
  model::Page sized(std::string title, std::size_t bytes) {
    auto p = page("topic", title);
    const std::string head = "PAGE " + p.id + ": " + p.title + " (topic)\n- ";
    const std::string tail = " (from a saved answer)";
    std::string text(bytes - head.size() - tail.size(), 'x');
    for (std::size_t i = 80; i + 1 < text.size(); i += 81) text[i] = ' ';
    claims(p, {text}, "answer/1");
    return p;
  }

  using Object = orvex_json::Object;
  std::shared_ptr<orvex_clock::ManualClock> clock_ = std::make_shared<orvex_clock::ManualClock>();
  std::shared_ptr<FakeSbLlm> llm_ = std::make_shared<FakeSbLlm>();
  std::shared_ptr<Builder> builder_;
  orvex_engine::Engine engine_{2};
  int place_calls_ = 0;
  std::vector<std::pair<std::string, std::string>> extra_placements_;
  std::set<std::string> left_out_;
  std::function<std::string(const std::string&)> summary_for_ = [](const std::string& id) { return "About " + id; };
};

TEST_F(TidyTest, PlacesInBatchesOfSixtyWithTheMapReadAgain) {
  std::vector<model::Page> pages;
  for (int i = 0; i < 61; ++i) {
    char title[32];
    std::snprintf(title, sizeof title, "Topic %02d", i);
    pages.push_back(page(i % 2 ? "method" : "topic", title));
  }
  ASSERT_TRUE(tidy().has_value());
  auto place = of("wiki.place");
  ASSERT_EQ(place.size(), 2u);
  EXPECT_EQ(listed(place[0]).size(), 60u);
  EXPECT_EQ(listed(place[1]).size(), 1u);
  EXPECT_EQ(place[0].system,
            "You place wiki pages on the wiki's map. For each page id given, say where it belongs as\n"
            "\"Domain > Area\". The map has two levels: a domain is a broad field (a whole library has a few dozen at "
            "most), an\narea is a subfield within it (a handful to a few dozen per domain), never a single topic. "
            "Reuse an\narea that exists when it fits; name a new one only when none does. Use the language of the "
            "existing\nmap, else English. Return JSON with every page id given.\n");
  EXPECT_TRUE(place[0].messages[0].content.starts_with(
      "MAP (areas that exist, as Domain > Area):\n(empty)\n\nPAGES TO PLACE:\n- "));
  EXPECT_NE(place[1].messages[0].content.find("\n- Science > Area 1\n"), std::string::npos);
  ASSERT_TRUE(place[0].schema.has_value());
  EXPECT_EQ(place[0].schema->name, "wiki_placements");
  auto unplaced = store_->unplaced();
  ASSERT_TRUE(unplaced.has_value());
  EXPECT_TRUE(unplaced->empty());
}

TEST_F(TidyTest, APlacementOfAnotherBatchsPageIsSkipped) {
  std::vector<model::Page> pages;
  for (int i = 0; i < 61; ++i) {
    char title[32];
    std::snprintf(title, sizeof title, "Topic %02d", i);
    pages.push_back(page("topic", title));
  }
  ASSERT_TRUE(tidy().has_value());
  const std::string first = listed(of("wiki.place")[0]).front();
  const auto area_before = read(first)->parent;
  // A new page makes one more placement call, whose answer also names the first page.
  auto late = page("topic", "Zebra");
  extra_placements_ = {{first, "Art > Painting"}};
  ASSERT_TRUE(tidy().has_value());
  EXPECT_EQ(read(first)->parent, area_before);
  EXPECT_TRUE(read(late.id)->parent.has_value());
}

TEST_F(TidyTest, BlocksListSixtyChildrenAndFiftyClaimsWithSourceTitles) {
  auto source = ready_source("Field notes", {"a passage"});
  auto big = page("topic", "Many claims");
  std::vector<std::string> texts;
  for (int i = 0; i < 80; ++i) texts.push_back("claim number " + std::to_string(i));
  claims(big, texts, source.id);
  auto answer_page = page("topic", "From a chat");
  claims(answer_page, {"said in chat"}, "answer/xyz");
  for (int i = 0; i < 70; ++i) {
    auto child = page("topic", "Child " + std::to_string(i));
    ASSERT_TRUE(store_->place(child.id, "Nature > Crowded").has_value());
  }
  ASSERT_TRUE(store_->place(big.id, "Nature > Crowded").has_value());
  ASSERT_TRUE(store_->place(answer_page.id, "Nature > Crowded").has_value());
  ASSERT_TRUE(tidy().has_value());

  std::string topic_text, area_text;
  for (const auto& request : of("wiki.summaries")) {
    const std::string& text = request.messages[0].content;
    if (text.find("PAGE " + big.id + ": ") != std::string::npos) topic_text = text;
    if (text.find("(area)\n") != std::string::npos) area_text = text;
  }
  const auto block_of = [](const std::string& text, const std::string& id) {
    const auto at = text.find("PAGE " + id + ": ");
    const auto end = text.find("\n\nPAGE ", at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  };
  const std::string block = block_of(topic_text, big.id);
  EXPECT_TRUE(block.starts_with("PAGE " + big.id + ": Many claims (topic)\n- claim number 0 (from Field notes)\n"));
  EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 50);
  EXPECT_TRUE(block.ends_with("- claim number 49 (from Field notes)"));
  EXPECT_NE(block_of(topic_text, answer_page.id).find("- said in chat (from a saved answer)"), std::string::npos);

  ASSERT_FALSE(area_text.empty());
  const auto area_at = area_text.find("(area)\n");
  const auto start = area_text.rfind("PAGE ", area_at);
  std::string area_block = area_text.substr(start);
  area_block = area_block.substr(0, area_block.find("\n\nPAGE "));
  EXPECT_EQ(std::count(area_block.begin(), area_block.end(), '\n'), 60);
  EXPECT_EQ(of("wiki.summaries")[0].system,
            "You write the one-line summaries in a wiki's index. For each page, one or two sentences that\n"
            "say what the page covers and its gist, so someone scanning the index knows whether to open it.\n"
            "Mention which sources disagree if they do. For a domain or area page, say what range of subjects it\n"
            "holds. No citations. Return JSON with every page id given.\n");
}

TEST_F(TidyTest, SummaryBatchesHoldAtMost24000Bytes) {
  auto a = sized("Block a", 15000);
  auto b = sized("Block b", 9000);
  auto c = sized("Block c", 60);
  auto huge = sized("Block huge", 30000);
  for (const auto& p : {a, b, c, huge}) ASSERT_TRUE(store_->place(p.id, "Size > Blocks").has_value());
  Tally tally;
  const std::vector<std::string> subjects = {"topic", "method"};
  // The store's order decides which blocks share a batch; read it first.
  const auto order = dirty(subjects);
  ASSERT_EQ(order, (std::vector<std::string>{a.id, b.id, c.id, huge.id}));
  ASSERT_TRUE(orvex_engine::block_on(engine_, builder_->refresh(subjects, tally)).has_value());
  std::vector<std::vector<std::string>> batches;
  for (const auto& request : of("wiki.summaries")) batches.push_back(listed(request));
  // Walk the same order with the same rule.
  std::map<std::string, std::size_t> size = {{a.id, 15000}, {b.id, 9000}, {c.id, 200}, {huge.id, 30000}};
  std::vector<std::vector<std::string>> expected;
  std::size_t total = 0;
  for (const auto& id : order) {
    if (!expected.empty() && total + size[id] > 24000) {
      expected.push_back({});
      total = 0;
    }
    if (expected.empty()) expected.push_back({});
    expected.back().push_back(id);
    total += size[id];
  }
  EXPECT_EQ(batches, expected);
  // With a, b, c in that order: {a, b} (24000 bytes), then c alone; the 30000-byte block alone.
  bool ab_together = false;
  for (const auto& batch : batches) {
    if (std::find(batch.begin(), batch.end(), huge.id) != batch.end()) {
      EXPECT_EQ(batch.size(), 1u);
    }
    if (batch == std::vector<std::string>{a.id, b.id}) ab_together = true;
  }
  EXPECT_TRUE(ab_together);
  for (const auto& request : of("wiki.summaries")) {
    EXPECT_LE(request.messages[0].content.size(), 30000u);
  }
}

TEST_F(TidyTest, AChangedSummaryClimbsToTheDomainInOneRefresh) {
  auto topic = page("topic", "Owls");
  claims(topic, {"owls hunt"}, "answer/1");
  ASSERT_TRUE(store_->place(topic.id, "Nature > Birds").has_value());
  ASSERT_TRUE(tidy().has_value());
  EXPECT_TRUE(dirty({"topic", "method", "area", "domain"}).empty());
  const auto area_id = *read(topic.id)->parent;
  const auto domain_id = *read(area_id)->parent;
  EXPECT_EQ(read(area_id)->summary, "About " + area_id);
  EXPECT_EQ(read(domain_id)->summary, "About " + domain_id);

  // The topic comes back dirty with the same summary: the area is not marked.
  claims(topic, {"owls see at night"}, "answer/1");
  ASSERT_EQ(dirty({"topic"}), std::vector<std::string>{topic.id});
  const std::size_t before = of("wiki.summaries").size();
  ASSERT_TRUE(tidy().has_value());
  const auto after = of("wiki.summaries");
  ASSERT_EQ(after.size(), before + 1);
  EXPECT_EQ(listed(after.back()), std::vector<std::string>{topic.id});
  EXPECT_TRUE(dirty({"area", "domain"}).empty());

  // Now the topic's summary changes: its area and then its domain follow in the same refresh.
  summary_for_ = [](const std::string& id) { return "Changed " + id; };
  claims(topic, {"owls fly silently"}, "answer/1");
  ASSERT_TRUE(tidy().has_value());
  const auto changed = of("wiki.summaries");
  ASSERT_EQ(changed.size(), before + 4);
  EXPECT_EQ(listed(changed[before + 1]), std::vector<std::string>{topic.id});
  EXPECT_EQ(listed(changed[before + 2]), std::vector<std::string>{area_id});
  EXPECT_EQ(listed(changed[before + 3]), std::vector<std::string>{domain_id});
  EXPECT_EQ(read(domain_id)->summary, "Changed " + domain_id);
  EXPECT_TRUE(dirty({"topic", "method", "area", "domain"}).empty());
}

TEST_F(TidyTest, PagesLeftOutStayDirtyAndSourceAndAnswerPagesAreNeverSent) {
  auto kept = page("topic", "Kept");
  auto skipped = page("topic", "Skipped");
  auto source_page = page("source", "A source page");
  auto answer_page = page("answer", "An answer page");
  left_out_ = {skipped.id};
  ASSERT_TRUE(tidy().has_value());
  EXPECT_EQ(dirty({"topic"}), std::vector<std::string>{skipped.id});
  left_out_.clear();
  ASSERT_TRUE(tidy().has_value());
  EXPECT_TRUE(dirty({"topic"}).empty());
  for (const auto& request : llm_->requests()) {
    for (const auto& id : listed(request)) {
      EXPECT_NE(id, source_page.id);
      EXPECT_NE(id, answer_page.id);
    }
  }
  EXPECT_EQ(dirty({"source", "answer"}).size(), 2u);
}

TEST_F(TidyTest, RefreshesStartedTogetherRunTheirModelCallsOneAfterAnother) {
  for (int i = 0; i < 5; ++i) page("topic", "Page " + std::to_string(i));
  orvex_testing::recorded_spans().take();
  std::vector<std::string> refresh_spans;
  // Off the runtime nothing starts.
  builder_->refresh_later();
  EXPECT_TRUE(builder_->task_keys().empty());
  orvex_engine::block_on(engine_, [](std::shared_ptr<Builder> b) -> orvex_engine::Task<void> {
    b->refresh_later();
    b->refresh_later();
    co_return;
  }(builder_));
  const auto keys = builder_->task_keys();
  ASSERT_EQ(keys.size(), 2u);
  for (const auto& key : keys) EXPECT_TRUE(std::regex_match(key, std::regex("refresh:[0-9a-f]{6}"))) << key;
  ASSERT_TRUE(orvex_testing::eventually([&] {
    auto left = store_->dirty_pages(std::vector<std::string>{"topic", "method", "area", "domain"});
    auto unplaced = store_->unplaced();
    return left && left->empty() && unplaced && unplaced->empty() && of("wiki.summaries").size() >= 3;
  }));
  EXPECT_FALSE(llm_->overlapped());
  // Each task ran inside its own "wiki.refresh" span, closed when the task ended.
  ASSERT_TRUE(orvex_testing::eventually([&] {
    for (const auto& span : orvex_testing::recorded_spans().take()) {
      if (span.target == kTarget) refresh_spans.push_back(span.name);
    }
    return refresh_spans.size() >= 2;
  }));
  EXPECT_EQ(refresh_spans, (std::vector<std::string>{"wiki.refresh", "wiki.refresh"}));
}

}  // namespace
}  // namespace sb_wiki::build
