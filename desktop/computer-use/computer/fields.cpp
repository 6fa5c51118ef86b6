#include "desktop/computer-use/computer/fields.h"

#include <array>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "desktop/computer-use/computer/access.h"
#include "desktop/computer-use/computer/batch.h"
#include "desktop/computer-use/computer/page_scripts.h"
#include "desktop/computer-use/computer/session.h"
#include "desktop/computer-use/seat/book.h"
#include "desktop/shared/model/window.h"
#include "desktop/windows/tabs.h"
#include "desktop/windows/windows.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/lower_case.h"
#include "libs/platform/text/white_space.h"

namespace orvex_computer_use::computer {
namespace {

using orvex_json::Value;
namespace code = orvex_wm_types::error::code;

constexpr std::string_view kPasswordField = "password_field";
constexpr std::string_view kWouldReplace = "would_replace_content";

// A script file without its last line end.
std::string_view script(std::string_view key) {
  std::optional<std::string_view> found = page_scripts::embedded_file(key);
  if (!found) {
    ORVEX_LOG_ERROR("orvex_computer_use::computer", "the page script {} is not in this build", key);
    std::abort();
  }
  return orvex_text::trim_end(*found);
}

// The finder, then the operation applied to the pick and the further arguments.
std::string field_script(std::string_view operation, const fields::Pick& pick, const std::string& further) {
  std::string out = "(() => { ";
  out += script("fields_find.js");
  out += " return (";
  out += script(operation);
  out += ")(" + pick.js() + ", " + further + "); })()";
  return out;
}

// The text as a JSON string literal fit for a script; "" for bytes that are not UTF-8.
std::string literal(std::string_view text) {
  if (!orvex_json::valid_utf8(text)) return "\"\"";
  return orvex_json::to_script_text(Value(std::string(text)));
}

const char* boolean(bool b) { return b ? "true" : "false"; }

// Whether some element of the "actions" list has an "action" of those words (the list and its
// actions read with camel-cased keys and words, as the commands read them).
bool has_step(const Value& args, std::span<const std::string_view> words) {
  const Value* actions = args.find("actions");
  if (actions == nullptr || !actions->is_array()) return false;
  for (const Value& raw : actions->as_array()) {
    const Value step = batch::normalise(raw);
    const std::string* word = step.string_at("action");
    if (word == nullptr) continue;
    for (std::string_view w : words) {
      if (*word == w) return true;
    }
  }
  return false;
}

// Whether a seat batch has an action that types: text, a key or the seat's clipboard.
bool types_into(const Value& args) {
  const Value* actions = args.find("actions");
  if (actions == nullptr || !actions->is_array()) return false;
  for (const Value& action : actions->as_array()) {
    if (!action.is_object()) continue;
    if (action.find("type") != nullptr || action.find("key") != nullptr || action.find("paste") != nullptr) return true;
  }
  return false;
}

// The window of the lease "leaseId" names, while the book has it.
std::optional<std::string> leased_window(const Value& args) {
  const std::string* id = args.string_at("leaseId");
  if (id == nullptr) return std::nullopt;
  std::optional<seat::lease::Lease> found = seat::lease::book()->get(orvex_text::trim(*id));
  if (!found) return std::nullopt;
  return found->window_id;
}

// The window of the application that "app" names: "windowId", else the session's window for it,
// else its first window that is not a tab.
std::optional<std::string> app_window(orvex_host::host::Host& host, std::string_view key, const Value& args) {
  const std::string* name = args.string_at("app");
  if (name == nullptr) return std::nullopt;
  const std::optional<std::string> app = access::canonical(host, *name);
  if (!app) return std::nullopt;
  if (const std::string* window = args.string_at("windowId")) return *window;
  if (std::optional<std::string> used = session::window_for_app(key, *app)) return used;
  for (const access::WindowInfo& w : access::windows_of(host, *app)) {
    if (!w.host_id) return w.id;
  }
  return std::nullopt;
}

}  // namespace

namespace fields {

std::string type_js(const Pick& pick, std::string_view text, bool replace, bool overwrite) {
  std::string further = literal(text);
  further += replace ? ", \"replace\", " : ", \"insert\", ";
  further += boolean(overwrite);
  return field_script("fields_type.js", pick, further);
}

std::string focus_js(const Pick& pick, bool refuse_password) {
  return field_script("fields_focus.js", pick, boolean(refuse_password));
}

std::optional<ApiError> refusal(const Value& answer) {
  const std::string* word = answer.string_at("refused");
  if (word == nullptr) return std::nullopt;
  if (*word == "nothing") {
    return ApiError(code::no_such_element, "nothing is at that point any more; take a new screenshot");
  }
  if (*word == "password") {
    return ApiError(kPasswordField,
                    "that is a password field: never type or focus a password from here. Ask the person to enter it "
                    "themselves");
  }
  if (*word == "readonly") {
    return ApiError(code::not_text_field, "that field is read-only or disabled; nothing can be typed into it");
  }
  if (*word == "would_replace") {
    const Value* length = answer.find("length");
    const std::uint64_t n = (length != nullptr && length->is_number() ? length->to_u64() : std::nullopt).value_or(0);
    return ApiError(kWouldReplace,
                    "unsupported: would_replace_content \u2014 this field cannot take text at the caret, and it already "
                    "holds " +
                        std::to_string(n) +
                        " characters. Use mode: \"replace\" deliberately, or overwriteExisting: true if wiping it is "
                        "correct (the old text comes back so it can be restored)");
  }
  const std::string* tag = answer.string_at("tag");
  return ApiError(code::not_text_field,
                  "typing is for text fields, and the target is a " +
                      (tag != nullptr ? orvex_text::lower(*tag) : std::string("nothing")) +
                      ". Click or focus a text field first (AXTextField, AXTextArea in the element list); for a pop-up "
                      "use wm.computer.app.focus then app.key \"down\", or app.menu");
}

}  // namespace fields

std::optional<std::string> typing_target(orvex_host::host::Host& host, std::string_view key, std::string_view command,
                                         const Value& raw_args) {
  static constexpr std::array<std::string_view, 3> kFullSteps = {"key", "type", "holdKey"};
  static constexpr std::array<std::string_view, 2> kAppSteps = {"key", "type"};
  // The commands read their arguments with camel-cased keys ("window_id" is "windowId").
  const Value args = batch::normalise(raw_args);
  std::optional<std::string> window;
  if (command == "computer.key" || command == "computer.type" || command == "computer.holdKey" ||
      (command == "computer.batch" && has_step(args, kFullSteps))) {
    window = orvex_windows::windows::focused_window_id(host);
  } else if (command == "computer.appKey" || command == "computer.appType" ||
             (command == "computer.appBatch" && has_step(args, kAppSteps))) {
    window = app_window(host, key, args);
  } else if (command == "seat.act" && types_into(raw_args)) {
    window = leased_window(raw_args);
  }
  if (!window) return std::nullopt;
  const std::string shown = orvex_windows::windows::tabs::content_target_of(host, *window);
  auto found = orvex_windows::windows::find_window(host, shown);
  if (!found || found->kind != orvex_desktop_model::WindowKind::Terminal) return std::nullopt;
  return found->id;
}

}  // namespace orvex_computer_use::computer
