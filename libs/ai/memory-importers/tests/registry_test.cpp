// The importer registry's folders, including those the memory runtime gives it.
#include "libs/ai/memory-importers/registry.h"

#include <gtest/gtest.h>

namespace memory_importers::registry {
namespace {

TEST(ImporterRegistry, Folders) {
  struct Row {
    const char* name;
    ImportSettings settings;
    fs::path sessions;
    fs::path projects;
    std::vector<fs::path> exports;
  };
  const fs::path home = "/home/u";
  const fs::path runtime = "/profile/memory_engine/import_sources";
  const std::vector<Row> rows = {
      {"no extra folders", {home, {}, {}}, home / ".codex/sessions", home / ".claude/projects", {home / "Downloads"}},
      {"extras listed once, at their first place",
       {home, {"/x", "/home//u/Downloads", "/x/", "/y", "/x"}, {}},
       home / ".codex/sessions",
       home / ".claude/projects",
       {home / "Downloads", "/x", "/x/", "/y"}},
      {"a codex home of its own", {home, {}, fs::path("/c")}, "/c/sessions", home / ".claude/projects", {home / "Downloads"}},
      {"a relative home stays relative", {"rel", {}, {}}, "rel/.codex/sessions", "rel/.claude/projects",
       {"rel/Downloads"}},
      {"the runtime's folders",
       {runtime, {}, {}},
       "/profile/memory_engine/import_sources/.codex/sessions",
       "/profile/memory_engine/import_sources/.claude/projects",
       {"/profile/memory_engine/import_sources/Downloads"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ImporterRegistry registry(row.settings);
    EXPECT_EQ(registry.codex_sessions(), row.sessions);
    EXPECT_EQ(registry.claude_projects(), row.projects);
    EXPECT_EQ(registry.export_dirs(), row.exports);
  }
}

}  // namespace
}  // namespace memory_importers::registry
