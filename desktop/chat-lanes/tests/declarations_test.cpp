#include "desktop/chat-lanes/declarations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/chat/prompt.h"
#include "desktop/surface/builtin.h"
#include "desktop/surface/tests/tsc.h"
#include "libs/testing/files.h"

namespace {

namespace declarations = orvex_chat_lanes::lanes::declarations;
using declarations::Catalogue;
using Names = std::vector<std::string>;
using TypeSet = std::set<std::string, std::less<>>;

std::filesystem::path tests_dir() { return std::filesystem::path(ORVEX_SOURCE_DIR) / "desktop/chat-lanes/tests"; }

std::string fixture(std::string_view name) {
  return orvex_testing::read_file(tests_dir() / "declarations" / std::string(name));
}

std::vector<std::string> keys_of(const Catalogue::Texts& texts) {
  std::vector<std::string> out;
  for (const auto& [name, text] : texts) out.push_back(name);
  return out;
}

// Two namespaces (one with a nested object), a plain method and a field, four types of which one
// is needed only by another and one by nothing.
class FixtureCatalogue : public testing::Test {
 protected:
  const Catalogue catalogue = Catalogue::parse(fixture("catalogue.d.ts"));
};

TEST(DeclarationFixtures, AreAcceptedByTheCompiler) {
  for (std::string_view name : {"catalogue.d.ts", "types_only.d.ts"}) {
    const orvex_testing::TempDir dir;
    EXPECT_EQ(orvex_surface::testing_tsc::compile(dir, fixture(name), ""), "") << name;
  }
}

TEST(DeclarationsParse, ATextWithoutTheInterfaceIsTypesOnly) {
  for (const std::string& text : {fixture("types_only.d.ts"), std::string("type Id = string;\n")}) {
    const Catalogue catalogue = Catalogue::parse(text);
    EXPECT_TRUE(catalogue.namespaces().empty());
    EXPECT_EQ(catalogue.index(), "");
    EXPECT_EQ(catalogue.rest(), "");
    EXPECT_EQ(catalogue.prompt(Names{"Point"}),
              "// Index: every namespace and its commands. Signatures and types are not shown until you <load> the "
              "namespace.\n\n");
  }
  const Catalogue catalogue = Catalogue::parse(fixture("types_only.d.ts"));
  EXPECT_EQ(keys_of(catalogue.types()), (Names{"Id", "Point"}));
  EXPECT_EQ(catalogue.types().at("Point"), "/** A point. */\ninterface Point {\n  x: number;\n  y: number;\n}\n");
}

TEST_F(FixtureCatalogue, CutsTypesWithTheirDocCommentsAndDropsPlainLines) {
  EXPECT_EQ(keys_of(catalogue.types()), (Names{"NoteId", "Rect", "Unused", "WindowInfo"}));
  // The blank line between a doc comment and its declaration keeps the two together.
  EXPECT_EQ(catalogue.types().at("WindowInfo"),
            "/** One window; its frame is a Rect. */\nexport interface WindowInfo {\n  id: string;\n  frame: Rect;\n}\n\n");
  EXPECT_EQ(catalogue.types().at("Rect"), "/** A rectangle in points. */\ninterface Rect {\n  x: number;\n  y: number;\n}\n\n");
  // The comment and the plain line before the first blank line belong to nothing.
  for (const auto& [name, text] : catalogue.types()) {
    EXPECT_EQ(text.find("surfaceVersion"), std::string::npos) << name;
    EXPECT_EQ(text.find("Declarations for"), std::string::npos) << name;
  }
}

TEST_F(FixtureCatalogue, CutsNamespaceBlocksAndKeepsTheOtherMembersInOrder) {
  EXPECT_EQ(keys_of(catalogue.namespaces()), (Names{"notes", "window"}));
  EXPECT_EQ(catalogue.namespaces().at("notes"),
            "\n  /** Notes of the person. */\n  notes: {\n    /** Read one note. */\n    get(id: NoteId): "
            "Promise<string>;\n  };\n");
  EXPECT_EQ(catalogue.rest(),
            "\n  /** Wait without blocking. */\n  sleep(ms: number): Promise<void>;\n\n  /** Packages by id. */\n  apps: "
            "Record<string, unknown>;\n");
  EXPECT_EQ(catalogue.index(), "wm.notes: notes.get\nwm.window: window.list, window.tabs.close, window.focus");
}

TEST_F(FixtureCatalogue, PromptShowsTheIndexTheStartingNamespacesAndTheRest) {
  const std::string prompt = catalogue.prompt(Names{"window"});
  EXPECT_EQ(prompt, orvex_testing::read_file(tests_dir() / "golden/declarations_prompt.txt"));
  const orvex_testing::TempDir dir;
  EXPECT_EQ(orvex_surface::testing_tsc::compile(dir, prompt, ""), "");
}

TEST_F(FixtureCatalogue, LoadShowsTheNeededTypesNotShownBefore) {
  // Rect is named only inside WindowInfo; Unused by nothing.
  EXPECT_EQ(catalogue.types_for(Names{"window"}), (TypeSet{"Rect", "WindowInfo"}));
  EXPECT_EQ(catalogue.types_for(Names{"notes", "window"}), (TypeSet{"NoteId", "Rect", "WindowInfo"}));
  EXPECT_EQ(catalogue.types_for(Names{"nothing"}), TypeSet{});

  const std::string& window = catalogue.namespaces().at("window");
  const std::string& notes = catalogue.namespaces().at("notes");
  EXPECT_EQ(catalogue.load(Names{"window", "nothing", "notes"}, TypeSet{"Rect", "NoteId"}),
            catalogue.types().at("WindowInfo") + "\n\ninterface Wm {" + window + notes + "\n}\n");
  EXPECT_EQ(catalogue.load(Names{"notes"}, TypeSet{}),
            catalogue.types().at("NoteId") + "\n\ninterface Wm {" + notes + "\n}\n");
  EXPECT_EQ(catalogue.load(Names{"nothing", "wm.window"}, TypeSet{}), "");
  EXPECT_EQ(catalogue.load(Names{}, TypeSet{}), "");
}

TEST_F(FixtureCatalogue, LoadOfWhatIsLeftCompilesBesideWhatWasShown) {
  // A task that started with notes and then loads window sees every type exactly once.
  const std::string first = catalogue.prompt(Names{"notes"});
  const std::string later = catalogue.load(Names{"window"}, catalogue.types_for(Names{"notes"}));
  const orvex_testing::TempDir dir;
  EXPECT_EQ(orvex_surface::testing_tsc::compile(dir, first + later, ""), "");
}

struct ResolveCase {
  std::string_view label;
  Names names;
  declarations::Resolved resolved;
};

std::ostream& operator<<(std::ostream& os, const ResolveCase& c) { return os << c.label; }

class DeclarationsResolve : public FixtureCatalogue, public testing::WithParamInterface<ResolveCase> {};

TEST_P(DeclarationsResolve, SortsTheNamesOfALoadTag) {
  EXPECT_EQ(catalogue.resolve(GetParam().names), GetParam().resolved);
}

INSTANTIATE_TEST_SUITE_P(
    Names, DeclarationsResolve,
    testing::Values(
        ResolveCase{"one namespace however it is written",
                    {"wm.window.tabs.close", "window", " wm.wm.window ", "window.list"},
                    {{"window"}, {}}},
        ResolveCase{"namespaces in the order first named", {"notes.get", "wm.window", "notes"}, {{"notes", "window"}, {}}},
        ResolveCase{"unknown names lose their prefixes only",
                    {"wm.nothing.here", "wm.wm.Window", "tabs.close"},
                    {{}, {"nothing.here", "Window", "tabs.close"}}},
        ResolveCase{"nothing before the first dot is no name", {"", "  ", "wm.", ".window", "wm..notes"}, {{}, {}}}),
    [](const testing::TestParamInfo<ResolveCase>& info) { return "case" + std::to_string(info.index); });

TEST_F(FixtureCatalogue, NamedByMatchesWholeWordsAfterLowerCasing) {
  const struct {
    std::string_view text;
    Names names;
  } cases[] = {
      {"close the windows", {}},                       // a plural is another word
      {"tidy the notes-window pair", {"notes", "window"}},  // a hyphen separates words
      {"WINDOW and Notes", {"notes", "window"}},
      {"window_list or notes2", {}},  // "_" and digits belong to the word
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(catalogue.named_by(c.text), c.names) << c.text;
}

TEST(DeclarationsWorkingSet, KeepsTheLastSixMostRecentFirst) {
  declarations::WorkingSet set;
  for (std::string name : {"a", "b", "c", "d", "e", "f", "g"}) set.remember(Names{name});
  EXPECT_EQ(set.names(), (Names{"g", "f", "e", "d", "c", "b"}));
  // Remembering a name again moves it to the front; a list is remembered in order, its last first.
  set.remember(Names{"d", "x"});
  EXPECT_EQ(set.names(), (Names{"x", "d", "g", "f", "e", "c"}));
}

TEST_F(FixtureCatalogue, PreloadForTakesTheNamedNamespacesThenTheWorkingSet) {
  declarations::WorkingSet set;
  EXPECT_EQ(declarations::preload_for(catalogue, set, "read my notes"), Names{"notes"});
  set.remember(Names{"notes", "gone", "window"});
  EXPECT_EQ(declarations::preload_for(catalogue, set, "read my notes"), (Names{"notes", "window", "gone"}));
  EXPECT_EQ(declarations::preload_for(catalogue, set, "anything"), (Names{"window", "gone", "notes"}));
}

TEST(DeclarationsProcessWide, RememberFeedsTheNextTasksPreload) {
  declarations::remember(Names{"remembered-one"});
  EXPECT_EQ(declarations::working_set::SET.names().front(), "remembered-one");
  const Names preload = declarations::preload_for("a request naming nothing");
  ASSERT_FALSE(preload.empty());
  EXPECT_EQ(preload.front(), "remembered-one");
  EXPECT_EQ(&declarations::catalogue(), &declarations::catalogue());
}

TEST(DeclarationsParse, TheFallbackTextHasNoNamespaces) {
  const Catalogue catalogue = Catalogue::parse(orvex_chat::chat::prompt::kFallbackDeclarations);
  EXPECT_TRUE(catalogue.namespaces().empty());
  EXPECT_EQ(catalogue.index(), "");
}

TEST(DeclaredName, ReadsTheNameAfterTypeOrInterface) {
  const struct {
    std::string_view line;
    std::optional<std::string_view> name;
  } cases[] = {
      {"type WindowKind = \"browser\";", "WindowKind"},
      {"interface Rect {", "Rect"},
      {"export interface Tab_2<T> {", "Tab_2"},
      {"export type A=1;", "A"},
      {"type  Spaced = 1;", std::nullopt},
      {"declare type X = 1;", std::nullopt},
      {"  interface Indented {", std::nullopt},
      {"interfaces Plural {", std::nullopt},
      {"type", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(declarations::declared_name(c.line), c.name) << c.line;
}

// The surface's real declaration text: every namespace of its catalogue is in the index with
// exactly its commands, and the prompt with every namespace loaded is a complete declaration.
class RealDeclarations : public testing::Test {
 protected:
  const std::string text = orvex_surface::generate::dts();
  const Catalogue catalogue = Catalogue::parse(text);
};

TEST_F(RealDeclarations, IndexHoldsEveryNamespaceOfTheSurfaceWithItsCommands) {
  std::map<std::string, std::set<std::string>> expected;
  for (const orvex_surface::CatalogueEntry& entry : orvex_surface::builtin().catalogue) {
    const std::size_t dot = entry.name.find('.');
    ASSERT_NE(dot, std::string_view::npos) << entry.name;
    expected[std::string(entry.name.substr(0, dot))].emplace(entry.name);
  }
  std::string index;
  for (const auto& [name, commands] : expected) {
    if (!index.empty()) index += "\n";
    index += "wm." + name + ": ";
    bool first = true;
    for (const std::string& command : commands) {
      if (!first) index += ", ";
      first = false;
      index += command;
    }
  }
  EXPECT_EQ(catalogue.index(), index);
  EXPECT_GT(expected.size(), 10u);
}

TEST_F(RealDeclarations, EveryNamespaceLoadedCompilesWithItsTypes) {
  const Names all = keys_of(catalogue.namespaces());
  EXPECT_FALSE(catalogue.types_for(all).empty());
  const std::string prompt = catalogue.prompt(all);
  const orvex_testing::TempDir dir;
  EXPECT_EQ(orvex_surface::testing_tsc::compile(dir, prompt, "wm.sleep(1);\n"), "");
  // The members outside any namespace are kept.
  for (std::string_view member : {"sleep(", "call(", "help(", "apps:"}) {
    EXPECT_NE(catalogue.rest().find(member), std::string::npos) << member;
  }
}

}  // namespace
