// The registry's lookups, its missing-registry answers, the screenshot counter, the workspace root
// and the coalescing request slot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "desktop/windows/api.h"
#include "desktop/windows/tabs.h"
#include "desktop/windows/tests/registry_host.h"
#include "desktop/windows/windows.h"
#include "libs/testing/captured_log.h"

namespace orvex_windows::testing {
namespace {

using orvex_desktop_chrome::WindowRect;
using orvex_desktop_model::WindowKind;
using namespace orvex_windows::windows;

constexpr WindowKind kAllKinds[] = {WindowKind::Browser,   WindowKind::Terminal, WindowKind::Viewer, WindowKind::Editor,
                                    WindowKind::Pdf,       WindowKind::App,      WindowKind::Inspector,
                                    WindowKind::Apps,      WindowKind::Settings, WindowKind::Onboarding};

TEST(RegistryLookupTest, BeforeAnyWindowThereIsNoWindowOfAnyKind) {
  RegistryHost h;
  for (WindowKind kind : kAllKinds) {
    EXPECT_EQ(first_window_of_kind(*h.host, kind), std::nullopt) << debug_name(kind);
  }
  EXPECT_EQ(kind_of(*h.host, "p1"), kNoSuchWindow);
  EXPECT_EQ(kNoSuchWindow, 10);
  EXPECT_EQ(focused_window_id(*h.host), std::nullopt);
}

// One window of every kind, in workspaces "ws-1" (active) and "ws-2", with tabs: "p11" is a tab
// of p1 and "p12" a tab of p2, neither with a workspace of its own; "p13" is a tab whose host
// record is gone.
struct Populated : RegistryHost {
  Populated() {
    set_workspaces({{"ws-1", std::nullopt}, {"ws-2", std::nullopt}}, "ws-1");
    add("p1", WindowKind::Browser, "ws-1");
    add("p2", WindowKind::Terminal, "ws-2");
    add("p3", WindowKind::Viewer, "ws-1");
    add("p4", WindowKind::Editor, "ws-1");
    add("p5", WindowKind::Pdf, "ws-2");
    add("p6", WindowKind::App, "ws-1", std::nullopt, "pkg.notes");
    add("p7", WindowKind::Inspector, "ws-1");
    add("p8", WindowKind::Apps, "ws-1");
    add("p9", WindowKind::Settings, "ws-1");
    add("p10", WindowKind::Onboarding, "ws-1");
    add("p11", WindowKind::Browser, std::nullopt, "p1");
    add("p12", WindowKind::Browser, std::nullopt, "p2");
    add("p13", WindowKind::Pdf, std::nullopt, "p99");
    add("p14", WindowKind::App, "ws-2", std::nullopt, "pkg.notes");
    add("p15", WindowKind::Browser, "ws-2", std::nullopt, "pkg.notes");  // any kind counts for its package
  }
};

TEST(RegistryLookupTest, KindOfAndFirstOfKindFollowTheList) {
  Populated h;
  const std::vector<std::pair<const char*, std::uint8_t>> kinds = {
      {"p1", 0}, {"p2", 1}, {"p3", 2}, {"p4", 3}, {"p5", 4}, {"p6", 5}, {"p7", 6},
      {"p8", 7}, {"p9", 8}, {"p10", 9}, {"p11", 0}, {"p99", 10}, {"P1", 10}, {"p", 10}, {"", 10}};
  for (const auto& [id, value] : kinds) EXPECT_EQ(kind_of(*h.host, id), value) << id;
  EXPECT_EQ(first_window_of_kind(*h.host, WindowKind::Browser), "p1");
  EXPECT_EQ(first_window_of_kind(*h.host, WindowKind::App), "p6");
  EXPECT_EQ(first_window_of_kind(*h.host, WindowKind::Onboarding), "p10");
  EXPECT_EQ(app_windows(*h.host), (std::vector<std::string>{"p6", "p14"}));
  EXPECT_EQ(windows_of_app(*h.host, "pkg.notes"), (std::vector<std::string>{"p6", "p14", "p15"}));
  EXPECT_EQ(windows_of_app(*h.host, "pkg"), std::vector<std::string>{});
}

TEST(RegistryLookupTest, ATabAnswersForItsHostWindow) {
  Populated h;
  struct Case {
    const char* id;
    std::optional<std::string> workspace;
    bool in_active;
  };
  const Case cases[] = {
      {"p1", "ws-1", true},
      {"p2", "ws-2", false},
      {"p11", "ws-1", true},    // no workspace of its own; its host shows in the active one
      {"p12", "ws-2", false},   // no workspace of its own, which alone would show everywhere
      {"p13", std::nullopt, false},  // its host record is gone
      {"p99", std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(workspace_of_window(*h.host, c.id), c.workspace) << c.id;
    EXPECT_EQ(in_active_workspace(*h.host, c.id), c.in_active) << c.id;
  }
}

TEST(RegistryLookupTest, ContentLabelsAreThoseOfBrowserPdfAndPackageWindows) {
  Populated h;
  EXPECT_EQ(content_webview_labels(*h.host),
            (std::vector<std::string>{"wm-content-p1", "wm-content-p5", "wm-content-p6", "wm-content-p11",
                                      "wm-content-p12", "wm-content-p13", "wm-content-p14", "wm-content-p15"}));
  EXPECT_EQ(frame_label("p7"), "wm-frame-p7");
  EXPECT_EQ(content_label("p7"), "wm-content-p7");
}

TEST(RegistryLookupTest, FindAndWithWindowAnswerNotFoundForAnUnknownId) {
  Populated h;
  auto found = find_window(*h.host, "p6");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->app_id, "pkg.notes");

  const WindowRect rect{10, 20, 300, 200};
  ASSERT_TRUE(with_window(*h.host, "p6", rect).has_value());
  auto after = find_window(*h.host, "p6");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->rect, rect);
  found->rect = rect;
  EXPECT_EQ(*after, *found);  // nothing else changed

  for (const char* id : {"p42", "p6 ", ""}) {
    auto missing = find_window(*h.host, id);
    ASSERT_FALSE(missing.has_value()) << id;
    EXPECT_EQ(missing.error().code, "not_found");
    EXPECT_EQ(missing.error().message, "no window " + std::string(id));
    auto unset = with_window(*h.host, id, rect);
    ASSERT_FALSE(unset.has_value()) << id;
    EXPECT_EQ(unset.error().code, "not_found");
    EXPECT_EQ(unset.error().message, "no window " + std::string(id));
  }
}

TEST(ShotSequenceTest, CountsFromZeroWithAndWithoutARegistry) {
  RegistryHost h;
  EXPECT_EQ(api::next_shot_seq(*h.host), 0u);
  EXPECT_EQ(api::next_shot_seq(*h.host), 1u);
  EXPECT_EQ(api::next_shot_seq(*h.host), 2u);

  RegistryHost bare(false);
  const std::uint64_t first = api::next_shot_seq(*bare.host);
  EXPECT_EQ(api::next_shot_seq(*bare.host), first + 1);
  EXPECT_EQ(api::next_shot_seq(*bare.host), first + 2);
  EXPECT_EQ(api::UNREGISTERED_SHOT_SEQ.load(), first + 3);
  EXPECT_EQ(api::next_shot_seq(*h.host), 3u);  // the registry's own count went on unchanged
}

TEST(WorkspaceRootTest, ThePrimaryFolderOfTheActiveWorkspaceElseHomeElseDot) {
  struct Case {
    const char* name;
    std::optional<std::string> active;
    bool home_set;
    const char* expected;  // "$HOME": the temp HOME
  };
  const Case cases[] = {
      {"active with a primary folder", "ws-1", true, "/src/one"},
      {"active with a primary folder, no HOME", "ws-1", false, "/src/one"},
      {"active without folders", "ws-2", true, "$HOME"},
      {"active id not in the list", "ws-9", true, "$HOME"},
      {"no active workspace", std::nullopt, true, "$HOME"},
      {"no active workspace, no HOME", std::nullopt, false, "."},
      {"active without folders, no HOME", "ws-2", false, "."},
  };
  for (const Case& c : cases) {
    RegistryHost h;
    h.set_workspaces({{"ws-1", "/src/one"}, {"ws-2", std::nullopt}}, c.active);
    const std::string home = h.home.path().string();
    if (!c.home_set) ::unsetenv("HOME");
    EXPECT_EQ(api::workspace_root(*h.host), std::string(c.expected) == "$HOME" ? home : c.expected) << c.name;
  }
}

// Without a registry every lookup answers its neutral value and logs the missing registry once.
TEST(MissingRegistryTest, LookupsAnswerNeutrallyAndLogTheMissingRegistry) {
  auto& log = orvex_testing::captured_log();
  RegistryHost h(false);
  h.set_workspaces({{"ws-1", std::nullopt}}, "ws-1");
  log.take();

  const auto logged_once = [&](const char* what) {
    const auto lines = log.take();
    int missing = 0;
    for (const auto& line : lines) {
      if (line.level == orvex_log::Level::error && line.target == "orvex_windows::api" &&
          line.text == "the host keeps no WindowRegistry (main inserts it at setup)") {
        ++missing;
      }
    }
    EXPECT_EQ(missing, 1) << what;
  };
  const auto internal = [](const ApiError& e) {
    return e.code == "internal" && e.message == "the host keeps no WindowRegistry (main inserts it at setup)";
  };

  EXPECT_EQ(api::win(*h.host), nullptr);
  logged_once("win");
  EXPECT_FALSE(api::win_state(*h.host));
  logged_once("win_state");
  auto found = find_window(*h.host, "p1");
  ASSERT_FALSE(found.has_value());
  EXPECT_TRUE(internal(found.error())) << found.error();
  logged_once("find_window");
  auto set = with_window(*h.host, "p1", WindowRect{0, 0, 1, 1});
  ASSERT_FALSE(set.has_value());
  EXPECT_TRUE(internal(set.error())) << set.error();
  logged_once("with_window");
  EXPECT_EQ(first_window_of_kind(*h.host, WindowKind::Browser), std::nullopt);
  logged_once("first_window_of_kind");
  EXPECT_EQ(focused_window_id(*h.host), std::nullopt);
  logged_once("focused_window_id");
  EXPECT_EQ(kind_of(*h.host, "p1"), kNoSuchWindow);
  logged_once("kind_of");
  EXPECT_EQ(workspace_of_window(*h.host, "p1"), std::nullopt);
  logged_once("workspace_of_window");
  EXPECT_FALSE(in_active_workspace(*h.host, "p1"));
  logged_once("in_active_workspace");
  EXPECT_EQ(app_windows(*h.host), std::vector<std::string>{});
  logged_once("app_windows");
  EXPECT_EQ(windows_of_app(*h.host, "pkg"), std::vector<std::string>{});
  logged_once("windows_of_app");
  EXPECT_EQ(content_webview_labels(*h.host), std::vector<std::string>{});
  logged_once("content_webview_labels");
  (void)api::next_shot_seq(*h.host);
  logged_once("next_shot_seq");
  EXPECT_FALSE(tabs::live::is_live(*h.host, "p1"));
  logged_once("is_live");
  EXPECT_EQ(tabs::top_level_ids(*h.host), std::vector<std::string>{});
  EXPECT_EQ(tabs::top_level_id(*h.host, "p1"), "");
  EXPECT_EQ(tabs::content_target_of(*h.host, "p1"), "");
  EXPECT_EQ(tabs::live::content_labels(*h.host, "p1"), std::vector<std::string>{});
  log.take();

  const ApiError error = api::NoWindowRegistry{}.to_error();
  EXPECT_TRUE(internal(error)) << error;
  EXPECT_EQ(api::NoWindowRegistry{}.text(), "the host keeps no WindowRegistry (main inserts it at setup)");
  EXPECT_TRUE(internal(api::no_registry()));
}

// ---- the coalescing slot ----

TEST(CoalescedTest, RequestsBeforeTheRunFoldIntoOneRun) {
  orvex_engine::MainQueue queue;
  coalesce::Coalesced slot;
  int runs = 0;
  std::vector<bool> answers;
  for (int i = 0; i < 10; ++i) answers.push_back(slot.request(queue, [&] { ++runs; }));
  EXPECT_EQ(answers, (std::vector<bool>{true, false, false, false, false, false, false, false, false, false}));
  EXPECT_TRUE(slot.pending());
  queue.run_pending();
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(slot.pending());
  queue.run_pending();
  EXPECT_EQ(runs, 1);
}

TEST(CoalescedTest, ARequestMadeWhileTheRunWorksQueuesOneMore) {
  orvex_engine::MainQueue queue;
  coalesce::Coalesced slot;
  int runs = 0;
  std::vector<bool> during;
  std::function<void()> job = [&] {
    ++runs;
    if (runs == 1) {
      during.push_back(slot.request(queue, job));
      during.push_back(slot.request(queue, job));
    }
  };
  ASSERT_TRUE(slot.request(queue, job));
  queue.run_pending();  // runs only what was queued before it began
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(during, (std::vector<bool>{true, false}));
  queue.run_pending();
  EXPECT_EQ(runs, 2);
  EXPECT_FALSE(slot.pending());
}

TEST(CoalescedTest, ARefusedPostAnswersFalseAndClearsTheFlag) {
  orvex_engine::MainQueue queue;
  coalesce::Coalesced slot;
  queue.stop();
  int runs = 0;
  EXPECT_FALSE(slot.request(queue, [&] { ++runs; }));
  EXPECT_FALSE(slot.pending());
  queue.run_pending();
  EXPECT_EQ(runs, 0);

  // The cleared flag lets a later request through to a queue that takes it.
  orvex_engine::MainQueue open;
  EXPECT_TRUE(slot.request(open, [&] { ++runs; }));
  open.run_pending();
  EXPECT_EQ(runs, 1);
}

// A queued run that is dropped unrun (its queue went first) does not hold later requests back.
TEST(CoalescedTest, ARunDroppedWithItsQueueClearsTheFlag) {
  coalesce::Coalesced slot;
  int runs = 0;
  {
    orvex_engine::MainQueue gone;
    ASSERT_TRUE(slot.request(gone, [&] { ++runs; }));
    EXPECT_TRUE(slot.pending());
  }
  EXPECT_FALSE(slot.pending());
  orvex_engine::MainQueue open;
  EXPECT_TRUE(slot.request(open, [&] { ++runs; }));
  open.run_pending();
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace orvex_windows::testing
