// Rule reports: which actions reach the identifier's listener and as what, the origin of a URL,
// the listener table, and listening through a scripted toolkit.
#include "desktop/native-views/rule_reports.h"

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

namespace rr = orvex_native_views::rule_reports;
using orvex_native_views::testing_support::FakeTrustedShell;

struct Seen {
  bool reached;
  rr::Origin origin;
  friend bool operator==(const Seen&, const Seen&) = default;
};

// A listener that keeps what it was called with.
struct Recorder {
  std::shared_ptr<std::vector<Seen>> seen = std::make_shared<std::vector<Seen>>();
  rr::Listener listener() const {
    return std::make_shared<const std::function<void(bool, const rr::Origin&)>>(
        [seen = seen](bool reached, const rr::Origin& origin) {
          seen->push_back({reached, origin});
        });
  }
};

TEST(RuleReports, OnlyBlockedOrReachedLoadsReachTheListenerAndAsWhat) {
  Recorder recorder;
  rr::set_listener("rr-cases", recorder.listener());
  struct Case {
    std::string url;
    bool blocked;
    std::vector<std::string> names;
    std::optional<Seen> want;
  };
  const std::vector<Case> cases = {
      {"https://a.example/x", true, {}, Seen{false, {"https", "a.example"}}},
      // Blocked wins over the learning notification.
      {"https://a.example/x", true, {"orvex-reached"}, Seen{false, {"https", "a.example"}}},
      {"wss://b.example:8443/s", false, {"other", "orvex-reached"}, Seen{true, {"wss", "b.example"}}},
      {"https://a.example/x", false, {}, std::nullopt},
      {"https://a.example/x", false, {"other"}, std::nullopt},
      {"about:blank", true, {}, std::nullopt},
      {"not a url", true, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    recorder.seen->clear();
    rr::report("rr-cases", c.url, c.blocked, c.names);
    std::vector<Seen> want;
    if (c.want) want.push_back(*c.want);
    EXPECT_EQ(*recorder.seen, want) << c.url << " blocked " << c.blocked;
  }
  recorder.seen->clear();
  rr::report("rr-nobody-listens", "https://a.example/", true, {});
  EXPECT_TRUE(recorder.seen->empty());
}

TEST(RuleReports, OriginIsLowerCaseWithoutTrailingDotsPortOrPath) {
  struct Case {
    std::string url;
    std::optional<rr::Origin> want;
  };
  const std::vector<Case> cases = {
      {"HTTPS://Media.Example.COM.:8443/Path?q#f", rr::Origin{"https", "media.example.com"}},
      {"https://cdn.example../", rr::Origin{"https", "cdn.example"}},
      {"http://127.0.0.2:8080/x.png", rr::Origin{"http", "127.0.0.2"}},
      {"about:blank", std::nullopt},
      {"data:text/plain,hi", std::nullopt},
      {"https://.../", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(rr::origin_of(c.url), c.want) << c.url;
}

TEST(RuleReports, RegisteringAgainReplacesAndAListenerMayRegisterListeners) {
  Recorder first;
  Recorder second;
  Recorder third;
  rr::set_listener("rr-twice", first.listener());
  rr::set_listener("rr-twice", second.listener());
  rr::report("rr-twice", "https://a.example/", true, {});
  EXPECT_TRUE(first.seen->empty());
  EXPECT_EQ(second.seen->size(), 1u);
  // The listener runs outside the table's lock.
  auto registering = std::make_shared<const std::function<void(bool, const rr::Origin&)>>(
      [&third](bool, const rr::Origin&) { rr::set_listener("rr-third", third.listener()); });
  rr::set_listener("rr-registering", registering);
  rr::report("rr-registering", "https://a.example/", true, {});
  rr::report("rr-third", "https://c.example/", true, {});
  EXPECT_EQ(*third.seen, (std::vector<Seen>{{false, {"https", "c.example"}}}));
}

TEST(RuleReports, ListenIsTrueOnlyWhenTheToolkitSaysSoInTime) {
  FakeTrustedShell shell;
  orvex_clock::ManualClock clock;
  orvex_engine::Engine engine{1};
  struct Case {
    bool reachable;
    std::optional<bool> watching;
    bool want;
  };
  const std::vector<Case> cases = {
      {true, true, true}, {true, false, false}, {false, true, false}, {true, std::nullopt, false}};
  for (const Case& c : cases) {
    shell.reachable = c.reachable;
    shell.watching = c.watching;
    std::atomic<bool> done{false};
    bool got = !c.want;
    const std::size_t alarms = clock.alarms();
    std::thread worker([&] {
      got = orvex_engine::block_on(engine, rr::listen(shell, clock, "view"));
      done = true;
    });
    ASSERT_TRUE(orvex_testing::eventually([&] { return done.load() || clock.alarms() > alarms; }));
    if (!done.load()) clock.advance(rr::kListenLimit);  // the toolkit kept the callback: time-out
    worker.join();
    EXPECT_EQ(got, c.want) << c.reachable << " " << c.watching.value_or(false);
  }
}

}  // namespace
