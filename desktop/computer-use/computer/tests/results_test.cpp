// The shape of computer answers, the shared refusals and the translation of input-layer errors.
#include "desktop/computer-use/computer/results.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"

namespace orvex_computer_use::computer::results {
namespace {

using orvex_json::Value;

Value json(std::string_view text) { return *orvex_json::read(text); }

TEST(Results, WithResultMakesAnObjectAndKeepsKeyOrder) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases{
      {"null", R"({"result":"success"})"},
      {"5", R"({"value":5,"result":"success"})"},
      {"false", R"({"value":false,"result":"success"})"},
      {R"("done")", R"({"value":"done","result":"success"})"},
      {"[1,{}]", R"({"value":[1,{}],"result":"success"})"},
      {"{}", R"({"result":"success"})"},
      {R"({"a":1,"b":null})", R"({"a":1,"b":null,"result":"success"})"},
      {R"({"a":1,"result":"old","b":2})", R"({"a":1,"result":"success","b":2})"},
  };
  for (const auto& [given, expected] : cases) {
    SCOPED_TRACE(given);
    EXPECT_EQ(orvex_json::to_string(success(json(given))), expected);
  }
  EXPECT_EQ(orvex_json::to_string(with_result(json(R"({"result":1,"x":2})"), "stopped")),
            R"({"result":"stopped","x":2})");
}

TEST(Results, IneffectiveAddsTheNextHint) {
  EXPECT_EQ(
      orvex_json::to_string(ineffective(json(R"({"windowId":"w1","result":"success"})"), "the menu did not open")),
      R"({"windowId":"w1","result":"ineffective","next":"the menu did not open; take a screenshot, wait briefly, and check again"})");
  EXPECT_EQ(
      orvex_json::to_string(ineffective(json("7"), "nothing moved")),
      R"({"value":7,"result":"ineffective","next":"nothing moved; take a screenshot, wait briefly, and check again"})");
}

TEST(Results, SharedRefusals) {
  const std::vector<std::pair<ApiError, std::string_view>> cases{
      {not_granted("orvex.pdf"),
       R"(not_granted: app not granted: orvex.pdf is not on this session's allowlist. Call wm.computer.resolveAccess({ apps: ["orvex.pdf"] }) and then wm.computer.requestAccess({ reason, apps }) with the entries it returns)"},
      {flag_missing("clipboardRead"),
       "flag_missing: flag missing: clipboardRead was not granted. Declare it in wm.computer.resolveAccess({ apps, "
       "clipboardRead: true }) and request it again with wm.computer.requestAccess({ reason, apps, clipboardRead: true "
       "})"},
      {takeover_needs_approval("full control was not approved"),
       "takeover_needs_approval: takeover needs approval: full control was not approved. Call "
       "wm.computer.app.release(), then wm.computer.requestFullControl(); the person may decline, and then stay in "
       "background mode"},
      {app_locks_held(18446744073709551615ULL),
       "app_locks_held: background locks are held on 18446744073709551615 window(s), and the two modes cannot be "
       "mixed in one turn. Call wm.computer.app.release() first"},
      {unsupported_canvas("the point is on a canvas"),
       R"(unsupported_canvas: unsupported(canvas): the point is on a canvas. Retry with elementIndex, or target: "focused" for type and key)"},
      {menu_refused("a right click"),
       "menu_refused: menu refused: a right click would open a menu, which background mode cannot do. Use "
       "wm.computer.app.menu for the equivalent command, or switch to full-screen mode (wm.computer.app.release(), "
       "then wm.computer.requestFullControl())"},
      {frontmost_not_allowed(),
       R"(frontmost_app_not_allowed: frontmost app not allowed: another app is in front of the workbench, so real input would land there. Call wm.computer.openApplication({ app: "orvex" }); if its result says frontmost: false, another window stayed in front (the window manager decides which window is active), so ask the person to click a Orvex window, then take a screenshot)"},
      {timeout("the batch passed 55 s"),
       "timeout: timeout: the batch passed 55 s. Split long waits and batches into several calls"},
  };
  for (const auto& [error, expected] : cases) EXPECT_EQ(error.code + ": " + error.message, expected);
}

TEST(Results, InputErrorsBecomeComputerRefusals) {
  struct Case {
    std::string_view code;
    std::string_view message;
    std::string_view expected;
  };
  const std::vector<Case> cases{
      {"needs_hard", "this control ignores synthetic events",
       "takeover_needs_approval: takeover needs approval: no background injector delivered a trusted event, and this "
       "control needs one. Call wm.computer.app.release(), then wm.computer.requestFullControl(); the person may "
       "decline, and then stay in background mode"},
      {"target_covered", "a dialog covers the point",
       "target_covered: a dialog covers the point. Take a new screenshot before acting again"},
      {"target_occluded", "another window is over it",
       "target_occluded: another window is over it. Take a new screenshot before acting again"},
      {"target_in_motion", "the element is moving",
       "target_in_motion: the element is moving. Take a new screenshot before acting again"},
      {"target_is_widget", "the point is a widget",
       "target_is_widget: the point is a widget. Take a new screenshot before acting again"},
      {"target_offscreen", "the window is on another workspace...",
       "window_off_space: window on another workspace: the window is on another workspace. Switch to its workspace with "
       "wm.workspace.switch, then take a new screenshot"},
      {"target_offscreen", "hidden",
       "window_off_space: window on another workspace: hidden. Switch to its workspace with wm.workspace.switch, then take a new "
       "screenshot"},
      {"permission_denied", "the person declined real input",
       "not_granted: the person declined real input. Respect that; stay in background mode (wm.computer.app.*)"},
      {"point_out_of_bounds", "(900, 20) is outside the window",
       "point_out_of_bounds: (900, 20) is outside the window. Coordinates are in the frame of the last screenshot of "
       "this window; take a new screenshot and use its element list"},
      {"light_unsupported_key", "cmd+c is a clipboard key.",
       "unsupported: unsupported in background mode: cmd+c is a clipboard key. For copy and paste, use "
       "wm.computer.readClipboard / writeClipboard (they need the clipboard flags)"},
      {"injection_not_permitted", "input injection is off",
       "not_granted: input injection is off. Until the display offers it, stay in "
       "background mode"},
      {"light_unsupported_surface", "a native panel",
       "unsupported: unsupported in background mode: a native panel. Use wm.computer.app.release() and "
       "wm.computer.requestFullControl() for real input"},
      {"target_is_console", "the console is not a target", "target_is_console: the console is not a target"},
      {"Needs_Hard", "kept", "Needs_Hard: kept"},
      {"internal", "it broke.", "internal: it broke."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const ApiError out = from_input(ApiError(c.code, c.message));
    EXPECT_EQ(out.code + ": " + out.message, c.expected);
  }
}

}  // namespace
}  // namespace orvex_computer_use::computer::results
