#include "desktop/shared/model/window.h"

#include <gtest/gtest.h>

#include "libs/platform/json/read.h"

namespace orvex_desktop_model {
namespace {

WindowInfo window(std::string id, WindowKind kind) {
  WindowInfo w;
  w.id = std::move(id);
  w.kind = kind;
  w.rect = {1, 2, 300, 200};
  return w;
}

TEST(WindowInfoJson, MinimalAndFull) {
  WindowInfo w = window("w1", WindowKind::Terminal);
  w.z = -3;
  const std::string minimal =
      R"({"id":"w1","kind":"terminal","rect":{"x":1.0,"y":2.0,"width":300.0,"height":200.0},"z":-3,)"
      R"("attention":false,"maximized":false,"widget":false,"gadget":false,"sticky":false,"pinnable":false})";
  EXPECT_EQ(orvex_json::to_json(w), minimal);
  EXPECT_EQ(orvex_json::to_value(w), *orvex_json::read(minimal));

  WindowInfo full = window("w2", WindowKind::App);
  full.title = "Notes";
  full.url = "wmapp://notes/";
  full.z = 7;
  full.app_id = "notes";
  full.agent = "scribe";
  full.role = "reviewer";
  full.workspace_id = "ws-1";
  full.attention = full.maximized = full.widget = full.gadget = full.sticky = full.pinnable = true;
  full.comments = {false, 2, false};
  full.browser_id = "b-1";
  full.host_id = "w0";
  full.tabs = {"w2", "w3"};
  full.active_tab = "w3";
  full.tab_strip = TabStrip{{{"w2", "One", std::nullopt, false}, {"w3", std::nullopt, "https://x/", true}}, "w3", true, false};
  full.is_private = true;
  full.owner = "agent:scribe";
  const std::string full_json =
      R"({"id":"w2","kind":"app","title":"Notes","url":"wmapp://notes/","rect":{"x":1.0,"y":2.0,"width":300.0,)"
      R"("height":200.0},"z":7,"appId":"notes","agent":"scribe","role":"reviewer","workspaceId":"ws-1",)"
      R"("attention":true,"maximized":true,"widget":true,"gadget":true,"sticky":true,"comments":{"enabled":false,)"
      R"("open":2},"pinnable":true,"browserId":"b-1","hostId":"w0","tabs":["w2","w3"],"activeTab":"w3",)"
      R"("tabStrip":{"tabs":[{"id":"w2","title":"One","needsYou":false},{"id":"w3","url":"https://x/",)"
      R"("needsYou":true}],"activeTab":"w3","canNewTab":true,"docked":false},"private":true,"owner":"agent:scribe"})";
  EXPECT_EQ(orvex_json::to_json(full), full_json);
  auto back = orvex_json::from_text<WindowInfo>(full_json);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, full);

  full.comments = {false, 0, true};
  EXPECT_NE(orvex_json::to_json(full).find(R"("comments":{"enabled":false,"open":0,"annotatable":true})"),
            std::string::npos);
  EXPECT_EQ(orvex_json::to_json(TabStrip{}), R"({"tabs":[],"activeTab":"","canNewTab":false,"docked":false})");
}

TEST(WindowInfoJson, Reading) {
  auto w = orvex_json::from_text<WindowInfo>(R"({"id":"w1","kind":"pdf","rect":{"x":0,"y":0,"width":1,"height":1},"extra":1})");
  ASSERT_TRUE(w) << w.error().to_string();
  EXPECT_EQ(w->z, 0);
  EXPECT_FALSE(w->attention || w->pinnable || w->title || w->tab_strip);
  EXPECT_TRUE(w->comments.at_rest());
  EXPECT_EQ(orvex_json::from_text<WindowInfo>(R"({"id":"w","kind":{"viewer":null},"rect":{"x":0,"y":0,"width":1,"height":1}})")->kind,
            WindowKind::Viewer);
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"id":"w1","kind":"pdf"})", "missing field `rect`"},
      {R"({"id":"w1","kind":"Terminal","rect":{"x":0,"y":0,"width":1,"height":1}})",
       "unknown variant `Terminal`, expected one of `browser`, `terminal`, `viewer`, `editor`, `pdf`, `app`, "
       "`inspector`, `apps`, `settings`, `onboarding`"},
      {R"({"id":"w1","kind":"pdf","rect":{"x":0,"y":0,"width":1,"height":1},"tabStrip":{"tabs":[]}})",
       "missing field `activeTab`"},
      {R"({"id":"w1","kind":"pdf","rect":{"x":0,"y":0,"width":1,"height":1},"comments":{"open":-1}})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"id":"w1","id":"w2","kind":"pdf","rect":{"x":0,"y":0,"width":1,"height":1}})", "duplicate field `id`"},
      {R"({"id":"w1","kind":"pdf","rect":{"x":0,"y":0,"width":1,"height":1},"z":2147483648})",
       "invalid value: integer `2147483648`, expected i32"},
  };
  for (const Case& c : cases) {
    auto r = orvex_json::from_text<WindowInfo>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}

TEST(AgentBadgeJson, Forms) {
  EXPECT_EQ(orvex_json::to_json(ContinuityNotice{}), R"({"restored":[],"lost":[]})");
  AgentBadge badge{"stalled", "no output", "interrupt it", "continued", "resumed", ContinuityNotice{{"history"}, {}, "go on"}};
  EXPECT_EQ(orvex_json::to_json(badge),
            R"({"health":"stalled","reason":"no output","advice":"interrupt it","session":"continued",)"
            R"("sessionReason":"resumed","notice":{"restored":["history"],"lost":[],"resend":"go on"}})");
  EXPECT_EQ(orvex_json::to_json(AgentBadge{"healthy", {}, {}, {}, {}, {}}), R"({"health":"healthy"})");
}

TEST(WindowHelpers, OwnersEphemeralAndWorkspaces) {
  using owned_window::owning_agent;
  EXPECT_EQ(owned_window::agent_owner("scribe"), "agent:scribe");
  EXPECT_EQ(owning_agent("agent:scribe"), "scribe");
  EXPECT_EQ(owning_agent("agent:"), std::nullopt);
  EXPECT_EQ(owning_agent("user:me"), std::nullopt);
  EXPECT_EQ(owning_agent("Agent:x"), std::nullopt);

  WindowInfo w = window("w", WindowKind::Browser);
  EXPECT_FALSE(w.is_ephemeral());
  w.owner = "agent:";
  EXPECT_FALSE(w.is_ephemeral());
  w.owner = "agent:x";
  EXPECT_TRUE(w.is_ephemeral());
  w.owner.reset();
  w.is_private = true;
  EXPECT_TRUE(w.is_ephemeral());

  WindowInfo in_ws = window("a", WindowKind::Editor);
  in_ws.workspace_id = "ws-1";
  EXPECT_TRUE(in_ws.shown_in(std::nullopt));
  EXPECT_TRUE(in_ws.shown_in("ws-1"));
  EXPECT_FALSE(in_ws.shown_in("ws-2"));
  in_ws.sticky = true;
  EXPECT_TRUE(in_ws.shown_in("ws-2"));
  EXPECT_TRUE(window("b", WindowKind::Editor).shown_in("ws-9"));

  EXPECT_EQ(task_details::task_details_url(" \tt-42\n"), "orvex://task/t-42");
  EXPECT_EQ(debug_name(WindowKind::Onboarding), "Onboarding");
}

TEST(WindowSelections, LayoutResetAndComputerCommands) {
  auto in = [](WindowInfo w, const char* ws) {
    w.workspace_id = ws;
    return w;
  };
  WindowInfo tab = in(window("tab", WindowKind::Browser), "ws-1");
  tab.host_id = "host";
  WindowInfo priv = in(window("priv", WindowKind::Browser), "ws-1");
  priv.is_private = true;
  WindowInfo owned = in(window("owned", WindowKind::Terminal), "ws-1");
  owned.owner = "agent:bot";
  WindowInfo notes = in(window("notes", WindowKind::App), "ws-1");
  notes.app_id = "notes";
  WindowInfo bare_app = window("bare", WindowKind::App);
  const std::vector<WindowInfo> all = {in(window("b1", WindowKind::Browser), "ws-1"), tab, priv, owned,
                                       in(window("other", WindowKind::Pdf), "ws-2"), window("nows", WindowKind::Viewer),
                                       notes, bare_app, window("insp", WindowKind::Inspector),
                                       window("set", WindowKind::Settings), window("onb", WindowKind::Onboarding),
                                       window("apps", WindowKind::Apps)};
  auto ids = [](const std::vector<WindowInfo>& list) {
    std::vector<std::string> out;
    for (const WindowInfo& w : list) out.push_back(w.id);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(ids(windows_for_layout_reset(all, "ws-1")), (V{"b1", "notes"}));
  EXPECT_EQ(ids(windows_of_app(all, "orvex")), (V{"b1", "tab", "priv", "owned", "other", "nows", "notes", "bare"}));
  EXPECT_EQ(ids(windows_of_app(all, "orvex.browser")), (V{"b1", "tab", "priv"}));
  EXPECT_EQ(ids(windows_of_app(all, "orvex.app.notes")), (V{"notes"}));
  EXPECT_EQ(ids(windows_of_app(all, "orvex.app")), (V{"bare"}));
  EXPECT_EQ(ids(windows_of_app(all, "orvex.settings")), V{});
  EXPECT_EQ(app_of(notes), "orvex.app.notes");
  EXPECT_EQ(app_of(bare_app), "orvex.app");
}

}  // namespace
}  // namespace orvex_desktop_model
