// The chrome's tab commands on the real program: the windowed `orvex-desktop` on the test's X
// display restores a browser window of three tabs from a `session.json`, and its frame page sends
// the IPC commands through its own bridge, as the chrome does when the person uses it. (A content
// page with the bridge is a package's or a document's page, which the test program has none of:
// the content page's refusal is the core's IPC test's.)
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shell/startup/tests/window_fixture.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"
#include "libs/testing/nginx.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;
using orvex_json::Value;
using orvex_startup_testing::kWindowDeadline;
using orvex_startup_testing::result_of;
using orvex_startup_testing::text_at;

// What an IPC call of a page came to: its JSON answer, or its one line of text.
struct Sent {
  std::optional<Value> ok;
  std::string error;
};

class ChromeTabsProgramTest : public orvex_startup_testing::PortProgramTest {
 protected:
  // The isolated test profile: the command port may script the frame pages on it.
  ChromeTabsProgramTest() : PortProgramTest("orvex-chrome-tabs") { mark_test_profile(); }

  // The command port may script the workbench's own pages (here the frame) only on the test route.
  void start() { ASSERT_TRUE(launch(true)); }
  Value list() const { return result_of(call("window.list")); }
  // The first top-level window of `window.list` that `pick` accepts, null when none does.
  template <class Pick>
  Value window_where(Pick pick) const {
    const Value listed = list();
    const Value* windows = listed.find("windows");
    if (windows == nullptr || !windows->is_array()) return Value();
    for (const Value& w : windows->as_array()) {
      if (text_at(w, "hostId").empty() && pick(w)) return w;
    }
    return Value();
  }
  std::vector<std::string> members(std::string_view host) const {
    std::vector<std::string> out;
    const Value listed = result_of(call("tabs.list", R"({"hostId": )" + orvex_json::quoted(host) + "}"));
    const Value* tabs = listed.find("tabs");
    if (tabs == nullptr || !tabs->is_array()) return out;
    for (const Value& tab : tabs->as_array()) out.push_back(text_at(tab, "id"));
    return out;
  }
  std::string active_of(std::string_view host) const {
    const Value listed = result_of(call("tabs.list", R"({"hostId": )" + orvex_json::quoted(host) + "}"));
    const Value* tabs = listed.find("tabs");
    if (tabs == nullptr || !tabs->is_array()) return {};
    for (const Value& tab : tabs->as_array()) {
      const Value* active = tab.find("active");
      if (active != nullptr && *active == Value(true)) return text_at(tab, "id");
    }
    return {};
  }
  Value eval(std::string_view label, std::string_view script) const {
    const Value answer = result_of(call("system.surfaceEval", R"({"label": )" + orvex_json::quoted(label) +
                                                                   R"(, "script": )" + orvex_json::quoted(script) +
                                                                   "}"));
    const Value* value = answer.find("value");
    return value != nullptr ? *value : Value();
  }
  // Whether the page `label` has the program's IPC bridge.
  bool has_bridge(std::string_view label) const {
    return orvex_testing::eventually([&] { return eval(label, "typeof window.__orvexIpc") == Value("object"); },
                                     kWindowDeadline);
  }
  // The page `label` sends `command` with `args` through its bridge; its answer once it came.
  Sent send(std::string_view label, std::string_view command, std::string_view args) const {
    const std::string script =
        "(function(){window.__sent=null;window.__orvexIpc.invoke(" + orvex_json::quoted(command) + "," +
        std::string(args) +
        ").then(function(a){window.__sent=JSON.stringify({ok:a===undefined?null:a});},"
        "function(e){window.__sent=JSON.stringify({error:typeof e==='string'?e:String(e&&e.message||e)});});"
        "return true;})()";
    Sent sent;
    if (eval(label, script) != Value(true)) {
      sent.error = "the script did not run in " + std::string(label);
      return sent;
    }
    Value answer;
    const bool came = orvex_testing::eventually(
        [&] {
          answer = eval(label, "window.__sent");
          return answer.is_string();
        },
        kWindowDeadline);
    if (!came) {
      sent.error = "no answer in " + std::string(label);
      return sent;
    }
    auto read = orvex_json::read(answer.as_string());
    if (!read) return sent;
    if (const Value* ok = read->find("ok"); ok != nullptr) {
      // The bridge hands over the answer's JSON value; a text that is itself JSON is read once more.
      sent.ok = *ok;
      if (ok->is_string()) {
        if (auto inner = orvex_json::read(ok->as_string())) sent.ok = std::move(*inner);
      }
    }
    sent.error = text_at(*read, "error");
    return sent;
  }

};

TEST_F(ChromeTabsProgramTest, TheFramePageStepsOpensAndClosesTheTabsOfARestoredWindow) {
  orvex_testing::Nginx nginx;
  for (const char* page : {"a", "b", "c"}) {
    orvex_testing::write_file(nginx.root() / (std::string(page) + ".html"),
                              std::string("<!doctype html><title>") + page + "</title><p>" + page + "</p>");
  }
  const std::string a = nginx.url("/a.html");
  const std::string b = nginx.url("/b.html");
  const std::string c = nginx.url("/c.html");
  orvex_testing::write_file(
      home() / ".orvex-desktop" / "session.json",
      R"({"version": 2, "windows": [{"kind": "browser", "z": 0, )"
      R"("rect": {"x": 120, "y": 140, "width": 800, "height": 600}, "url": )" +
          orvex_json::quoted(a) + R"(, "tabs": [{"kind": "browser", "url": )" + orvex_json::quoted(b) +
          R"(}, {"kind": "browser", "url": )" + orvex_json::quoted(c) + R"(}], "active": 0}]})");

  ASSERT_NO_FATAL_FAILURE(start());
  std::string host;
  ASSERT_TRUE(orvex_testing::eventually(
      [&] {
        host = text_at(window_where([](const Value& w) {
                         const Value* tabs = w.find("tabs");
                         return tabs != nullptr && tabs->is_array() && tabs->as_array().size() == 3;
                       }),
                       "id");
        return !host.empty();
      },
      kWindowDeadline))
      << launch_->err() << orvex_json::to_string(list());
  const std::vector<std::string> restored = members(host);
  ASSERT_EQ(restored.size(), 3u);
  EXPECT_EQ(active_of(host), restored[0]);
  const std::string frame = "wm-frame-" + host;
  ASSERT_TRUE(has_bridge(frame)) << launch_->err() << orvex_json::to_string(eval(frame, "location.href"));

  // A step from the first member shows the second.
  const Sent stepped = send(frame, "tab_activate", R"({"windowId": )" + orvex_json::quoted(host) + R"(, "step": 1})");
  ASSERT_TRUE(stepped.ok.has_value()) << stepped.error;
  EXPECT_EQ(text_at(*stepped.ok, "tabId"), restored[1]) << orvex_json::to_string(*stepped.ok);
  EXPECT_EQ(active_of(host), restored[1]);

  // A new tab comes after the shown one and is shown.
  const Sent opened = send(frame, "tab_new", R"({"windowId": )" + orvex_json::quoted(host) + "}");
  ASSERT_TRUE(opened.ok.has_value()) << opened.error;
  EXPECT_EQ(text_at(*opened.ok, "hostId"), host);
  std::vector<std::string> now = members(host);
  ASSERT_EQ(now.size(), 4u);
  const std::string blank = now[2];
  EXPECT_TRUE(orvex_testing::eventually([&] { return active_of(host) == blank; }, kWindowDeadline));

  // Closing without a tab id closes the shown one.
  const Sent closed = send(frame, "tab_close", R"({"windowId": )" + orvex_json::quoted(host) + "}");
  ASSERT_TRUE(closed.ok.has_value()) << closed.error;
  EXPECT_EQ(orvex_json::to_string(*closed.ok), R"({"closed":true,"hostId":)" + orvex_json::quoted(host) + "}");
  EXPECT_EQ(members(host), restored);
}

}  // namespace
