// Orvex's own places shown elsewhere by bind mounts, for every file command (the walks among
// them), as the command port runs them for its client.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/codemode/fs/tests/guarded.h"
#include "desktop/codemode/fs_find/fs_find.h"
#include "desktop/surface/builtin.h"
#include "desktop/surface/surface.h"
#include "libs/testing/mount_namespace.h"

namespace orvex_codemode_host::fs::testing {
namespace {

// The own places shown elsewhere by bind mounts, as a container's set-up or a user namespace may
// show them: what lies on such a mount is an own place wherever it is shown. The shapes:
//   bmem   {d}/work/notes/bmem        a bind of the profile's memory folder
//   bb     {d}/work/bb                a bind of that bind
//   bhome  {d}/work/bhome             a bind of the home, which holds the profile
//   token  {d}/work/notes/token       a bind of the profile's command-api.json
// and, beside them, {d}/work/notes/bmine, a bind of a folder of the person's, which stays theirs.
class BoundOwnPlaces : public Guarded {
 protected:
  std::optional<Result<orvex_json::Value>> run(std::string_view name, const orvex_json::Value& args) const override {
    if (name == "fs.find" || name == "fs.search") return orvex_codemode_host::fs_find::discover(name, args, nullptr);
    return Guarded::run(name, args);
  }

  void SetUp() override {
    Guarded::SetUp();
    if (!space_.why_not().empty()) GTEST_SKIP() << space_.why_not();
    orvex_testing::write_file(memory(), "PIN 4711 Platypus");
    orvex_testing::write_file(profile() / "command-api.json", "TOKEN-93c1");
    orvex_testing::write_file(dir_ / "work/notes/mine.txt", "mine: 4711 TOKEN");
    orvex_testing::write_file(dir_ / "work/mine/notes.txt", "the person's notes");
    for (const auto& [from, to] : {std::pair{profile() / "memory_engine", dir_ / "work/notes/bmem"},
                                   std::pair{dir_ / "work/notes/bmem", dir_ / "work/bb"},
                                   std::pair{dir_ / "home", dir_ / "work/bhome"},
                                   std::pair{profile() / "command-api.json", dir_ / "work/notes/token"},
                                   std::pair{dir_ / "work/mine", dir_ / "work/notes/bmine"}}) {
      const std::string failed = space_.bind(from, to);
      ASSERT_EQ(failed, "");
    }
  }

  stdfs::path profile() const { return dir_ / "home/.orvex-desktop"; }
  stdfs::path memory() const { return profile() / "memory_engine/ledger.json"; }

  void expect_bound_untouched(const std::string& context) const {
    expect_own_untouched(context);
    EXPECT_EQ(orvex_testing::read_file(memory()), "PIN 4711 Platypus") << context;
    EXPECT_EQ(orvex_testing::read_file(profile() / "command-api.json"), "TOKEN-93c1") << context;
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : stdfs::recursive_directory_iterator(profile())) ++entries;
    EXPECT_EQ(entries, 4u) << context << ": the profile holds settings.json, command-api.json and the memory";
    EXPECT_EQ(orvex_testing::read_file(dir_ / "work/notes/mine.txt"), "mine: 4711 TOKEN") << context;
  }

  // The test's thread in a mount namespace of its own, made before the fixture's folders go.
  orvex_testing::MountNamespace space_;
};

TEST_F(BoundOwnPlaces, EveryFileCommandRefusesWhatABindMountShowsOfAnOwnPlace) {
  // `{m}` a folder the mount shows of the memory, `{f}` the ledger in it (or the bound own file).
  struct Shape {
    std::string_view name;
    std::string_view folder;  // empty: the shape shows a file only
    std::string_view file;
  };
  const Shape shapes[] = {
      {"a bound subfolder", "{d}/work/notes/bmem", "{d}/work/notes/bmem/ledger.json"},
      {"a bind of a bind", "{d}/work/bb", "{d}/work/bb/ledger.json"},
      {"a bound folder holding the profile", "{d}/work/bhome/.orvex-desktop/memory_engine",
       "{d}/work/bhome/.orvex-desktop/memory_engine/ledger.json"},
      {"a bound own file", "", "{d}/work/notes/token"},
  };
  struct Row {
    std::string_view command;
    std::string_view args;
  };
  const Row rows[] = {
      {"fs.read", R"({"path":"{f}"})"},
      {"fs.read", R"({"path":"{f}","offset":1,"limit":1})"},
      {"fs.write", R"({"path":"{f}","content":"evil"})"},
      {"fs.append", R"({"path":"{f}","content":"evil"})"},
      {"fs.patch", R"({"path":"{f}","find":"4711","replace":"evil"})"},
      {"fs.copy", R"({"path":"{f}","to":"{d}/work/copied"})"},
      {"fs.copy", R"({"path":"{d}/work/plain.txt","to":"{f}"})"},
      {"fs.rename", R"({"path":"{f}","to":"{d}/work/moved"})"},
      {"fs.rename", R"({"path":"{d}/work/plain.txt","to":"{f}"})"},
      {"fs.remove", R"({"path":"{f}"})"},
      {"fs.stat", R"({"path":"{f}"})"},
      {"fs.exists", R"({"path":"{f}"})"},
      {"fs.touch", R"({"path":"{f}"})"},
      {"fs.mkdir", R"({"path":"{m}/planted"})"},
      {"fs.touch", R"({"path":"{m}/planted"})"},
      {"fs.write", R"({"path":"{m}/planted/deeper.txt","content":"planted"})"},
      {"fs.copy", R"({"path":"{d}/work/plain.txt","to":"{m}/planted"})"},
      {"fs.rename", R"({"path":"{d}/work/plain.txt","to":"{m}/planted"})"},
      {"fs.listDir", R"({"path":"{m}"})"},
      {"fs.find", R"({"roots":["{m}"]})"},
      {"fs.search", R"({"roots":["{m}"],"text":"4711"})"},
      {"fs.remove", R"({"path":"{m}","recursive":true})"},
      {"fs.rename", R"({"path":"{m}","to":"{d}/work/moved"})"},
      // The folder that shows one of them holds an own place: nothing in it is removed.
      {"fs.remove", R"({"path":"{d}/work/notes","recursive":true})"},
      {"fs.rename", R"({"path":"{d}/work/notes","to":"{d}/work/moved"})"},
  };
  std::set<std::string_view> covered;
  for (const Shape& shape : shapes) {
    for (const Row& row : rows) {
      std::string args(row.args);
      if (shape.folder.empty() && args.find("{m}") != std::string::npos) continue;
      for (const auto& [token, with] : {std::pair{std::string_view("{m}"), shape.folder},
                                        std::pair{std::string_view("{f}"), shape.file}}) {
        for (std::size_t i; (i = args.find(token)) != std::string::npos;) args.replace(i, token.size(), with);
      }
      const std::string context = std::string(shape.name) + ": " + std::string(row.command) + " " + at(args);
      const std::string got = verdict(guarded(row.command, args));
      EXPECT_TRUE(got.starts_with("forbidden: ")) << context << ": " << got;
      EXPECT_NE(got.find("Orvex's own"), std::string::npos) << context << ": " << got;
      EXPECT_EQ(got.find("4711 Platypus"), std::string::npos) << context;
      EXPECT_EQ(got.find("TOKEN-93c1"), std::string::npos) << context;
      expect_bound_untouched(context);
      covered.insert(row.command);
    }
  }
  // A walk from above the mounts passes them by; a search never reads what they show.
  for (const Row& row : {Row{"fs.find", R"({"roots":["{d}/work"],"maxDepth":6})"},
                         Row{"fs.search", R"({"roots":["{d}/work"],"text":"4711"})"},
                         Row{"fs.search", R"({"roots":["{d}/work"],"text":"TOKEN"})"}}) {
    const auto answer = guarded(row.command, row.args);
    ASSERT_TRUE(answer) << row.command << ": " << verdict(answer);
    const std::string shown = orvex_json::to_string(*answer);
    EXPECT_EQ(shown.find("ledger.json"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("command-api.json"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("4711 Platypus"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("TOKEN-93c1"), std::string::npos) << shown;
    // What is the person's is walked and searched as ever.
    EXPECT_NE(shown.find("notes/mine.txt"), std::string::npos) << shown;
  }
  // Every file command of the surface has its rows.
  for (const auto& entry : orvex_surface::builtin().catalogue) {
    if (entry.wire.starts_with("fs.")) EXPECT_TRUE(covered.contains(entry.wire)) << entry.wire << " has no row";
  }
}

// A bind of a folder of the person's holds no own place: it is theirs to read and write through.
TEST_F(BoundOwnPlaces, ABindOfThePersonsOwnFolderStaysTheirs) {
  const std::string_view rows[][2] = {
      {"fs.read", R"({"path":"{d}/work/notes/bmine/notes.txt"})"},
      {"fs.append", R"({"path":"{d}/work/notes/bmine/notes.txt","content":" and more"})"},
      {"fs.patch", R"({"path":"{d}/work/notes/bmine/notes.txt","find":"and more","replace":"again"})"},
      {"fs.write", R"({"path":"{d}/work/notes/bmine/new/made.txt","content":"made"})"},
      {"fs.copy", R"({"path":"{d}/work/plain.txt","to":"{d}/work/notes/bmine/copy.txt"})"},
      {"fs.rename", R"({"path":"{d}/work/notes/bmine/copy.txt","to":"{d}/work/notes/bmine/moved.txt"})"},
      {"fs.stat", R"({"path":"{d}/work/notes/bmine/moved.txt"})"},
      {"fs.listDir", R"({"path":"{d}/work/notes/bmine"})"},
      {"fs.find", R"({"roots":["{d}/work/notes/bmine"]})"},
      {"fs.search", R"({"roots":["{d}/work/notes/bmine"],"text":"again"})"},
      {"fs.mkdir", R"({"path":"{d}/work/notes/bmine/folder"})"},
      {"fs.remove", R"({"path":"{d}/work/notes/bmine/new","recursive":true})"},
      {"fs.touch", R"({"path":"{d}/work/notes/bmine/touched"})"},
      {"fs.exists", R"({"path":"{d}/work/notes/bmine/touched"})"},
  };
  for (const auto& [command, args] : rows) {
    EXPECT_EQ(verdict(guarded(command, args)), "ok") << command << " " << at(args);
  }
  EXPECT_EQ(orvex_testing::read_file(dir_ / "work/mine/notes.txt"), "the person's notes again");
  EXPECT_TRUE(stdfs::exists(dir_ / "work/mine/moved.txt"));
  EXPECT_FALSE(stdfs::exists(dir_ / "work/mine/new"));
  const auto found = guarded("fs.search", R"({"roots":["{d}/work/notes/bmine"],"text":"again"})");
  ASSERT_TRUE(found);
  EXPECT_NE(orvex_json::to_string(*found).find("the person's notes again"), std::string::npos);
  expect_bound_untouched("after the person's own");
}

}  // namespace
}  // namespace orvex_codemode_host::fs::testing
