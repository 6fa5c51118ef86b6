// Moving tabs on the real registry, the fake native views and a recording tabs environment: every
// refusal leaves the strips as they were; a reorder keeps within the strip; a move into another
// window keeps to one package, one data store, one owner and the target's limit; a tear-off gives
// the tab a frame of its own beside its old window, and a host leaving hands its strip to an heir;
// the packages of the moved windows hear "tabMove" with where each window went.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/tabs/live.h"
#include "desktop/tabs/moves.h"
#include "desktop/tabs/ops.h"
#include "desktop/tabs/seams.h"
#include "desktop/tabs/sidebar_state.h"
#include "desktop/windows/api.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/windows/windows.h"
#include "libs/platform/json/read.h"
#include "libs/testing/eventually.h"
#include "desktop/tabs/testing/fake_tab_leaves.h"
#include "libs/testing/json.h"

namespace orvex_tabs::windows::tabs::moves {
namespace {

using orvex_desktop_chrome::WindowRect;
using orvex_desktop_model::WindowKind;
using orvex_json::Value;
using orvex_testing::eventually;
using orvex_wm_types::manifest::AppManifest;
using Strings = std::vector<std::string>;
namespace reg = ::orvex_windows::windows;
namespace wtest = ::orvex_windows::testing;

constexpr WindowRect kRect{100, 80, 800, 600};

using orvex_testing::json;

AppManifest manifest(std::string id, std::uint32_t max, bool reorder = true, bool detach = true) {
  AppManifest m;
  m.id = std::move(id);
  orvex_wm_types::manifest::tabs::TabsSpec spec;
  spec.max = max;
  spec.reorder = reorder;
  spec.detach = detach;
  m.tabs = spec;
  return m;
}

// The registry fixture as the windowed program has it (application handle, fake native views, an
// engine), with a recording tabs environment that knows the test's packages.
struct Moves {
  wtest::ShellFixture s;
  std::shared_ptr<orvex_testing::FakeTabLeaves> leaves = std::make_shared<orvex_testing::FakeTabLeaves>();
  seams::TabSeams held{leaves};
  sidebar::TabsState tabs_state;

  Moves() {
    s.f.host->put_state(held);
    s.f.host->put_state(tabs_state);
    leaves->give_manifest(manifest("pkg", 8));
    leaves->give_manifest(manifest("fixed", 8, false, false));
    leaves->give_manifest(manifest("one", 0));
    leaves->give_manifest(manifest("many", 100));
  }
  // The frame, heir and tab builds a move starts read the fixture: they end first.
  ~Moves() {
    EXPECT_TRUE(eventually([&] {
      s.f.main_queue.run_pending();
      return frames_running() == 0 && ops::promotions_running() == 0 && live::builds_running() == 0;
    }));
  }
  Moves(const Moves&) = delete;
  Moves& operator=(const Moves&) = delete;

  Host& host() { return *s.f.host; }
  reg::StateLock lock() { return s.f.registry->lock(); }

  // A top-level window; a package window when `app` is given (served by a running instance).
  WindowInfo& window(std::string id, std::optional<std::string> app = {}, WindowRect rect = kRect) {
    if (app) leaves->serve(*app, id);
    WindowInfo& w = s.f.add(std::move(id), app ? WindowKind::App : WindowKind::Browser, rect);
    w.app_id = std::move(app);
    return w;
  }
  // A host holding `members` (its own id among them), each other member a tab of it.
  void strip(const std::string& host_id, const Strings& members, std::optional<std::string> active = {},
             std::optional<std::string> app = {}) {
    window(host_id, app);
    for (const std::string& member : members) {
      if (member == host_id) continue;
      window(member, app).host_id = host_id;
    }
    auto state = lock();
    WindowInfo* h = state->find(host_id);
    h->tabs = members;
    h->active_tab = std::move(active);
  }
  std::optional<WindowInfo> record(std::string_view id) {
    auto state = lock();
    const WindowInfo* w = state->find(id);
    if (w == nullptr) return std::nullopt;
    return *w;
  }
  // The top-level windows in registry order, each with its strip ("h[h,p1*,p2]", the shown member
  // starred); a tab its host does not list shows as "p1^h".
  std::string layout() {
    auto state = lock();
    std::string out;
    for (const WindowInfo& w : state->windows) {
      std::string token;
      if (w.host_id) {
        const WindowInfo* h = state->find(*w.host_id);
        if (h != nullptr && std::find(h->tabs.begin(), h->tabs.end(), w.id) != h->tabs.end()) continue;
        token = w.id + "^" + *w.host_id;
      } else {
        token = w.id;
        if (!w.tabs.empty()) {
          token += "[";
          for (std::size_t i = 0; i < w.tabs.size(); ++i) {
            if (i > 0) token += ",";
            token += w.tabs[i] + (w.active_tab == w.tabs[i] ? "*" : "");
          }
          token += "]";
        }
      }
      if (!out.empty()) out += " ";
      out += token;
    }
    return out;
  }
  // The "tabMove" notices the packages were sent, as "<window> <payload>".
  Strings notices() const {
    Strings out;
    for (const std::string& call : leaves->calls_starting("app_notify ")) {
      const std::string marker = " tabMove ";
      const std::size_t at = call.find(marker);
      if (at == std::string::npos) continue;
      // "app_notify <package> <window> tabMove <payload>"
      const std::size_t window_at = call.find(' ', std::string_view("app_notify ").size()) + 1;
      out.push_back(call.substr(window_at, at - window_at) + " " + call.substr(at + marker.size()));
    }
    return out;
  }
};

// A browser window "h" with two tabs, the first shown.
void browser_strip(Moves& m) { m.strip("h", {"h", "p1", "p2"}, "p1"); }
// The same in package "pkg", and a lone "pkg" window "t".
void package_strips(Moves& m) {
  m.strip("h", {"h", "p1", "p2"}, "p1", "pkg");
  m.window("t", "pkg");
}

TEST(TabMove, TheMovesAndTheirRefusals) {
  struct Case {
    std::string name;
    std::function<void(Moves&)> setup;
    std::string args;
    bool as_person;
    std::string answer;
    std::string layout;  // after the move
    Strings notices;
    std::function<void(Moves&)> also = {};
  };
  const std::string unchanged_browser = "h[h,p1*,p2]";
  const std::string unchanged_package = "h[h,p1*,p2] t";
  const std::vector<Case> cases = {
      // ---- the common checks ----
      {"an unknown window", browser_strip, R"({"tabId":"x","index":0})", false, "not_found: no window x",
       unchanged_browser, {}},
      {"a window that cannot hold tabs",
       [](Moves& m) {
         m.s.f.add("term", WindowKind::Terminal, kRect);
       },
       R"({"tabId":"term","newWindow":true})", false,
       R"(invalid_args: term is in a window that cannot hold tabs: its package does not declare "tabs")", "term",
       {}},
      {"a hostId and newWindow at once", browser_strip, R"({"tabId":"p1","newWindow":true,"hostId":"b"})", false,
       "invalid_args: tabs.move takes a hostId or newWindow: true, not both", unchanged_browser, {}},
      {"neither a place nor an index", browser_strip, R"({"tabId":"p1"})", false,
       "invalid_args: tabs.move needs an index to reorder to, a hostId or newWindow: true", unchanged_browser, {}},

      // ---- reordering ----
      {"an index past the end puts the tab last", browser_strip, R"({"tabId":"p1","index":99})", false,
       R"({"tabId":"p1","hostId":"h","index":2})", "h[h,p2,p1*]", {}},
      {"a hostId naming another tab of the same window reorders", browser_strip,
       R"({"tabId":"p2","hostId":"p1","index":0})", false, R"({"tabId":"p2","hostId":"h","index":0})",
       "h[p2,h,p1*]", {}},
      {"a window without tabs reorders to itself", [](Moves& m) { m.window("b"); }, R"({"tabId":"b","index":5})",
       false, R"({"tabId":"b","hostId":"b","index":0})", "b", {}},
      {"the package hears where its tab went", package_strips, R"({"tabId":"p2","index":0})", false,
       R"({"tabId":"p2","hostId":"h","index":0})", "h[p2,h,p1*] t",
       {R"(p2 {"windowId":"p2","from":"h","to":"h","index":0})"}},

      // ---- into another window ----
      {"a tab moves into another window and is shown there", package_strips, R"({"tabId":"p1","hostId":"t"})", false,
       R"({"tabId":"p1","hostId":"t","index":1})", "h[h,p2*] t[t,p1*]",
       {R"(p1 {"windowId":"p1","from":"h","to":"t","index":1})"},
       [](Moves& m) {
         const std::optional<WindowInfo> moved = m.record("p1");
         ASSERT_TRUE(moved);
         EXPECT_EQ(moved->host_id, "t");
         EXPECT_EQ(moved->rect, kRect);
       }},
      {"an index naming a hostId's tab's place", [](Moves& m) {
         m.strip("h", {"h", "p1", "p2"}, "p1", "pkg");
         m.strip("t", {"t", "q1"}, {}, "pkg");
       },
       R"({"tabId":"p1","hostId":"q1","index":1})", false, R"({"tabId":"p1","hostId":"t","index":1})",
       "h[h,p2*] t[t,p1*,q1]", {R"(p1 {"windowId":"p1","from":"h","to":"t","index":1})"}},
      {"an index past the target's member count appends", [](Moves& m) {
         m.strip("h", {"h", "p1", "p2"}, "p1", "pkg");
         m.strip("t", {"t", "q1"}, {}, "pkg");
       },
       R"({"tabId":"p1","hostId":"t","index":3})", false, R"({"tabId":"p1","hostId":"t","index":2})",
       "h[h,p2*] t[t,q1,p1*]", {R"(p1 {"windowId":"p1","from":"h","to":"t","index":2})"}},
      {"a lone window merged into another loses its frame",
       [](Moves& m) {
         m.window("w", "pkg", WindowRect{5, 6, 300, 200});
         m.window("t", "pkg");
         m.s.view("wm-frame-w");
         auto state = m.lock();
         state->maximized.insert("w");
         state->restore_rects["w"] = kRect;
         state->gadget_normals["w"] = kRect;
         state->min_sizes["w"] = {320.0, 240.0};
         state->focused = "w";
         state->created.insert("w");
       },
       R"({"tabId":"w","hostId":"t","index":0})", false, R"({"tabId":"w","hostId":"t","index":0})", "t[w*,t]",
       {R"(w {"windowId":"w","from":"w","to":"t","index":0})"},
       [](Moves& m) {
         EXPECT_EQ(m.leaves->calls_starting("forget_layer"), Strings{"forget_layer wm-frame-w"});
         EXPECT_EQ(m.s.native_calls("close "), Strings{"close wm-frame-w"});
         const std::optional<WindowInfo> moved = m.record("w");
         ASSERT_TRUE(moved);
         EXPECT_EQ(moved->rect, kRect) << "a tab lies where its host does";
         auto state = m.lock();
         EXPECT_EQ(state->focused, "t");
         EXPECT_FALSE(state->maximized.contains("w"));
         EXPECT_FALSE(state->restore_rects.contains("w"));
         EXPECT_FALSE(state->gadget_normals.contains("w"));
         EXPECT_FALSE(state->min_sizes.contains("w"));
       }},
      {"a host moving into another window leaves its strip to its heir", package_strips,
       R"({"tabId":"h","hostId":"t"})", false, R"({"tabId":"h","hostId":"t","index":1})", "p1[p1*,p2] t[t,h*]",
       {R"(h {"windowId":"h","from":"h","to":"t","index":1})", R"(p1 {"windowId":"p1","from":"h","to":"p1","index":0})",
        R"(p2 {"windowId":"p2","from":"h","to":"p1","index":1})"}},
      {"a target whose max is 0 holds one member", [](Moves& m) {
         m.strip("h", {"h", "p1"}, {}, "one");
         m.window("t", "one");
       },
       R"({"tabId":"p1","hostId":"t"})", false, "limit: t already holds 1 tabs, the most it may", "h[h,p1] t", {}},
      {"a target whose max is 100 holds 24",
       [](Moves& m) {
         m.strip("h", {"h", "p1"}, {}, "many");
         Strings members;
         for (int i = 0; i < 24; ++i) members.push_back(i == 0 ? "t" : "q" + std::to_string(i));
         m.strip("t", members, {}, "many");
       },
       R"({"tabId":"p1","hostId":"t"})", false, "limit: t already holds 24 tabs, the most it may", "", {},
       [](Moves& m) { EXPECT_EQ(m.record("p1")->host_id, "h"); }},
      {"a target whose max is 100 takes a 24th",
       [](Moves& m) {
         m.strip("h", {"h", "p1"}, {}, "many");
         Strings members;
         for (int i = 0; i < 23; ++i) members.push_back(i == 0 ? "t" : "q" + std::to_string(i));
         m.strip("t", members, {}, "many");
       },
       R"({"tabId":"p1","hostId":"t"})", false, R"({"tabId":"p1","hostId":"t","index":23})", "",
       {R"(p1 {"windowId":"p1","from":"h","to":"t","index":23})"},
       [](Moves& m) { EXPECT_EQ(m.record("t")->tabs.size(), 24u); }},
      {"a browser tab cannot join a package window", [](Moves& m) {
         browser_strip(m);
         m.window("a", "pkg");
       },
       R"({"tabId":"p1","hostId":"a"})", false,
       "invalid_args: a is a window of pkg, p1 of no package: one window holds one package", "h[h,p1*,p2] a", {}},
      {"nor a package's tab another package's window", [](Moves& m) {
         m.strip("h", {"h", "p1"}, {}, "pkg");
         m.window("a", "many");
       },
       R"({"tabId":"p1","hostId":"a"})", false,
       "invalid_args: a is a window of many, p1 of pkg: one window holds one package", "h[h,p1] a", {}},
      {"from a private window into an ordinary one",
       [](Moves& m) {
         browser_strip(m);
         m.window("b");
         m.lock()->private_stores["h"] = "k1";
       },
       R"({"tabId":"p1","hostId":"b"})", false,
       "forbidden: a tab cannot move from h into b: it is in a private window and that one is not",
       "h[h,p1*,p2] b", {}},
      {"from an ordinary window into a private one",
       [](Moves& m) {
         browser_strip(m);
         m.window("b");
         m.lock()->private_stores["b"] = "k1";
       },
       R"({"tabId":"p1","hostId":"b"})", false,
       "forbidden: a tab cannot move from h into b: that one is a private window and it is not", "h[h,p1*,p2] b",
       {}},
      {"between private windows of two stores",
       [](Moves& m) {
         browser_strip(m);
         m.window("b");
         auto state = m.lock();
         state->private_stores["h"] = "k1";
         state->private_stores["b"] = "k2";
       },
       R"({"tabId":"p1","hostId":"b"})", false,
       "forbidden: a tab cannot move from h into b: each is a private window with a data store of its own",
       "h[h,p1*,p2] b", {}},
      {"between private windows of one store",
       [](Moves& m) {
         browser_strip(m);
         m.window("b");
         auto state = m.lock();
         state->private_stores["h"] = "k1";
         state->private_stores["b"] = "k1";
       },
       R"({"tabId":"p1","hostId":"b"})", false, R"({"tabId":"p1","hostId":"b","index":1})", "h[h,p2*] b[b,p1*]",
       {}},
      {"between windows of different owners",
       [](Moves& m) {
         browser_strip(m);
         m.window("b");
         const std::lock_guard lock(m.s.f.registry->owners_lock());
         m.s.f.registry->owners()["agent:ada"].insert("h");
       },
       R"({"tabId":"p1","hostId":"b"})", false,
       "forbidden: a tab cannot move from h into b: the two windows have different owners", "h[h,p1*,p2] b", {}},
      {"a target that is not there", browser_strip, R"({"tabId":"p1","hostId":"gone"})", false,
       "not_found: no window gone", unchanged_browser, {}},

      // ---- out into a window of its own ----
      {"a window with no other member", [](Moves& m) { m.window("b"); }, R"({"tabId":"b","newWindow":true})", false,
       "invalid_args: b is already a window of its own", "b", {}},
      {"a torn-off tab lies beside its old window, focused",
       [](Moves& m) {
         package_strips(m);
         auto state = m.lock();
         WindowInfo* h = state->find("h");
         h->workspace_id = "ws";
         state->private_stores["h"] = "k1";
       },
       R"({"tabId":"p2","newWindow":true})", false, R"({"tabId":"p2","hostId":"p2","index":0})", "h[h,p1*] p2 t",
       {R"(p2 {"windowId":"p2","from":"h","to":"p2","index":0})"},
       [](Moves& m) {
         const std::optional<WindowInfo> out = m.record("p2");
         ASSERT_TRUE(out);
         EXPECT_EQ(out->rect, (WindowRect{132, 112, 800, 600}));
         EXPECT_EQ(out->workspace_id, "ws");
         {
           auto state = m.lock();
           EXPECT_EQ(state->focused, "p2");
           EXPECT_EQ(state->private_stores.at("p2"), "k1") << "a private tab stays private";
         }
         // Its frame and (never built while hidden) its content are made off the calling thread.
         EXPECT_TRUE(eventually([&] { return m.leaves->built_contents().size() == 1; }));
         ASSERT_EQ(m.leaves->built_frames().size(), 1u);
         EXPECT_EQ(m.leaves->built_frames().at(0).rect, (WindowRect{132, 112, 800, 600}));
         EXPECT_EQ(m.leaves->built_contents().at(0).id, "p2");
       }},
      {"tearing the host off leaves the rest to its heir", package_strips, R"({"tabId":"h","newWindow":true})", false,
       R"({"tabId":"h","hostId":"h","index":0})", "h p1[p1*,p2] t",
       {R"(h {"windowId":"h","from":"h","to":"h","index":0})", R"(p1 {"windowId":"p1","from":"h","to":"p1","index":0})",
        R"(p2 {"windowId":"p2","from":"h","to":"p1","index":1})"},
       [](Moves& m) {
         EXPECT_EQ(m.record("h")->rect, (WindowRect{132, 112, 800, 600}));
         EXPECT_EQ(m.record("p1")->rect, kRect) << "the heir takes the host's place";
         EXPECT_EQ(m.lock()->focused, "h");
       }},

      // ---- what the person may do ----
      {"the person may not drag a fixed package's tab into another window", [](Moves& m) {
         m.strip("h", {"h", "p1"}, {}, "fixed");
         m.window("t", "fixed");
       },
       R"({"tabId":"p1","hostId":"t"})", true, "forbidden: this package does not let the person drag out its tabs",
       "h[h,p1] t", {}},
      {"nor tear it off", [](Moves& m) { m.strip("h", {"h", "p1"}, {}, "fixed"); }, R"({"tabId":"p1","newWindow":true})",
       true, "forbidden: this package does not let the person drag out its tabs", "h[h,p1]", {}},
      {"nor reorder it", [](Moves& m) { m.strip("h", {"h", "p1"}, {}, "fixed"); }, R"({"tabId":"p1","index":0})", true,
       "forbidden: this package does not let the person reorder its tabs", "h[h,p1]", {}},
      {"an agent may move it", [](Moves& m) {
         m.strip("h", {"h", "p1"}, {}, "fixed");
         m.window("t", "fixed");
       },
       R"({"tabId":"p1","hostId":"t"})", false, R"({"tabId":"p1","hostId":"t","index":1})", "h t[t,p1*]",
       {R"(p1 {"windowId":"p1","from":"h","to":"t","index":1})"}},
      {"and reorder it", [](Moves& m) { m.strip("h", {"h", "p1"}, {}, "fixed"); }, R"({"tabId":"p1","index":0})",
       false, R"({"tabId":"p1","hostId":"h","index":0})", "h[p1,h]",
       {R"(p1 {"windowId":"p1","from":"h","to":"h","index":0})"}},
      {"the person may move a browser tab", [](Moves& m) {
         browser_strip(m);
         m.window("b");
       },
       R"({"tabId":"p2","newWindow":true})", true, R"({"tabId":"p2","hostId":"p2","index":0})", "h[h,p1*] p2 b",
       {}},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Moves m;
    c.setup(m);
    Result<MoveArgs> args = decode_move_args(json(c.args));
    ASSERT_TRUE(args) << args.error().message;
    EXPECT_EQ(wtest::text_of(move_as(m.host(), *args, c.as_person)), c.answer);
    if (!c.layout.empty()) EXPECT_EQ(m.layout(), c.layout);
    EXPECT_EQ(m.notices(), c.notices);
    if (c.also) c.also(m);
  }
}

// The command decodes its own arguments: what does not decode changes nothing.
TEST(TabMove, TheCommandsArguments) {
  struct Case {
    std::string args;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"null", "invalid_args: "},
      {R"({"tabId":"p1","index":-1})", "invalid_args: "},
      {R"({"tabId":"p1","newWindow":"yes"})", "invalid_args: "},
      {R"({"tabId":"p1","index":0,"extra":true})", R"({"tabId":"p1","hostId":"h","index":0})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Moves m;
    browser_strip(m);
    const std::string answer = wtest::text_of(move_tab(m.host(), json(c.args)));
    EXPECT_TRUE(answer.starts_with(c.answer)) << answer;
    if (!answer.starts_with("{")) EXPECT_EQ(m.layout(), "h[h,p1*,p2]");
  }
}

// A torn-off window whose frame cannot be built gets nothing more; one whose content lives keeps it.
TEST(TabMove, ATornOffFrameBuildsContentOnlyWhenNeeded) {
  struct Case {
    std::string name;
    bool frame_built;
    bool content_live;
    Strings builds;
  };
  const std::vector<Case> cases = {
      {"no frame, nothing more", false, false, {"build_frame p2"}},
      {"a hidden tab's content is made", true, false, {"build_frame p2", "build_content p2"}},
      {"a live tab's content is kept", true, true, {"build_frame p2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Moves m;
    browser_strip(m);
    m.leaves->answer_build_frame(c.frame_built);
    if (c.content_live) m.lock()->created.insert("p2");
    EXPECT_EQ(wtest::text_of(move_tab(m.host(), json(R"({"tabId":"p2","newWindow":true})"))),
              R"({"tabId":"p2","hostId":"p2","index":0})");
    EXPECT_TRUE(eventually([&] { return frames_running() == 0; }));
    Strings builds = m.leaves->calls_starting("build_");
    // The shown tab p1 may be built by its activation; only the torn-off window's builds count here.
    std::erase_if(builds, [](const std::string& call) { return !call.ends_with(" p2"); });
    EXPECT_EQ(builds, c.builds);
    if (c.frame_built) EXPECT_TRUE(m.lock()->created.contains("p2")) << "its content counts as built";
  }
}

}  // namespace
}  // namespace orvex_tabs::windows::tabs::moves
