// Private data stores: the key of a window and its tabs, carrying a key to a new window, the store
// closed only with the last window on its key, refused downloads kept per top-level window, and a
// private window whose page got no store closed.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/windows/api.h"
#include "desktop/windows/closing.h"
#include "desktop/windows/private_store.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/eventually.h"

namespace orvex_windows::testing {
namespace {

using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_testing::eventually;
namespace win = orvex_windows::windows;
namespace store = orvex_windows::windows::private_store;

using Strings = std::vector<std::string>;

WindowInfo record(std::string id, std::optional<std::string> host_id = std::nullopt) {
  WindowInfo w;
  w.id = std::move(id);
  w.kind = WindowKind::Browser;
  w.host_id = std::move(host_id);
  return w;
}

// A private window "p1" hosting the tab "p2", a window "p3" of its own, and the orphan tab "p4".
win::WindowState private_state() {
  win::WindowState s;
  s.windows.push_back(record("p1"));
  s.windows.back().tabs = {"p1", "p2"};
  s.windows.push_back(record("p2", "p1"));
  s.windows.push_back(record("p3"));
  s.windows.push_back(record("p4", "gone"));
  return s;
}

// ---- keys under the lock ----

TEST(PrivateStoreKeys, AWindowAnswersItsTopLevelWindowsKeyThenItsOwn) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> keys;
    const char* asked;
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {"a private window", {{"p1", "k1"}}, "p1", "k1"},
      {"its tab without an entry of its own", {{"p1", "k1"}}, "p2", "k1"},
      {"its tab with another entry: the host's wins", {{"p1", "k1"}, {"p2", "k2"}}, "p2", "k1"},
      {"a tab of a public host keeps its own", {{"p2", "k2"}}, "p2", "k2"},
      {"a tab whose host is gone keeps its own", {{"p4", "k4"}}, "p4", "k4"},
      {"a public window", {{"p1", "k1"}}, "p3", std::nullopt},
      {"no key at all", {}, "p1", std::nullopt},
      {"an unknown window with an entry", {{"p9", "k9"}}, "p9", "k9"},
  };
  for (const Case& c : cases) {
    win::WindowState s = private_state();
    for (const auto& [id, key] : c.keys) s.private_stores[id] = key;
    EXPECT_EQ(store::key_of(s, c.asked), c.key) << c.name;
    EXPECT_EQ(store::is_private(s, c.asked), c.key.has_value()) << c.name;
  }
}

TEST(PrivateStoreKeys, CarryGivesTheNewWindowTheKeyOfTheOneItCameFrom) {
  win::WindowState s = private_state();
  s.private_stores["p1"] = "k1";
  s.private_stores["p3"] = "k3";
  store::carry(s, "p2", "p3");  // a tab of the private window becomes a window of its own
  EXPECT_EQ(s.private_stores.at("p3"), "k1") << "the key it had is replaced";
  store::carry(s, "p4", "p5");  // from a public window: nothing
  EXPECT_FALSE(s.private_stores.contains("p5"));
}

TEST(PrivateStoreKeys, AKeyIsOrphanedOnlyWhenItsLastWindowGoes) {
  win::IdMap<std::string> keys{{"p1", "k1"}, {"p2", "k1"}, {"p3", "k3"}};
  EXPECT_EQ(store::orphaned_key(keys, "p1"), std::nullopt) << "p2 still uses k1";
  EXPECT_FALSE(keys.contains("p1"));
  EXPECT_EQ(store::orphaned_key(keys, "p2"), "k1");
  EXPECT_EQ(store::orphaned_key(keys, "p3"), "k3");
  EXPECT_EQ(store::orphaned_key(keys, "p3"), std::nullopt) << "already gone";
  EXPECT_TRUE(keys.empty());
}

// ---- the store's life on the host ----

struct Private {
  Fixture f;
  orvex_engine::Engine engine{2};

  Private() {
    orvex_engine::Engine::install(engine);
    f.host->set_app(std::make_shared<orvex_testing::RecordingApp>());
  }
  ~Private() {
    engine.shutdown();
    orvex_engine::Engine::install(parked_engine());
    f.main_queue.run_pending();
  }
  Private(const Private&) = delete;
  Private& operator=(const Private&) = delete;

  void private_window(std::string id, const std::string& key, std::optional<std::string> host_id = std::nullopt) {
    WindowInfo& w = f.add(id, WindowKind::Browser, {0, 0, 400, 300});
    w.host_id = std::move(host_id);
    f.registry->lock()->private_stores[std::move(id)] = key;
    ASSERT_TRUE(f.fake_views->open_private_store(key));
  }
  std::set<std::string> open_stores() const { return f.fake_views->private_stores(); }
};

TEST(PrivateStoreLife, TwoWindowsOnOneKeyShareTheStoreUntilTheLastCloses) {
  Private p;
  p.private_window("p1", "k1");
  p.private_window("p2", "k1");  // a pop-up of p1
  p.private_window("p3", "k3");

  ASSERT_TRUE(win::close_window(*p.f.host, "p1").has_value());
  EXPECT_EQ(p.open_stores(), (std::set<std::string>{"k1", "k3"})) << "the pop-up still uses k1";
  EXPECT_EQ(store::store_of(*p.f.host, "p2"), "k1");

  ASSERT_TRUE(win::close_window(*p.f.host, "p2").has_value());
  EXPECT_EQ(p.open_stores(), (std::set<std::string>{"k3"}));
  EXPECT_EQ(store::store_of(*p.f.host, "p2"), std::nullopt);
}

TEST(PrivateStoreLife, AHostAndItsCarriedTabCloseTheStoreOnce) {
  Private p;
  p.private_window("p1", "k1");
  p.f.registry->lock()->find("p1")->tabs = {"p1", "p2"};
  p.private_window("p2", "k1", "p1");

  ASSERT_TRUE(win::close_window(*p.f.host, "p1").has_value());
  EXPECT_TRUE(p.open_stores().empty());
  Strings closes;
  for (const std::string& call : p.f.fake_views->calls()) {
    if (call.starts_with("close_private_store")) closes.push_back(call);
  }
  EXPECT_EQ(closes, (Strings{"close_private_store k1"}));
}

TEST(PrivateStoreLife, WithoutAnApplicationHandleTheKeyIsDroppedAndTheStoreLeftAlone) {
  Private p;
  p.private_window("p1", "k1");
  p.f.host->set_app(nullptr);
  store::release(*p.f.host, "p1");
  EXPECT_FALSE(p.f.registry->lock()->private_stores.contains("p1"));
  EXPECT_EQ(p.open_stores(), (std::set<std::string>{"k1"}));
}

// ---- downloads ----

TEST(PrivateStoreDownloads, RequestsAreRefusedTracedAndKeptUnderTheTopLevelWindow) {
  Private p;
  p.private_window("p1", "k1");
  p.private_window("p2", "k1", "p1");
  for (int i = 1; i <= 9; ++i) {
    const store::DownloadEvent request = store::DownloadRequest{"https://example.test/" + std::to_string(i), "/tmp/f"};
    EXPECT_FALSE(store::refuse_download(*p.f.host, "p2", request)) << i;
  }
  auto s = p.f.registry->lock();
  EXPECT_FALSE(s->refused_downloads.contains("p2"));
  ASSERT_TRUE(s->refused_downloads.contains("p1"));
  Strings expected;
  for (int i = 2; i <= 9; ++i) expected.push_back("https://example.test/" + std::to_string(i));
  EXPECT_EQ(s->refused_downloads.at("p1"), expected) << "the ninth drops the first";

  Strings traces;
  for (const std::string& call : p.f.recording->calls()) {
    if (call.starts_with("trace")) traces.push_back(call);
  }
  ASSERT_EQ(traces.size(), 9u);
  EXPECT_EQ(traces.front(), R"(trace windows download_blocked {"windowId":"p2","url":"https://example.test/1"})");
}

TEST(PrivateStoreDownloads, AFinishedDownloadPassesUnnoted) {
  Private p;
  p.private_window("p1", "k1");
  const store::DownloadEvent finished = store::DownloadFinished{"https://example.test/a", std::nullopt, false};
  EXPECT_TRUE(store::refuse_download(*p.f.host, "p1", finished));
  EXPECT_TRUE(p.f.registry->lock()->refused_downloads.empty());
  EXPECT_TRUE(p.f.recording->calls().empty());
}

TEST(PrivateStoreDownloads, ClosingTheWindowDropsItsRefusedList) {
  Private p;
  p.private_window("p1", "k1");
  const store::DownloadEvent request = store::DownloadRequest{"https://example.test/a", "/tmp/a"};
  ASSERT_FALSE(store::refuse_download(*p.f.host, "p1", request));
  ASSERT_TRUE(win::close_window(*p.f.host, "p1").has_value());
  EXPECT_TRUE(p.f.registry->lock()->refused_downloads.empty());
}

TEST(PrivateStoreDownloads, WithoutARegistryStillRefusedAndNothingElse) {
  RegistryHost none(false);
  const store::DownloadEvent request = store::DownloadRequest{"https://example.test/a", "/tmp/a"};
  EXPECT_FALSE(store::refuse_download(*none.host, "p1", request));
  EXPECT_EQ(store::store_of(*none.host, "p1"), std::nullopt);
  store::release(*none.host, "p1");  // nothing to release, nothing to fail
}

// ---- a page without its store ----

TEST(PrivateStorePageRefused, APrivateWindowWhosePageHasNoStoreCloses) {
  Private p;
  p.private_window("p1", "k1");
  p.f.add("p2", WindowKind::Browser, {0, 0, 400, 300});
  store::page_refused(*p.f.host, "p2", std::nullopt);
  store::page_refused(*p.f.host, "p1", store::store_of(*p.f.host, "p1"));
  ASSERT_TRUE(eventually([&] { return p.f.registry->lock()->find("p1") == nullptr; }));
  ASSERT_TRUE(eventually([&] { return p.open_stores().empty(); }));
  EXPECT_NE(p.f.registry->lock()->find("p2"), nullptr) << "without a key nothing is closed";
}

}  // namespace
}  // namespace orvex_windows::testing
