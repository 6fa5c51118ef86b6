// Application access on a fake host with a real window registry and computer leaves that list
// installed packages: the catalogue and its pages, name resolution (panels never resolve), the
// declaring and granting of apps and flags, the release of background locks, and the order in
// which a full-screen tool is refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/computer-use/computer/access.h"
#include "desktop/computer-use/computer/session.h"
#include "desktop/computer-use/input/guard.h"
#include "desktop/computer-use/seams/leaves.h"
#include "desktop/windows/windows.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/main_queue.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "desktop/host/testing/fake_host.h"
#include "desktop/computer-use/testing/recording_computer_leaves.h"

namespace orvex_computer_use::computer::access {
namespace {

using orvex_json::Value;
using orvex_wm_types::manifest::AppManifest;

// Recording leaves that also list the installed packages the test gives.
class PackageLeaves final : public orvex_testing::RecordingComputerLeaves {
 public:
  std::vector<AppManifest> manifests;
  std::vector<AppManifest> installed_manifests(Host&) override { return manifests; }
};

AppManifest package(std::string id, std::optional<std::string> name, bool ui) {
  AppManifest m;
  m.id = std::move(id);
  m.name = std::move(name);
  if (ui) m.ui = "index.html";
  return m;
}

Value json(std::string_view text) { return *orvex_json::read(text); }

std::string text_of(const std::expected<Value, ApiError>& answer) {
  return answer ? orvex_json::to_string(*answer) : answer.error().code + ": " + answer.error().message;
}

std::string code_of(const std::expected<Value, ApiError>& answer) { return answer ? "ok" : answer.error().code; }

// The bundle ids of an answer's "apps".
std::vector<std::string> ids(const Value& answer) {
  std::vector<std::string> out;
  for (const Value& app : answer.find("apps")->as_array()) out.push_back(*app.string_at("bundleId"));
  return out;
}

struct AccessHost {
  std::shared_ptr<orvex_clock::ManualClock> clock = std::make_shared<orvex_clock::ManualClock>();
  orvex_engine::MainQueue main_queue;
  std::shared_ptr<orvex_windows::windows::WindowRegistry> registry =
      orvex_windows::windows::WindowRegistry::create(clock, &main_queue);
  std::shared_ptr<PackageLeaves> leaves = std::make_shared<PackageLeaves>();
  seams::Leaves computer_leaves{leaves};
  std::shared_ptr<orvex_testing::FakeHost> host = orvex_testing::FakeHost::make();

  explicit AccessHost(bool with_registry = true) {
    if (with_registry) host->put_state(registry);
    host->put_state(computer_leaves);
  }

  void add(std::string id, WindowKind kind, std::optional<std::string> app_id = std::nullopt) {
    auto state = registry->lock();
    WindowInfo w;
    w.id = std::move(id);
    w.kind = kind;
    w.app_id = std::move(app_id);
    state->windows.push_back(std::move(w));
  }
};

// Two browsers, a terminal, a window of the package "notes", one of "scratch" (installed without a
// user interface), a settings panel and an inspector; "notes" and "sketch" have a user interface,
// "sketch" no window.
class AccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.leaves->manifests = {package("notes", "Field Notes", true), package("scratch", std::nullopt, false),
                           package("sketch", std::nullopt, true)};
    h.add("w1", WindowKind::Browser);
    h.add("w2", WindowKind::Browser);
    h.add("w3", WindowKind::Terminal);
    h.add("w4", WindowKind::App, "notes");
    h.add("w5", WindowKind::App, "scratch");
    h.add("w6", WindowKind::Settings);
    h.add("w7", WindowKind::Inspector);
  }
  void TearDown() override { session::forget(key); }

  AccessHost h;
  const std::string key = std::string("access-test:") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
};

TEST(AccessCatalogue, WithNoWindowsTheWorkbenchAndTheFiveKinds) {
  AccessHost h;
  const std::expected<Value, ApiError> listed = list_apps(*h.host, json("{}"));
  ASSERT_TRUE(listed) << text_of(listed);
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"orvex", "Orvex (every window but its own panels)"}, {"orvex.browser", "Browser windows"},
      {"orvex.terminal", "Terminal windows"},               {"orvex.pdf", "Pdf windows"},
      {"orvex.viewer", "Viewer windows"},                   {"orvex.editor", "Editor windows"}};
  std::string want = R"({"apps":[)";
  for (const auto& [id, name] : entries) {
    want += (id == "orvex" ? "" : ",") + std::string(R"({"bundleId":")") + id + R"(","displayName":")" + name +
            R"(","tier":"full","isSentinel":false,"running":)" + (id == "orvex" ? "true" : "false") +
            R"(,"windows":0,"pid":)" + std::to_string(::getpid()) + "}";
  }
  want += "]}";
  EXPECT_EQ(text_of(listed), want);
}

TEST(AccessCatalogue, WithoutARegistryThereIsNothing) {
  AccessHost h(/*with_registry=*/false);
  h.leaves->manifests = {package("notes", "Field Notes", true)};
  EXPECT_TRUE(catalog(*h.host).empty());
  EXPECT_EQ(canonical(*h.host, "notes"), std::nullopt);
  EXPECT_EQ(canonical(*h.host, "browser"), "orvex.browser");  // the kinds need no registry
  EXPECT_TRUE(windows_of(*h.host, "orvex").empty());
}

TEST_F(AccessTest, TheCatalogueCountsControllableWindowsAndListsPackagesWithAUserInterface) {
  std::vector<std::pair<std::string, std::uint64_t>> got;
  for (const AppEntry& e : catalog(*h.host)) got.emplace_back(e.bundle_id + " / " + e.display_name, e.windows);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::uint64_t>>{
                     {"orvex / Orvex (every window but its own panels)", 5},
                     {"orvex.browser / Browser windows", 2},
                     {"orvex.terminal / Terminal windows", 1},
                     {"orvex.pdf / Pdf windows", 0},
                     {"orvex.viewer / Viewer windows", 0},
                     {"orvex.editor / Editor windows", 0},
                     {"orvex.app.notes / Field Notes", 1},
                     {"orvex.app.sketch / sketch", 0},
                 }));

  std::vector<std::string> windows;
  for (const WindowInfo& w : windows_of(*h.host, "orvex")) windows.push_back(w.id);
  EXPECT_EQ(windows, (std::vector<std::string>{"w1", "w2", "w3", "w4", "w5"}));
  windows.clear();
  for (const WindowInfo& w : windows_of(*h.host, "orvex.app.scratch")) windows.push_back(w.id);
  EXPECT_EQ(windows, std::vector<std::string>{"w5"});
  EXPECT_TRUE(windows_of(*h.host, "orvex.settings").empty());
}

TEST_F(AccessTest, CanonicalNames) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Workbench", "orvex"},
      {"orvex", "orvex"},
      {"orvex desktop", "orvex"},
      {"BROWSER", "orvex.browser"},
      {"  Terminal\n", "orvex.terminal"},
      {"orvex.pdf", "orvex.pdf"},
      {"ORVEX.Viewer", "orvex.viewer"},
      {"notes", "orvex.app.notes"},
      {"orvex.app.notes", "orvex.app.notes"},
      {"app.notes", "orvex.app.notes"},
      {"field notes", "orvex.app.notes"},
      {"sketch", "orvex.app.sketch"},         // no window: through the catalogue
      {"scratch", "orvex.app.scratch"},       // no user interface, but a window is open
      {"Settings", std::nullopt},
      {"orvex.inspector", std::nullopt},
      {"apps", std::nullopt},
      {"onboarding", std::nullopt},
      {"orvex.app", std::nullopt},
      {"nothing", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(canonical(*h.host, name), want) << name;

  EXPECT_EQ(protected_kind(" ORVEX.Settings "), WindowKind::Settings);
  EXPECT_EQ(protected_kind("terminal"), std::nullopt);
  EXPECT_EQ(kind_name(WindowKind::Onboarding), "onboarding");
}

TEST(AccessCatalogue, ListAppsPages) {
  AccessHost empty;  // six entries: "orvex" running, five kinds not
  struct Case {
    const char* args;
    std::string want;  // the bundle ids and the next cursor, or the error
  };
  const std::vector<Case> cases = {
      {R"({"limit":2})", "orvex orvex.browser next 2"},
      {R"({"limit":2,"cursor":"2"})", "orvex.terminal orvex.pdf next 4"},
      {R"({"limit":2,"cursor":"4"})", "orvex.viewer orvex.editor"},
      {R"({"limit":2,"cursor":"+4"})", "orvex.viewer orvex.editor"},
      {R"({"limit":2,"cursor":"9"})", ""},
      {R"({"limit":5,"cursor":4})", "orvex orvex.browser orvex.terminal orvex.pdf orvex.viewer next 5"},
      {R"({"limit":-3})", "orvex orvex.browser orvex.terminal orvex.pdf orvex.viewer orvex.editor"},
      {R"({"limit":200,"query":"TERM"})", "orvex.terminal"},
      {R"({"query":"WINDOW"})", "orvex orvex.browser orvex.terminal orvex.pdf orvex.viewer orvex.editor"},
      {R"({"query":"win", "cursor":"1", "limit":1})", "orvex.browser next 2"},
      {R"({"limit":0})", "invalid_args: limit is 1 to 200"},
      {R"({"limit":201})", "invalid_args: limit is 1 to 200"},
      {R"({"cursor":"-1"})", "invalid_args: cursor is the nextCursor of a previous page"},
      {R"({"cursor":""})", "invalid_args: cursor is the nextCursor of a previous page"},
      {R"({"cursor":"+"})", "invalid_args: cursor is the nextCursor of a previous page"},
      {R"({"cursor":"1.5"})", "invalid_args: cursor is the nextCursor of a previous page"},
      {R"({"cursor":"99999999999999999999"})", "invalid_args: cursor is the nextCursor of a previous page"},
  };
  for (const Case& c : cases) {
    const std::expected<Value, ApiError> got = list_apps(*empty.host, json(c.args));
    std::string text;
    if (!got) {
      text = got.error().code + ": " + got.error().message;
    } else {
      for (const std::string& id : ids(*got)) text += (text.empty() ? "" : " ") + id;
      if (const std::string* next = got->string_at("nextCursor")) text += " next " + *next;
    }
    EXPECT_EQ(text, c.want) << c.args;
  }
}

TEST(AccessCatalogue, ListAppsPagesBy25UnlessToldOtherwise) {
  AccessHost many;
  for (int i = 0; i < 30; ++i) many.leaves->manifests.push_back(package("pkg" + std::to_string(i), std::nullopt, true));
  for (const char* args : {"{}", R"({"limit":-3})", R"({"limit":2.5})", R"({"limit":"50"})"}) {
    const std::expected<Value, ApiError> page = list_apps(*many.host, json(args));
    ASSERT_TRUE(page) << args;
    EXPECT_EQ(ids(*page).size(), 25u) << args;
    EXPECT_EQ(*page->string_at("nextCursor"), "25") << args;
  }
  const std::expected<Value, ApiError> all = list_apps(*many.host, json(R"({"limit":200})"));
  EXPECT_EQ(ids(*all).size(), 36u);
  EXPECT_EQ(all->find("nextCursor"), nullptr);
}

TEST_F(AccessTest, ListAppsPutsRunningAppsFirstUnlessAskedNotTo) {
  const std::vector<std::string> running_first = {"orvex",     "orvex.browser", "orvex.terminal",  "orvex.app.notes",
                                                  "orvex.pdf", "orvex.viewer",  "orvex.editor",    "orvex.app.sketch"};
  const std::vector<std::string> catalogue_order = {"orvex",       "orvex.browser",   "orvex.terminal",
                                                    "orvex.pdf",   "orvex.viewer",    "orvex.editor",
                                                    "orvex.app.notes", "orvex.app.sketch"};
  EXPECT_EQ(ids(*list_apps(*h.host, json("{}"))), running_first);
  EXPECT_EQ(ids(*list_apps(*h.host, json(R"({"runningFirst":true})"))), running_first);
  EXPECT_EQ(ids(*list_apps(*h.host, json(R"({"runningFirst":"no"})"))), running_first);
  EXPECT_EQ(ids(*list_apps(*h.host, json(R"({"runningFirst":false})"))), catalogue_order);
}

TEST_F(AccessTest, ResolveAccessResolvesNamesAndDeclaresFlagsButGrantsNothing) {
  const std::expected<Value, ApiError> got = resolve_access(
      *h.host, key,
      json(R"({"apps":["Workbench","orvex desktop",7,"BROWSER","orvex.pdf","notes","Field Notes","Settings","bogus"],)"
           R"("clipboardRead":true,"systemKeyCombos":"yes"})"));
  ASSERT_TRUE(got) << text_of(got);
  EXPECT_EQ(ids(*got), (std::vector<std::string>{"orvex", "orvex", "orvex.browser", "orvex.pdf", "orvex.app.notes",
                                                 "orvex.app.notes"}));
  const std::string panel_hint = input::guard::protected_app("Settings", WindowKind::Settings).message;
  EXPECT_EQ(orvex_json::to_string(*got->find("unresolved")),
            R"([{"name":"Settings","reason":"window_protected","hint":)" + orvex_json::quoted(panel_hint) +
                R"(},{"name":"bogus","hint":"phase 1 controls Orvex's windows: orvex, a window kind (browser, )"
                R"(terminal, pdf, viewer, editor) or an installed package with a window. Orvex's own panels )"
                R"((settings, apps, inspector) are never controllable. wm.computer.listApps() lists them"}])");
  EXPECT_EQ(orvex_json::to_string(*got->find("flags")),
            R"({"clipboardRead":true,"clipboardWrite":false,"systemKeyCombos":false})");
  EXPECT_EQ(*got->string_at("preferredModeDefault"), "background");
  EXPECT_EQ(*got->string_at("screenshotFiltering"), "native");
  EXPECT_EQ(orvex_json::to_string(*got->find("willHide")), "[]");

  EXPECT_EQ(session::mode_summary(key).granted, 0u);
  EXPECT_EQ(session::unresolved_flags(key, Flags{.clipboard_read = true}), std::vector<std::string>{});

  // Ten names pass, eleven do not; other elements do not count.
  const std::string ten = R"({"apps":["a","b","c","d","e","f","g","h","i","j",1,null]})";
  EXPECT_EQ(code_of(resolve_access(*h.host, key, json(ten))), "ok");
  const std::string eleven = R"({"apps":["a","b","c","d","e","f","g","h","i","j","k"],"clipboardWrite":true})";
  EXPECT_EQ(text_of(resolve_access(*h.host, key, json(eleven))),
            "invalid_args: resolveAccess takes up to 10 apps; split the list");
  EXPECT_EQ(session::unresolved_flags(key, Flags{.clipboard_write = true}), std::vector<std::string>{"clipboardWrite"});
}

TEST_F(AccessTest, RequestAccessRefusals) {
  std::string many = R"({"reason":"tidy up","apps":[)";
  for (int i = 0; i < 33; ++i) many += std::string(i ? "," : "") + "\"browser\"";
  many += "]}";
  const std::string not_granted_bogus =
      "not_granted: app not granted: Bogus is not on this session's allowlist. Call wm.computer.resolveAccess({ apps: "
      "[\"Bogus\"] }) and then wm.computer.requestAccess({ reason, apps }) with the entries it returns";
  struct Case {
    std::string args;
    std::string want;
  };
  const std::vector<Case> cases = {
      {R"({"apps":["browser"]})", "invalid_args: reason is required: one sentence describing the task"},
      {R"({"reason":" \n ","apps":["browser"]})", "invalid_args: reason is required: one sentence describing the task"},
      {R"({"reason":5,"apps":["browser"]})", "invalid_args: reason is required: one sentence describing the task"},
      {many, "invalid_args: requestAccess takes up to 32 apps; split the list across calls"},
      {R"({"reason":"tidy up","apps":["browser","Bogus"]})", not_granted_bogus},
      {R"({"reason":"tidy up","apps":["browser",{"bundleId":"Bogus"}]})", not_granted_bogus},
      {R"({"reason":"tidy up","apps":["terminal","Settings"]})",
       "window_protected: " + input::guard::protected_app("Settings", WindowKind::Settings).message},
      {R"({"reason":"tidy up","apps":["browser"],"flags":{"clipboardWrite":true}})",
       "flag_missing: flag missing: clipboardWrite was not granted. Declare it in wm.computer.resolveAccess({ apps, "
       "clipboardWrite: true }) and request it again with wm.computer.requestAccess({ reason, apps, clipboardWrite: "
       "true })"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(request_access(*h.host, key, json(c.args))), c.want) << c.args;
  // None of them granted anything.
  EXPECT_EQ(session::mode_summary(key).granted, 0u);
  EXPECT_FALSE(granted(key, "orvex.browser"));
}

TEST_F(AccessTest, RequestAccessGrantsWhatResolveAccessAnswered) {
  const std::string request = R"({"reason":"tidy up","apps":["browser"],"clipboardRead":true})";
  EXPECT_EQ(code_of(request_access(*h.host, key, json(request))), "flag_missing");

  const std::expected<Value, ApiError> resolved =
      resolve_access(*h.host, key, json(R"({"apps":["Browser","notes"],"clipboardRead":true})"));
  ASSERT_TRUE(resolved);
  // The resolveAccess answer passed back whole, with a reason, a top-level flag and one under "flags".
  Value whole = *resolved;
  whole.as_object().set("reason", "tidy up");
  whole.as_object().set("flags", json(R"({"clipboardRead":true,"systemKeyCombos":false})"));
  const std::expected<Value, ApiError> got = request_access(*h.host, key, whole);
  ASSERT_TRUE(got) << text_of(got);
  EXPECT_EQ(text_of(got),
            R"({"granted":true,"enabled":true,"apps":["orvex.app.notes","orvex.browser"],)"
            R"("flags":{"clipboardRead":true,"clipboardWrite":false,"systemKeyCombos":false},"mode":"background",)"
            R"("note":"Background control of Orvex's own windows needs no card: it is the reach wm.input light mode )"
            R"(already has. Full control asks the person (requestFullControl); the clipboard and terminals keep )"
            R"(their own permissions."})");
  EXPECT_EQ(code_of(request_access(*h.host, key, json(request))), "ok");

  EXPECT_EQ(orvex_json::to_string(list_granted(key)),
            R"({"apps":["orvex.app.notes","orvex.browser"],)"
            R"("flags":{"clipboardRead":true,"clipboardWrite":false,"systemKeyCombos":false},"mode":"background",)"
            R"("fullControl":false,"locks":[],"coordinateMode":")" + std::string(session::kCoordinateMode) + R"("})");
  EXPECT_FALSE(granted(key, "orvex.terminal"));
  ASSERT_TRUE(request_access(*h.host, key, json(R"({"reason":"everything","apps":["workbench"]})")));
  for (const char* app : {"orvex.terminal", "orvex.app.sketch", "orvex.pdf"}) EXPECT_TRUE(granted(key, app)) << app;
}

TEST_F(AccessTest, AppReleaseReleasesLockedWindows) {
  EXPECT_EQ(text_of(app_release(*h.host, key, json(R"({"windowId":"w1"})"))), "invalid_args: windowId requires app");

  const auto lock_all = [&] {
    for (const char* id : {"w1", "w2", "w3"}) session::lock_window(key, id, "x");
  };
  struct Case {
    const char* args;
    std::uint64_t released;
    std::uint64_t left;
  };
  const std::vector<Case> cases = {
      {R"({"app":"Browser"})", 2, 1},
      {R"({"app":"orvex.terminal"})", 1, 2},
      {R"({"app":"orvex"})", 3, 0},
      {R"({"app":"nothing"})", 0, 3},
      {R"({"app":"browser","windowId":"w3"})", 1, 2},  // the window is taken as given
      {R"({"app":"browser","windowId":"w9"})", 0, 3},
      {R"({"app":7})", 3, 0},  // not a string: as if absent
      {"{}", 3, 0},
  };
  for (const Case& c : cases) {
    lock_all();
    EXPECT_EQ(text_of(app_release(*h.host, key, json(c.args))), R"({"released":)" + std::to_string(c.released) + "}")
        << c.args;
    EXPECT_EQ(session::mode_summary(key).locks, c.left) << c.args;
    session::release_all(key);
  }
}

TEST_F(AccessTest, EnsureFullRefusesInOrder) {
  const std::string locks_held =
      "app_locks_held: background locks are held on 2 window(s), and the two modes cannot be mixed in one turn. Call "
      "wm.computer.app.release() first";
  const std::string needs_approval =
      "takeover_needs_approval: takeover needs approval: this is a full-screen tool and full control has not been "
      "approved. Call wm.computer.app.release(), then wm.computer.requestFullControl(); the person may decline, and "
      "then stay in background mode";
  const std::string nothing_granted =
      "not_granted: app not granted: orvex is not on this session's allowlist. Call wm.computer.resolveAccess({ apps: "
      "[\"orvex\"] }) and then wm.computer.requestAccess({ reason, apps }) with the entries it returns";
  struct Case {
    const char* name;
    bool locks;
    bool full_control;
    bool granted;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"locks with everything else", true, true, true, locks_held},
      {"locks alone", true, false, false, locks_held},
      {"no full control", false, false, true, needs_approval},
      {"nothing granted", false, true, false, nothing_granted},
      {"ready", false, true, true, "ok"},
  };
  for (const Case& c : cases) {
    session::forget(key);
    session::with(key, [&](session::Session& s) {
      if (c.locks) s.locks = {"w1", "w2"};
      s.full_control = c.full_control;
      if (c.granted) s.granted.insert("orvex.browser");
    });
    const std::expected<void, ApiError> got = ensure_full(key);
    EXPECT_EQ(got ? "ok" : got.error().code + ": " + got.error().message, c.want) << c.name;
  }
}

}  // namespace
}  // namespace orvex_computer_use::computer::access
