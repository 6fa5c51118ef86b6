#include "desktop/chat-lanes/screen.h"

#include <array>
#include <string_view>

namespace orvex_chat_lanes::lanes::desktop {
namespace {

// Plain fragments, matched anywhere: "wm.app." covers `wm.app.open` and the like, while
// "wm.apps." alone would also catch the packages' own commands (`wm.apps.restream.celebrate`).
constexpr std::array<std::string_view, 8> kScreenFragments{
    "wm.input.",         "wm.window.",          "wm.browser.", "wm.app.",
    "wm.apps.arrange",   "wm.workspace.switch", "wm.viewer.",  "wm.system.console",
};

}  // namespace

bool touches_screen(std::string_view script) {
  for (std::string_view fragment : kScreenFragments) {
    if (script.find(fragment) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace orvex_chat_lanes::lanes::desktop
