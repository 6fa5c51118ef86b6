#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/surface/generate.h"

namespace orvex_surface {
namespace {

using orvex_wm_types::effect::Effect;

constexpr std::array<std::string_view, 2> kShared{"// shared\n", "interface WindowInfo { id: string; }\n"};
constexpr std::string_view kHead = "\n  /** Wait. */\n  sleep(ms: number): Promise<void>;\n";

constexpr std::array<CatalogueEntry, 7> kCatalogue{{
    {Shape::field, "windows", "window.list", "window.list", "(): Promise<WindowInfo[]>", "List windows.", Effect::Read},
    {Shape::plain, "", "computer.leftClick", "computer.leftClick",
     "(args: { coordinate: [number, number] }): Promise<void>", "Click.", Effect::Input},
    {Shape::plain, "", "computer.zoom", "computer.zoom", "(): Promise<Shot>", "Zoom.", Effect::ReadCapture},
    {Shape::plain, "", "computer.appClick", "computer.app.click", "(args: AppClickArgs): Promise<AppClickResult>",
     "Click in an app.", Effect::Input},
    {Shape::plain, "", "computer.screenshot", "computer.screenshot", "(): Promise<{ image: string; width: number }>",
     "Capture.", Effect::ReadCapture},
    {Shape::plain, "", "browser.comment", "browser.comment.add", "(text: string): Promise<void>", "Add a comment.",
     Effect::Local},
    {Shape::plain, "", "browser.comment", "browser.comment.clear", "(): Promise<void>", "Clear comments.", Effect::Local},
}};

constexpr std::array<UndeclaredWire, 2> kUndeclared{{
    {"ask.pending", Effect::Read, "the person's card"},
    {"code.run", Effect::Code, "scripts are the surface"},
}};

Surface fixture() {
  return Surface{kShared,
                 {CompactNamespace{"computer", "interface Shot { image: string; }\n", "the computer tools"},
                  CompactNamespace{"browser", "interface BrowserTab { id: number; }\n", "the browser tools"}},
                 kHead,
                 kCatalogue,
                 kUndeclared};
}

TEST(Render, FullTextPutsEveryMemberUnderItsGroupsInByteOrder) {
  const std::string expected =
      "// shared\ninterface WindowInfo { id: string; }\n"
      "interface Shot { image: string; }\n"
      "interface BrowserTab { id: number; }\n"
      "\ninterface Wm {\n  /** Wait. */\n  sleep(ms: number): Promise<void>;\n"
      "\n  browser: {"
      "\n    comment: {"
      "\n      /** Add a comment. */\n      add(text: string): Promise<void>;\n"
      "\n      /** Clear comments. */\n      clear(): Promise<void>;\n"
      "    };\n"
      "  };\n"
      "\n  computer: {"
      "\n    app: {"
      "\n      /** Click in an app. */\n      click(args: AppClickArgs): Promise<AppClickResult>;\n"
      "    };\n"
      "\n    /** Click. */\n    leftClick(args: { coordinate: [number, number] }): Promise<void>;\n"
      "\n    /** Capture. */\n    screenshot(): Promise<{ image: string; width: number }>;\n"
      "\n    /** Zoom. */\n    zoom(): Promise<Shot>;\n"
      "  };\n"
      "\n  window: {"
      "\n    /** List windows. */\n    list(): Promise<WindowInfo[]>;\n"
      "  };\n"
      "}\n\ndeclare const wm: Wm;\n";
  EXPECT_EQ(generate::render(fixture(), false), expected);
}

TEST(Render, CompactTextShortensOnlyTheCompactNamespaces) {
  const std::string text = generate::render(fixture(), true);
  // The compact namespaces' types are left to `reference`; their headers stand in their place.
  EXPECT_EQ(text.find("interface Shot"), std::string::npos);
  EXPECT_NE(text.find("\n// wm.computer: the computer tools. Declared compactly;"), std::string::npos);
  EXPECT_NE(text.find("type ComputerArgs = { [field: string]: any };\n"), std::string::npos);
  // One line per member, the long signatures replaced.
  EXPECT_NE(text.find("\n  /** Declared compactly: wm.computer.reference(topic?) has the full types. */\n  computer: {\n"
                      "\n    app: {\n      click(args?: ComputerArgs): Promise<any>; // Click in an app.\n    };\n"
                      "    leftClick(args?: ComputerArgs): Promise<any>; // Click.\n"
                      "    screenshot(): Promise<any>; // Capture.\n"
                      "    zoom(): Promise<Shot>; // Zoom.\n  };\n"),
            std::string::npos)
      << text;
  // Other namespaces keep their doc comments and full signatures.
  EXPECT_NE(text.find("\n  window: {\n    /** List windows. */\n    list(): Promise<WindowInfo[]>;\n  };\n"),
            std::string::npos);
  // A nested group of a compact namespace gets no second "Declared compactly" comment.
  EXPECT_EQ(text.find("Declared compactly: wm.app"), std::string::npos);
}

TEST(Render, LaterEntryOfOneNameWins) {
  constexpr std::array<CatalogueEntry, 2> twice{{
      {Shape::plain, "", "system.ping", "system.ping", "(): Promise<void>", "First.", Effect::Read},
      {Shape::plain, "", "system.ping", "system.ping", "(): Promise<Pong>", "Second.", Effect::Read},
  }};
  Surface surface = fixture();
  surface.catalogue = twice;
  const std::string text = generate::render(surface, false);
  EXPECT_EQ(text.find("First."), std::string::npos);
  EXPECT_NE(text.find("    /** Second. */\n    ping(): Promise<Pong>;\n"), std::string::npos);
}

TEST(DispatchedWires, CatalogueWiresAsOftenAsNamedThenTheUndeclared) {
  const std::vector<std::string_view> expected{"window.list",     "computer.leftClick", "computer.zoom",
                                               "computer.appClick", "computer.screenshot", "browser.comment",
                                               "browser.comment", "ask.pending",        "code.run"};
  EXPECT_EQ(dispatched_wires(fixture()), expected);
}

}  // namespace
}  // namespace orvex_surface
