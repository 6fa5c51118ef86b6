// The command table and the argument check over it: every row's keys, the refusal's exact list,
// letter case, the extra keys of a batch action and which commands act.
#include "desktop/computer-use/computer/args.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/computer-use/computer/batch.h"
#include "desktop/computer-use/computer/record.h"
#include "desktop/computer-use/computer/table.h"
#include "libs/platform/json/read.h"
#include "libs/platform/text/white_space.h"

namespace orvex_computer_use::computer {
namespace {

using orvex_json::Value;

Value json(std::string_view text) { return *orvex_json::read(text); }

std::string text_of(const std::optional<args::ApiError>& refusal) {
  return refusal ? refusal->code + ": " + refusal->message : "none";
}

// Each command in table order with the keys its refusal lists and whether it acts ("path": only
// with a path).
struct Row {
  std::string_view name;
  std::string_view takes;
  std::string_view acting;
};
constexpr std::array<Row, 43> kRows{{
    {"computer.requestAccess",
     "reason, apps, flags, unresolved, clipboardRead, clipboardWrite, systemKeyCombos, preferredModeDefault, "
     "screenshotFiltering, willHide",
     "no"},
    {"computer.resolveAccess", "apps, clipboardRead, clipboardWrite, systemKeyCombos", "no"},
    {"computer.listApps", "query, limit, cursor, runningFirst", "no"},
    {"computer.listGrantedApplications", "no arguments", "no"},
    {"computer.requestFullControl", "no arguments", "no"},
    {"computer.releaseFullControl", "no arguments", "no"},
    {"computer.releaseLock", "no arguments", "no"},
    {"computer.reference", "topic", "no"},
    {"computer.appRelease", "app, windowId", "no"},
    {"computer.appListWindows", "app, windowId", "no"},
    {"computer.appScreenshot", "app, windowId, scale", "no"},
    {"computer.appZoom", "app, windowId, region, scale", "no"},
    {"computer.appAxFind", "app, windowId, role, titleContains", "no"},
    {"computer.appClick", "app, windowId, button, count, actionSummary, coordinate, elementIndex, target", "yes"},
    {"computer.appType",
     "app, windowId, text, mode, overwriteExisting, disableSubstitutions, actionSummary, coordinate, elementIndex, "
     "target",
     "yes"},
    {"computer.appKey", "app, windowId, combo, actionSummary, coordinate, elementIndex, target", "yes"},
    {"computer.appFocus", "app, windowId, coordinate, elementIndex, target", "no"},
    {"computer.appScroll", "app, windowId, dy, dx, pixels, coordinate, elementIndex, target", "no"},
    {"computer.appDrag", "app, windowId, coordinate, toCoordinate, path, actionSummary", "yes"},
    {"computer.appMenu", "app, windowId, path, list, actionSummary", "path"},
    {"computer.appBatch", "app, windowId, actions, actionSummary", "no"},
    {"computer.screenshot", "scale", "no"},
    {"computer.zoom", "region, scale", "no"},
    {"computer.switchDisplay", "display", "no"},
    {"computer.cursorPosition", "no arguments", "no"},
    {"computer.leftClick", "coordinate, text, actionSummary", "yes"},
    {"computer.rightClick", "coordinate, text, actionSummary", "yes"},
    {"computer.middleClick", "coordinate, text, actionSummary", "yes"},
    {"computer.doubleClick", "coordinate, text, actionSummary", "yes"},
    {"computer.tripleClick", "coordinate, text, actionSummary", "yes"},
    {"computer.mouseMove", "coordinate", "no"},
    {"computer.leftClickDrag", "coordinate, startCoordinate, actionSummary", "yes"},
    {"computer.leftMouseDown", "actionSummary", "yes"},
    {"computer.leftMouseUp", "actionSummary", "yes"},
    {"computer.scroll", "coordinate, scrollDirection, scrollAmount", "no"},
    {"computer.type", "text, actionSummary", "yes"},
    {"computer.key", "text, repeat, actionSummary", "yes"},
    {"computer.holdKey", "text, duration, actionSummary", "yes"},
    {"computer.wait", "duration", "no"},
    {"computer.openApplication", "app", "no"},
    {"computer.readClipboard", "no arguments", "no"},
    {"computer.writeClipboard", "text", "no"},
    {"computer.batch", "actions, actionSummary", "no"},
}};

std::vector<std::string> split_list(std::string_view takes) {
  std::vector<std::string> keys;
  if (takes == "no arguments") return keys;
  for (std::string_view word : orvex_text::words(takes)) {
    if (word.ends_with(',')) word.remove_suffix(1);
    keys.emplace_back(word);
  }
  return keys;
}

TEST(CommandTable, EveryRowTakesItsKeysAndRefusesAForeignOne) {
  const auto commands = table::commands();
  ASSERT_EQ(commands.size(), kRows.size());
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    const Row& row = kRows[i];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(commands[i].name, row.name);
    ASSERT_EQ(table::find_command(row.name), &commands[i]);

    orvex_json::Object all;
    for (const std::string& key : split_list(row.takes)) all.set(key, 1);
    EXPECT_EQ(text_of(args::check(row.name, all)), "none");

    all.set("zzz", 1);
    const std::string verb(row.name.substr(std::string_view("computer.").size()));
    EXPECT_EQ(text_of(args::check(row.name, all)),
              "invalid_args: " + verb + " does not take \"zzz\"; it takes " + std::string(row.takes));

    // An acting command with its summary acts; appMenu only once a path is given.
    EXPECT_EQ(acting(row.name, json(R"({"actionSummary": "Opens the menu"})")), row.acting == "yes");
    EXPECT_EQ(acting(row.name, json(R"({"path": ["Edit"]})")), row.acting != "no");
  }
}

TEST(CommandTable, NamesMatchExactly) {
  for (const std::string_view name :
       {"computer.AppClick", "computer.appclick", "Computer.appClick", "computer.appClick ", "appClick",
        "computer.computer.appClick", "seat.status", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(table::find_command(name), nullptr);
    // Not a command of the table: nothing to check, nothing acting.
    EXPECT_EQ(text_of(args::check(name, json(R"({"zzz": 1, "actionSummary": "x"})"))), "none");
    EXPECT_FALSE(acting(name, json(R"({"actionSummary": "Clicks", "path": ["Edit"]})")));
  }
}

TEST(ArgsCheck, RefusesTheFirstForeignKeyInTheCallersOrder) {
  struct Case {
    std::string_view name;
    std::string_view args;
    std::string_view answer;
  };
  const std::vector<Case> cases{
      {"computer.appFocus", R"({"app": "orvex", "windowId": "w1", "elementIndex": 3})", "none"},
      {"computer.appFocus", R"({"app": "orvex", "text": "hi"})",
       R"(invalid_args: appFocus does not take "text"; it takes app, windowId, coordinate, elementIndex, target)"},
      {"computer.appRelease", R"({"x": 1})", R"(invalid_args: appRelease does not take "x"; it takes app, windowId)"},
      {"computer.screenshot", R"({"app": "orvex"})", R"(invalid_args: screenshot does not take "app"; it takes scale)"},
      {"computer.cursorPosition", R"({"x": 1})",
       R"(invalid_args: cursorPosition does not take "x"; it takes no arguments)"},
      {"computer.scroll", R"({"coordinate": [1, 2], "actionSummary": "Scrolls"})",
       R"(invalid_args: scroll does not take "actionSummary"; it takes coordinate, scrollDirection, scrollAmount)"},
      {"computer.key", R"({"text": "a", "b": 1, "a": 2})",
       R"(invalid_args: key does not take "b"; it takes text, repeat, actionSummary)"},
      {"computer.wait", R"({"a\"b\\c": 1})", R"(invalid_args: wait does not take "a\"b\\c"; it takes duration)"},
      {"computer.appClick", R"({"ElementIndex": 1})",
       R"(invalid_args: appClick does not take "ElementIndex"; it takes app, windowId, button, count, actionSummary, coordinate, elementIndex, target)"},
      {"computer.wait", "{}", "none"},
      {"computer.wait", "[1, 2]", "none"},
      {"computer.wait", "null", "none"},
      {"computer.wait", R"("duration")", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::string(c.args));
    EXPECT_EQ(text_of(args::check(c.name, json(c.args))), c.answer);
  }
}

TEST(ArgsCheck, SnakeCaseKeysPassOnceNormalised) {
  const Value given = json(R"({"scroll_direction": "down", "scroll_amount": 3})");
  EXPECT_EQ(text_of(args::check("computer.scroll", batch::normalise(given))), "none");
  EXPECT_EQ(text_of(args::check("computer.appScroll", batch::normalise(json(R"({"element_index": 1, "dy": 2})")))),
            "none");
  EXPECT_EQ(
      text_of(args::check("computer.scroll", given)),
      R"(invalid_args: scroll does not take "scroll_direction"; it takes coordinate, scrollDirection, scrollAmount)");
}

TEST(ArgsCheck, BatchActionsPassTheirWireCommandWithTheActionKey) {
  const std::array<std::string_view, 1> extra{"action"};
  const std::string_view wire = *args::app_action_wire("click");
  EXPECT_EQ(text_of(args::check(wire, json(R"({"action": "click", "elementIndex": 2, "button": "left"})"), extra)),
            "none");
  // The extra key is accepted but never listed.
  EXPECT_EQ(
      text_of(args::check(wire, json(R"({"action": "click", "text": "x"})"), extra)),
      R"(invalid_args: appClick does not take "text"; it takes app, windowId, button, count, actionSummary, coordinate, elementIndex, target)");
  EXPECT_EQ(
      text_of(args::check(wire, json(R"({"action": "click"})"))),
      R"(invalid_args: appClick does not take "action"; it takes app, windowId, button, count, actionSummary, coordinate, elementIndex, target)");
}

TEST(ArgsCheck, AppActionWords) {
  const std::vector<std::pair<std::string_view, std::optional<std::string_view>>> cases{
      {"click", "computer.appClick"},
      {"key", "computer.appKey"},
      {"type", "computer.appType"},
      {"drag", "computer.appDrag"},
      {"zoom", "computer.appZoom"},
      {"scroll", "computer.appScroll"},
      {"screenshot", "computer.appScreenshot"},
      {"menu", std::nullopt},
      {"wait", std::nullopt},
      {"Click", std::nullopt},
      {"appClick", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [word, wire] : cases) {
    SCOPED_TRACE(word);
    EXPECT_EQ(args::app_action_wire(word), wire);
    if (wire) EXPECT_NE(table::find_command(*wire), nullptr);
  }
}

TEST(Acting, MenuActsOnlyWhenPressingAnItem) {
  const std::vector<std::pair<std::string_view, bool>> cases{
      {R"({"path": ["Window", "Close Window"]})", true},
      {R"({"path": "Edit"})", true},
      {R"({"path": [], "list": null})", true},
      {R"({"path": null, "list": null})", false},
      {R"({"list": ["Window"]})", false},
      {R"({"actionSummary": "Closes the window"})", false},
      {"{}", false},
      {"null", false},
      {R"(["path"])", false},
  };
  for (const auto& [given, expected] : cases) {
    SCOPED_TRACE(given);
    EXPECT_EQ(acting("computer.appMenu", json(given)), expected);
  }
  // Whatever the arguments, the other commands act by their name alone.
  EXPECT_TRUE(acting("computer.appClick", Value()));
  EXPECT_FALSE(acting("computer.mouseMove", json(R"({"path": ["Edit"]})")));
}

}  // namespace
}  // namespace orvex_computer_use::computer
