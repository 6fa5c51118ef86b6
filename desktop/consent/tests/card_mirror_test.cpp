#include "desktop/consent/card_mirror.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "libs/platform/engine/engine.h"
#include "desktop/consent/testing/fake_workbench.h"

namespace {

using orvex_testing::FakeWorkbench;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::post::PostArgs;
namespace mirror = orvex_consent::mirror;

class CardMirror : public ::testing::Test {
 protected:
  std::optional<std::string> post(PostArgs args, std::string label = "ask") {
    return orvex_engine::block_on(engine_, mirror::post(wb_, "system", std::move(args), std::move(label)));
  }
  void reap(std::string kind, std::string label) {
    orvex_engine::block_on(engine_, mirror::reap(wb_, std::move(kind), std::move(label)));
  }
  // Runs `body` and answers what it wrote to standard error.
  template <class F>
  static std::string stderr_of(F body) {
    ::testing::internal::CaptureStderr();
    body();
    return ::testing::internal::GetCapturedStderr();
  }

  orvex_engine::Engine engine_{1};
  FakeWorkbench wb_;
};

PostArgs card_copy() {
  PostArgs args;
  args.kind = "permission_request";
  args.to = "system";
  args.subject = "Allow reading ~/notes?";
  args.body = "perm-1";
  args.payload = orvex_json::Value(orvex_json::Object{{"id", orvex_json::Value("perm-1")}});
  args.wake = true;
  args.workspace_id = "ws-1";
  return args;
}

TEST_F(CardMirror, PostHandsTheCopyToTheInboxAndAnswersItsId) {
  std::optional<std::string> id;
  std::string written = stderr_of([&] { id = post(card_copy(), "permission"); });

  EXPECT_EQ(id, "inbox-1");
  EXPECT_EQ(written, "");
  std::vector<FakeWorkbench::Post> posts = wb_.posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].sender, "system");
  PostArgs expected = card_copy();
  EXPECT_EQ(posts[0].args.kind, expected.kind);
  EXPECT_EQ(posts[0].args.to, expected.to);
  EXPECT_EQ(posts[0].args.subject, expected.subject);
  EXPECT_EQ(posts[0].args.body, expected.body);
  EXPECT_EQ(posts[0].args.payload, expected.payload);
  EXPECT_TRUE(posts[0].args.wake);
  EXPECT_EQ(posts[0].args.workspace_id, expected.workspace_id);
  EXPECT_EQ(posts[0].args.hops, std::nullopt);
  EXPECT_EQ(posts[0].args.dedupe_key, std::nullopt);
}

TEST_F(CardMirror, FailedPostIsOneLineOnStandardErrorAndNoId) {
  wb_.fail_post(ApiError("internal", "the inbox is closed"));
  std::optional<std::string> id = std::string("unset");
  std::string written = stderr_of([&] { id = post(card_copy(), "permission"); });

  EXPECT_EQ(id, std::nullopt);
  EXPECT_EQ(written, "[orvex-desktop] permission mirror post failed: the inbox is closed\n");
}

TEST_F(CardMirror, StoredEventWithoutATextIdGivesNoId) {
  struct Case {
    const char* name;
    orvex_json::Value stored;
  };
  const std::vector<Case> cases = {
      {"no id", orvex_json::Value(orvex_json::Object{{"kind", orvex_json::Value("ask")}})},
      {"numeric id", orvex_json::Value(orvex_json::Object{{"id", orvex_json::Value(7)}})},
      {"null id", orvex_json::Value(orvex_json::Object{{"id", orvex_json::Value()}})},
      {"not an object", orvex_json::Value("inbox-1")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wb_.answer_post(c.stored);
    std::optional<std::string> id;
    std::string written = stderr_of([&] { id = post(card_copy()); });
    EXPECT_EQ(id, std::nullopt);
    EXPECT_EQ(written, "");
  }
}

TEST_F(CardMirror, ReapSettlesEveryPendingCopyAsExpiredInListOrder) {
  wb_.set_pending("permission_request", {"ev-9", "ev-2", "ev-5"});
  wb_.set_pending("ask", {"ev-1"});
  wb_.fail_settle("ev-2", ApiError("internal", "gone"));

  std::string written = stderr_of([&] { reap("permission_request", "permission"); });

  EXPECT_EQ(written, "");
  EXPECT_EQ(wb_.pending_asked(), std::vector<std::string>{"permission_request"});
  // The failing settle of ev-2 neither stops the loop nor writes anything.
  EXPECT_EQ(wb_.settles(), (std::vector<FakeWorkbench::Settle>{{"ev-9", false, "expired (restart)"},
                                                                {"ev-2", false, "expired (restart)"},
                                                                {"ev-5", false, "expired (restart)"}}));
}

TEST_F(CardMirror, ReapWithNothingPendingSettlesNothing) {
  wb_.set_pending("ask", {});
  std::string written = stderr_of([&] { reap("ask", "ask"); });
  EXPECT_EQ(written, "");
  EXPECT_TRUE(wb_.settles().empty());
}

TEST_F(CardMirror, ReapWhoseListFailsWritesOneLineAndSettlesNothing) {
  wb_.fail_pending("ask", "database is locked");
  std::string written = stderr_of([&] { reap("ask", "ask"); });
  EXPECT_EQ(written, "[orvex-desktop] ask reaper: list failed: database is locked\n");
  EXPECT_TRUE(wb_.settles().empty());
}

}  // namespace
