// The rule-list texts, exactly as WebKit gets them, and attaching a list through a scripted rule
// store: every answer the store can give, a store that never answers and one that answers late.
#include "desktop/native-views/content_rules.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/native-views/tests/fake_trusted_shell.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/testing/eventually.h"

namespace {

namespace cr = orvex_native_views::content_rules;
using orvex_native_views::testing_support::FakeTrustedShell;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

constexpr const char* kBlockAll = R"json({"trigger":{"url-filter":".*"},"action":{"type":"block"}})json";
constexpr const char* kTail =
    R"json({"trigger":{"url-filter":"^blob:"},"action":{"type":"ignore-previous-rules"}},)json"
    R"json({"trigger":{"url-filter":"^data:"},"action":{"type":"ignore-previous-rules"}},)json"
    R"json({"trigger":{"url-filter":"^about:"},"action":{"type":"ignore-previous-rules"}})json";

std::string host_rules(const std::string& pattern_host) {
  return R"json({"trigger":{"url-filter":"^https?://([^/@:]*\\.)?)json" + pattern_host +
         R"json((:[0-9]+)?/"},"action":{"type":"ignore-previous-rules"}},)json"
         R"json({"trigger":{"url-filter":"^wss?://([^/@:]*\\.)?)json" +
         pattern_host + R"json((:[0-9]+)?/"},"action":{"type":"ignore-previous-rules"}},)json";
}

TEST(ContentRules, AllowListTextIsExact) {
  struct Case {
    std::vector<std::string> hosts;
    std::string json;
  };
  const std::vector<Case> cases = {
      {{}, std::string("[") + kBlockAll + "," + kTail + "]"},
      {{"", "  ", "\t"}, std::string("[") + kBlockAll + "," + kTail + "]"},
      // Trimmed, its dot escaped (one backslash in the pattern, two in the JSON text).
      {{"  media.example.com \n"},
       std::string("[") + kBlockAll + "," + host_rules(R"(media\\.example\\.com)") + kTail + "]"},
      // List order, https? before wss? for each host; blank entries between add nothing.
      {{"b.example", " ", "a.example"},
       std::string("[") + kBlockAll + "," + host_rules(R"(b\\.example)") + host_rules(R"(a\\.example)") + kTail + "]"},
      // Every character with a meaning in the pattern language matches only itself.
      {{"a*+?^$|\\()[]{}z"},
       std::string("[") + kBlockAll + "," + host_rules(R"(a\\*\\+\\?\\^\\$\\|\\\\\\(\\)\\[\\]\\{\\}z)") + kTail + "]"},
  };
  for (const Case& c : cases) {
    const std::string text = cr::rules_json(c.hosts);
    EXPECT_EQ(text, c.json) << testing::PrintToString(c.hosts);
    auto parsed = orvex_json::read(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    std::size_t blank = 0;
    for (const std::string& h : c.hosts) blank += h.find_first_not_of(" \t\n") == std::string::npos ? 1 : 0;
    EXPECT_EQ(parsed->as_array().size(), 2 * (c.hosts.size() - blank) + 4);
  }
}

TEST(ContentRules, LearningTextIsOneNotifyRule) {
  EXPECT_EQ(cr::learning_rules_json(),
            R"json([{"trigger":{"url-filter":".*"},"action":{"type":"notify","notification":"orvex-reached"}}])json");
}

TEST(ContentRules, StringOfTakesOnlyValidUtf8) {
  EXPECT_EQ(cr::string_of(nullptr), std::nullopt);
  EXPECT_EQ(cr::string_of("\xff\xfe"), std::nullopt);
  EXPECT_EQ(cr::string_of("caf\xc3\xa9"), std::optional<std::string>("caf\xc3\xa9"));
  EXPECT_EQ(cr::string_of(""), std::optional<std::string>(""));
}

class AttachTest : public testing::Test {
 protected:
  // Runs `attach` on the engine; once it waits on the clock, moves the clock by `after`.
  Result<void> attach(std::chrono::nanoseconds after = {}) {
    std::optional<Result<void>> result;
    std::atomic<bool> done{false};
    const std::size_t alarms = clock_.alarms();
    std::thread worker([&] {
      result = orvex_engine::block_on(engine_, cr::attach(shell_, clock_, "view", "[]", "orvex-media-surface-x"));
      done = true;
    });
    EXPECT_TRUE(orvex_testing::eventually([&] { return done.load() || clock_.alarms() > alarms; }));
    if (after.count() > 0) clock_.advance(after);
    const bool ended = orvex_testing::eventually([&] { return done.load(); });
    if (!ended) clock_.advance(std::chrono::hours(1));
    worker.join();
    EXPECT_TRUE(ended);
    return *result;
  }

  FakeTrustedShell shell_;
  orvex_clock::ManualClock clock_;
  orvex_engine::Engine engine_{1};
};

TEST_F(AttachTest, EachAnswerOfTheStoreBecomesItsError) {
  struct Case {
    std::optional<std::expected<void, std::string>> answer;
    bool reachable;
    Result<void> want;
  };
  const std::vector<Case> cases = {
      {std::expected<void, std::string>{}, true, {}},
      {std::unexpected(std::string(cr::kNoWebview)), true,
       std::unexpected(ApiError("unavailable", "network allowlist: no webview"))},
      {std::unexpected(std::string("Rule list compilation failed: Invalid trigger")), true,
       std::unexpected(ApiError("unavailable", "network allowlist: Rule list compilation failed: Invalid trigger"))},
      {std::unexpected(std::string(cr::kNoController)), true,
       std::unexpected(ApiError("unavailable", "network allowlist: the webview has no user content controller"))},
      {std::expected<void, std::string>{}, false,
       std::unexpected(ApiError("unavailable", "the webview would not hand over its view"))},
  };
  for (const Case& c : cases) {
    shell_.compiled = c.answer;
    shell_.reachable = c.reachable;
    EXPECT_EQ(attach(), c.want) << (c.answer && !*c.answer ? c.answer->error() : "ok");
  }
  EXPECT_EQ(shell_.rule_texts.back(), (std::pair<std::string, std::string>("orvex-media-surface-x", "[]")));
}

TEST_F(AttachTest, AStoreThatDropsTheAnswerNeverAnswered) {
  shell_.compiled.reset();
  std::optional<Result<void>> result;
  std::thread worker([&] { result = orvex_engine::block_on(engine_, cr::attach(shell_, clock_, "view", "[]", "id")); });
  ASSERT_TRUE(orvex_testing::eventually([&] { return clock_.alarms() > 0; }));
  shell_.held_compiles.clear();  // the toolkit let go of the completion without calling it
  worker.join();
  EXPECT_EQ(*result, std::unexpected(ApiError("unavailable", "network allowlist: WebKit never answered")));
}

TEST_F(AttachTest, NoAnswerWithinTenSecondsTimesOutAndALateOneChangesNothing) {
  shell_.compiled.reset();
  EXPECT_EQ(attach(std::chrono::seconds(10)),
            std::unexpected(ApiError("timeout", "network allowlist: compiling took too long")));
  ASSERT_EQ(shell_.held_compiles.size(), 1u);
  shell_.held_compiles.front()(std::expected<void, std::string>{});  // dropped harmlessly
  // Just under the limit the wait goes on, and the answer that then comes counts.
  std::optional<Result<void>> result;
  std::atomic<bool> done{false};
  const std::size_t alarms = clock_.alarms();
  std::thread worker([&] {
    result = orvex_engine::block_on(engine_, cr::attach(shell_, clock_, "view", "[]", "id"));
    done = true;
  });
  ASSERT_TRUE(orvex_testing::eventually([&] { return clock_.alarms() > alarms; }));
  clock_.advance(std::chrono::milliseconds(9999));
  EXPECT_FALSE(done.load());
  shell_.held_compiles.back()(std::unexpected(std::string("late but in time")));
  worker.join();
  EXPECT_EQ(*result, std::unexpected(ApiError("unavailable", "network allowlist: late but in time")));
}

}  // namespace
