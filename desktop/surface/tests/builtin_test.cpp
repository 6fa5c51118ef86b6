// The program's own surface: what it declares, that it agrees with the dispatcher and the argument
// records, and that both renderings are TypeScript an agent can use.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/surface/builtin.h"
#include "desktop/surface/contract.h"
#include "desktop/surface/generate.h"
#include "desktop/surface/reference.h"
#include "desktop/surface/tests/tsc.h"
#include "desktop/wm-types/effect.h"

#if !defined(ORVEX_WM_DTS) || !defined(ORVEX_SURFACE_USE)
#error "ORVEX_WM_DTS must name the carried wm.d.ts, ORVEX_SURFACE_USE the folder of usage scripts"
#endif

namespace orvex_surface {
namespace {

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// Every namespace of `wm` and its members (nested groups as "group.member").
struct Declared {
  std::string_view ns;
  std::string_view members;  // space-separated
};
constexpr Declared kDeclared[] = {
    {"agents", "close deliveryMetrics interrupt inventory list muted owed prompt read rename restart routing sendMessage setRole setStatus status"},
    {"annotations", "clear export get list resolve"},
    {"app", "help inputs install list open send start stop"},
    {"ask", "raise"},
    {"audit", "list"},
    {"background", "clear get set"},
    {"browser", "batch click comment.add comment.clear comment.disable comment.enable comment.export comment.list comment.resolve computer eval fileUpload find formInput getPageText gifCreator history javascript listConnectedBrowsers locate navigate readConsoleMessages readNetworkRequests readPage reference reload resizeWindow selectBrowser shortcutsExecute shortcutsList snapshot switchBrowser tabsClose tabsContext tabsCreate typeInto uploadImage waitFor"},
    {"cdp", "content evalJs goto queryDom screenshot"},
    {"chat", "behavior call clear copy history instructions lookAt mode recall send setBehavior setInstructions setMode transcript window"},
    {"clipboard", "clear read write"},
    {"computer", "app.axFind app.batch app.click app.drag app.focus app.key app.listWindows app.menu app.release app.screenshot app.scroll app.type app.zoom batch cursorPosition doubleClick holdKey key leftClick leftClickDrag leftMouseDown leftMouseUp listApps listGrantedApplications middleClick mouseMove openApplication readClipboard reference releaseFullControl releaseLock requestAccess requestFullControl resolveAccess rightClick screenshot scroll switchDisplay tripleClick type wait writeClipboard zoom"},
    {"dev", "commit create discover docs errors fork inspect inspector kit link open openSource plan publish publishKey reload requestApproval start test unlink"},
    {"fs", "append copy exists find listDir mkdir patch read remove rename search stat touch write"},
    {"inbox", "breaches claim defer done drop duplicates failed get lifecycle list mailbox post release simulate summary"},
    {"input", "chord click clickAt clickControl controlPoint cursor down drag dragWindowTo key mode move moveTo scroll setCursor setMode status type up"},
    {"jobs", "get recent result"},
    {"mcp", "call list"},
    {"memory", "followLink getTurns related searchTurns suggest trace"},
    {"op", "begin finish get list mark step"},
    {"palette", "list open run"},
    {"perf", "diagnose export live ops overlay setOverlay setSettings settings trace traces"},
    {"permissions", "approve audit deny focus get pending"},
    {"policy", "catalogue check effective"},
    {"prompt", "open"},
    {"providers", "cancelTest clearKey discoverModels list saveKey select signIn signInStatus signOut status test"},
    {"schedule", "create list occurrences providers remove reschedule skip update"},
    {"seat", "act lease read release renew revoke snapshot status"},
    {"sourcebook", "add books create dag lookup openArea openPage page passages readAround readPassages removeBook removeSource retry search searchSources searchWiki sources status use wiki"},
    {"storage", "clean plan report"},
    {"store", "addRegistry browse catalogue config configure installApproved installFromGit permissions registries removeRegistry uninstall update window"},
    {"system", "about bind bindings chrome console consoleHeight context diagnose fullscreen healthTimeline help hitTest latency launcher mailRecords perf pickPath ping policy publicMode requestAccess screenshot searchStatus setPublicMode setSearch settings setup shortcuts shutdown stalls supportBundle unbind version viewport"},
    {"tabs", "activate capture close list move open"},
    {"terminal", "exec paste resize write"},
    {"tools", "install list remove status update which"},
    {"viewer", "show"},
    {"voice", "clearKey configure end event health heard level mute run saveKey speak start state status test toggle transcribe transcript"},
    {"web", "fetch search"},
    {"wiki", "index read search"},
    {"window", "capture close expose focus focusMode gadget list move open placement resize setRect"},
    {"work", "activate active add checklist edit list providers refresh remove reorder setStatus"},
    {"workspace", "addSource create current delete inspect isolation layouts list newSheet next prev rename resetLayout resolve saveLayout settings switch"},
};

TEST(Builtin, HasNoProblems) { EXPECT_EQ(joined(builtin_problems()), ""); }

TEST(Builtin, DeclaresExactlyTheMembersOfEachNamespace) {
  std::map<std::string, std::set<std::string>> expected;
  std::size_t count = 0;
  for (const Declared& d : kDeclared) {
    std::istringstream words{std::string(d.members)};
    for (std::string w; words >> w; ++count) expected[std::string(d.ns)].insert(w);
  }
  std::map<std::string, std::set<std::string>> actual;
  for (const CatalogueEntry& e : builtin().catalogue) {
    const std::size_t dot = e.name.find('.');
    actual[std::string(e.name.substr(0, dot))].insert(std::string(e.name.substr(dot + 1)));
  }
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(builtin().catalogue.size(), count) << "a name is declared twice";
}

TEST(Builtin, ShapesAndFields) {
  const std::map<std::string_view, std::string_view> fields{
      {"window.list", "windows"},   {"cdp.queryDom", "nodes"},         {"cdp.content", "content"},
      {"workspace.list", "workspaces"}, {"app.list", "apps"},           {"op.list", "operations"},
      {"jobs.recent", "jobs"},      {"providers.list", "providers"},   {"system.pickPath", "path"},
      {"clipboard.read", "text"},   {"permissions.pending", "pending"}, {"permissions.audit", "decisions"},
      {"policy.catalogue", "capabilities"}, {"agents.list", "agents"}, {"chat.history", "turns"},
      {"chat.instructions", "instructions"}, {"chat.mode", "mode"},    {"chat.transcript", "text"},
      {"tabs.list", "tabs"},        {"app.errors", "errors"}};
  const std::set<std::string_view> unchecked{"window.open",       "browser.eval",          "cdp.evalJs",
                                             "app.help",          "system.screenshot",     "computer.readClipboard",
                                             "computer.writeClipboard"};
  std::size_t seen_fields = 0;
  for (const CatalogueEntry& e : builtin().catalogue) {
    SCOPED_TRACE(std::string(e.name));
    if (const auto it = fields.find(e.wire); it != fields.end()) {
      ++seen_fields;
      EXPECT_EQ(e.shape, Shape::field);
      EXPECT_EQ(e.field, it->second);
    } else {
      EXPECT_EQ(e.shape, unchecked.contains(e.wire) ? Shape::unchecked : Shape::plain);
      EXPECT_EQ(e.field, "");
    }
  }
  EXPECT_EQ(seen_fields, fields.size());
}

// The members whose wire is not their name.
TEST(Builtin, WiresThatDifferFromTheirNames) {
  std::map<std::string, std::string> expected{{"browser.typeInto", "browser.type"}, {"seat.renew", "seat.lease"}};
  for (std::string_view verb : {"enable", "disable", "add", "list", "resolve", "clear", "export"}) {
    expected["browser.comment." + std::string(verb)] = "browser.comment";
  }
  for (std::string_view verb : {"catalogue", "window", "installFromGit", "update", "uninstall", "config", "configure"}) {
    expected["store." + std::string(verb)] = "app." + std::string(verb);
  }
  for (std::string_view verb : {"create", "link", "unlink", "reload", "requestApproval", "openSource", "inspect", "errors",
                                "publish", "publishKey", "inspector"}) {
    expected["dev." + std::string(verb)] = "app." + std::string(verb);
  }
  for (std::string_view verb : {"Start", "Plan", "Commit", "Kit", "Docs", "Test", "Discover", "Open", "Fork"}) {
    std::string lower(verb);
    lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
    expected["dev." + lower] = "app.dev" + std::string(verb);
  }
  for (std::string_view verb : {"Release", "ListWindows", "Screenshot", "Zoom", "AxFind", "Click", "Type", "Key", "Focus",
                                "Scroll", "Drag", "Menu", "Batch"}) {
    std::string lower(verb);
    lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
    expected["computer.app." + lower] = "computer.app" + std::string(verb);
  }
  std::map<std::string, std::string> actual;
  for (const CatalogueEntry& e : builtin().catalogue) {
    if (e.wire != e.name) actual[std::string(e.name)] = std::string(e.wire);
  }
  EXPECT_EQ(actual, expected);
}

TEST(Builtin, EveryWireIsClassifiedWithTheEffectStored) {
  for (const CatalogueEntry& e : builtin().catalogue) {
    EXPECT_EQ(orvex_wm_types::effect::of(e.wire), e.effect) << e.wire;
  }
  ASSERT_EQ(builtin().undeclared.size(), 135u);
  std::set<std::string_view> declared_wires;
  for (const CatalogueEntry& e : builtin().catalogue) declared_wires.insert(e.wire);
  for (const UndeclaredWire& u : builtin().undeclared) {
    EXPECT_EQ(orvex_wm_types::effect::of(u.wire), u.effect) << u.wire;
    EXPECT_FALSE(declared_wires.contains(u.wire)) << u.wire << " is declared and listed as undeclared";
  }
  const std::vector<std::string_view> wires = dispatched_wires(builtin());
  EXPECT_EQ(std::ranges::count(wires, "browser.comment"), 7);
  EXPECT_EQ(wires.back(), "memory.restore");
}

// Every declaration of the texts has its own name: TypeScript merges two interfaces of one name
// silently, and the reference lookup and contract check would read only one of them.
TEST(Builtin, EveryTypeIsDeclaredOnce) {
  std::map<std::string, int> seen;
  for (const reference::Block& b : reference::blocks(contract::declared_types(builtin()))) ++seen[b.name];
  for (const auto& [name, n] : seen) EXPECT_EQ(n, 1) << name;
}

// The result check reads every declared interface: a brace left open in a comment would silently
// end its reading there, and nothing after it would be checked.
TEST(Builtin, TheResultCheckReadsEveryInterface) {
  const std::string text = contract::declared_types(builtin());
  const contract::RequiredFields fields = contract::required_fields(text);
  std::size_t interfaces = 0;
  for (std::string_view line : reference::lines(text)) {
    if (!line.starts_with("interface ")) continue;
    const std::optional<std::string_view> name = contract::interface_name(line);
    if (!name) continue;  // "extends": never checked
    ++interfaces;
    EXPECT_TRUE(fields.contains(*name)) << *name << " is not read by the result check";
  }
  EXPECT_GT(interfaces, 0u);
}

// A signature the compact rendering keeps as it stands must not name a type of its namespace,
// which the compact rendering leaves out.
TEST(Builtin, ShortCompactSignaturesNameNoTypeOfTheirNamespace) {
  for (const CompactNamespace& ns : builtin().compact) {
    const std::vector<reference::Block> blocks = reference::blocks(ns.types);
    for (const CatalogueEntry& e : builtin().catalogue) {
      if (!e.name.starts_with(std::string(ns.name) + ".") || e.signature.size() > 43) continue;
      for (const reference::Block* b : reference::closure(e.signature, blocks)) {
        ADD_FAILURE() << e.name << e.signature << " names " << b->name << ", which the compact rendering leaves out";
      }
    }
  }
}

TEST(Builtin, TheCarriedDeclarationsAreTheFullRendering) {
  std::ifstream in(ORVEX_WM_DTS, std::ios::binary);
  ASSERT_TRUE(in) << ORVEX_WM_DTS;
  const std::string carried{std::istreambuf_iterator<char>(in), {}};
  EXPECT_TRUE(carried == generate::render(builtin(), false))
      << ORVEX_WM_DTS << " is not the full rendering: write it again with `orvex-wm-dts > " << ORVEX_WM_DTS << "`";
}

// The scripts in tests/use call members with their declared arguments and read declared fields of
// their results, as an agent would.
std::string usage_scripts() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(ORVEX_SURFACE_USE)) {
    if (entry.path().extension() == ".ts") files.push_back(entry.path());
  }
  std::ranges::sort(files);
  std::string out;
  for (const std::filesystem::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    out.append(std::istreambuf_iterator<char>(in), {});
    out += "\n";
  }
  return out;
}

TEST(Builtin, BothRenderingsCheckStrictlyAndServeAnAgent) {
  orvex_testing::TempDir dir("orvex-surface-builtin");
  const std::string use = usage_scripts();
  ASSERT_FALSE(use.empty());
  EXPECT_EQ(testing_tsc::compile(dir, generate::render(builtin(), false), use), "");
  EXPECT_EQ(testing_tsc::compile(dir, generate::dts(), ""), "");
}

// Every verb and every type of the compact namespaces can be looked up by its own name: no two
// normalise to one key, and no type hides a verb.
TEST(Builtin, EveryCompactVerbAndTypeIsItsOwnReferenceTopic) {
  for (const CompactNamespace& ns : builtin().compact) {
    const std::string prefix = std::string(ns.name) + ".";
    std::size_t verbs = 0;
    for (const CatalogueEntry& e : builtin().catalogue) {
      if (!e.name.starts_with(prefix)) continue;
      ++verbs;
      const auto answer = reference::lookup(builtin(), ns.name, e.name.substr(prefix.size()));
      ASSERT_TRUE(answer.has_value()) << e.name;
      EXPECT_EQ(answer->as_object().find("topic")->as_string(), e.name);
    }
    EXPECT_GT(verbs, 30u) << ns.name;
    for (const reference::Block& b : reference::blocks(ns.types)) {
      const auto answer = reference::lookup(builtin(), ns.name, b.name);
      ASSERT_TRUE(answer.has_value()) << b.name;
      EXPECT_EQ(answer->as_object().find("topic")->as_string(), b.name);
    }
  }
}

TEST(Builtin, ReferenceTopicsAsModelsWriteThem) {
  struct Case {
    std::string_view ns;
    std::string_view topic;
    std::string_view answers;
  };
  const Case cases[] = {
      {"computer", "left_click", "computer.leftClick"},
      {"computer", "wm.computer.LEFTCLICK", "computer.leftClick"},
      {"computer", "  app_click ", "computer.app.click"},
      {"computer", "computer.app.listWindows", "computer.app.listWindows"},
      {"browser", "tabs_context", "browser.tabsContext"},
      {"browser", "comment.add", "browser.comment.add"},
      {"browser", "wm.browser.typeInto", "browser.typeInto"},
  };
  for (const Case& c : cases) {
    const auto answer = reference::lookup(builtin(), c.ns, c.topic);
    ASSERT_TRUE(answer.has_value()) << c.topic;
    EXPECT_EQ(answer->as_object().find("topic")->as_string(), c.answers);
    // The verb line opens the answer, with the types its signature names after it.
    EXPECT_TRUE(answer->as_object().find("declarations")->as_string().find("\nwm." + std::string(c.answers) + "(") !=
                std::string::npos);
  }
  const auto unknown = reference::lookup(builtin(), "computer", "teleport");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code, "unknown_topic");
  EXPECT_NE(unknown.error().message.find("leftClick, "), std::string::npos);
  EXPECT_EQ(reference::lookup(builtin(), "window", std::nullopt).error().code, "unknown_command");
}

}  // namespace
}  // namespace orvex_surface
