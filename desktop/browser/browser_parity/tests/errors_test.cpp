#include "desktop/browser/browser_parity/errors.h"

#include <gtest/gtest.h>

#include <sstream>

#include "desktop/browser/api.h"

namespace orvex_browser::browser_parity::errors {
namespace {

// Every constructor with arguments an agent might give, whitespace and quotes included: they go
// into the text unchanged.
TEST(BrowserErrors, EachConstructorGivesItsCodeAndText) {
  struct Case {
    ApiError got;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {invalid_tab(" p9 "), "invalid_tab",
       " p9  is not a tab in this session's tab group. Call wm.browser.tabsContext() again and use a tab id from it."},
      {stale_ref("ref_\"12\""), "stale_ref",
       "ref_\"12\" is no longer on the page: it navigated, or the element was removed. Call wm.browser.readPage or "
       "wm.browser.find again for fresh refs."},
      {site_refused("https://a.test", true), "site_refused",
       "acting on https://a.test needs the person's permission (the person declined). Tell the person that "
       "https://a.test needs permission; a single call outside a batch asks them."},
      {site_refused("a.test", false), "site_refused",
       "acting on a.test needs the person's permission (not allowed yet, and a batch does not stop to ask). Tell the "
       "person that a.test needs permission; a single call outside a batch asks them."},
      {picker_refused(), "native_picker_refused",
       "that would open the native file picker, which cannot be seen or driven. Use wm.browser.fileUpload({ tabId, "
       "ref, paths }) with the file input's ref (wm.browser.find({ tabId, query: \"file upload\" }) finds it)."},
      {not_ready("Docs"), "not_ready",
       "Docs's page is not ready to be read (still loading?). Wait a moment with computer({ action: \"wait\", "
       "duration: 1 }) and try again."},
      {unresponsive("p3", "no answer in 5 s"), "page_unresponsive",
       "p3's page did not answer (no answer in 5 s). If a dialog is open there, ask the person to close it; otherwise "
       "stop and tell them what you tried."},
      {dialog_refused("alert"), "dialog_refused",
       "the script calls alert(), which is refused: JavaScript dialogs block the page. Read or set what you need "
       "without one."},
      {missing("a duration", "wait"), "invalid_args", "wait needs a duration"},
      {missing("a tabId", "navigate back or forward"), "invalid_args", "navigate back or forward needs a tabId"},
      {api::NoParityState{}.to_api_error(), "internal",
       "the host keeps no browser_parity::State (main inserts it at setup)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, ApiError(c.code, c.message));
  }
}

TEST(BrowserErrors, NoParityStateReadsAsItsText) {
  std::ostringstream shown;
  shown << api::NoParityState{};
  EXPECT_EQ(shown.str(), "the host keeps no browser_parity::State (main inserts it at setup)");
  EXPECT_EQ(api::NoParityState{}.text(), shown.str());
}

}  // namespace
}  // namespace orvex_browser::browser_parity::errors
