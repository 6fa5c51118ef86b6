#include "desktop/browser/browser_parity/errors.h"

#include <initializer_list>
#include <string>

namespace orvex_browser::browser_parity::errors {

namespace shared = orvex_wm_types::error::code;

namespace {

// The parts joined into one text.
std::string joined(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view p : parts) size += p.size();
  std::string text;
  text.reserve(size);
  for (std::string_view p : parts) text += p;
  return text;
}

}  // namespace

ApiError invalid_tab(std::string_view id) {
  return ApiError(code::invalid_tab,
                  joined({id, " is not a tab in this session's tab group. Call wm.browser.tabsContext() again and use "
                              "a tab id from it."}));
}

ApiError stale_ref(std::string_view ref) {
  return ApiError(code::stale_ref, joined({ref, " is no longer on the page: it navigated, or the element was removed. "
                                                "Call wm.browser.readPage or wm.browser.find again for fresh refs."}));
}

ApiError site_refused(std::string_view subject, bool declined) {
  const std::string_view reason =
      declined ? "the person declined" : "not allowed yet, and a batch does not stop to ask";
  return ApiError(code::site_refused,
                  joined({"acting on ", subject, " needs the person's permission (", reason, "). Tell the person that ",
                          subject, " needs permission; a single call outside a batch asks them."}));
}

ApiError picker_refused() {
  return ApiError(code::native_picker_refused,
                  "that would open the native file picker, which cannot be seen or driven. Use "
                  "wm.browser.fileUpload({ tabId, ref, paths }) with the file input's ref "
                  "(wm.browser.find({ tabId, query: \"file upload\" }) finds it).");
}

ApiError not_ready(std::string_view name) {
  return ApiError(shared::not_ready, joined({name, "'s page is not ready to be read (still loading?). Wait a moment "
                                                   "with computer({ action: \"wait\", duration: 1 }) and try again."}));
}

ApiError unresponsive(std::string_view name, std::string_view detail) {
  return ApiError(code::page_unresponsive,
                  joined({name, "'s page did not answer (", detail,
                          "). If a dialog is open there, ask the person to close it; otherwise stop and tell them "
                          "what you tried."}));
}

ApiError dialog_refused(std::string_view dialog) {
  return ApiError(code::dialog_refused, joined({"the script calls ", dialog,
                                                "(), which is refused: JavaScript dialogs block the page. Read or set "
                                                "what you need without one."}));
}

ApiError missing(std::string_view what, std::string_view who) {
  return ApiError(shared::invalid_args, joined({who, " needs ", what}));
}

}  // namespace orvex_browser::browser_parity::errors
