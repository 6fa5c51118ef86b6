#include "libs/ai/dudo-sourcebook-runtime/view.h"

#include <gtest/gtest.h>

#include <vector>

#include "libs/platform/json/read.h"

namespace dudo_sourcebook_runtime::view {
namespace {

namespace model = sb_domain::model;

model::Source source(std::string status, std::string wiki, std::optional<std::string> error = std::nullopt,
                     std::string progress = "", std::int64_t chunks = 0) {
  model::Source s;
  s.status = std::move(status);
  s.wiki_status = std::move(wiki);
  s.error = error;
  s.wiki_error = std::move(error);
  s.wiki_progress = std::move(progress);
  s.chunks = chunks;
  return s;
}

TEST(BookView, FromInfoNeedsTextIdAndName) {
  struct Case {
    const char* info;
    std::optional<BookView> view;
  };
  const Case cases[] = {
      {R"({"id":"a","name":"A","sources":3,"ready":2})", BookView{"a", "A", 3, 2}},
      {R"({"id":"a","name":"A"})", BookView{"a", "A", 0, 0}},
      {R"({"id":"a","name":"A","sources":-1,"ready":1.5})", BookView{"a", "A", 0, 0}},
      {R"({"id":"a","name":"A","sources":"3"})", BookView{"a", "A", 0, 0}},
      {R"({"id":7,"name":"A"})", std::nullopt},
      {R"({"id":"a"})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(BookView::from_info(*orvex_json::read(c.info)), c.view) << c.info;
}

TEST(Labels, SummaryCountsSources) {
  struct Case {
    std::uint64_t sources, ready;
    const char* label;
  };
  const Case cases[] = {
      {0, 0, "No sources yet"},          {1, 1, "1 source"},        {3, 3, "3 sources"},
      {1, 0, "0 of 1 sources ready"},    {5, 2, "2 of 5 sources ready"},
  };
  for (const Case& c : cases) EXPECT_EQ(summary(BookView{"b", "B", c.sources, c.ready}), c.label);
}

TEST(Labels, StatusSaysWhatTheSourceIsDoing) {
  struct Case {
    model::Source source;
    Status status;
  };
  const Case cases[] = {
      {source("queued", "pending"), {"Reading\u2026", false}},
      {source("fetching", "pending"), {"Reading\u2026", false}},
      {source("indexing", "failed", "x"), {"Reading\u2026", false}},
      {source("failed", "pending"), {"Couldn\u2019t read it: ", true}},
      {source("failed", "pending", "timed out"), {"Couldn\u2019t read it: timed out", true}},
      {source("ready", "queued"), {"Adding to the wiki\u2026", false}},
      {source("ready", "pending"), {"Adding to the wiki\u2026", false}},
      {source("ready", "building"), {"Adding to the wiki\u2026", false}},
      {source("ready", "building", std::nullopt, "2 of 5 parts"), {"Adding to the wiki \u00b7 2 of 5 parts", false}},
      {source("ready", "failed"), {"Wiki not built: ", true}},
      {source("ready", "failed", "no model"), {"Wiki not built: no model", true}},
      {source("ready", "ready", std::nullopt, "", 1), {"1 passage", false}},
      {source("ready", "ready", std::nullopt, "", 0), {"0 passages", false}},
      {source("ready", "ready", std::nullopt, "", 12), {"12 passages", false}},
  };
  for (const Case& c : cases) EXPECT_EQ(status(c.source), c.status) << c.source.status << " " << c.source.wiki_status;
}

TEST(Labels, SettledWhenNoSourceHasWorkLeft) {
  struct Case {
    std::vector<model::Source> sources;
    bool settled;
  };
  const Case cases[] = {
      {{}, true},
      {{source("failed", "pending")}, true},
      {{source("ready", "ready"), source("ready", "failed")}, true},
      {{source("queued", "pending")}, false},
      {{source("ready", "pending")}, false},
      {{source("ready", "ready"), source("ready", "building")}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(settled(c.sources), c.settled) << c.sources.size();
}

}  // namespace
}  // namespace dudo_sourcebook_runtime::view
