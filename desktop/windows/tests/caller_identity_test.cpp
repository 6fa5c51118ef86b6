// Which page may call which `wm` command and address which window, and which window and package a
// page's message comes from: the refusal texts exactly as the shell logs and answers them.
#include "desktop/windows/caller_identity.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/windows/tests/fixture.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/json.h"

namespace orvex_windows::caller_identity {
namespace {

using orvex_desktop_model::WindowKind;
using orvex_testing::json;

// The refusal's text, or none when allowed.
std::optional<std::string> text_of(const std::optional<Refusal>& refusal) {
  if (!refusal) return std::nullopt;
  return refusal->text();
}

TEST(CallerIdentity, ContentLabelsNeedAWindowIdAfterThePrefix) {
  struct Case {
    std::string_view label;
    std::optional<std::string> id;
  };
  const std::vector<Case> cases = {
      {"wm-content-p3", "p3"},
      {"wm-content-x", "x"},
      {"wm-content-", std::nullopt},
      {"wm-frame-p3", std::nullopt},
      {"host-ui", std::nullopt},
      {"xwm-content-p3", std::nullopt},
      {"WM-CONTENT-p3", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(content_window_id(c.label), c.id) << c.label;
}

TEST(CallerIdentity, EachRefusalKindReadsAsItsSentenceWithEveryValueQuoted) {
  struct Case {
    Refusal refusal;
    std::string_view text;
  };
  const std::vector<Case> cases = {
      {{NotContent{"host-ui"}}, R"(webview "host-ui" is not a window's content page)"},
      {{NoApp{"p2"}}, R"(window "p2" shows no app)"},
      {{WrongWindow{"p5", "p4"}}, R"(page claimed window "p5" but its webview belongs to "p4")"},
      {{WrongApp{"p1", "other", "notes"}}, R"(page in window "p1" claimed app "other" but the window shows "notes")"},
      {{NotChrome{"wm-content-p3", "window.close"}},
       R"(webview "wm-content-p3" may not run "window.close": a page may only use its window's chrome buttons)"},
      // What a page sends is input: quotes, backslashes and control characters are escaped.
      {{WrongWindow{"p\"5\\", "p4"}}, R"(page claimed window "p\"5\\" but its webview belongs to "p4")"},
      {{NotChrome{"wm-content-p3", "a\nb\tc\rd\x01"}},
       R"(webview "wm-content-p3" may not run "a\nb\tc\rd\u{1}": a page may only use its window's chrome buttons)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.refusal.text(), c.text);
}

TEST(CallerIdentity, ContentPagesMayCallOnlyTheirOwnChromeButtonsAndPlainLinkOpening) {
  constexpr std::string_view kLink = R"({"kind":"browser","activate":true,"params":{"url":"https://example.com"}})";
  const std::string not_chrome_close =
      R"(webview "wm-content-p4" may not run "window.close": a page may only use its window's chrome buttons)";
  struct Case {
    std::string_view label;
    std::string_view command;
    std::string_view args;
    std::optional<std::string> refusal;
  };
  const std::vector<Case> cases = {
      // Pages that are no window's content page are judged by the shell's own lists.
      {"host-ui", "chat.send", "{}", std::nullopt},
      {"wm-console", "window.close", R"({"windowId":"p4"})", std::nullopt},
      {"wm-frame-p4", "window.close", R"({"windowId":"p9"})", std::nullopt},
      {"wm-content-", "window.close", "{}", std::nullopt},
      // The chrome buttons, on the page's own window only.
      {"wm-content-p4", "window.gadget", R"({"windowId":"p4"})", std::nullopt},
      {"wm-content-p4", "window.sticky", R"({"windowId":"p4"})", std::nullopt},
      {"wm-content-p4", "window.maximize", R"({"windowId":"p4","extra":1})", std::nullopt},
      {"wm-content-p4", "window.gadget", R"({"windowId":"p5"})",
       R"(page claimed window "p5" but its webview belongs to "p4")"},
      {"wm-content-p4", "window.sticky", "{}", R"(page claimed window "" but its webview belongs to "p4")"},
      {"wm-content-p4", "window.maximize", R"({"windowId":4})",
       R"(page claimed window "" but its webview belongs to "p4")"},
      {"wm-content-p4", "window.gadget", R"(["p4"])", R"(page claimed window "" but its webview belongs to "p4")"},
      {"wm-content-p4", "window.gadget", R"({"windowId":"P4"})",
       R"(page claimed window "P4" but its webview belongs to "p4")"},
      // Everything else, even on its own window.
      {"wm-content-p4", "window.close", R"({"windowId":"p4"})", not_chrome_close},
      {"wm-content-p4", "chat.send", R"({"text":"hi"})",
       R"(webview "wm-content-p4" may not run "chat.send": a page may only use its window's chrome buttons)"},
      {"wm-content-p4", "Window.gadget", R"({"windowId":"p4"})",
       R"(webview "wm-content-p4" may not run "Window.gadget": a page may only use its window's chrome buttons)"},
      // Opening a web link, and nothing more, through tabs.open.
      {"wm-content-p4", "tabs.open", kLink, std::nullopt},
      {"wm-content-p4", "tabs.open", R"({"kind":"browser","params":{"url":"file:///etc/passwd"}})",
       R"(webview "wm-content-p4" may not run "tabs.open": a page may only use its window's chrome buttons)"},
      {"wm-content-p4", "window.open", kLink,
       R"(webview "wm-content-p4" may not run "window.open": a page may only use its window's chrome buttons)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_of(may_call_wm(c.label, c.command, json(c.args))), c.refusal) << c.label << " " << c.command << " "
                                                                                 << c.args;
  }
}

TEST(CallerIdentity, ALinkOpenIsAnHttpAddressInABrowserTabAndNothingElse) {
  struct Case {
    std::string_view args;
    bool link;
  };
  const std::vector<Case> cases = {
      {R"({"kind":"browser","activate":true,"params":{"url":"  HTTPS://EXAMPLE.COM/PATH  "}})", true},
      {R"({"kind":"browser","params":{"url":"http://a"}})", true},
      {R"({"params":{"url":"https://a"},"kind":"browser","activate":"anything"})", true},
      {R"({"kind":"browser","params":{"url":"\thttp://example.com\n"}})", true},
      // Keys beyond the three.
      {R"({"kind":"browser","activate":true,"hostId":"p1","params":{"url":"https://example.com"}})", false},
      {R"({"kind":"browser","params":{"url":"https://example.com"},"Kind":"browser"})", false},
      // The kind must be a browser tab.
      {R"({"params":{"url":"https://example.com"}})", false},
      {R"({"kind":"Browser","params":{"url":"https://example.com"}})", false},
      {R"({"kind":"terminal","params":{"url":"https://example.com"}})", false},
      {R"({"kind":["browser"],"params":{"url":"https://example.com"}})", false},
      // The parameters: exactly one key, "url", holding text.
      {R"({"kind":"browser"})", false},
      {R"({"kind":"browser","params":{"url":"https://example.com","script":"steal"}})", false},
      {R"({"kind":"browser","params":{"href":"https://example.com"}})", false},
      {R"({"kind":"browser","params":{"url":["https://example.com"]}})", false},
      {R"({"kind":"browser","params":{}})", false},
      {R"({"kind":"browser","params":"https://example.com"})", false},
      // Nothing after the scheme's slashes, or another scheme.
      {R"({"kind":"browser","params":{"url":"http://"}})", false},
      {R"({"kind":"browser","params":{"url":"  HTTPS://  "}})", false},
      {R"({"kind":"browser","params":{"url":"https://"}})", false},
      {R"({"kind":"browser","params":{"url":"ftp://example.com"}})", false},
      {R"({"kind":"browser","params":{"url":"javascript:go()//http://x"}})", false},
      {R"({"kind":"browser","params":{"url":"wmapp://notes/"}})", false},
      {R"({"kind":"browser","params":{"url":"http:/example.com"}})", false},
      {R"({"kind":"browser","params":{"url":""}})", false},
      // Not an object at all.
      {R"([{"kind":"browser","params":{"url":"https://example.com"}}])", false},
      {"null", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_link_open(json(c.args)), c.link) << c.args;
}

TEST(CallerIdentity, TheWorkbenchMayAddressEveryWindowAndAContentPageOnlyItsOwn) {
  struct Case {
    std::string_view label;
    std::string_view target;
    std::optional<std::string> refusal;
  };
  const std::vector<Case> cases = {
      {"host-ui", "p1", std::nullopt},
      {"host-ui", "p42", std::nullopt},
      {"wm-frame-p2", "p7", std::nullopt},
      {"wm-content-", "p7", std::nullopt},
      {"wm-content-p2", "p2", std::nullopt},
      {"wm-content-p2", "p3", R"(page claimed window "p3" but its webview belongs to "p2")"},
      {"wm-content-p2", "p22", R"(page claimed window "p22" but its webview belongs to "p2")"},
      {"wm-content-p22", "p2", R"(page claimed window "p2" but its webview belongs to "p22")"},
      {"wm-content-p2", "", R"(page claimed window "" but its webview belongs to "p2")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_of(may_address_window(c.label, c.target)), c.refusal) << c.label << " " << c.target;
  }
}

// ---- caller_window: against the registry ----

class CallerWindowTest : public ::testing::Test {
 protected:
  CallerWindowTest() {
    f_.add("p1", WindowKind::App, {}).app_id = "notes";
    f_.add("p2", WindowKind::Browser, {});
    f_.add("p3", WindowKind::App, {}).app_id = "";
  }

  // The answer as "<window> <app>", or the refusal's text.
  std::string ask(std::string_view label, std::optional<std::string_view> window = std::nullopt,
                  std::optional<std::string_view> app = std::nullopt) {
    return describe(caller_window(label, window, app, *f_.host));
  }
  static std::string describe(const std::expected<CallerWindow, Refusal>& answer) {
    if (!answer) return answer.error().text();
    return answer->window_id + " " + answer->app_id;
  }

  testing::Fixture f_;
};

TEST_F(CallerWindowTest, APackagePageIsKnownByItsWindowAndThePackageTheWindowShows) {
  struct Case {
    std::string_view label;
    std::optional<std::string_view> window;
    std::optional<std::string_view> app;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"wm-content-p1", std::nullopt, std::nullopt, "p1 notes"},
      {"wm-content-p1", "p1", "notes", "p1 notes"},
      {"wm-content-p1", std::nullopt, "notes", "p1 notes"},
      // Only content pages are some window's page.
      {"wm-content-", std::nullopt, std::nullopt, R"(webview "wm-content-" is not a window's content page)"},
      {"host-ui", "p1", "notes", R"(webview "host-ui" is not a window's content page)"},
      {"wm-frame-p1", std::nullopt, std::nullopt, R"(webview "wm-frame-p1" is not a window's content page)"},
      // A claim of another window, checked before the registry is asked.
      {"wm-content-p1", "p2", std::nullopt, R"(page claimed window "p2" but its webview belongs to "p1")"},
      {"wm-content-p2", "p1", "notes", R"(page claimed window "p1" but its webview belongs to "p2")"},
      // Windows that show no package: a browser page, an empty package id, a window that is gone.
      {"wm-content-p2", std::nullopt, std::nullopt, R"(window "p2" shows no app)"},
      {"wm-content-p2", "p2", "notes", R"(window "p2" shows no app)"},
      {"wm-content-p3", std::nullopt, std::nullopt, R"(window "p3" shows no app)"},
      {"wm-content-p3", std::nullopt, "", R"(window "p3" shows no app)"},
      {"wm-content-p9", std::nullopt, std::nullopt, R"(window "p9" shows no app)"},
      // A claim of another package.
      {"wm-content-p1", "p1", "other", R"(page in window "p1" claimed app "other" but the window shows "notes")"},
      {"wm-content-p1", std::nullopt, "Notes",
       R"(page in window "p1" claimed app "Notes" but the window shows "notes")"},
      {"wm-content-p1", std::nullopt, "", R"(page in window "p1" claimed app "" but the window shows "notes")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ask(c.label, c.window, c.app), c.answer)
        << c.label << " " << c.window.value_or("(none)") << " " << c.app.value_or("(none)");
  }
}

TEST_F(CallerWindowTest, AWindowThatClosedIsGoneForTheNextCall) {
  ASSERT_EQ(ask("wm-content-p1"), "p1 notes");
  {
    auto state = f_.registry->lock();
    std::erase_if(state->windows, [](const auto& w) { return w.id == "p1"; });
  }
  EXPECT_EQ(ask("wm-content-p1"), R"(window "p1" shows no app)");
}

TEST(CallerWindow, WithoutARegistryNoPageShowsAnApp) {
  auto host = orvex_testing::FakeHost::make();
  const auto answer = caller_window("wm-content-p1", "p1", "notes", *host);
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(std::holds_alternative<NoApp>(answer.error().kind));
  EXPECT_EQ(answer.error().text(), R"(window "p1" shows no app)");
}

}  // namespace
}  // namespace orvex_windows::caller_identity
