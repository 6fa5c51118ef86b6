#include "desktop/shell/ipc/page_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "libs/testing/captured_log.h"

namespace orvex_desktop::ipc_guard {
namespace {

constexpr std::string_view kTarget = "orvex_desktop::ipc_guard";

TEST(PageCheckTest, TheMainFramePageMustFitTheLabelAndCarryTheViewsToken) {
  const std::string kept = make_token();
  std::string wrong = kept;
  wrong.back() = wrong.back() == '0' ? '1' : '0';

  const std::string own_only = " may invoke only from the program's own pages under wm://ui/";
  const std::string content_only = " may invoke only from pages under wm://ui/, wmapp:// or wmpdf://";
  const auto no_token = [](std::string_view label) {
    return "the message from webview \"" + std::string(label) + "\" does not carry its page's token";
  };
  struct Case {
    std::string label;
    std::string uri;
    std::string sent;
    std::optional<std::string> refusal;  // none: admitted
  };
  const std::vector<Case> cases = {
      {"host-ui", "wm://ui/index.html", kept, std::nullopt},
      {"wm-effects", "wm://ui/effects.html?x=1", kept, std::nullopt},
      {"wm-frame-3", "wm://ui/frame.html?id=3", kept, std::nullopt},
      {"wm-content-7", "wm://ui/terminal.html", kept, std::nullopt},
      {"wm-content-7", "wmapp://notes/index.html", kept, std::nullopt},
      {"wm-content-7", "wmpdf://7/", kept, std::nullopt},
      // A page the view navigated to, or a frame of another origin reporting as the view.
      {"host-ui", "http://127.0.0.1:8080/", kept, "webview \"host-ui\"" + own_only},
      {"host-ui", "about:blank", kept, "webview \"host-ui\"" + own_only},
      {"wm-frame-3", "wmapp://notes/index.html", kept, "webview \"wm-frame-3\"" + own_only},
      {"wm-palette", "wm://uix/palette.html", kept, "webview \"wm-palette\"" + own_only},
      {"wm-palette", "wm://ui", kept, "webview \"wm-palette\"" + own_only},
      {"wm-palette", "WM://ui/palette.html", kept, "webview \"wm-palette\"" + own_only},
      {"wm-content-7", "https://example.com/", kept, "webview \"wm-content-7\"" + content_only},
      {"wm-content-7", "about:srcdoc", kept, "webview \"wm-content-7\"" + content_only},
      {"wm-content-7", "wmapp:///index.html", kept, "webview \"wm-content-7\"" + content_only},
      {"wm-content-7", "wmapp://notes", kept, "webview \"wm-content-7\"" + content_only},
      {"wm-content-7", "wmpdf:///", kept, "webview \"wm-content-7\"" + content_only},
      {"wm-content-7", "", kept, "webview \"wm-content-7\"" + content_only},
      // Labels of no page that takes invocations.
      {"wm-content-", "wm://ui/index.html", kept, "webview \"wm-content-\" takes no invocations"},
      {"wm-frame-", "wm://ui/index.html", kept, "webview \"wm-frame-\" takes no invocations"},
      {"browser-1", "wm://ui/index.html", kept, "webview \"browser-1\" takes no invocations"},
      // The token.
      {"host-ui", "wm://ui/index.html", "", no_token("host-ui")},
      {"host-ui", "wm://ui/index.html", wrong, no_token("host-ui")},
      {"host-ui", "wm://ui/index.html", kept.substr(0, 16), no_token("host-ui")},
      {"host-ui", "wm://ui/index.html", kept + "0", no_token("host-ui")},
      {"wm-content-7", "wmapp://notes/index.html", make_token(), no_token("wm-content-7")},
  };
  orvex_testing::captured_log().take();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + " at " + c.uri + " with " + c.sent);
    const auto admitted = admits(c.label, c.uri, c.sent, kept);
    const auto lines = orvex_testing::captured_log().take();
    if (!c.refusal) {
      EXPECT_TRUE(admitted.has_value()) << admitted.error();
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_FALSE(admitted.has_value());
    EXPECT_EQ(admitted.error(), *c.refusal);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, orvex_log::Level::warn);
    EXPECT_EQ(lines[0].target, kTarget);
    EXPECT_EQ(lines[0].text, "invoke refused: " + *c.refusal);
    EXPECT_EQ(lines[0].text.find(kept), std::string::npos);
  }
}

TEST(PageCheckTest, AViewWithoutATokenAdmitsNothing) {
  EXPECT_FALSE(admits("host-ui", "wm://ui/index.html", "", ""));
}

TEST(PageCheckTest, TokensAre128RandomBitsInHex) {
  const std::string a = make_token();
  const std::string b = make_token();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace orvex_desktop::ipc_guard
