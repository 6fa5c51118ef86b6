#include "desktop/browser/browser_parity/script.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace orvex_browser::browser_parity::script {
namespace {

constexpr std::string_view kHead = "const p = window.__wmParity; if (!p) return null; return p.start(";

// The code goes in as its REPL form, so its last expression is the function's value.
TEST(BrowserScriptWrap, GivesTheReplFormToTheBridgesStart) {
  EXPECT_EQ(wrap("1 + 1"), std::string(kHead) + "function () {\nreturn (1 + 1);\n});");
  EXPECT_EQ(wrap("return 5"), std::string(kHead) + "function () {\nreturn 5\n});");
}

// Async exactly when "await" stands alone in the code text.
TEST(BrowserScriptWrap, IsAsyncOnlyForAFreeStandingAwait) {
  struct Case {
    const char* code;
    bool async;
  };
  const Case cases[] = {
      {"await new Promise(r => setTimeout(r, 100)); 'done'", true},
      {"const v = (await fetch('/a')).status; v", true},
      {"let x = 1; x; await", true},
      {"awaited + 1", false},
      {"myawait()", false},
      {"await2 + 1", false},
      {"$await + _await + await$ + await_", false},
      {"obj.awaitX", false},
      {"éawait", false},
      {"await\u00e9", false},
      {"\u00e9 await x", true},
      {"awaitx; await y", true},
      {"1 + 1", false},
  };
  for (const Case& c : cases) {
    const std::string got = wrap(c.code);
    const std::string head = std::string(kHead) + (c.async ? "async function () {\n" : "function () {\n");
    EXPECT_TRUE(got.starts_with(head)) << c.code << "\n" << got;
  }
}

TEST(BrowserScriptDialogCall, FindsTheDialogsTheCodeWouldOpen) {
  struct Case {
    const char* code;
    std::optional<std::string_view> dialog;
  };
  const Case cases[] = {
      {"alert('hi')", "alert"},
      {"x = 1; alert (x)", "alert"},
      {"window.alert('hi')", "alert"},
      {"self.confirm('ok?')", "confirm"},
      {"globalThis.prompt('name')", "prompt"},
      {"top.alert(1)", "alert"},
      {"parent.alert(1)", "alert"},
      {"window..alert(1)", "alert"},
      {"const name = prompt ('who?')", "prompt"},
      {"if (!confirm('go'))", "confirm"},
      {"f(1, alert(2))", "alert"},
      {"{alert(1)}", "alert"},
      // Quoted bracket keys count even without a call, with each quote kind.
      {"window[\"confirm\"]", "confirm"},
      {"window['alert']", "alert"},
      {"window[`prompt`]('x')", "prompt"},
      // Names that end or start longer identifiers, or members of other objects.
      {"myalert('x')", std::nullopt},
      {"$alert(1); _confirm(2); prompt1(3)", std::nullopt},
      {"x9alert(1)", std::nullopt},
      {"\u00e9alert(1)", std::nullopt},
      {"console.alert('x')", std::nullopt},
      {"dialog.prompt('x')", std::nullopt},
      {"self .alert(1)", std::nullopt},
      {"const alert = 1", std::nullopt},
      {"alert", std::nullopt},
      {"let s = 'prompt'", std::nullopt},
      {"", std::nullopt},
      // Every name is tried in turn: alert first, wherever it stands.
      {"prompt('a'); alert('b')", "alert"},
      {"confirm('a'); prompt('b')", "confirm"},
      {"myalert(1); alert(2)", "alert"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dialog_call(c.code), c.dialog) << c.code;
  }
}

}  // namespace
}  // namespace orvex_browser::browser_parity::script
