#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libs/platform/engine/engine.h"
#include "libs/platform/json/json.h"
#include "libs/sourcebook/sb-wiki/build.h"
#include "libs/sourcebook/sb-wiki/tests/wiki_fixture.h"
#include "libs/sourcebook/sb-wiki/wiki.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"
#include "libs/testing/fake_sb_llm.h"
#include "libs/testing/recorded_spans.h"

namespace sb_wiki::build {
namespace {

using orvex_testing::FakeSbLlm;
using orvex_testing::eventually;
namespace model = sb_domain::model;

constexpr std::string_view kOwlFact =
    R"({"sections":[{"key":"S1","summary":"Owls."}],"facts":[{"topic":"Owls","text":"Owls hunt at night.","cites":[1]}],)"
    R"("methods":[],"placements":[]})";

// The hash embedder, except that an embedding of texts beginning "Owls: " waits while the gate
// is shut; it notes that one waits.
class GatedEmbedder final : public sb_embed::Embedder {
 public:
  explicit GatedEmbedder(std::shared_ptr<sb_embed::Embedder> inner) : inner_(std::move(inner)) {}
  std::string name() const override { return inner_->name(); }
  std::expected<std::vector<sb_embed::Vector>, sb_embed::EmbedError> embed(std::span<const std::string> texts) const override {
    if (!texts.empty() && texts.front().starts_with("Owls: ")) {
      std::unique_lock lock(mu_);
      ++waiting_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return open_; });
    }
    return inner_->embed(texts);
  }
  void shut() {
    std::lock_guard lock(mu_);
    open_ = false;
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }
  int waiting() const {
    std::lock_guard lock(mu_);
    return waiting_;
  }

 private:
  std::shared_ptr<sb_embed::Embedder> inner_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  mutable bool open_ = true;
  mutable int waiting_ = 0;
};

class LifecycleTest : public testing::WikiTest {
 protected:
  void SetUp() override {
    WikiTest::SetUp();
    orvex_testing::recorded_spans().take();
    orvex_testing::captured_log().take();
    gated_ = std::make_shared<GatedEmbedder>(embedder_);
    make(2);
    testing::answer_wiki_calls(*llm_, R"({"summary":"A source."})");
  }
  void TearDown() override {
    llm_->release(10000);
    gated_->open();
    wiki_->builder()->stop();
  }

  void make(std::size_t jobs) { wiki_ = Wiki::create(faulty_, gated_, llm_, jobs); }
  Builder& builder() { return *wiki_->builder(); }

  // Runs `f` on a blocking-pool thread of the engine, where the memory host runs the book's
  // operations.
  template <class F>
  void on_pool(F f) {
    orvex_engine::block_on(engine_, [&]() -> orvex_engine::Task<void> { co_await orvex_engine::blocking(f); }());
  }
  void schedule(const std::string& id) {
    on_pool([&] { builder().schedule(id); });
  }

  model::Source now(const std::string& id) { return **store_->source(id); }
  bool reaches(const std::string& id, std::string_view wiki_status) {
    return eventually([&] { return now(id).wiki_status == wiki_status; });
  }
  void set_wiki(const std::string& id, std::string status) {
    sb_store::SourceUpdate update;
    update.wiki_status = std::move(status);
    ASSERT_TRUE(store_->update_source(id, update).has_value());
  }
  // How many records of the builder so far hold the text (the records taken are kept).
  std::size_t logged(std::string_view needle) {
    for (auto& line : orvex_testing::captured_log().take()) {
      if (line.target == kTarget) kept_lines_.push_back(std::move(line.text));
    }
    return static_cast<std::size_t>(std::count_if(kept_lines_.begin(), kept_lines_.end(), [&](const std::string& text) {
      return text.find(needle) != std::string::npos;
    }));
  }
  // Whether a span of that name (and source, when given) has closed.
  bool span_closed(std::string_view name, std::string_view source = {}) {
    for (const auto& span : orvex_testing::recorded_spans().take()) kept_spans_.push_back(span);
    for (const auto& span : kept_spans_) {
      if (span.name == name && (source.empty() || span.text("source") == std::string(source))) return true;
    }
    return false;
  }

  std::shared_ptr<FakeSbLlm> llm_ = std::make_shared<FakeSbLlm>();
  std::shared_ptr<GatedEmbedder> gated_;
  std::shared_ptr<Wiki> wiki_;
  orvex_engine::Engine engine_{2};
  std::vector<orvex_testing::RecordedSpan> kept_spans_;
  std::vector<std::string> kept_lines_;
};

TEST_F(LifecycleTest, ASecondScheduleReplacesTheFirst) {
  const auto source = ready_source("Owls", {"Owls hunt at night."});
  llm_->hold();
  schedule(source.id);
  ASSERT_TRUE(eventually([&] { return llm_->requests_for("wiki.extract").size() == 1; }));
  EXPECT_EQ(now(source.id).wiki_status, "building");
  schedule(source.id);
  ASSERT_TRUE(eventually([&] { return llm_->requests_for("wiki.extract").size() == 2; }));
  EXPECT_TRUE(span_closed("wiki.build_source", source.id));  // the first task is gone
  llm_->release(10000);
  ASSERT_TRUE(reaches(source.id, "ready"));
  EXPECT_EQ(builder().task_keys(), std::vector<std::string>{source.id});
  ASSERT_TRUE(eventually([&] { return logged("wiki built") == 1; }));  // written after the status
  EXPECT_EQ(logged("wiki build failed"), 0u);
}

TEST_F(LifecycleTest, ASourceStillBeingReadStaysQueued) {
  const auto source = ready_source("Reading", {"Owls hunt."}, "fetching");
  schedule(source.id);
  ASSERT_TRUE(eventually([&] { return span_closed("wiki.build_source", source.id); }));
  EXPECT_EQ(now(source.id).wiki_status, "queued");
  EXPECT_EQ(llm_->calls(), 0u);
  // Its ready callback schedules it again, and this time it is built.
  sb_store::SourceUpdate ready;
  ready.status = "ready";
  ASSERT_TRUE(store_->update_source(source.id, ready).has_value());
  schedule(source.id);
  ASSERT_TRUE(reaches(source.id, "ready"));
}

// At most max(jobs, 1) builds of a book are past their permit; the others wait, still "queued".
TEST_F(LifecycleTest, PermitsBoundTheBuildsOfABook) {
  for (const std::size_t jobs : {std::size_t{0}, std::size_t{2}}) {
    make(jobs);
    const std::size_t running = std::max<std::size_t>(jobs, 1);
    std::vector<std::string> ids;
    for (std::size_t i = 0; i <= running; ++i) {
      ids.push_back(ready_source("Jobs" + std::to_string(jobs) + "-" + std::to_string(i), {"Owls."}).id);
    }
    const std::size_t asked = llm_->requests_for("wiki.extract").size();
    llm_->hold();
    for (const auto& id : ids) schedule(id);
    ASSERT_TRUE(eventually([&] { return llm_->requests_for("wiki.extract").size() == asked + running; })) << jobs;
    std::size_t building = 0, queued = 0;
    for (const auto& id : ids) {
      const std::string status = now(id).wiki_status;
      building += status == "building";
      queued += status == "queued";
    }
    EXPECT_EQ(building, running) << jobs;
    EXPECT_EQ(queued, 1u) << jobs;
    llm_->release(10000);
    for (const auto& id : ids) ASSERT_TRUE(reaches(id, "ready")) << jobs;
    if (jobs == 0) EXPECT_FALSE(llm_->overlapped());
  }
}

TEST_F(LifecycleTest, ABuildRecordsItsTokensInMeta) {
  orvex_json::Object meta;
  meta.push_back("x", 1);
  const auto source = web_source("Tokens", {{"A", "Owls hunt at night."}}, "ready", meta);
  for (const auto& [input, output] : {std::pair{10, 5}, std::pair{7, 1}}) {
    llm_->reply_for("wiki.extract", std::string(kOwlFact), input, output);
    llm_->reply_for("wiki.source_summary", R"({"summary":"A source."})", 3, 2);
    schedule(source.id);
    ASSERT_TRUE(reaches(source.id, "ready"));
    EXPECT_EQ(orvex_json::to_string(orvex_json::Value(now(source.id).meta)),
              R"({"x":1,"wiki_tokens":{"input":)" + std::to_string(input + 3) + R"(,"output":)" +
                  std::to_string(output + 2) + "}}");
    EXPECT_EQ(now(source.id).wiki_progress, "");
  }
}

// A failed build takes out what it wrote (the window before the failure included) and leaves the
// claims of every other source as they were.
TEST_F(LifecycleTest, AFailedBuildLeavesNothingOfTheSource) {
  const auto other = ready_source("Other", {"Owls are birds."});
  claims(page("topic", "Owls"), {"Owls are birds."}, other.id, {{other.id + ":0"}});
  const auto source = web_source("Failing", {{"A", "Owls hunt at night."}, {"B", std::string(24000, 'b')}});
  llm_->reply_for("wiki.extract",
                  R"({"sections":[],"facts":[{"topic":"Owls","text":"Owls hunt at night.","cites":[1]},)"
                  R"({"topic":"Night","text":"Night is dark.","cites":[1]}],"methods":[],"placements":[]})");
  llm_->reply_for("wiki.extract", "  ");
  llm_->reply_for("wiki.extract", "\n");
  const std::string rows = "SELECT id, page_id, ord, kind, text, cites, origin FROM claims ORDER BY id;";
  const std::string pages = "SELECT id, kind, title FROM pages ORDER BY id;";
  const std::string before = shell(rows) + shell(pages);
  schedule(source.id);
  ASSERT_TRUE(reaches(source.id, "failed"));
  const auto failed = now(source.id);
  EXPECT_EQ(failed.wiki_error,
            "the model's answer could not be read (empty reply to wiki.extract (plain after empty))");
  EXPECT_EQ(failed.wiki_progress, "");
  EXPECT_EQ(shell(rows) + shell(pages), before);
  ASSERT_TRUE(eventually([&] { return logged("wiki build failed") == 1; }));
}

TEST_F(LifecycleTest, ResumeSchedulesUnfinishedReadySources) {
  const auto building = ready_source("Building", {"Owls."});
  set_wiki(building.id, "building");
  const auto failed = ready_source("Failed", {"Owls."});
  set_wiki(failed.id, "failed");
  const auto reading = ready_source("Reading", {"Owls."}, "fetching");
  std::size_t resumed = 0;
  on_pool([&] { resumed = builder().resume(); });
  EXPECT_EQ(resumed, 1u);
  ASSERT_TRUE(reaches(building.id, "ready"));
  EXPECT_EQ(now(failed.id).wiki_status, "failed");
  EXPECT_EQ(now(reading.id).wiki_status, "pending");
}

TEST_F(LifecycleTest, StopAbortsARunningRefresh) {
  claims(page("topic", "Owls"), {"Owls hunt."}, "s1");
  llm_->hold();
  on_pool([&] { builder().refresh_later(); });
  ASSERT_TRUE(eventually([&] { return llm_->calls() == 1; }));
  ASSERT_EQ(builder().task_keys().size(), 1u);
  EXPECT_FALSE(span_closed("wiki.refresh"));
  builder().stop();
  EXPECT_TRUE(builder().task_keys().empty());
  // The refresh waits for its held reply, so only its abort can have closed its span.
  EXPECT_TRUE(span_closed("wiki.refresh"));
}

// A removal that comes while a window of another source writes to a page both share waits for
// the window: no claim is left on a page that no longer exists.
TEST_F(LifecycleTest, ARemovalWaitsForTheWindowItRacesWith) {
  const auto removed = ready_source("Removed", {"Owls are birds."});
  claims(page("topic", "Owls"), {"Owls are birds."}, removed.id, {{removed.id + ":0"}});
  const auto building = ready_source("Building", {"Owls hunt at night."});
  llm_->reply_for("wiki.extract", std::string(kOwlFact));
  gated_->shut();
  schedule(building.id);
  ASSERT_TRUE(eventually([&] { return gated_->waiting() == 1; }));  // the window holds the page
  std::atomic<bool> started{false};
  std::thread removal([&] {
    started = true;
    EXPECT_TRUE(wiki_->remove_source(removed.id).has_value());
  });
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  gated_->open();
  removal.join();
  ASSERT_TRUE(reaches(building.id, "ready"));
  EXPECT_EQ(shell("SELECT count(*) FROM claims WHERE page_id NOT IN (SELECT id FROM pages);"), "0\n");
  EXPECT_EQ(shell("SELECT p.title, c.text FROM claims c JOIN pages p ON p.id = c.page_id WHERE p.kind = 'topic';"),
            "Owls|Owls hunt at night.\n");
}

TEST_F(LifecycleTest, RemovingASourceAbortsItsBuildAndTakesOutItsPages) {
  const auto source = ready_source("Gone", {"Owls hunt at night."});
  llm_->reply_for("wiki.extract", std::string(kOwlFact));
  schedule(source.id);
  ASSERT_TRUE(reaches(source.id, "ready"));
  ASSERT_FALSE(shell("SELECT id FROM pages WHERE kind = 'topic';").empty());
  faulty_->fail({"remove_origin"});
  EXPECT_EQ(wiki_->remove_source(source.id).error().to_string(), "database error: injected failure");
  faulty_->fail({});
  ASSERT_TRUE(wiki_->remove_source(source.id).has_value());
  EXPECT_EQ(shell("SELECT count(*) FROM claims;"), "0\n");
  EXPECT_EQ(shell("SELECT count(*) FROM pages WHERE kind IN ('topic', 'source');"), "0\n");
}

}  // namespace
}  // namespace sb_wiki::build
