#include "desktop/browser/browser_parity/forms.h"

#include <algorithm>
#include <string>
#include <utility>

#include "desktop/browser/browser_parity/computer.h"
#include "desktop/browser/browser_parity/errors.h"
#include "desktop/browser/browser_parity/page.h"
#include "desktop/browser/browser_parity/site.h"
#include "desktop/windows/urls.h"
#include "desktop/windows/windows.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/base64.h"

namespace orvex_browser::browser_parity::forms {

namespace {

namespace code = orvex_wm_types::error::code;

// The answer's member `key` when it is a string, else `fallback`.
std::string_view text_or(const orvex_json::Value& answer, std::string_view key, std::string_view fallback) {
  const std::string* text = answer.string_at(key);
  return text != nullptr ? std::string_view(*text) : fallback;
}

// The value as compact JSON; "null" when it is absent.
std::string json_of(const orvex_json::Value* value) {
  return value != nullptr ? orvex_json::to_string(*value) : std::string("null");
}

}  // namespace

bool on_local_site(Host& host, std::string_view tab_id) {
  const std::expected<orvex_windows::windows::WindowInfo, ApiError> window =
      orvex_windows::windows::find_window(host, tab_id);
  if (!window || !window->url) return false;
  const std::optional<std::string> site_host = site::host_of_url(*window->url);
  return site_host && orvex_windows::urls::is_local(*site_host);
}

ApiError field_refusal(std::string_view ref, const orvex_json::Value& answer) {
  const std::string_view reason = text_or(answer, "reason", "");
  if (reason == "password") return computer::password_refused();
  if (reason == "file_input") {
    return ApiError(code::invalid_args,
                    std::string(ref) + " is a file input; use wm.browser.fileUpload with its ref");
  }
  if (reason == "stale_ref") return errors::stale_ref(ref);
  if (reason == "no_option") {
    return ApiError("no_option", "no option of " + std::string(ref) + " matches that value; its options are " +
                                     json_of(answer.find("options")));
  }
  const std::string_view what = text_or(answer, "role", text_or(answer, "tag", "element"));
  return ApiError("not_a_field", std::string(ref) + " is a " + std::string(what) +
                                     " and holds no value to set; click it with computer instead");
}

ApiError files_refusal(std::optional<std::string_view> ref, const orvex_json::Value& answer) {
  const std::string label(ref.value_or("the target"));
  const std::string_view reason = text_or(answer, "reason", "");
  if (reason == "not_file_input") {
    return ApiError("not_file_input",
                    label + " is a <" + std::string(text_or(answer, "tag", "?")) +
                        ">, not a file input. Find the <input type=file> (find({ query: \"file upload\" })), hidden "
                        "ones included.");
  }
  if (reason == "stale_ref") return errors::stale_ref(label);
  if (reason == "nothing_at_point") {
    return ApiError(code::invalid_args, "nothing is at that coordinate to drop the file on");
  }
  return ApiError("upload_failed", "the page did not take the files: " + orvex_json::to_string(answer));
}

orvex_engine::Task<std::expected<void, ApiError>> stage(Host& host, std::string window_id, std::string stage_id,
                                                        std::string bytes) {
  const std::string text = orvex_text::base64_encode(bytes);
  std::size_t at = 0;
  do {
    const std::size_t size = std::min(kStagePiece, text.size() - at);
    orvex_json::Array args{orvex_json::Value(stage_id), orvex_json::Value(std::string_view(text).substr(at, size))};
    std::string function = "stage";
    std::expected<orvex_json::Value, ApiError> sent =
        co_await page::call(host, window_id, std::move(function), std::move(args));
    if (!sent) co_return std::unexpected(std::move(sent).error());
    at += size;
  } while (at < text.size());
  co_return std::expected<void, ApiError>{};
}

}  // namespace orvex_browser::browser_parity::forms
