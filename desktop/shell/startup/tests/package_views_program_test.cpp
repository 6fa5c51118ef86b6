// A package's tabs and browser views on the real program: the windowed `orvex-desktop` on the
// test's X display with the package "viewer" (a window that holds tabs, its "web" permission
// limited to 127.0.0.1 and approved), driven through its command `run`, which runs the script it
// is given with `app` and answers its value or its error. Its tabs open, change, show and close
// (an unsaved one only with force), and another package's window is refused by each verb. Its
// browser view, on nginx pages, opens on the allowed host, is refused another host, and once a
// server's redirect or the page's own script took it to another host, refuses scripts there.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "desktop/shell/startup/tests/window_fixture.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/nginx.h"
#include "desktop/apps/testing/packages/fixtures.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;
using orvex_json::Value;
using orvex_startup_testing::text_at;

// Runs `args.source` as the body of an async function of (app, ctx): {value} or {error, code}.
constexpr std::string_view kRunner = R"(
const AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;
globalThis.opened = [];
app.define({
  commands: {
    run: async (args, ctx) => {
      try {
        const value = await new AsyncFunction("app", "ctx", args.source)(app, ctx);
        return { value: value === undefined ? null : value };
      } catch (e) {
        return { error: String(e && e.message), code: (e && e.code) || null };
      }
    },
  },
  onOpen: (payload) => { globalThis.opened.push(payload); },
});
)";

class PackageViewsProgramTest : public orvex_startup_testing::PortProgramTest {
 protected:
  PackageViewsProgramTest() : PortProgramTest("orvex-package-views") {}

  void SetUp() override {
    PortProgramTest::SetUp();
    if (HasFatalFailure()) return;
    const fs::path apps = dir_.path() / "apps";
    for (const char* id : {"viewer", "other"}) {
      auto written = orvex_testing::packages::write(
          apps, id, kRunner,
          orvex_testing::packages::members_of(
              R"({"scope": "global", "ui": "ui/index.html", "tabs": {"max": 8}, "commands": {"run": {}},
                  "permissions": {"web": {"hosts": ["127.0.0.1"]}}})"));
      ASSERT_TRUE(written) << written.error().message;
      orvex_testing::write_file(written->folder / "ui" / "index.html",
                                std::string("<!doctype html><title>") + id + "</title>");
    }
    // The person approved the viewer's web hosts, not the other's.
    orvex_testing::write_file(home() / ".orvex-desktop" / "settings.json",
                              R"({"approvedPermissions": {"viewer": ["web:127.0.0.1"]}})");
    ASSERT_TRUE(launch(false, {{"VAVOVEZ_ER_APPS_DIR", apps.string()},
                               {"VAVOVEZ_ER_CONFIG_DIR", (dir_.path() / "config").string()}}));
  }

  // What `run` of `package` answered for the script.
  Value run(std::string_view source, std::string_view package = "viewer") const {
    return ok("apps." + std::string(package) + ".run", R"({"source": )" + orvex_json::quoted(source) + "}");
  }
  // The script's value, null when it failed.
  Value value(std::string_view source, std::string_view package = "viewer") const {
    const Value answer = run(source, package);
    const Value* value = answer.find("value");
    EXPECT_TRUE(value != nullptr) << source << ": " << orvex_json::to_string(answer);
    return value != nullptr ? *value : Value();
  }
  // The script's value as JSON, or "<code>: <message>" of its error (the code empty for a plain one).
  std::string outcome(std::string_view source, std::string_view package = "viewer") const {
    const Value answer = run(source, package);
    if (const Value* error = answer.find("error"); error != nullptr && error->is_string()) {
      return text_at(answer, "code") + ": " + error->as_string();
    }
    const Value* value = answer.find("value");
    return value != nullptr ? orvex_json::to_string(*value) : orvex_json::to_string(answer);
  }
};

TEST_F(PackageViewsProgramTest, APackageManagesTheTabsOfItsWindowsAndNoOthers) {
  // A new window of its own is its own host, opened for the script.
  const Value window = value("return await app.tabs.open()");
  const std::string host = text_at(window, "windowId");
  ASSERT_FALSE(host.empty()) << orvex_json::to_string(window);
  EXPECT_EQ(text_at(window, "hostId"), host);
  const std::string listed = outcome("return (await app.tabs.list()).map((t) => t.id + ' ' + t.hostId + ' ' + t.appId)");
  EXPECT_EQ(listed, R"([")" + host + " " + host + R"( viewer"])");
  const std::string opened = outcome("return globalThis.opened.map((o) => o.reason)");
  EXPECT_EQ(opened, R"(["script"])");
  // Who asked is in the command's context.
  EXPECT_EQ(outcome("return ctx.caller"), R"("external")");

  // A tab behind the shown one, then one shown at once.
  const Value behind = value("return await app.tabs.open({ hostId: " + orvex_json::quoted(host) +
                             ", params: { doc: 2 }, activate: false })");
  const std::string tab = text_at(behind, "windowId");
  ASSERT_FALSE(tab.empty()) << orvex_json::to_string(behind);
  EXPECT_EQ(text_at(behind, "hostId"), host);
  const std::string active =
      "return (await app.tabs.list(" + orvex_json::quoted(host) + ")).filter((t) => t.active).map((t) => t.id)";
  EXPECT_NE(outcome(active), R"([")" + tab + R"("])");
  EXPECT_EQ(outcome("return globalThis.opened.at(-1).params"), R"({"doc":2})");

  const std::string q = orvex_json::quoted(tab);
  EXPECT_EQ(outcome("return await app.tabs.activate(" + q + ")").find(R"("tabId":)" + q), 1u);
  EXPECT_EQ(outcome(active), R"([")" + tab + R"("])");
  EXPECT_EQ(outcome("return await app.tabs.set(" + q + ", { title: 'Draft', dirty: true })"), R"({"ok":true})");
  EXPECT_EQ(outcome("return (await app.tabs.list()).find((t) => t.id === " + q + ").title"), R"("Draft")");
  // Unsaved: refused without force, closed with it.
  EXPECT_EQ(outcome("return await app.tabs.close(" + q + ")"),
            "unsaved: " + tab + " has unsaved changes; ask the person, or pass { force: true } to close it anyway");
  EXPECT_EQ(outcome("return await app.tabs.close(" + q + ", { force: true })"),
            R"({"closed":true,"hostId":)" + orvex_json::quoted(host) + "}");
  EXPECT_EQ(outcome("return (await app.tabs.list()).length"), "1");

  // Another package's window, and a window of no package, are refused by every verb.
  const std::string theirs = text_at(ok("app.open", R"({"appId": "other"})"), "windowId");
  ASSERT_FALSE(theirs.empty());
  const std::string browser = text_at(ok("window.open", R"({"kind": "browser", "url": "about:blank"})"), "windowId");
  ASSERT_FALSE(browser.empty());
  for (const std::string& id : {theirs, browser}) {
    const std::string w = orvex_json::quoted(id);
    const std::string refused = "forbidden: " + id + " is not a window of viewer";
    for (const std::string& source :
         {"return await app.tabs.activate(" + w + ")", "return await app.tabs.close(" + w + ", { force: true })",
          "return await app.tabs.open({ hostId: " + w + " })", "return await app.tabs.set(" + w + ", { title: 'x' })"}) {
      EXPECT_EQ(outcome(source), refused) << source;
    }
  }
  EXPECT_EQ(outcome("return await app.tabs.activate('w-none')"), "not_found: no window w-none");
  EXPECT_EQ(outcome("return (await app.tabs.list()).length"), "1");
  EXPECT_EQ(outcome("return (await app.tabs.list()).length", "other"), "1");
}

TEST_F(PackageViewsProgramTest, ABrowserViewStaysOnItsHostsAndRefusesScriptsOnceItLeavesThem) {
  orvex_testing::Nginx nginx(orvex_testing::Nginx::Options{
      .server_config = "location = /jump { return 302 http://localhost:$server_port/away.html; }"});
  const std::string away = "http://localhost:" + std::to_string(nginx.port()) + "/away.html";
  orvex_testing::write_file(nginx.root() / "start.html", "<!doctype html><title>start</title>");
  orvex_testing::write_file(nginx.root() / "away.html", "<!doctype html><title>away</title>");
  orvex_testing::write_file(nginx.root() / "leave.html", "<!doctype html><title>leave</title><script>location.replace(" +
                                                             orvex_json::quoted(away) + ")</script>");

  const Value opened = value("return await app.browser.open(" + orvex_json::quoted(nginx.url("/start.html")) + ")");
  const std::string view = text_at(opened, "viewId");
  ASSERT_FALSE(view.empty()) << orvex_json::to_string(opened);
  const std::string v = orvex_json::quoted(view);
  const std::string title = "return (await app.browser.eval(" + v + ", 'document.title')).value";
  ASSERT_TRUE(orvex_testing::eventually([&] { return outcome(title) == R"("start")"; },
                                        orvex_startup_testing::kWindowDeadline))
      << outcome(title);
  EXPECT_EQ(outcome("return await app.browser.eval(" + v + ", '1+1')"), R"({"value":2})");

  // Another host is refused to open and to go to, and the view stays where it was.
  const std::string elsewhere = ": browser denied: " + away + " is not in this app's web host scope";
  EXPECT_EQ(outcome("return await app.browser.open(" + orvex_json::quoted(away) + ")"), elsewhere);
  EXPECT_EQ(outcome("app.browser.navigate(" + v + ", " + orvex_json::quoted(away) + ")"), elsewhere);
  EXPECT_EQ(outcome(title), R"("start")");

  // A server's redirect takes it to another host: scripts, steps and reloads are refused there.
  const std::string there = ": browser denied: the view is on localhost";
  EXPECT_EQ(outcome("app.browser.navigate(" + v + ", " + orvex_json::quoted(nginx.url("/jump")) + ")"), "null");
  ASSERT_TRUE(orvex_testing::eventually([&] { return outcome(title) == there; }, orvex_startup_testing::kWindowDeadline))
      << outcome(title);
  EXPECT_EQ(outcome("return await app.browser.eval(" + v + ", 'document.cookie')"), there);
  EXPECT_EQ(outcome("app.browser.reload(" + v + ")"), there);
  EXPECT_EQ(outcome("app.browser.back(" + v + ")"), there);

  // Brought back by the package, then taken away by the page's own script. A step back would go to
  // the other host again: it is refused as going there is.
  EXPECT_EQ(outcome("app.browser.navigate(" + v + ", " + orvex_json::quoted(nginx.url("/start.html")) + ")"), "null");
  ASSERT_TRUE(orvex_testing::eventually([&] { return outcome(title) == R"("start")"; },
                                        orvex_startup_testing::kWindowDeadline))
      << outcome(title);
  EXPECT_EQ(outcome("app.browser.back(" + v + ")"), elsewhere);
  EXPECT_EQ(outcome(title), R"("start")");
  EXPECT_EQ(outcome("app.browser.navigate(" + v + ", " + orvex_json::quoted(nginx.url("/leave.html")) + ")"), "null");
  ASSERT_TRUE(orvex_testing::eventually([&] { return outcome(title) == there; }, orvex_startup_testing::kWindowDeadline))
      << outcome(title);

  // A view opened in the background is hidden and still answers.
  const std::string hidden =
      text_at(value("return await app.browser.open(" + orvex_json::quoted(nginx.url("/start.html")) +
                    ", { background: true })"),
              "viewId");
  ASSERT_FALSE(hidden.empty());
  ASSERT_TRUE(orvex_testing::eventually(
      [&] { return outcome("return (await app.browser.eval(" + orvex_json::quoted(hidden) + ", 'document.title')).value") ==
                   R"("start")"; },
      orvex_startup_testing::kWindowDeadline));

  // Another package cannot drive it; once closed, neither can the viewer.
  EXPECT_EQ(outcome("return await app.browser.eval(" + v + ", '1')", "other"),
            R"(denied: browser control: needs "web" permission)");
  EXPECT_EQ(outcome("app.browser.close(" + v + ")"), "null");
  EXPECT_EQ(outcome("return await app.browser.eval(" + v + ", '1')"),
            ": browser control denied: view " + orvex_json::quoted(view) + " is not one this app opened");
}

}  // namespace
