#include "desktop/surface/reference.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/platform/json/value.h"

namespace orvex_surface::reference {
namespace {

using orvex_json::Value;

// The names of the blocks, in order.
std::vector<std::string> names(const std::vector<const Block*>& list) {
  std::vector<std::string> out;
  for (const Block* b : list) out.push_back(b->name);
  return out;
}

TEST(Blocks, CollectsDeclarationsWithTheirDocComments) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<Block> expected;
  } cases[] = {
      {"a type alias over several lines ends at its \";\" line",
       "type Action =\n  | \"click\"\n  | \"type\";\ntype Next = number;",
       {{"Action", "type Action =\n  | \"click\"\n  | \"type\";"}, {"Next", "type Next = number;"}}},
      {"braces are counted across lines, nested ones included",
       "interface Outer {\n  inner: {\n    deep: { x: number };\n  };\n}\ninterface One { a: { b: number } }",
       {{"Outer", "interface Outer {\n  inner: {\n    deep: { x: number };\n  };\n}"},
        {"One", "interface One { a: { b: number } }"}}},
      {"a closing line with more \"}\" than open braces still closes",
       "type P = {\n  x: number;\n}}\ninterface Q {}",
       {{"P", "type P = {\n  x: number;\n}}"}, {"Q", "interface Q {}"}}},
      {"pending doc comment lines, and the lines after them, go with the declaration",
       "/** Doc of A,\n * second line. */\n// and a remark\ninterface A {\n}",
       {{"A", "/** Doc of A,\n * second line. */\n// and a remark\ninterface A {\n}"}}},
      {"a blank line empties the pending comment",
       "/** Orphaned. */\n  \ninterface B { x: number }",
       {{"B", "interface B { x: number }"}}},
      {"a plain comment with nothing pending is not kept",
       "// plain\ninterface C {}",
       {{"C", "interface C {}"}}},
      {"\"export interface\" and indented declarations are not blocks",
       "export interface Hidden {\n  x: number;\n}\n  interface Indented {}\ntype Shown = string;",
       {{"Shown", "type Shown = string;"}}},
      {"the name is the identifier run after the keyword; \\r before \\n is dropped",
       "interface Gen<T> {\r\n  value: T;\r\n}\r\n",
       {{"Gen", "interface Gen<T> {\n  value: T;\n}"}}},
      {"a block whose last line does not end in \"}\" or \";\" never completes",
       "type Done = 1;\ninterface Dangling {\n  x: number;\n} // trailing remark\n/** after */",
       {{"Done", "type Done = 1;"}}},
      {"an alias with inline braces at depth zero keeps the block open to the end",
       "type Tree =\n  | { kind: \"leaf\" };\ntype After = 1;",
       {}},
  };
  for (const Case& c : cases) EXPECT_EQ(blocks(c.text), c.expected) << c.what;
}

TEST(Closure, NamedBlocksInBlockOrderThenTheirReferencesInDiscoveryOrder) {
  const std::vector<Block> all = blocks(
      "type Leaf = string;\n"
      "interface Mid { leaf: Leaf }\n"
      "interface Top { mid: Mid; self: Top }\n"
      "interface Cycle { back: Cycle2 }\n"
      "interface Cycle2 { forth: Cycle }\n");
  ASSERT_EQ(all.size(), 5u);
  struct Case {
    const char* text;
    std::vector<std::string> expected;
  } cases[] = {
      {"(x: Top): void", {"Top", "Mid", "Leaf"}},
      {"Top | Leaf", {"Leaf", "Top", "Mid"}},
      {"Cycle2", {"Cycle2", "Cycle"}},
      {"TopLevel, leaf, Mid_", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(names(closure(c.text, all)), c.expected) << c.text;
}

TEST(CompactForms, AliasSignatureAndHeader) {
  const CompactNamespace computer{"computer", "", "the tools"};
  EXPECT_EQ(args_alias("computer"), "ComputerArgs");
  EXPECT_EQ(args_alias("browser"), "BrowserArgs");

  // A signature of exactly `n` bytes, with or without parameters.
  const auto sig = [](std::size_t n, bool params) {
    const std::string head = params ? "(a: b): Promise<" : "(): Promise<";
    return head + std::string(n - head.size() - 1, 'T') + ">";
  };
  struct Case {
    std::string signature;
    std::string expected;
  } cases[] = {
      {sig(43, true), sig(43, true)},
      {sig(44, true), "(args?: ComputerArgs): Promise<any>"},
      {sig(43, false), sig(43, false)},
      {sig(44, false), "(): Promise<any>"},
      {"(): Promise<void>", "(): Promise<void>"},
  };
  for (const Case& c : cases) EXPECT_EQ(compact_sig(computer, c.signature), c.expected) << c.signature;

  EXPECT_EQ(compact_header(computer),
            "\n// wm.computer: the tools. Declared compactly; wm.computer.reference(topic?) returns the full "
            "TypeScript (every type and doc comment), or one verb's or type's.\n"
            "type ComputerArgs = { [field: string]: any };\n");
}

constexpr std::string_view kComputerTypes =
    "\n\n/** A point on the screen. */\n"
    "interface Point {\n  x: number;\n  y: number;\n}\n"
    "\n"
    "/** A screenshot. */\n"
    "interface Screenshot {\n  image: string;\n}\n";

constexpr std::string_view kBrowserTypes =
    "/** A tab's id. */\n"
    "type BrowserTabId = number;\n"
    "\n"
    "/** One tab. */\n"
    "interface BrowserTab {\n  id: BrowserTabId;\n  title: string;\n}\n"
    "\n"
    "/** The tabs of the group. */\n"
    "interface BrowserTabGroup {\n  tabs: BrowserTab[];\n  active: BrowserTabId | null;\n}\n";

constexpr CatalogueEntry verb(std::string_view name, std::string_view signature, std::string_view summary) {
  return CatalogueEntry{.shape = Shape::plain,
                        .field = {},
                        .wire = name,
                        .name = name,
                        .signature = signature,
                        .summary = summary,
                        .effect = orvex_wm_types::effect::Effect::Read};
}

const CatalogueEntry kCatalogue[] = {
    verb("browser.tabsContext", "(args?: { create?: boolean }): Promise<BrowserTabGroup>", "The tab group."),
    verb("computer.leftClick", "(args: { at: Point }): Promise<void>", "Click."),
    verb("computerish.other", "(): Promise<void>", "Not a computer verb."),
    verb("computer.app.click", "(args: { at: Point }): Promise<Screenshot>", "Click in an app."),
    verb("window.list", "(): Promise<void>", "Windows."),
    verb("browser.navigate", "(url: string): Promise<void>", "Go."),
    verb("computer.screenshot", "(): Promise<Screenshot>", "Take one."),
};

const Surface& fixture() {
  static const Surface surface{
      .shared_types = {},
      .compact = {CompactNamespace{"computer", kComputerTypes, "computer tools"},
                  CompactNamespace{"browser", kBrowserTypes, "browser tools"}},
      .head = {},
      .catalogue = kCatalogue,
      .undeclared = {},
  };
  return surface;
}

constexpr std::string_view kTab = "/** One tab. */\ninterface BrowserTab {\n  id: BrowserTabId;\n  title: string;\n}";
constexpr std::string_view kTabId = "/** A tab's id. */\ntype BrowserTabId = number;";
constexpr std::string_view kGroup =
    "/** The tabs of the group. */\ninterface BrowserTabGroup {\n  tabs: BrowserTab[];\n  active: BrowserTabId | "
    "null;\n}";
constexpr std::string_view kPoint = "/** A point on the screen. */\ninterface Point {\n  x: number;\n  y: number;\n}";
constexpr std::string_view kScreenshot = "/** A screenshot. */\ninterface Screenshot {\n  image: string;\n}";

std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) {
    if (!out.empty()) out += "\n\n";
    out.append(p);
  }
  return out;
}

TEST(Lookup, OnlyTheCompactNamespacesHaveAReference) {
  for (std::string_view ns : {"window", "computerish", ""}) {
    const auto answer = lookup(fixture(), ns, std::nullopt);
    ASSERT_FALSE(answer) << ns;
    EXPECT_EQ(answer.error().code, "unknown_command");
    EXPECT_EQ(answer.error().message, "wm." + std::string(ns) + " has no compact declarations");
  }
}

TEST(Lookup, NoTopicOrABlankOneAnswersTheTypesThenEveryVerb) {
  const std::string everything = std::string(kComputerTypes.substr(2)) +
                                 "\n"
                                 "\n/** Click. */\nwm.computer.leftClick(args: { at: Point }): Promise<void>;"
                                 "\n/** Click in an app. */\nwm.computer.app.click(args: { at: Point }): "
                                 "Promise<Screenshot>;"
                                 "\n/** Take one. */\nwm.computer.screenshot(): Promise<Screenshot>;";
  for (std::optional<std::string_view> topic : {std::optional<std::string_view>(), std::optional<std::string_view>(""),
                                                std::optional<std::string_view>(" \t\n ")}) {
    const auto answer = lookup(fixture(), "computer", topic);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Value(orvex_json::Object{{"topic", Value()}, {"declarations", Value(everything)}}));
    ASSERT_EQ(answer->as_object().members().front().first, "topic");
  }
}

TEST(Lookup, ATopicNamesATypeOrAVerbWithTheTypesItUses) {
  struct Case {
    std::string_view ns;
    std::string_view topic;
    std::string_view expected_topic;
    std::string expected;
  } cases[] = {
      {"browser", "BrowserTab", "BrowserTab", joined({kTab, kTabId})},
      {"browser", " wm.browser.BROWSERTAB ", "BrowserTab", joined({kTab, kTabId})},
      {"browser", "browserTabGroup", "BrowserTabGroup", joined({kGroup, kTabId, kTab})},
      {"browser", "BrowserTabId", "BrowserTabId", std::string(kTabId)},
      {"browser", "wm.browser.tabsContext", "browser.tabsContext",
       joined({"/** The tab group. */\nwm.browser.tabsContext(args?: { create?: boolean }): "
               "Promise<BrowserTabGroup>;",
               kGroup, kTabId, kTab})},
      {"browser", "tabs_context", "browser.tabsContext",
       joined({"/** The tab group. */\nwm.browser.tabsContext(args?: { create?: boolean }): "
               "Promise<BrowserTabGroup>;",
               kGroup, kTabId, kTab})},
      {"browser", "navigate", "browser.navigate", "/** Go. */\nwm.browser.navigate(url: string): Promise<void>;"},
  };
  for (const Case& c : cases) {
    const auto answer = lookup(fixture(), c.ns, c.topic);
    ASSERT_TRUE(answer) << c.topic << ": " << answer.error();
    EXPECT_EQ(*answer, Value(orvex_json::Object{{"topic", Value(c.expected_topic)}, {"declarations", Value(c.expected)}}))
        << c.topic;
  }
}

TEST(Lookup, VerbKeysIgnoreCasePrefixesDotsAndUnderscores) {
  const std::string left_click =
      joined({"/** Click. */\nwm.computer.leftClick(args: { at: Point }): Promise<void>;", kPoint});
  const std::string app_click = joined(
      {"/** Click in an app. */\nwm.computer.app.click(args: { at: Point }): Promise<Screenshot>;", kPoint, kScreenshot});
  struct Case {
    std::string_view topic;
    std::string_view expected_topic;
    const std::string& expected;
  } cases[] = {
      {"left_click", "computer.leftClick", left_click},
      {"LEFT_CLICK", "computer.leftClick", left_click},
      {"leftClick", "computer.leftClick", left_click},
      {"computer.left_click", "computer.leftClick", left_click},
      {"wm.wm.computer.computer.leftclick", "computer.leftClick", left_click},
      {"app_click", "computer.app.click", app_click},
      {"app.click", "computer.app.click", app_click},
      {"wm.computer.App.Click", "computer.app.click", app_click},
  };
  for (const Case& c : cases) {
    const auto answer = lookup(fixture(), "computer", c.topic);
    ASSERT_TRUE(answer) << c.topic << ": " << answer.error();
    EXPECT_EQ(*answer, Value(orvex_json::Object{{"topic", Value(c.expected_topic)}, {"declarations", Value(c.expected)}}))
        << c.topic;
  }
}

TEST(Lookup, ATypeWinsOverAVerbOfTheSameKey) {
  const auto answer = lookup(fixture(), "computer", "screenshot");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->find("topic")->as_string(), "Screenshot");
  EXPECT_EQ(answer->find("declarations")->as_string(), kScreenshot);
}

TEST(Lookup, AnUnknownTopicListsTheVerbsThenTheTypes) {
  struct Case {
    std::string_view ns;
    std::string_view topic;
    std::string expected;
  } cases[] = {
      {"computer", "  nothing ",
       "wm.computer.reference has no topic \"nothing\". Omit the topic for everything, or pass a verb or a type: "
       "leftClick, app.click, screenshot, Point, Screenshot"},
      {"browser", "wm.computer.tabsContext",
       "wm.browser.reference has no topic \"wm.computer.tabsContext\". Omit the topic for everything, or pass a verb "
       "or a type: tabsContext, navigate, BrowserTabId, BrowserTab, BrowserTabGroup"},
      {"browser", "say \"hi\"",
       "wm.browser.reference has no topic \"say \\\"hi\\\"\". Omit the topic for everything, or pass a verb or a "
       "type: tabsContext, navigate, BrowserTabId, BrowserTab, BrowserTabGroup"},
  };
  for (const Case& c : cases) {
    const auto answer = lookup(fixture(), c.ns, c.topic);
    ASSERT_FALSE(answer) << c.topic;
    EXPECT_EQ(answer.error(), orvex_wm_types::error::ApiError("unknown_topic", c.expected));
  }
}

}  // namespace
}  // namespace orvex_surface::reference
