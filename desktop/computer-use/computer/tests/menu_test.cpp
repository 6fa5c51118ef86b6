// The synthetic menu bar: which menus a window gets and what their items do (as data, and gathered
// from a real window registry and the installed packages), the titles made from command names and
// the ones withheld for holding a secret, title matching, and listing and resolving title paths with
// their refusals.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/computer-use/computer/menu.h"
#include "desktop/computer-use/input/tests/input_fixture.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"

namespace orvex_computer_use::computer::menu {
namespace {

using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_json::Value;
using orvex_wm_types::manifest::AppManifest;
using orvex_wm_types::manifest::CommandSpec;

constexpr std::string_view kToken = "ghp_abcdefghijklmnopqrstuvwx";

Value json(std::string_view text) {
  auto read = orvex_json::read(text);
  if (!read) throw std::runtime_error("bad JSON in the test: " + std::string(text));
  return *read;
}

// One line per item: "Menu > Item: what it does".
std::vector<std::string> lines(const std::vector<Item>& bar) {
  std::vector<std::string> out;
  for (const Item& menu : bar) {
    if (menu.action) out.push_back(menu.title + " has an action");
    if (menu.children.empty()) out.push_back(menu.title + " is empty");
    for (const Item& item : menu.children) {
      std::string line = menu.title + " > " + item.title + ": ";
      if (!item.action) {
        line += "a menu";
      } else if (const auto* key = std::get_if<KeyAction>(&*item.action)) {
        line += "key " + key->combo;
      } else if (const auto* edit = std::get_if<EditAction>(&*item.action)) {
        line += "edit " + edit->verb;
      } else if (const auto* clip = std::get_if<ClipboardAction>(&*item.action)) {
        line += "clipboard " + clip->verb;
      } else {
        const auto& command = std::get<CommandAction>(*item.action);
        line += command.command + " " + orvex_json::to_string(command.args);
      }
      out.push_back(std::move(line));
    }
  }
  return out;
}

std::vector<std::string> titles(const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (const Item& item : items) out.push_back(item.title);
  return out;
}

const std::vector<std::string> kWindowMenu = {
    R"(Window > Close Window: window.close {"windowId":"w1"})",
    R"(Window > Maximise: window.maximize {"windowId":"w1"})",
    R"(Window > Fold into a Gadget: window.gadget {"windowId":"w1","on":true})",
    R"(Window > Bring to Front: window.focus {"windowId":"w1"})",
};
const std::vector<std::string> kEditMenu = {
    "Edit > Undo: edit undo",           "Edit > Redo: edit redo",
    "Edit > Cut: clipboard cut",        "Edit > Copy: clipboard copy",
    "Edit > Paste: clipboard paste",    "Edit > Select All: key cmd+a",
};

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

WindowInfo window(std::string id, WindowKind kind) {
  WindowInfo w;
  w.id = std::move(id);
  w.kind = kind;
  return w;
}

// ---- the bar as data ----

TEST(MenuBar, ATerminalHasOnlyWindowAndEdit) {
  const std::vector<Item> got = bar("w1", window("w1", WindowKind::Terminal), {}, std::nullopt);
  EXPECT_EQ(titles(got), (std::vector<std::string>{"Window", "Edit"}));
  EXPECT_EQ(lines(got), joined({kWindowMenu, kEditMenu}));
}

TEST(MenuBar, ABrowserTabActsOnItsHostForTheWindowAndOnItselfForTheView) {
  const std::vector<std::pair<std::string, std::string>> tabs = {{"w2", "Docs"}, {"w3", "w3"}};
  const std::vector<Item> got = bar("w1", window("w2", WindowKind::Browser), tabs, std::nullopt);
  EXPECT_EQ(titles(got), (std::vector<std::string>{"Window", "Edit", "View", "Tabs"}));
  EXPECT_EQ(lines(got), joined({kWindowMenu, kEditMenu,
                                {
                                    R"(View > Back: browser.history {"windowId":"w2","dir":"back"})",
                                    R"(View > Forward: browser.history {"windowId":"w2","dir":"forward"})",
                                    R"(View > Reload: browser.reload {"windowId":"w2"})",
                                    R"(Tabs > Docs: tabs.activate {"tabId":"w2"})",
                                    R"(Tabs > w3: tabs.activate {"tabId":"w3"})",
                                    R"(Tabs > New Tab: tabs.open {"hostId":"w1"})",
                                }}));
}

TEST(MenuBar, APackageMenuListsItsBareCommandsAsTitlesAndNoneWithoutThem) {
  const Package reports{.id = "reports", .display_name = "Field Reports", .commands = {"exportReport", "zoom-in"}};
  const std::vector<Item> got = bar("w1", window("w1", WindowKind::App), {}, reports);
  EXPECT_EQ(titles(got), (std::vector<std::string>{"Window", "Edit", "Field Reports"}));
  const std::vector<std::string> all = lines(got);
  EXPECT_EQ(std::vector<std::string>(all.end() - 2, all.end()),
            (std::vector<std::string>{"Field Reports > Export Report: app.reports.exportReport {}",
                                      "Field Reports > Zoom in: app.reports.zoom-in {}"}));

  const Package bare{.id = "reports", .display_name = "Field Reports", .commands = {}};
  EXPECT_EQ(titles(bar("w1", window("w1", WindowKind::App), {}, bare)), (std::vector<std::string>{"Window", "Edit"}));
}

TEST(MenuBar, TabAndPackageTitlesHoldingASecretAreWithheldAndPressedOnlyByThatTitle) {
  const std::string secret = "deploy " + std::string(kToken);
  const std::vector<std::pair<std::string, std::string>> tabs = {{"w2", secret}};
  const Package package{.id = "vault", .display_name = secret, .commands = {"a1b2c3d4e5f6g7h8i9j0k1"}};
  const std::vector<Item> got = bar("w1", window("w1", WindowKind::App), tabs, package);
  EXPECT_EQ(titles(got), (std::vector<std::string>{"Window", "Edit", "Tabs", "(title withheld)"}));
  EXPECT_EQ(titles(got[2].children), (std::vector<std::string>{"(title withheld)", "New Tab"}));
  EXPECT_EQ(titles(got[3].children), (std::vector<std::string>{"(title withheld)"}));

  const Result<Item> pressed = resolve(got, json(R"js(["Tabs", "(title withheld)"])js"));
  ASSERT_TRUE(pressed) << pressed.error();
  EXPECT_EQ(pressed->action, Action(CommandAction{"tabs.activate", json(R"({"tabId":"w2"})")}));
  const Result<Item> by_secret = resolve(got, Value(orvex_json::Array{Value("Tabs"), Value(secret)}));
  ASSERT_FALSE(by_secret);
  EXPECT_EQ(by_secret.error().code, "no_such_menu_item");
}

TEST(MenuSafe, OnlySecretsAreWithheld) {
  const struct {
    std::string title;
    std::string want;
  } cases[] = {
      {"Quarterly figures", "Quarterly figures"},
      {"ann@example.com +45 1234 5678", "ann@example.com +45 1234 5678"},  // private, but no secret
      {"token " + std::string(kToken) + " here", "(title withheld)"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(safe(c.title), c.want) << c.title;
}

// ---- the bar of a window in the registry ----

CommandSpec declared(std::optional<std::string_view> args) {
  CommandSpec spec;
  if (args) spec.args = json(*args);
  return spec;
}

class MenuBarFor : public ::testing::Test {
 protected:
  void SetUp() override {
    h.add("w1", WindowKind::Browser, {0, 0, 800, 600}, 1);
    h.add("w2", WindowKind::Browser, {0, 0, 800, 600}, 2, "w1");
    h.add("w3", WindowKind::Browser, {0, 0, 800, 600}, 3, "w1");
    h.add("t1", WindowKind::Terminal, {0, 0, 800, 600}, 4);
    h.add("a1", WindowKind::App, {0, 0, 800, 600}, 5);
    h.add("a2", WindowKind::App, {0, 0, 800, 600}, 6);
    h.add("a3", WindowKind::App, {0, 0, 800, 600}, 7);
    h.add("a4", WindowKind::App, {0, 0, 800, 600}, 8);
    auto state = h.registry->lock();
    for (WindowInfo& w : state->windows) {
      if (w.id == "w1") w.tabs = {"w2", "gone", "w3"};
      if (w.id == "w2") w.title = "Docs";
      if (w.id == "a1") w.app_id = "reports";
      if (w.id == "a2") w.app_id = "plain";
      if (w.id == "a3") w.app_id = "missing";
    }
  }

  std::vector<std::string> package_lines(std::string_view window_id) {
    const Result<std::vector<Item>> got = bar_for(*h.host, window_id);
    if (!got) return {"error " + got.error().code + ": " + got.error().message};
    std::vector<std::string> out;
    for (const std::string& line : lines(*got)) {
      if (!line.starts_with("Window >") && !line.starts_with("Edit >")) out.push_back(line);
    }
    return out;
  }

  input::testing::InputHost h;
};

TEST_F(MenuBarFor, ATabGetsItsHostsWindowMenuAndTheTabsThatStillExist) {
  for (std::string_view id : {"w1", "w2"}) {
    const Result<std::vector<Item>> got = bar_for(*h.host, id);
    ASSERT_TRUE(got) << got.error();
    const std::string own(id);
    EXPECT_EQ(lines(*got), joined({kWindowMenu, kEditMenu,
                                   {
                                       R"(View > Back: browser.history {"windowId":")" + own + R"(","dir":"back"})",
                                       R"(View > Forward: browser.history {"windowId":")" + own +
                                           R"(","dir":"forward"})",
                                       R"(View > Reload: browser.reload {"windowId":")" + own + R"("})",
                                       R"(Tabs > Docs: tabs.activate {"tabId":"w2"})",
                                       R"(Tabs > w3: tabs.activate {"tabId":"w3"})",
                                       R"(Tabs > New Tab: tabs.open {"hostId":"w1"})",
                                   }}))
        << id;
  }
  EXPECT_EQ(package_lines("t1"), std::vector<std::string>{});
}

TEST_F(MenuBarFor, APackageWindowGetsTheCommandsCallableWithoutArguments) {
  AppManifest reports;
  reports.id = "reports";
  reports.name = "Field Reports";
  reports.commands = {
      {"archive", declared(R"({"id": "string"})")},                  // a required argument
      {"exportReport", declared(R"({"format": "string?"})")},        // an optional one
      {"mixed", declared(R"({"a": "string?", "b": "number"})")},      // one of them required
      {"nothing", declared(std::nullopt)},                           // nothing declared
      {"padded", declared(R"({"n": "number?  "})")},                 // white space after the "?"
      {"shaped", declared(R"({"n": {"type": "number?"}})")},         // a type that is no text
      {"blank", declared(R"({"n": "  "})")},                         // an empty type
      {"whole", declared(R"("string")")},                            // no object of named fields
      {"zero", declared("{}")},                                      // no fields at all
  };
  AppManifest shadow;  // a later manifest of the same id is not read
  shadow.id = "reports";
  shadow.name = "Shadow";
  shadow.commands = {{"other", declared(std::nullopt)}};
  AppManifest plain;  // only commands with required arguments, and no name
  plain.id = "plain";
  plain.commands = {{"archive", declared(R"({"id": "string?x"})")}};
  h.leaves->set_manifests({reports, shadow, plain});

  EXPECT_EQ(package_lines("a1"), (std::vector<std::string>{
                                     "Field Reports > Export Report: app.reports.exportReport {}",
                                     "Field Reports > Nothing: app.reports.nothing {}",
                                     "Field Reports > Padded: app.reports.padded {}",
                                     "Field Reports > Whole: app.reports.whole {}",
                                     "Field Reports > Zero: app.reports.zero {}",
                                 }));
  EXPECT_EQ(package_lines("a2"), std::vector<std::string>{});  // no bare command
  EXPECT_EQ(package_lines("a3"), std::vector<std::string>{});  // not installed
  EXPECT_EQ(package_lines("a4"), std::vector<std::string>{});  // no package id

  AppManifest unnamed;
  unnamed.id = "plain";
  unnamed.commands = {{"sync", declared(std::nullopt)}};
  h.leaves->set_manifests({unnamed});
  EXPECT_EQ(package_lines("a2"), std::vector<std::string>{"plain > Sync: app.plain.sync {}"});
}

TEST_F(MenuBarFor, AnUnknownWindowIsTheRegistrysError) {
  EXPECT_EQ(package_lines("nope"), std::vector<std::string>{"error not_found: no window nope"});
}

// ---- titles ----

TEST(MenuHumanise, CommandNamesBecomeTitles) {
  const struct {
    std::string_view identifier;
    std::string_view title;
  } cases[] = {
      {"openFile", "Open File"},
      {"zoom-in", "Zoom in"},
      {"export_csv", "Export csv"},
      {"URL", "U R L"},
      {"a", "A"},
      {"", ""},
      {"ébauche", "Ébauche"},            // the first letter by Unicode's mapping
      {"straße", "Straße"},
      {"ßig", "SSig"},                   // a full mapping may be longer
      {"caféÉtoile", "Café Étoile"},     // a later non-ASCII capital
      {"versionΣ2", "Version Σ2"},
      {"ǅx", "Ǆx"},                      // title case, first: its upper-case form
      {"xǅ", "Xǅ"},                      // title case is no capital
      {"a--b", "A  b"},
      {"_private", "_private"},          // the first character is only upper-cased
      {"v2Beta", "V2 Beta"},
  };
  for (const auto& c : cases) EXPECT_EQ(humanise(c.identifier), c.title) << c.identifier;
}

TEST(MenuTitles, MatchIgnoringCaseBlanksAndATrailingEllipsis) {
  const struct {
    std::string_view title;
    std::string_view normal;
  } cases[] = {
      {"Window", "window"},
      {"  close window…  ", "close window"},
      {"Close Window...", "close window"},
      {"Close Window ……", "close window"},
      {"Close Window… ...", "close window…"},  // the dots go last, then the blanks
      {"ÉDITION", "édition"},
      {"...", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalised(c.title), c.normal) << c.title;

  const std::vector<Item> bar = menu::bar("w1", window("w1", WindowKind::Terminal), {}, std::nullopt);
  const Item* menu = find(bar, "window");
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->title, "Window");
  for (std::string_view title : {"close window…", "Close Window...", " CLOSE WINDOW "}) {
    const Item* item = find(menu->children, title);
    ASSERT_NE(item, nullptr) << title;
    EXPECT_EQ(item->title, "Close Window");
  }
  EXPECT_EQ(find(menu->children, "Close"), nullptr);
  EXPECT_EQ(find(bar, ""), nullptr);
}

// ---- listing and pressing ----

class MenuPaths : public ::testing::Test {
 protected:
  const std::vector<Item> bar = menu::bar("w1", window("w1", WindowKind::Terminal), {}, std::nullopt);
};

TEST_F(MenuPaths, ListingNamesALevel) {
  const struct {
    std::optional<std::string_view> argument;
    std::vector<std::string> titles;
  } cases[] = {
      {std::nullopt, {"Window", "Edit"}},
      {"null", {"Window", "Edit"}},
      {R"(["Window"])", {"Close Window", "Maximise", "Fold into a Gadget", "Bring to Front"}},
      {R"("edit")", {"Undo", "Redo", "Cut", "Copy", "Paste", "Select All"}},
      {R"(["Window", "Close Window"])", {}},
      {"[]", {"Window", "Edit"}},
  };
  for (const auto& c : cases) {
    const Value argument = c.argument ? json(*c.argument) : Value();
    const Result<std::vector<std::string>> got = list(bar, c.argument ? &argument : nullptr);
    ASSERT_TRUE(got) << c.argument.value_or("none") << ": " << got.error();
    EXPECT_EQ(*got, c.titles) << c.argument.value_or("none");
  }
}

TEST_F(MenuPaths, PressingResolvesAnItem) {
  const Result<Item> close = resolve(bar, json(R"(["window", "close window…"])"));
  ASSERT_TRUE(close) << close.error();
  EXPECT_EQ(close->title, "Close Window");
  EXPECT_EQ(close->action, Action(CommandAction{"window.close", json(R"({"windowId":"w1"})")}));

  const Result<Item> select = resolve(bar, json(R"([" Edit ", "select all..."])"));
  ASSERT_TRUE(select) << select.error();
  EXPECT_EQ(select->action, Action(KeyAction{"cmd+a"}));
}

TEST_F(MenuPaths, RefusalsOfListingAndPressing) {
  const std::string edit_titles = R"(["Undo", "Redo", "Cut", "Copy", "Paste", "Select All"])";
  const struct {
    bool press;
    std::string_view argument;
    std::string code;
    std::string message;
  } cases[] = {
      {true, R"(["Window"])", "invalid_args",
       R"(a menu path names a menu and an item, for example ["Window", "Close Window"])"},
      {true, R"("Window")", "invalid_args",
       R"(a menu path names a menu and an item, for example ["Window", "Close Window"])"},
      {true, "[]", "invalid_args", R"(a menu path names a menu and an item, for example ["Window", "Close Window"])"},
      {true, R"(["Edit", "Nope"])", "no_such_menu_item",
       R"(no menu item "Nope" here; the titles are )" + edit_titles + ". Append a listed title verbatim"},
      {false, R"(["Edit", "Nope"])", "no_such_menu_item",
       R"(no menu item "Nope" here; the titles are )" + edit_titles + ". Append a listed title verbatim"},
      {true, R"(["Nope", "Undo"])", "no_such_menu_item",
       R"(no menu item "Nope" here; the titles are ["Window", "Edit"]. Append a listed title verbatim)"},
      {true, R"(["Window", "Close Window", "More"])", "no_such_menu_item",
       R"(no menu item "More" here; the titles are []. Append a listed title verbatim)"},
      {true, R"(["Edit", "Say \"hi\"\n"])", "no_such_menu_item",
       R"(no menu item "Say \"hi\"\n" here; the titles are )" + edit_titles + ". Append a listed title verbatim"},
      {true, R"(["Window", 2])", "invalid_args", "a menu path is a list of titles"},
      {false, R"(["Window", null])", "invalid_args", "a menu path is a list of titles"},
      {true, "null", "invalid_args", "a menu path is a title or a list of titles"},
      {true, R"({"menu": "Window"})", "invalid_args", "a menu path is a title or a list of titles"},
      {false, "7", "invalid_args", "a menu path is a title or a list of titles"},
  };
  for (const auto& c : cases) {
    const Value argument = json(c.argument);
    std::optional<ApiError> error;
    if (c.press) {
      if (Result<Item> got = resolve(bar, argument); !got) error = got.error();
    } else {
      if (Result<std::vector<std::string>> got = list(bar, &argument); !got) error = got.error();
    }
    ASSERT_TRUE(error) << c.argument;
    EXPECT_EQ(error->code, c.code) << c.argument;
    EXPECT_EQ(error->message, c.message) << c.argument;
  }
}

TEST(MenuPathsNested, APathEndingOnAMenuIsRefused) {
  const std::vector<Item> bar = {
      Item{.title = "File",
           .children = {Item{.title = "Recent",
                             .children = {Item{.title = "a.txt", .children = {}, .action = KeyAction{"cmd+o"}}},
                             .action = std::nullopt}},
           .action = std::nullopt}};
  const Result<Item> menu = resolve(bar, json(R"(["File", "Recent"])"));
  ASSERT_FALSE(menu);
  EXPECT_EQ(menu.error(),
            ApiError("invalid_args", "that path names a menu, not an item; list it to see its items"));
  const Result<Item> item = resolve(bar, json(R"(["File", "Recent", "A.TXT"])"));
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(item->title, "a.txt");
}

}  // namespace
}  // namespace orvex_computer_use::computer::menu
