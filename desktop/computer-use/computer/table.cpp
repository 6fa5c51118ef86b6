#include "desktop/computer-use/computer/table.h"

#include <algorithm>
#include <array>
#include <ranges>

namespace orvex_computer_use::computer::table {

namespace {

constexpr std::string_view kNamespace = "computer.";

using enum Family;
constexpr Acting no = Acting::No;
constexpr Acting yes = Acting::Yes;

constexpr std::array<Command, 43> kCommands{{
    {"computer.requestAccess",
     "reason apps flags unresolved clipboardRead clipboardWrite systemKeyCombos preferredModeDefault "
     "screenshotFiltering willHide",
     false, Access, no},
    {"computer.resolveAccess", "apps clipboardRead clipboardWrite systemKeyCombos", false, Access, no},
    {"computer.listApps", "query limit cursor runningFirst", false, Access, no},
    {"computer.listGrantedApplications", "", false, Access, no},
    {"computer.requestFullControl", "", false, Access, no},
    {"computer.releaseFullControl", "", false, Access, no},
    {"computer.releaseLock", "", false, Access, no},
    {"computer.reference", "topic", false, Access, no},
    {"computer.appRelease", "", false, Access, no},
    {"computer.appListWindows", "", false, Background, no},
    {"computer.appScreenshot", "scale", false, Background, no},
    {"computer.appZoom", "region scale", false, Background, no},
    {"computer.appAxFind", "role titleContains", false, Background, no},
    {"computer.appClick", "button count actionSummary", true, Background, yes},
    {"computer.appType", "text mode overwriteExisting disableSubstitutions actionSummary", true, Background, yes},
    {"computer.appKey", "combo actionSummary", true, Background, yes},
    {"computer.appFocus", "", true, Background, no},
    {"computer.appScroll", "dy dx pixels", true, Background, no},
    {"computer.appDrag", "coordinate toCoordinate path actionSummary", false, Background, yes},
    {"computer.appMenu", "path list actionSummary", false, Background, Acting::WithPath},
    {"computer.appBatch", "actions actionSummary", false, Background, no},
    {"computer.screenshot", "scale", false, FullScreen, no},
    {"computer.zoom", "region scale", false, FullScreen, no},
    {"computer.switchDisplay", "display", false, FullScreen, no},
    {"computer.cursorPosition", "", false, FullScreen, no},
    {"computer.leftClick", "coordinate text actionSummary", false, FullScreen, yes},
    {"computer.rightClick", "coordinate text actionSummary", false, FullScreen, yes},
    {"computer.middleClick", "coordinate text actionSummary", false, FullScreen, yes},
    {"computer.doubleClick", "coordinate text actionSummary", false, FullScreen, yes},
    {"computer.tripleClick", "coordinate text actionSummary", false, FullScreen, yes},
    {"computer.mouseMove", "coordinate", false, FullScreen, no},
    {"computer.leftClickDrag", "coordinate startCoordinate actionSummary", false, FullScreen, yes},
    {"computer.leftMouseDown", "actionSummary", false, FullScreen, yes},
    {"computer.leftMouseUp", "actionSummary", false, FullScreen, yes},
    {"computer.scroll", "coordinate scrollDirection scrollAmount", false, FullScreen, no},
    {"computer.type", "text actionSummary", false, FullScreen, yes},
    {"computer.key", "text repeat actionSummary", false, FullScreen, yes},
    {"computer.holdKey", "text duration actionSummary", false, FullScreen, yes},
    {"computer.wait", "duration", false, FullScreen, no},
    {"computer.openApplication", "app", false, Application, no},
    {"computer.readClipboard", "", false, FullScreen, no},
    {"computer.writeClipboard", "text", false, FullScreen, no},
    {"computer.batch", "actions actionSummary", false, Batch, no},
}};

}  // namespace

bool Command::takes(std::string_view key) const {
  return std::ranges::any_of(keys(), [key](std::string_view own) { return own == key; });
}

std::string_view Command::verb() const { return strip_namespace(name); }

std::span<const Command> commands() { return kCommands; }

const Command* find_command(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

std::string_view strip_namespace(std::string_view name) {
  while (name.starts_with(kNamespace)) name.remove_prefix(kNamespace.size());
  return name;
}

}  // namespace orvex_computer_use::computer::table
