// Drawing landed mail off the posting thread, and the small rules of live-stream chat mail.
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>

#include "desktop/inbox/copied.h"
#include "desktop/inbox/live.h"
#include "desktop/inbox/presentation.h"
#include "desktop/inbox/tests/stored_mail.h"
#include "libs/testing/captured_log.h"

namespace orvex_inbox::testing {
namespace {

using inbox::presentation::Landing;

// Waits until every effect queued so far has run.
void drain() {
  std::promise<void> done;
  ASSERT_TRUE(inbox::presentation::send([&] { done.set_value(); }));
  done.get_future().wait();
}

TEST(InboxPresentation, LandingsAreDrawnInPostingOrderAndAsksRouteNoIndicator) {
  StoredMail mail;
  mail.host->add_instance({.name = "claude/fox", .agent = "fox", .package_id = "claude", .window_id = "w-fox"}, "ws1");
  inbox::presentation::after_post(*mail.host, Landing{"e1", "console", "claude/fox", "ws1", true, true});
  inbox::presentation::after_post(*mail.host, Landing{"e2", "console", "claude/fox", "ws1", false, false});
  inbox::presentation::after_post(*mail.host, Landing{"e3", "console", "nobody", "ws1", true, true});
  drain();
  const auto routes = mail.host->routes();
  ASSERT_EQ(routes.size(), 2u);
  EXPECT_EQ(routes[0].event_id, "e1");
  EXPECT_EQ(routes[1].event_id, "e3");  // the ask routed nothing
  // The ask still marks the agent's window; mail to nobody running marks none.
  EXPECT_EQ(mail.host->attention(),
            (std::vector<std::pair<std::string, bool>>{{"w-fox", true}, {"w-fox", true}}));
}

TEST(InboxPresentation, AnEffectThatThrowsIsSkippedAndTheWorkerGoesOn) {
  orvex_testing::CapturedLog& log = orvex_testing::captured_log();
  (void)log.take();
  ASSERT_TRUE(inbox::presentation::send([] { throw std::runtime_error("boom"); }));
  drain();
  bool told = false;
  for (const auto& line : log.take()) told |= line.text == "inbox presentation: an effect panicked and was skipped";
  EXPECT_TRUE(told);
}

TEST(InboxPresentation, ALandingWhoseHostIsGoneIsDrawnAtOnceOrDropped) {
  // A host nothing shares any more is drawn on the posting thread.
  orvex_testing::FakeInboxHost unshared;
  inbox::presentation::after_post(unshared, Landing{"e1", "console", "x", "ws1", true, false});
  EXPECT_EQ(unshared.routes().size(), 1u);

  // A landing still queued when its host goes is dropped.
  auto host = orvex_testing::FakeInboxHost::make();
  std::weak_ptr<orvex_testing::FakeInboxHost> weak = host;
  std::promise<void> hold;
  std::shared_future<void> held = hold.get_future().share();
  ASSERT_TRUE(inbox::presentation::send([held] { held.wait(); }));
  inbox::presentation::after_post(*host, Landing{"e2", "console", "x", "ws1", true, false});
  EXPECT_TRUE(host->routes().empty());
  host.reset();
  EXPECT_TRUE(weak.expired());  // the queued landing kept no hold on it
  hold.set_value();
  drain();
}

TEST(InboxLive, KindsPackagesAndWithheldMentions) {
  for (std::string_view kind : {"youtube-chat.mention", "restream.mention"}) EXPECT_TRUE(live::is_live(kind));
  EXPECT_FALSE(live::is_live("message"));
  EXPECT_TRUE(live::is_chat_package("restream"));
  EXPECT_TRUE(live::is_chat_package("youtube-chat"));
  for (std::string_view id : {"restream.mention", "youtube", "chat", ""}) EXPECT_FALSE(live::is_chat_package(id));

  struct Case {
    std::string payload;
    std::optional<std::string> withheld;
  };
  const Case cases[] = {
      {R"({"moderation":{"verdict":"hold","categories":["insult",3,"spam"]}})", "insult, spam"},
      {R"({"moderation":{"verdict":"block"}})", "not said"},
      {R"({"moderation":{"verdict":"block","categories":[1]}})", "not said"},
      {R"({"moderation":{"verdict":"allow","categories":["x"]}})", std::nullopt},
      {R"({"moderation":"hold"})", std::nullopt},
      {R"("text")", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(live::withheld(json(c.payload)), c.withheld);
  }
}

TEST(InboxCopied, ViewerSubjectsAndQuietDrops) {
  EXPECT_EQ(copied::viewer_subject("@@Ana María"), "viewer-ana-maría");
  EXPECT_EQ(copied::viewer_subject("@@@"), std::nullopt);
  const std::optional<std::string> long_one = copied::viewer_subject(std::string(30, 'a') + " " + std::string(60, 'b'));
  ASSERT_TRUE(long_one);
  EXPECT_LE(long_one->size(), 64u);
  EXPECT_NE(long_one->back(), '-');
  EXPECT_EQ(long_one->rfind("viewer-", 0), 0u);

  orvex_settings::behavior::Behavior quiet;
  quiet.stream_mode = orvex_settings::behavior::StreamMode::Quiet;
  orvex_settings::behavior::Behavior fun;
  fun.stream_mode = orvex_settings::behavior::StreamMode::Fun;
  for (std::string_view category : {"private_info", "unsafe_command", "prompt_injection"}) {
    const orvex_json::Value payload = json(R"({"category":")" + std::string(category) + R"("})");
    EXPECT_TRUE(copied::drops(quiet, payload));
    EXPECT_FALSE(copied::drops(fun, payload));
  }
  EXPECT_FALSE(copied::drops(quiet, json(R"({"category":"question"})")));
  EXPECT_FALSE(copied::drops(quiet, json(R"({"category":1})")));
}

}  // namespace
}  // namespace orvex_inbox::testing
