#include "desktop/computer-use/computer/results.h"

#include <string>
#include <utility>

namespace orvex_computer_use::computer::results {

namespace {

namespace api_code = orvex_wm_types::error::code;

std::string text(std::string_view a) { return std::string(a); }

}  // namespace

orvex_json::Value with_result(orvex_json::Value value, std::string_view word) {
  orvex_json::Object out;
  if (value.is_object()) {
    out = std::move(value.as_object());
  } else if (!value.is_null()) {
    out.push_back("value", std::move(value));
  }
  out.set("result", word);
  return out;
}

orvex_json::Value success(orvex_json::Value value) { return with_result(std::move(value), "success"); }

orvex_json::Value ineffective(orvex_json::Value value, std::string_view why) {
  orvex_json::Value out = with_result(std::move(value), "ineffective");
  out.as_object().set("next", text(why) + "; take a screenshot, wait briefly, and check again");
  return out;
}

ApiError not_granted(std::string_view app) {
  const std::string name(app);
  return ApiError(code::not_granted,
                  "app not granted: " + name +
                      " is not on this session's allowlist. Call wm.computer.resolveAccess({ apps: [\"" + name +
                      "\"] }) and then wm.computer.requestAccess({ reason, apps }) with the entries it returns");
}

ApiError flag_missing(std::string_view flag) {
  const std::string name(flag);
  return ApiError(code::flag_missing,
                  "flag missing: " + name + " was not granted. Declare it in wm.computer.resolveAccess({ apps, " +
                      name + ": true }) and request it again with wm.computer.requestAccess({ reason, apps, " + name +
                      ": true })");
}

ApiError takeover_needs_approval(std::string_view detail) {
  return ApiError(
      code::takeover_needs_approval,
      "takeover needs approval: " + text(detail) +
          ". Call wm.computer.app.release(), then wm.computer.requestFullControl(); the person may decline, "
          "and then stay in background mode");
}

ApiError app_locks_held(std::uint64_t windows) {
  return ApiError(code::app_locks_held, "background locks are held on " + std::to_string(windows) +
                                            " window(s), and the two modes cannot be mixed in one turn. Call "
                                            "wm.computer.app.release() first");
}

ApiError unsupported_canvas(std::string_view detail) {
  return ApiError(code::unsupported_canvas, "unsupported(canvas): " + text(detail) +
                                                ". Retry with elementIndex, or target: \"focused\" for type and key");
}

ApiError menu_refused(std::string_view what) {
  return ApiError(code::menu_refused,
                  "menu refused: " + text(what) +
                      " would open a menu, which background mode cannot do. Use wm.computer.app.menu for the "
                      "equivalent command, or switch to full-screen mode (wm.computer.app.release(), then "
                      "wm.computer.requestFullControl())");
}

ApiError frontmost_not_allowed() {
  return ApiError(code::frontmost_app_not_allowed,
                  "frontmost app not allowed: another app is in front of the workbench, so real input would land "
                  "there. Call wm.computer.openApplication({ app: \"orvex\" }); if its result says frontmost: false, "
                  "another window stayed in front (the window manager decides which window is active), so ask the "
                  "person to click a Orvex window, then take a screenshot");
}

ApiError timeout(std::string_view detail) {
  return ApiError(api_code::timeout, "timeout: " + text(detail) + ". Split long waits and batches into several calls");
}

ApiError from_input(ApiError error) {
  const std::string_view input = error.code;
  std::string& message = error.message;
  if (input == "needs_hard") {
    return takeover_needs_approval("no background injector delivered a trusted event, and this control needs one");
  }
  if (input == "target_covered" || input == api_code::target_occluded || input == "target_in_motion" ||
      input == "target_is_widget") {
    message += ". Take a new screenshot before acting again";
  } else if (input == "target_offscreen") {
    std::string_view kept = message;
    while (kept.ends_with('.')) kept.remove_suffix(1);
    return ApiError(code::window_off_space, "window on another workspace: " + text(kept) +
                                                ". Switch to its workspace with wm.workspace.switch, then take a new "
                                                "screenshot");
  } else if (input == "permission_denied") {
    error.code = code::not_granted;
    message += ". Respect that; stay in background mode (wm.computer.app.*)";
  } else if (input == api_code::point_out_of_bounds) {
    message +=
        ". Coordinates are in the frame of the last screenshot of this window; take a new screenshot and use "
        "its element list";
  } else if (input == "light_unsupported_key") {
    error.code = api_code::unsupported;
    message = "unsupported in background mode: " + message +
              " For copy and paste, use wm.computer.readClipboard / writeClipboard (they need the clipboard flags)";
  } else if (input == "injection_not_permitted") {
    error.code = code::not_granted;
    message += ". Until the display offers it, stay in background mode";
  } else if (input == api_code::light_unsupported_surface) {
    error.code = api_code::unsupported;
    message = "unsupported in background mode: " + message +
              ". Use wm.computer.app.release() and wm.computer.requestFullControl() for real input";
  }
  return error;
}

}  // namespace orvex_computer_use::computer::results
