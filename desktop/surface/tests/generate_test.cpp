#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/surface/generate.h"
#include "desktop/surface/tests/fixture.h"

namespace orvex_surface {
namespace {

using orvex_wm_types::effect::Effect;
using testing_surface::fixture;

TEST(Render, FullTextPutsEveryMemberUnderItsGroupsInByteOrder) {
  const std::string expected =
      "// shared\ninterface WindowInfo { id: string; }\n"
      "interface Shot { image: string; }\ninterface AppClickArgs { app: string; }\n"
      "interface AppClickResult { ok: boolean; }\n"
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
      "\n    /** Zoom. */\n    zoom(): Promise<void>;\n"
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
                      "    zoom(): Promise<void>; // Zoom.\n  };\n"),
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
