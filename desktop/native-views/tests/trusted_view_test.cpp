// Trusted views above the toolkit: the host and navigation rules, the order and failures of
// opening a surface, and letting its media play.
#include "desktop/native-views/trusted_view.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/native-views/tests/fake_trusted_shell.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/eventually.h"

namespace {

namespace tv = orvex_native_views::trusted_view;
namespace rr = orvex_native_views::rule_reports;
using orvex_native_views::testing_support::FakeTrustedShell;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

TEST(TrustedView, LabelIsThePrefixAndTheId) { EXPECT_EQ(tv::label("abc-1"), "wm-media-surface-abc-1"); }

TEST(TrustedView, NavigationGoesOnlyToAboutPagesAndHttpsOfListedHosts) {
  const std::vector<std::string> hosts = {"example.com"};
  struct Case {
    std::string url;
    std::vector<std::string> hosts;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"https://example.com/", hosts, true},
      {"https://www.media.example.com:8443/x", hosts, true},
      {"https://EXAMPLE.COM/", hosts, true},
      {"https://badexample.com/", hosts, false},
      {"https://example.com.evil.net/", hosts, false},
      {"http://example.com/", hosts, false},
      {"wss://example.com/", hosts, false},
      {"about:blank", {}, true},
      {"about:srcdoc", {}, true},
      {"about:config", hosts, false},
      {"about:blank#x", hosts, false},
      {"data:text/html,x", hosts, false},
      {"file:///etc/passwd", hosts, false},
  };
  for (const Case& c : cases) {
    auto url = orvex_url::parse(c.url);
    ASSERT_TRUE(url.has_value()) << c.url;
    EXPECT_EQ(tv::may_navigate(*url, c.hosts), c.allowed) << c.url;
  }
  // Hosts are lower-cased before the comparison; entries are compared as given.
  EXPECT_TRUE(tv::host_allowed("CDN.Example.COM", hosts));
  EXPECT_FALSE(tv::host_allowed("example.com", {"Example.com"}));
  EXPECT_FALSE(tv::host_allowed("xexample.com", hosts));
}

TEST(TrustedView, ARefusedNavigationIsReportedAsABlockedLoadOfItsHost) {
  auto seen = std::make_shared<std::vector<std::pair<bool, rr::Origin>>>();
  rr::set_listener("orvex-media-surface-nav",
                   std::make_shared<const std::function<void(bool, const rr::Origin&)>>(
                       [seen](bool reached, const rr::Origin& o) { seen->emplace_back(reached, o); }));
  tv::Spec spec;
  spec.hosts = {"example.com"};
  spec.rule_list = "orvex-media-surface-nav";
  tv::NavigationCheck check = tv::navigation_check(spec);
  EXPECT_TRUE(check("https://example.com/play"));
  EXPECT_TRUE(check("about:blank"));
  EXPECT_FALSE(check("http://example.com/play"));
  EXPECT_FALSE(check("https://Other.NET/"));
  EXPECT_FALSE(check("::not a url"));
  EXPECT_EQ(*seen, (std::vector<std::pair<bool, rr::Origin>>{{false, {"http", "example.com"}},
                                                             {false, {"https", "other.net"}}}));
}

class OpenTest : public testing::Test {
 protected:
  template <class T>
  T run(orvex_engine::Task<T> task) {
    std::optional<T> result;
    std::atomic<bool> done{false};
    std::thread worker([&] {
      result.emplace(orvex_engine::block_on(engine_, std::move(task)));
      done = true;
    });
    // A wait the toolkit never answers ends at its time limit.
    while (!done.load()) {
      if (clock_.alarms() > 0) clock_.advance(std::chrono::seconds(5));
      std::this_thread::yield();
    }
    worker.join();
    return std::move(*result);
  }

  tv::Spec spec(bool learning) const {
    tv::Spec s;
    s.id = "s1";
    s.safari_agent = true;
    s.hosts = {"media.example", " cdn.example "};
    s.rule_list = learning ? "orvex-media-surface-s1-learning" : "orvex-media-surface-s1";
    s.learning = learning;
    return s;
  }

  FakeTrustedShell shell_;
  orvex_clock::ManualClock clock_;
  orvex_engine::Engine engine_{1};
};

TEST_F(OpenTest, OpensFencedOutOfSightAndSilentInOrder) {
  for (const bool learning : {false, true}) {
    SCOPED_TRACE(learning ? "learning" : "allow-list");
    shell_.calls.clear();
    Result<std::string> opened = run(tv::open(shell_, clock_, spec(learning)));
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(*opened, "wm-media-surface-s1");
    const std::string id = spec(learning).rule_list;
    EXPECT_EQ(shell_.calls,
              (std::vector<std::string>{"fence wm-media-surface-s1", "media wm-media-surface-s1 hold",
                                        "watch wm-media-surface-s1", "compile wm-media-surface-s1 " + id}));
    auto view = shell_.fake.view("wm-media-surface-s1");
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->frame, (orvex_native_views::Rect{-2, -2, 1, 1}));
    EXPECT_FALSE(view->spec.ipc);
    EXPECT_TRUE(shell_.safari.at("wm-media-surface-s1"));
    EXPECT_EQ(shell_.rule_texts.back().second,
              learning ? orvex_native_views::content_rules::learning_rules_json()
                       : orvex_native_views::content_rules::rules_json({"media.example", " cdn.example "}));
    EXPECT_EQ(tv::find(shell_, "s1"), std::optional<std::string>("wm-media-surface-s1"));
    tv::close(shell_, "s1");
    EXPECT_EQ(tv::find(shell_, "s1"), std::nullopt);
  }
}

TEST_F(OpenTest, FailuresLeaveNoViewBehind) {
  struct Case {
    std::string name;
    std::function<void(FakeTrustedShell&)> arrange;
    ApiError want;
  };
  const std::vector<Case> cases = {
      {"add fails", [](FakeTrustedShell& s) { s.fake.fail_add_child("wm-media-surface-s1", "no window"); },
       ApiError("unavailable", "media surface: no window")},
      {"cannot be held silent", [](FakeTrustedShell& s) { s.media = false; },
       ApiError("unavailable", "this WebKit cannot hold a media surface silent until it is activated")},
      {"never answers the hold", [](FakeTrustedShell& s) { s.media.reset(); },
       ApiError("unavailable", "this WebKit cannot hold a media surface silent until it is activated")},
      {"rules refused", [](FakeTrustedShell& s) { s.compiled = std::unexpected(std::string("bad rule")); },
       ApiError("unavailable", "network allowlist: bad rule")},
  };
  for (const Case& c : cases) {
    FakeTrustedShell shell;
    c.arrange(shell);
    Result<std::string> opened = run(tv::open(shell, clock_, spec(false)));
    ASSERT_FALSE(opened.has_value()) << c.name;
    EXPECT_EQ(opened.error(), c.want) << c.name;
    EXPECT_FALSE(shell.fake.has("wm-media-surface-s1")) << c.name;
  }
  // Listening that fails does not stop the opening.
  FakeTrustedShell shell;
  shell.watching = false;
  EXPECT_TRUE(run(tv::open(shell, clock_, spec(false))).has_value());
}

TEST_F(OpenTest, AllowMediaLiftsTheHoldOfAFoundViewOnly) {
  ASSERT_TRUE(run(tv::open(shell_, clock_, spec(false))).has_value());
  shell_.calls.clear();
  EXPECT_EQ(run(tv::allow_media(shell_, clock_, tv::find(shell_, "s1"))), Result<void>{});
  EXPECT_EQ(shell_.calls, (std::vector<std::string>{"media wm-media-surface-s1 allow"}));
  tv::close(shell_, "s1");
  EXPECT_EQ(run(tv::allow_media(shell_, clock_, tv::find(shell_, "s1"))),
            Result<void>(std::unexpected(ApiError("unavailable", "the media surface is gone"))));
  shell_.reachable = false;
  EXPECT_EQ(run(tv::suspend_media(shell_, clock_, "wm-media-surface-s1", true)),
            Result<void>(std::unexpected(ApiError("unavailable", "the media surface would not hand over its view"))));
}

}  // namespace
