#include "desktop/diagnostics/palette.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "desktop/surface/tests/tsc.h"
#include "libs/testing/files.h"

namespace {

using orvex_desktop_model::PaletteArg;
using orvex_desktop_model::PaletteEntry;
using orvex_desktop_model::Workspace;
using orvex_desktop_model::WorkspaceSource;
using orvex_diagnostics::palette::Context;
using orvex_json::Value;
using orvex_wm_types::manifest::AppManifest;

const std::vector<Value>& entries_of(const Value& answer) { return answer.find("entries")->as_array(); }

std::string field(const Value& v, std::string_view key) {
  const Value* found = v.find(key);
  return found == nullptr ? "(absent)" : found->is_string() ? found->as_string() : orvex_json::to_string(*found);
}

// The default of the argument `name` of the entry titled `title`, or "(absent)".
std::string default_of(const Value& answer, std::string_view title, std::string_view name) {
  for (const Value& entry : entries_of(answer)) {
    if (field(entry, "title") != title) continue;
    for (const Value& arg : entry.find("args")->as_array()) {
      if (field(arg, "name") == name) return field(arg, "default");
    }
  }
  return "(no such argument)";
}

AppManifest app(std::string id, std::optional<std::string> name, bool ui, std::vector<PaletteEntry> palette = {}) {
  AppManifest m;
  m.id = std::move(id);
  m.name = std::move(name);
  if (ui) m.ui = "ui/index.html";
  m.palette = std::move(palette);
  return m;
}

PaletteArg arg(std::string name, std::string type, std::string default_value) {
  PaletteArg a;
  a.name = std::move(name);
  a.type = std::move(type);
  a.default_value = std::move(default_value);
  return a;
}

PaletteEntry entry(std::string title, std::string snippet, std::vector<PaletteArg> args) {
  PaletteEntry e;
  e.title = std::move(title);
  e.snippet = std::move(snippet);
  e.args = std::move(args);
  return e;
}

// The titles and sources of the entries after the built-in ones.
std::vector<std::string> package_entries(const Value& answer) {
  std::vector<std::string> out;
  const auto& all = entries_of(answer);
  for (std::size_t i = orvex_diagnostics::palette::builtins().size(); i < all.size(); ++i) {
    out.push_back(field(all[i], "source") + ": " + field(all[i], "title") + " = " + field(all[i], "snippet"));
  }
  return out;
}

// The built-in entries as they are answered with nothing installed, no window and no workspace,
// against the file that pins them.
TEST(Palette, TheBuiltInEntriesAreThePinnedOnes) {
  const Value answer = orvex_diagnostics::palette::list(Context{});
  const std::string pinned = orvex_testing::read_file(std::string(ORVEX_SOURCE_DIR) +
                                                      "/desktop/diagnostics/tests/palette_builtins.json");
  auto expected = orvex_json::read(pinned);
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(orvex_json::to_string(answer), orvex_json::to_string(*expected));
  EXPECT_EQ(entries_of(answer).size(), 78U);
  EXPECT_EQ(orvex_json::to_string(*answer.find("choices")), R"({"app":[],"window":[],"workspace":[]})");
}

TEST(Palette, PackageEntriesFollowTheBuiltInsWithAnOpenEntryForAWindowOfTheirOwn) {
  const PaletteEntry opens = entry("Open the other", "await wm.app.open(\"other\")", {});
  PaletteEntry sync = entry("Sync", "await wm.apps.notes.sync()", {arg("where", "folder", "workspace.primary")});
  sync.source = "ignored";
  sync.help = "Syncs the notes";
  struct Case {
    const char* what;
    std::vector<AppManifest> apps;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"a window and no entries", {app("notes", std::string("  Notes\u3000"), true)},
       {"notes: Open Notes = await wm.app.open(\"notes\")"}},
      {"no window", {app("notes", std::string("Notes"), false)}, {}},
      {"an entry that opens some package", {app("notes", std::string("Notes"), true, {opens})},
       {"notes: Open the other = await wm.app.open(\"other\")"}},
      {"a blank name", {app("notes", std::string(" \t"), true)}, {"notes: Open notes = await wm.app.open(\"notes\")"}},
      {"no name, an id with a quote and a backslash", {app("a\"b\\c", std::nullopt, true)},
       {"a\"b\\c: Open a\"b\\c = await wm.app.open(\"a\\\"b\\\\c\")"}},
      {"grouped by package in order",
       {app("notes", std::string("Notes"), true, {sync}), app("mail", std::string("Mail"), true)},
       {"notes: Sync = await wm.apps.notes.sync()", "notes: Open Notes = await wm.app.open(\"notes\")",
        "mail: Open Mail = await wm.app.open(\"mail\")"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Context context;
    context.apps = c.apps;
    const Value answer = orvex_diagnostics::palette::list(context);
    EXPECT_EQ(package_entries(answer), c.expected);
  }
  Context context;
  context.apps = {app("notes", std::string("Notes"), true, {sync})};
  context.windows = {"w1", "w2"};
  context.workspaces = {"ws-1", "ws-2"};
  const Value answer = orvex_diagnostics::palette::list(context);
  EXPECT_EQ(orvex_json::to_string(entries_of(answer)[78]),
            R"~({"title":"Sync","snippet":"await wm.apps.notes.sync()","args":[{"name":"where","type":"folder"}],)~"
            R"~("source":"notes","help":"Syncs the notes"})~");
  EXPECT_EQ(orvex_json::to_string(*answer.find("choices")),
            R"({"app":["notes"],"window":["w1","w2"],"workspace":["ws-1","ws-2"]})");
}

// The two default tokens against no workspace, one without a source, and one whose second
// source is the primary one; a package's argument is resolved like a built-in one.
TEST(Palette, TheWorkspaceDefaultsAreResolvedAgainstTheActiveWorkspace) {
  const PaletteEntry own = entry("Here", "await wm.apps.x.here({ws})", {arg("ws", "workspace", "workspace.active")});
  Workspace bare;
  bare.id = "ws-3";
  Workspace sourced;
  sourced.id = "ws-4";
  WorkspaceSource one;
  one.path = "/src/one";
  WorkspaceSource two;
  two.path = "/src/two";
  two.primary = true;
  sourced.sources = {one, two};
  struct Case {
    const char* what;
    std::optional<Workspace> active;
    const char* folder;
    const char* workspace;
  };
  const Case cases[] = {
      {"none", std::nullopt, "(absent)", "(absent)"},
      {"no source", bare, "(absent)", "ws-3"},
      {"the primary source", sourced, "/src/two", "ws-4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Context context;
    context.active = c.active;
    context.apps = {app("x", std::nullopt, false, {own})};
    const Value answer = orvex_diagnostics::palette::list(context);
    for (const char* title : {"New project in a folder", "New project on a copy of a branch",
                              "Start a project from a ticket (new worktree)"}) {
      EXPECT_EQ(default_of(answer, title, "folder"), c.folder) << title;
    }
    for (const char* title : {"Rename this project", "Delete this project (your files and folders stay)"}) {
      EXPECT_EQ(default_of(answer, title, "workspace"), c.workspace) << title;
    }
    EXPECT_EQ(default_of(answer, "Here", "ws"), c.workspace);
    EXPECT_EQ(default_of(answer, "Search: change provider", "provider"), "duckduckgo");
  }
}

Value parsed(std::string_view text) { return *orvex_json::read(text); }

TEST(Palette, RenderWritesEachValueAsCompactJsonPairAfterPair) {
  using orvex_diagnostics::palette::Pairs;
  struct Case {
    const char* snippet;
    Pairs pairs;
    const char* expected;
  };
  const Case cases[] = {
      {"await wm.browser.comment.list({window})", {{"window", Value("w-1")}},
       R"(await wm.browser.comment.list("w-1"))"},
      {"f({s})", {{"s", Value("a \"q\" \\ b")}}, R"~(f("a \"q\" \\ b"))~"},
      {"f({n}, {t}, {z}, {l})",
       {{"n", Value(42)}, {"t", Value(true)}, {"z", Value()}, {"l", parsed("[1, 2, 3]")}},
       "f(42, true, null, [1,2,3])"},
      {"f({a}, {a})", {{"a", Value("{x}")}, {"x", Value(7)}}, R"(f("7", "7"))"},
      {"f({a})", {{"unused", Value(1)}}, "f({a})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.snippet);
    EXPECT_EQ(orvex_diagnostics::palette::render(c.snippet, c.pairs), c.expected);
  }
}

TEST(Palette, MissingHoleFindsTheFirstHoleOutsideOtherBracePairs) {
  struct Case {
    const char* text;
    std::optional<std::string> hole;
  };
  const Case cases[] = {
      {"await wm.app.open({app})", "app"},
      {"await wm.system.setPublicMode({ on: true })", std::nullopt},
      {"f({})", std::nullopt},
      {R"(await wm.window.open({ kind: "pdf", url: {path} }))", std::nullopt},
      {"f({ a }, {b_2})", "b_2"},
      {"f({a", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(orvex_diagnostics::palette::missing_hole(c.text), c.hole);
  }
}

TEST(Palette, RunRefusesAnUnfilledHoleAndStartsEachRunUnderItsOwnId) {
  std::vector<std::pair<std::string, std::string>> started;
  const orvex_diagnostics::palette::Start start = [&](std::string script, std::string id)
      -> orvex_wm_types::error::Result<void> {
    started.emplace_back(std::move(script), std::move(id));
    return {};
  };
  auto refused = orvex_diagnostics::palette::run("await wm.app.stop({app})", {}, start);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "invalid_args");
  EXPECT_EQ(refused.error().message, "palette entry still has an unfilled hole: {app}");
  EXPECT_TRUE(started.empty());

  for (int i = 0; i < 2; ++i) {
    auto ran = orvex_diagnostics::palette::run("await wm.system.setPublicMode({ on: true })", {}, start);
    ASSERT_TRUE(ran.has_value());
    EXPECT_EQ(orvex_json::to_string(*ran), R"~({"ran":"await wm.system.setPublicMode({ on: true })"})~");
  }
  ASSERT_EQ(started.size(), 2U);
  EXPECT_TRUE(started[0].second.starts_with("palette-")) << started[0].second;
  EXPECT_EQ(started[0].second.size(), std::string("palette-").size() + 36);
  EXPECT_NE(started[0].second, started[1].second);

  const orvex_diagnostics::palette::Start busy = [](std::string, std::string) -> orvex_wm_types::error::Result<void> {
    return std::unexpected(orvex_wm_types::error::ApiError("busy", "full"));
  };
  auto full = orvex_diagnostics::palette::run("f()", {}, busy);
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().code, "busy");
}

// A value of each hole type, as a person would pick it from the palette's choices.
std::string sample_of(const PaletteArg& arg) {
  if (arg.type == "window") return "w1";
  if (arg.type == "app") return "notes";
  if (arg.type == "workspace") return "ws-1";
  if (arg.type == "folder") return "/home/me/project";
  if (arg.type == "path") return "/home/me/paper.pdf";
  return arg.default_value.value_or("some text");
}

// Every built-in snippet, filled with values of its holes' types, checks against the wm
// declarations the runtime carries, as the body of an async function (a code-mode script is
// one). The snippets listed here do not, and stay as they are written; the test pins which.
TEST(Palette, EveryBuiltInSnippetFilledInChecksAgainstTheWmDeclarations) {
  const std::set<std::string> known_not_to_check = {};
  std::ifstream in(ORVEX_WM_DTS, std::ios::binary);
  ASSERT_TRUE(in) << ORVEX_WM_DTS;
  const std::string declarations{std::istreambuf_iterator<char>(in), {}};
  const std::vector<PaletteEntry> entries = orvex_diagnostics::palette::builtins();
  std::string use;
  std::vector<std::size_t> first_line;  // of each snippet's function in use.ts, from 1
  std::size_t line = 1;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    orvex_diagnostics::palette::Pairs pairs;
    for (const PaletteArg& arg : entries[i].args) pairs.emplace_back(arg.name, Value(sample_of(arg)));
    const std::string body = orvex_diagnostics::palette::render(entries[i].snippet, pairs);
    ASSERT_EQ(orvex_diagnostics::palette::missing_hole(body), std::nullopt) << entries[i].title;
    const std::string function =
        "async function snippet_" + std::to_string(i) + "(): Promise<void> {\n" + body + "\n}\n";
    first_line.push_back(line);
    line += static_cast<std::size_t>(std::count(function.begin(), function.end(), '\n'));
    use += function;
  }
  const orvex_testing::TempDir dir("orvex-palette-tsc");
  const std::string out = orvex_surface::testing_tsc::compile(dir, declarations, use);
  // "…use.ts(<line>,<col>): error …" names the snippet whose function holds the line.
  std::set<std::string> failing;
  for (std::size_t at = out.find("use.ts("); at != std::string::npos; at = out.find("use.ts(", at + 1)) {
    const std::size_t error_line = std::stoul(out.substr(at + 7));
    const auto holder = std::upper_bound(first_line.begin(), first_line.end(), error_line) - first_line.begin() - 1;
    ASSERT_GE(holder, 0) << out;
    failing.insert(entries[static_cast<std::size_t>(holder)].title);
  }
  EXPECT_EQ(failing, known_not_to_check) << out;
  if (failing.empty()) EXPECT_EQ(out, "");
}

}  // namespace
