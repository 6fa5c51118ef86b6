#include "desktop/wm-types/ipc_access.h"

#include <gtest/gtest.h>

namespace orvex_wm_types::ipc_access {
namespace {

struct Case {
  const char* command;
  const char* label;
  const char* refusal;  // nullptr when allowed
};

TEST(IpcAccess, Table) {
  const Case cases[] = {
      {"wm_call", "wm-content-w12", nullptr},
      {"app_ui_message", "wm-content-w12", nullptr},
      {"plugin:opener|open_url", "wm-content-w1", nullptr},
      {"plugin:opener|open_path", "wm-content-w1",
       R"("plugin:opener|open_path" may not be invoked from webview "wm-content-w1": only Orvex's own pages may)"},
      {"app_action", "wm-content-w1",
       R"("app_action" may not be invoked from webview "wm-content-w1": only Orvex's own pages may)"},
      {"app_action", "wm-frame-w1", nullptr},
      {"run_code", "wm-palette",
       R"("run_code" may not be invoked from webview "wm-palette": only the console and the host UI may)"},
      {"run_code", "wm-console", nullptr},
      {"cancel_code", "host-ui", nullptr},
      {"run_code", "wm-frame-w1",
       R"("run_code" may not be invoked from webview "wm-frame-w1": only the console and the host UI may)"},
      {"tab_new", "wm-frame-",
       R"("tab_new" may not be invoked from webview "wm-frame-": only Orvex's own pages and window content pages may)"},
      {"tab_new", "wm-content-",
       R"("tab_new" may not be invoked from webview "wm-content-": only Orvex's own pages and window content pages may)"},
      {"tab_new", "wm-frame-a", nullptr},
      {"ui_ready", "Host-UI", R"("ui_ready" may not be invoked from webview "Host-UI": only Orvex's own pages may)"},
      {"wm_call", "HOST-UI",
       R"("wm_call" may not be invoked from webview "HOST-UI": only Orvex's own pages and window content pages may)"},
      {"wm_call", "", R"("wm_call" may not be invoked from webview "": only Orvex's own pages and window content pages may)"},
      {"ui_ready", "wm-effects", nullptr},
      {"Run_Code", "host-ui", nullptr},  // not the code command: an other command, allowed to own pages
      {"x\"y", "a\nb", R"("x\"y" may not be invoked from webview "a\nb": only Orvex's own pages may)"},
  };
  for (const Case& c : cases) {
    auto r = may_invoke(c.command, c.label);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(r.has_value()) << c.command << " from " << c.label << ": " << r.error().to_string();
    } else {
      ASSERT_FALSE(r.has_value()) << c.command << " from " << c.label;
      EXPECT_EQ(r.error().command, c.command);
      EXPECT_EQ(r.error().label, c.label);
      EXPECT_EQ(r.error().to_string(), c.refusal);
    }
  }
}

// '?' one character, '*' any run: how the shell reads the capability patterns.
bool glob(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern[0] == '*') {
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (glob(pattern.substr(1), text.substr(i))) return true;
    }
    return false;
  }
  if (text.empty()) return false;
  if (pattern[0] != '?' && pattern[0] != text[0]) return false;
  return glob(pattern.substr(1), text.substr(1));
}

// The capability patterns admit exactly the labels the guard admits.
TEST(IpcAccess, GlobsAgreeWithTheGuard) {
  const char* commands[] = {"run_code", "cancel_code", "wm_call", "tab_move", "workspace_step",
                            "toggle_palette", "ui_ready", "app_dev", "plugin:opener|open_path", ""};
  const char* labels[] = {"host-ui", "wm-console", "wm-palette", "wm-pill", "wm-textbar", "wm-brief",
                          "wm-permission", "wm-cursor", "wm-effects", "wm-frame-", "wm-frame-1", "wm-frame-abc",
                          "wm-content-", "wm-content-9", "wm-contents", "host-uix", "Wm-console", "", "wm-frame"};
  for (const char* command : commands) {
    const auto globs = webview_globs(command);
    for (const char* label : labels) {
      bool by_glob = false;
      for (std::string_view g : globs) by_glob = by_glob || glob(g, label);
      EXPECT_EQ(by_glob, may_invoke(command, label).has_value()) << command << " from " << label;
    }
  }
  EXPECT_EQ(webview_globs("run_code").size(), 2u);
  EXPECT_EQ(webview_globs("wm_call").size(), 11u);
  EXPECT_EQ(webview_globs("palette_run").size(), 10u);
  EXPECT_EQ(webview_globs("wm_call").back(), "wm-content-?*");
}

}  // namespace
}  // namespace orvex_wm_types::ipc_access
