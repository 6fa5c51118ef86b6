// The package store's folder core: the folder lookups, the staged replace and its recovery, the
// hardened folder copy, installs from folders and real git repositories, and processes killed
// part-way through an install or a removal.
#include "desktop/apps/store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/apps/lookup.h"
#include "desktop/apps/store/install.h"
#include "desktop/apps/tests/store_support.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/white_space.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "libs/testing/git_repo.h"
#include "desktop/apps/testing/packages/package.h"
#include "libs/testing/reporting_child.h"

namespace orvex_apps {
namespace {

namespace fs = std::filesystem;
using orvex_json::Object;
using orvex_json::Value;
using orvex_testing::write_file;

// Every file below `folder` with its content, by relative path; `.origin.json` left out.
std::map<std::string, std::string> files_of(const fs::path& folder) {
  std::map<std::string, std::string> out;
  if (!fs::is_directory(folder)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.path().filename() == ".origin.json") continue;
    out[fs::relative(entry.path(), folder).string()] = orvex_testing::read_file(entry.path());
  }
  return out;
}

// The names in the apps folder that begin with ".".
std::vector<std::string> hidden_in(const fs::path& apps) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(apps, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with('.')) out.push_back(name);
  }
  return out;
}

Value json_of(const std::string& text) { return orvex_json::read(text).value(); }

// Sets a member of the package's manifest.
void with_member(const fs::path& package, std::string_view key, Value value) {
  Value manifest = json_of(orvex_testing::read_file(package / "manifest.json"));
  manifest.as_object().set(std::string(key), std::move(value));
  write_file(package / "manifest.json", orvex_json::to_string(manifest));
}

class StoreTest : public ::testing::Test {
 protected:
  StoreTest() {
    fs::create_directories(tmp());
    ::setenv("VAVOVEZ_ER_APPS_DIR", apps().c_str(), 1);
    ::setenv("TMPDIR", tmp().c_str(), 1);
  }

  fs::path apps() const { return root_.path() / "apps"; }
  fs::path tmp() const { return root_.path() / "tmp"; }
  fs::path src() const { return root_.path() / "src"; }

  // A package folder `src()/<folder>/<id>` of the given version.
  fs::path package(const std::string& folder, const std::string& id = "notes", const std::string& version = "1.0.0",
                   Object extra = {}) {
    extra.set("version", Value(version));
    auto written = orvex_testing::packages::write(src() / folder, id, "app.define({});", std::move(extra));
    EXPECT_TRUE(written) << written.error().message;
    return src() / folder / id;
  }

  orvex_wm_types::error::Result<void> replace(const fs::path& source, const std::string& id,
                                              store::install::Source kind = store::install::Source::the_persons) {
    return store::install::replace(*store_.env(), source, id,
                                   store::Origin{.kind = "path", .source = source.string(), .git_ref = std::nullopt,
                                                 .path = std::nullopt},
                                   {}, kind);
  }

  orvex_wm_types::error::Result<Value> install_path(const fs::path& folder) {
    return store_.run(store::install_from_path(store_.env(), folder.string()));
  }
  orvex_wm_types::error::Result<Value> install_git(const std::string& url, std::optional<std::string> ref,
                                                   std::optional<std::string> sub,
                                                   std::chrono::milliseconds limit = store::kGitLimit) {
    return store_.run(store::install_from_git(store_.env(), url, std::move(ref), std::move(sub), limit));
  }

  void approve(const std::string& id) {
    ASSERT_TRUE(store_.settings().update([&](orvex_settings::settings::Settings& s) {
      s.approved_permissions[id] = {"pty"};
      s.declined_permissions[id] = {"media"};
    }));
  }
  bool has_decisions(const std::string& id) const {
    auto now = store_.settings().get();
    return now->approved_permissions.contains(id) && now->declined_permissions.contains(id);
  }

  std::vector<std::string> clone_folders() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(tmp())) {
      if (entry.path().filename().string().starts_with("orvex-desktop-clone-")) out.push_back(entry.path().string());
    }
    return out;
  }

  orvex_testing::SavedEnv saved_{"VAVOVEZ_ER_APPS_DIR", "TMPDIR", "HOME", "PATH"};
  orvex_testing::TempDir root_;
  store_testing::StoreEnv store_{root_.path() / "settings.json"};
};

// ---- lookups ----

TEST_F(StoreTest, LookupsExpandTheHomeAndFindLinksAndFolders) {
  struct Case {
    const char* text;
    std::optional<const char*> home;
    const char* expanded;
  };
  for (const Case& c : std::vector<Case>{{"~/work/pkg", "/Users/a", "/Users/a/work/pkg"},
                                         {"~/work/pkg", std::nullopt, "./work/pkg"},
                                         {"~", "/Users/a", "~"},
                                         {"~bob/x", "/Users/a", "~bob/x"},
                                         {"plain/dir", "/Users/a", "plain/dir"}}) {
    if (c.home) ::setenv("HOME", *c.home, 1); else ::unsetenv("HOME");
    EXPECT_EQ(shellexpand_tilde(c.text), c.expanded) << c.text;
  }
  ::setenv("HOME", root_.path().c_str(), 1);

  fs::create_directories(apps() / "real");
  const fs::path source = package("dev", "linked");
  fs::create_directory_symlink(source, apps() / "linked");
  fs::create_directory_symlink(root_.path() / "gone", apps() / "dangling");
  struct Link {
    const char* id;
    bool linked;
    std::optional<fs::path> source;
  };
  for (const Link& c : std::vector<Link>{{"real", false, std::nullopt},
                                         {"linked", true, fs::canonical(source)},
                                         {"dangling", true, std::nullopt},
                                         {"absent", false, std::nullopt}}) {
    EXPECT_EQ(dev::is_linked(c.id), c.linked) << c.id;
    EXPECT_EQ(dev::source_of(c.id), c.source) << c.id;
  }

  fs::create_directories(root_.path() / "x");
  write_file(root_.path() / "file.txt", "not a folder");
  struct Resolve {
    std::string text;
    std::optional<fs::path> folder;
    std::string code, message;
  };
  for (const Resolve& c : std::vector<Resolve>{
           {" \u00a0~/x\t", fs::canonical(root_.path() / "x"), "", ""},
           {"\u2003 ", std::nullopt, "invalid_args", "a folder is needed"},
           {" ~/file.txt ", std::nullopt, "not_found", "~/file.txt is not a folder"},
           {"~/nowhere", std::nullopt, "not_found", "~/nowhere is not a folder"}}) {
    auto got = dev_open::resolve(c.text);
    if (c.folder) {
      ASSERT_TRUE(got) << c.text << ": " << got.error();
      EXPECT_EQ(*got, *c.folder);
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().code, c.code);
      EXPECT_EQ(got.error().message, c.message);
    }
  }
}

// ---- the staged replace and the copy ----

TEST_F(StoreTest, StagedReplaceCopiesWhatIsInsideAndRefusesTheRest) {
  ::setenv("HOME", root_.path().c_str(), 1);
  write_file(root_.path() / "secret.txt", "private");
  struct Case {
    const char* name;
    // Adds to the new source folder (the package "notes" v2); answers the id to replace as.
    std::function<std::string(const fs::path& source)> setup;
    std::string code;     // empty: the replace succeeds
    std::string message;  // with "<src>" for the source folder
    std::function<void(const fs::path& installed)> check = {};
    bool linked_before = false;
  };
  const std::vector<Case> cases{
      {"an installed link is moved aside as a link",
       [](const fs::path&) { return std::string("notes"); }, "", "",
       [](const fs::path& installed) { EXPECT_FALSE(fs::is_symlink(installed)); }, true},
      {"the top-level .git is left out, a nested one kept",
       [](const fs::path& s) {
         write_file(s / ".git" / "HEAD", "ref: refs/heads/main\n");
         write_file(s / "lib" / ".git" / "HEAD", "nested\n");
         return std::string("notes");
       },
       "", "",
       [](const fs::path& installed) {
         EXPECT_FALSE(fs::exists(installed / ".git"));
         EXPECT_EQ(orvex_testing::read_file(installed / "lib" / ".git" / "HEAD"), "nested\n");
       }},
      {"a manifest of another id", [](const fs::path&) { return std::string("other"); }, "invalid_args",
       "the staged copy is notes, not other"},
      // A link that leads to nothing names where it leads: its own name is there all the same.
      {"a dangling link out of the tree",
       [this](const fs::path& s) {
         fs::create_symlink(root_.path() / "gone.txt", s / "gone.txt");
         return std::string("notes");
       },
       "refused", "copy <src>/gone.txt: it leads outside the folder"},
      {"a dangling link inside the tree",
       [](const fs::path& s) {
         fs::create_symlink("missing.txt", s / "gone.txt");
         return std::string("notes");
       },
       "refused", "copy <src>/gone.txt: it is a link to missing.txt, which does not exist"},
      {"a link met through a link to its folder, leading to nothing from there",
       [](const fs::path& s) {
         fs::create_directories(s / "a" / "deep");
         fs::create_directory_symlink("a/deep", s / "b");
         fs::create_directory_symlink("../a", s / "a" / "deep" / "up");
         return std::string("notes");
       },
       "refused", "copy <src>/a/deep/up: it is a link to a/a, which does not exist"},
      {"a link to a file outside (in HOME)",
       [this](const fs::path& s) {
         fs::create_symlink(root_.path() / "secret.txt", s / "secret.txt");
         return std::string("notes");
       },
       "refused", "copy <src>/secret.txt: it leads outside the folder"},
      {"a hard link to a file outside (in HOME)",
       [this](const fs::path& s) {
         write_file(root_.path() / "secret.txt", "secret");
         fs::create_hard_link(root_.path() / "secret.txt", s / "secret.txt");
         return std::string("notes");
       },
       "refused", "copy <src>/secret.txt: it is a hard link to a file outside the folder"},
      {"hard links among the package's own files are copied",
       [](const fs::path& s) {
         write_file(s / "data" / "a.txt", "alpha");
         fs::create_hard_link(s / "data" / "a.txt", s / "twin.txt");
         return std::string("notes");
       },
       "", "",
       [](const fs::path& installed) {
         EXPECT_EQ(orvex_testing::read_file(installed / "twin.txt"), "alpha");
         EXPECT_EQ(orvex_testing::read_file(installed / "data" / "a.txt"), "alpha");
       }},
      {"a hard link out, met again through a link to its folder",
       [this](const fs::path& s) {
         fs::create_directories(s / "a");
         fs::create_hard_link(root_.path() / "secret.txt", s / "a" / "secret.txt");
         fs::create_directory_symlink("a", s / "b");
         return std::string("notes");
       },
       "refused", "copy <src>/a/secret.txt: it is a hard link to a file outside the folder"},
      {"hard links among the package's own files, met again through a link to their folder",
       [](const fs::path& s) {
         write_file(s / "data" / "a.txt", "alpha");
         fs::create_hard_link(s / "data" / "a.txt", s / "twin.txt");
         fs::create_directory_symlink("data", s / "data-too");
         return std::string("notes");
       },
       "", "",
       [](const fs::path& installed) {
         EXPECT_EQ(orvex_testing::read_file(installed / "twin.txt"), "alpha");
         EXPECT_EQ(orvex_testing::read_file(installed / "data-too" / "a.txt"), "alpha");
       }},
      {"a hard link to a file of the left-out .git is the package's own",
       [](const fs::path& s) {
         write_file(s / ".git" / "objects" / "copy", "kept");
         fs::create_hard_link(s / ".git" / "objects" / "copy", s / "data.txt");
         return std::string("notes");
       },
       "", "",
       [](const fs::path& installed) {
         EXPECT_FALSE(fs::exists(installed / ".git"));
         EXPECT_EQ(orvex_testing::read_file(installed / "data.txt"), "kept");
       }},
      {"a link to a folder that holds it",
       [](const fs::path& s) {
         fs::create_directories(s / "deep" / "er");
         fs::create_directory_symlink("..", s / "deep" / "er" / "up");
         return std::string("notes");
       },
       "refused", "copy <src>/deep/er/up: it leads back into a folder that holds it"},
      {"a link inside the tree is copied as what it leads to",
       [](const fs::path& s) {
         write_file(s / "data" / "a.txt", "alpha");
         fs::create_symlink("data/a.txt", s / "alias.txt");
         fs::create_directory_symlink("data", s / "data-too");
         return std::string("notes");
       },
       "", "",
       [](const fs::path& installed) {
         EXPECT_FALSE(fs::is_symlink(installed / "alias.txt"));
         EXPECT_EQ(orvex_testing::read_file(installed / "alias.txt"), "alpha");
         EXPECT_FALSE(fs::is_symlink(installed / "data-too"));
         EXPECT_EQ(orvex_testing::read_file(installed / "data-too" / "a.txt"), "alpha");
       }},
      {"a ui inside the package",
       [](const fs::path& s) {
         write_file(s / "ui" / "index.html", "<!doctype html>");
         with_member(s, "ui", Value("ui/index.html"));
         return std::string("notes");
       },
       "", ""},
      // The window's page is judged as the entry is.
      {"a ui outside the package",
       [](const fs::path& s) {
         with_member(s, "ui", Value("../../../etc/passwd"));
         return std::string("notes");
       },
       "not_found", R"(cannot read ui "../../../etc/passwd": it leads outside the folder)"},
      {"a ui that is a folder",
       [](const fs::path& s) {
         fs::create_directories(s / "ui");
         with_member(s, "ui", Value("ui"));
         return std::string("notes");
       },
       "not_found", R"(cannot read ui "ui": not a regular file)"},
      // The store writes .origin.json itself: the package's own file goes, a folder is refused.
      {"a file .origin.json of the package's",
       [](const fs::path& s) {
         write_file(s / ".origin.json", R"({"kind": "forged", "source": "x"})");
         return std::string("notes");
       },
       "", "",
       [](const fs::path& installed) {
         EXPECT_EQ(*json_of(orvex_testing::read_file(installed / ".origin.json")).string_at("kind"), "path");
       }},
      {"a folder .origin.json",
       [](const fs::path& s) {
         write_file(s / ".origin.json" / "x", "x");
         return std::string("notes");
       },
       "invalid_args",
       "the package holds .origin.json that is no file: the store keeps where a package came from under that name"},
      // Links to folders of the tree, ten to a level: 216 entries that a copy would make 100,000
      // files of.
      {"a fan-out of links past the bound of files",
       [](const fs::path& s) {
         for (int i = 0; i < 10; ++i) write_file(s / "l0" / ("f" + std::to_string(i)), "x");
         for (int level = 1; level <= 4; ++level) {
           fs::create_directories(s / ("l" + std::to_string(level)));
           for (int i = 0; i < 10; ++i) {
             fs::create_directory_symlink("../l" + std::to_string(level - 1), s / ("l" + std::to_string(level)) / ("d" + std::to_string(i)));
           }
         }
         return std::string("notes");
       },
       "refused", "the package holds more than 20000 files, the most one copy takes"},
      {"a sparse file of 2 GiB",
       [](const fs::path& s) {
         write_file(s / "hole.bin", "");
         fs::resize_file(s / "hole.bin", std::uintmax_t{2} << 30);
         return std::string("notes");
       },
       "refused", "the package holds more than 1024 MiB of files, the most one copy takes"},
      {"a FIFO fails at once",
       [](const fs::path& s) {
         EXPECT_EQ(::mkfifo((s / "pipe").c_str(), 0644), 0);
         return std::string("notes");
       },
       "refused", "copy <src>/pipe: not a regular file"},
      {"a setuid file keeps its permission bits only",
       [](const fs::path& s) {
         write_file(s / "tool.sh", "#!/bin/sh\n");
         EXPECT_EQ(::chmod((s / "tool.sh").c_str(), 06755), 0);
         return std::string("notes");
       },
       "", "",
       [](const fs::path& installed) {
         struct stat st{};
         ASSERT_EQ(::stat((installed / "tool.sh").c_str(), &st), 0);
         EXPECT_EQ(st.st_mode & 07777, 0755u);
       }},
  };
  // The inode of every regular file below `folder`, by its path inside it.
  const auto inodes = [](const fs::path& folder) {
    std::map<std::string, ino_t> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      struct stat st{};
      if (::lstat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        out.emplace(entry.path().lexically_relative(folder).string(), st.st_ino);
      }
    }
    return out;
  };
  int round = 0;
  // A folder of the person's is copied; a clone of the store's own may give its files to the copy.
  // Either way the copy holds the same and refuses the same.
  for (const store::install::Source kind : {store::install::Source::the_persons, store::install::Source::own_clone}) {
  const bool persons = kind == store::install::Source::the_persons;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (persons ? " (the person's folder)" : " (the store's clone)"));
    const std::string folder = "r" + std::to_string(round++);
    fs::remove_all(apps());
    const fs::path old_source = package(folder + "-old", "notes", "1.0.0");
    if (c.linked_before) {
      fs::create_directories(apps());
      fs::create_directory_symlink(old_source, apps() / "notes");
    } else {
      ASSERT_TRUE(replace(old_source, "notes"));
    }
    const auto before = files_of(apps() / "notes");
    const fs::path source = package(folder, "notes", "2.0.0");
    const std::string id = c.setup(source);
    auto replaced = replace(source, id, kind);
    if (c.code.empty()) {
      ASSERT_TRUE(replaced) << replaced.error();
      EXPECT_EQ(AppManifest::load(apps() / "notes")->version, "2.0.0");
      if (c.check) c.check(apps() / "notes");
      EXPECT_EQ(files_of(old_source).size(), 3u) << "the folder a link led to is untouched";
      // A file of the person's never becomes the installed copy's: editing one changes nothing
      // there. The clone's manifest, a file of one name, is the copy's own.
      const auto from = inodes(source);
      for (const auto& [path, inode] : inodes(apps() / "notes")) {
        if (persons && from.contains(path)) EXPECT_NE(from.at(path), inode) << path;
      }
      if (!persons) EXPECT_EQ(inodes(apps() / "notes").at("manifest.json"), from.at("manifest.json"));
    } else {
      ASSERT_FALSE(replaced);
      std::string message = c.message;
      if (const std::size_t at = message.find("<src>"); at != std::string::npos) message.replace(at, 5, source.string());
      EXPECT_EQ(replaced.error().code, c.code);
      EXPECT_EQ(replaced.error().message, message);
      EXPECT_EQ(files_of(apps() / "notes"), before) << "the installed copy stays";
    }
    EXPECT_EQ(hidden_in(apps()), std::vector<std::string>{});
  }
  }
}

TEST_F(StoreTest, ACopyKeepsToItsBoundsOfEntriesFilesAndBytes) {
  // Two files of 40 bytes and one of 20 in a folder: 4 entries, 3 files, 100 bytes.
  const CopyBounds bounds{.entries = 5, .files = 3, .bytes = 100};
  struct Case {
    const char* name;
    std::function<void(const fs::path& tree)> more;
    std::string refused;  // empty: copied
  };
  const std::vector<Case> cases{
      {"at every bound but entries", [](const fs::path&) {}, ""},
      {"an entry more: at the bound", [](const fs::path& t) { fs::create_directories(t / "e"); }, ""},
      {"two entries more", [](const fs::path& t) { fs::create_directories(t / "e" / "f"); },
       "the package holds more than 5 entries (files, folders and links), the most one copy takes"},
      {"a file more", [](const fs::path& t) { write_file(t / "d" / "empty", ""); },
       "the package holds more than 3 files, the most one copy takes"},
      {"a byte more", [](const fs::path& t) { write_file(t / "d" / "c", std::string(21, 'c')); },
       "the package holds more than 100 bytes of files, the most one copy takes"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path tree = root_.path() / ("tree" + std::to_string(round));
    const fs::path copy = root_.path() / ("copy" + std::to_string(round++));
    write_file(tree / "a", std::string(40, 'a'));
    write_file(tree / "b", std::string(40, 'b'));
    write_file(tree / "d" / "c", std::string(20, 'c'));
    c.more(tree);
    auto copied = copy_dir(tree, copy, bounds);
    if (c.refused.empty()) {
      ASSERT_TRUE(copied) << copied.error();
      EXPECT_EQ(files_of(copy), files_of(tree));
    } else {
      ASSERT_FALSE(copied);
      EXPECT_EQ(copied.error().code, "refused");
      EXPECT_EQ(copied.error().message, c.refused);
    }
  }
}

TEST_F(StoreTest, RecoveryRepairsEveryMiddleStateOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> folders;  // made in the apps folder, each with a file naming it
    std::vector<std::string> lines;
    std::optional<std::string> notes_from;  // the folder whose file "notes" then holds
  };
  const std::vector<Case> cases{
      {"staged", {"notes", ".notes.staging-aaaaaaaaaaaa"},
       {"removed .notes.staging-aaaaaaaaaaaa, left by an interrupted install"}, "notes"},
      {"aside", {".notes.previous-aaaaaaaaaaaa", ".notes.staging-aaaaaaaaaaaa"},
       {"restored notes: an install was interrupted before the new copy was in place",
        "removed .notes.staging-aaaaaaaaaaaa, left by an interrupted install"},
       ".notes.previous-aaaaaaaaaaaa"},
      {"in place", {"notes", ".notes.previous-aaaaaaaaaaaa"},
       {"removed .notes.previous-aaaaaaaaaaaa, left by an interrupted install"}, "notes"},
      {"removing", {".notes.removing-aaaaaaaaaaaa"},
       {"removed .notes.removing-aaaaaaaaaaaa, left by an interrupted uninstall"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(apps());
    for (const std::string& folder : c.folders) write_file(apps() / folder / "which", folder);
    write_file(apps() / ".seed-stamps.json", "{}");
    EXPECT_EQ(store::install::recover_in(apps()), c.lines);
    EXPECT_EQ(hidden_in(apps()), std::vector<std::string>{".seed-stamps.json"});
    if (c.notes_from) {
      EXPECT_EQ(orvex_testing::read_file(apps() / "notes" / "which"), *c.notes_from);
    } else {
      EXPECT_FALSE(fs::exists(apps() / "notes"));
    }
  }

  // The listing repairs once per process and apps folder, and keeps the lines for the catalogue.
  fs::remove_all(apps());
  ASSERT_TRUE(replace(package("once"), "notes"));
  write_file(apps() / ".notes.staging-bbbbbbbbbbbb" / "x", "x");
  ASSERT_EQ(installed().size(), 1u);
  EXPECT_EQ(store::install::recovered(),
            std::vector<std::string>{"removed .notes.staging-bbbbbbbbbbbb, left by an interrupted install"});
  write_file(apps() / ".notes.staging-cccccccccccc" / "x", "x");
  ASSERT_EQ(installed().size(), 1u);
  EXPECT_TRUE(fs::exists(apps() / ".notes.staging-cccccccccccc"));
}

TEST_F(StoreTest, AFirstListingWhileAnInstallIsUnderWayLeavesItWholeAndStillRepairsTheLeftovers) {
  using store::install::Step;
  struct Case {
    const char* name;
    Step held_at;  // where the install waits while the packages are listed
  };
  const Case cases[] = {{"copied and checked", Step::staged}, {"the old copy moved aside", Step::aside}};
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An apps folder of its own: recovery runs once per folder in a process.
    const fs::path folder = root_.path() / ("apps-" + std::to_string(round++));
    ::setenv("VAVOVEZ_ER_APPS_DIR", folder.c_str(), 1);
    ASSERT_TRUE(replace(package(std::string("old-") + c.name), "notes"));
    write_file(folder / ".notes.staging-dddddddddddd" / "x", "left by a killed process");
    const fs::path source = package(std::string("new-") + c.name, "notes", "2.0.0");

    std::promise<void> reached;
    std::promise<void> go_on;
    std::shared_future<void> may_go_on = go_on.get_future().share();
    store::install::observe_steps([&, held_at = c.held_at](Step step) {
      if (step != held_at) return;
      reached.set_value();
      may_go_on.wait();
    });
    std::optional<orvex_wm_types::error::Result<void>> replaced;
    std::thread installing([&] { replaced = replace(source, "notes"); });
    reached.get_future().wait();
    const std::size_t listed = installed().size();  // the folder's first listing, with its recovery
    go_on.set_value();
    installing.join();
    store::install::observe_steps({});

    EXPECT_EQ(listed, c.held_at == Step::staged ? 1u : 0u);
    ASSERT_TRUE(replaced && *replaced) << replaced->error();
    EXPECT_EQ(AppManifest::load(folder / "notes")->version, "2.0.0");
    EXPECT_EQ(store::install::recovered(),
              std::vector<std::string>{"removed .notes.staging-dddddddddddd, left by an interrupted install"});
    EXPECT_EQ(hidden_in(folder), std::vector<std::string>{});
  }
}

// ---- installs ----

TEST_F(StoreTest, SourcesAreClassifiedByTheirExactText) {
  struct Case {
    const char* text;
    bool git;
  };
  for (const Case& c : std::vector<Case>{{"https://host/r", true},
                                         {"http://host/r", true},
                                         {"git@host:r", true},
                                         {"ssh://host/r", true},
                                         {"file:///srv/r", true},
                                         {"../relative/repo.git", true},
                                         {"~/work/pkg", false},
                                         {"pkg", false},
                                         {"HTTPS://host/r", false},
                                         {"File:///srv/r", false}}) {
    EXPECT_EQ(store::looks_like_git_url(c.text), c.git) << c.text;
  }
}

TEST_F(StoreTest, InstallsFromFoldersKeepDecisionsOnlyFromTheSamePlace) {
  const fs::path a = package("a");
  const fs::path b = package("b");
  const fs::path unnamed = package("unnamed", "bare");
  write_file(unnamed / "manifest.json", R"({"id": "bare", "version": "1.0.0", "description": "A package of the tests.", "icon": "icon.svg", "entry": "main.ts"})");
  struct Case {
    fs::path folder;
    bool keeps;
  };
  approve("notes");
  auto first = install_path(a);
  ASSERT_TRUE(first) << first.error();
  for (const Case& c : std::vector<Case>{{a, true}, {b, false}, {b, true}, {a, false}}) {
    approve("notes");
    auto got = install_path(c.folder);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(has_decisions("notes"), c.keeps) << c.folder;
    const Value& answer = *got;
    EXPECT_EQ(*answer.string_at("installed"), "notes");
    EXPECT_EQ(*answer.string_at("name"), "notes");
    EXPECT_EQ(*answer.find("origin")->string_at("source"), fs::canonical(c.folder).string());
    EXPECT_EQ(answer.find("wasRunning")->as_bool(), false);
    EXPECT_EQ(orvex_testing::read_file(apps() / "notes" / ".origin.json"),
              "{\n  \"kind\": \"path\",\n  \"source\": \"" + fs::canonical(c.folder).string() + "\"\n}");
  }
  auto bare = install_path(unnamed);
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(*bare->string_at("name"), "bare");

  // A declared tool that no registry knows stops the install before anything is copied.
  const fs::path tooled = package("tooled", "tooled", "1.0.0", Object{{"tools", json_of(R"({"no-such-tool": "*"})")}});
  auto refused = install_path(tooled);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "tool_unknown") << refused.error();
  EXPECT_FALSE(fs::exists(apps() / "tooled"));
}

TEST_F(StoreTest, AnInstallWhoseDecisionsCannotBeDroppedReplacesNothing) {
  const fs::path a = package("a");
  ASSERT_TRUE(install_path(a));
  const auto before = files_of(apps() / "notes");
  // A settings file that does not load: the store refuses every save rather than replace it.
  const fs::path broken = root_.path() / "broken.json";
  write_file(broken, "{ not json");
  auto refusing = orvex_settings::settings::SettingsStore::empty(broken);
  store_.env()->fake_host->set_settings(refusing.get());
  auto got = install_path(package("b", "notes", "2.0.0"));
  store_.env()->fake_host->set_settings(&store_.settings());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, "internal");
  EXPECT_EQ(files_of(apps() / "notes"), before);
  EXPECT_EQ(store::origin_of("notes")->source, fs::canonical(a).string());
  EXPECT_EQ(hidden_in(apps()), std::vector<std::string>{});
}

class StoreGitTest : public StoreTest {
 protected:
  StoreGitTest() {
    const std::string icon = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1 1"/>)";
    repo_.write("manifest.json",
                R"({"id": "notes", "name": "Notes", "version": "1.0.0", "description": "A package of the tests.", "icon": "icon.svg", "entry": "main.ts"})");
    repo_.write("icon.svg", icon);
    repo_.write("pkgs/clock/icon.svg", icon);
    repo_.write("main.ts", "app.define({});");
    repo_.write("pkgs/clock/manifest.json", R"({"id": "clock", "version": "1.0.0", "description": "A package of the tests.", "icon": "icon.svg", "entry": "main.ts"})");
    repo_.write("pkgs/clock/main.ts", "app.define({});");
    repo_.git({"add", "-A"});
    repo_.git({"commit", "--quiet", "-m", "packages"});
    first_commit_ = repo_.head();
    repo_.commit("main.ts", "app.define({ two: true });", "second");
    repo_.git({"tag", "v2"});
    origin_ = git_.origin_of(repo_);
    repo_.git({"push", "--quiet", "origin", "v2"});
    url_ = orvex_testing::GitSandbox::url_of(origin_.path());
    // A branch whose folder "far" is a link to a package outside the repository.
    package("outside", "far");
    repo_.branch_off("linked");
    fs::create_directory_symlink(src() / "outside" / "far", repo_.path() / "far");
    repo_.git({"add", "-A"});
    repo_.git({"commit", "--quiet", "-m", "a link out"});
    repo_.git({"push", "--quiet", "origin", "linked"});
    repo_.git({"checkout", "--quiet", "main"});
  }

  orvex_testing::GitSandbox git_;
  orvex_testing::GitRepo repo_ = git_.init("work");
  orvex_testing::GitRepo origin_{fs::path()};
  std::string first_commit_;
  std::string url_;
};

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST_F(StoreGitTest, InstallsFromGitAndLeavesNoCloneBehind) {
  struct Case {
    const char* name;
    std::optional<std::string> ref;
    std::optional<std::string> sub;
    std::string code;  // empty: installed
    std::string message_part;
    std::string id = "notes";
    std::string main_ts = "app.define({ two: true });";
  };
  const std::vector<Case> cases{
      {"the default head", std::nullopt, std::nullopt, "", ""},
      {"a branch", "main", std::nullopt, "", ""},
      {"a tag", "v2", std::nullopt, "", ""},
      {"a full commit in capitals", upper(first_commit_), std::nullopt, "", "", "notes", "app.define({});"},
      {"a missing branch", "nope", std::nullopt, "internal", "git clone: "},
      {"the root as \".\"", std::nullopt, ".", "", ""},
      {"a subfolder", "main", "./pkgs/clock/", "", "", "clock", "app.define({});"},
      {"a climbing subfolder", std::nullopt, "pkgs/../..", "invalid_args", "segment"},
      {"an absolute subfolder", std::nullopt, "/etc", "invalid_args", "must be relative"},
      {"an empty segment", std::nullopt, "pkgs//clock", "invalid_args", "empty segment"},
      {"a linked subfolder leading outside", "linked", "far", "invalid_args", "far leads outside the repository"},
      {"a ref that reads as an option", "-x", std::nullopt, "invalid_args", "-x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(apps());
    auto got = install_git(url_, c.ref, c.sub);
    if (c.code.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got->string_at("installed"), c.id);
      EXPECT_EQ(orvex_testing::read_file(apps() / c.id / "main.ts"), c.main_ts);
      EXPECT_FALSE(fs::exists(apps() / c.id / ".git"));
      const Value& origin = *got->find("origin");
      EXPECT_EQ(*origin.string_at("kind"), "git");
      EXPECT_EQ(*origin.string_at("source"), url_);
      EXPECT_EQ(origin.string_at("gitRef") ? std::optional<std::string>(*origin.string_at("gitRef")) : std::nullopt,
                c.ref);
      EXPECT_EQ(origin.find("path") != nullptr, c.id == "clock");
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().code, c.code);
      EXPECT_NE(got.error().message.find(c.message_part), std::string::npos) << got.error().message;
    }
    EXPECT_EQ(clone_folders(), std::vector<std::string>{});
  }
}

// A repository whose trees repeat one another: a few objects that a checkout would write out as
// 100,000 files.
TEST_F(StoreGitTest, ARepositoryThatExpandsPastTheBoundsIsRefusedBeforeAnythingIsWritten) {
  repo_.write("seed", "x");
  const std::string blob = std::string(orvex_text::trim(repo_.git({"hash-object", "-w", "seed"})));
  repo_.git({"read-tree", "--empty"});
  for (int i = 0; i < 10; ++i) repo_.git({"update-index", "--add", "--cacheinfo", "100644," + blob + ",f" + std::to_string(i)});
  std::string tree = std::string(orvex_text::trim(repo_.git({"write-tree"})));
  for (int level = 1; level <= 4; ++level) {
    repo_.git({"read-tree", "--empty"});
    for (int i = 0; i < 10; ++i) repo_.git({"read-tree", "--prefix=d" + std::to_string(i) + "/", tree});
    tree = std::string(orvex_text::trim(repo_.git({"write-tree"})));
  }
  const std::string commit = std::string(orvex_text::trim(repo_.git({"commit-tree", tree, "-m", "fan-out"})));
  repo_.git({"push", "--quiet", "origin", commit + ":refs/heads/fan-out"});
  repo_.git({"read-tree", "HEAD"});

  const auto refused = install_git(url_, "fan-out", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "refused");
  EXPECT_EQ(refused.error().message, "the repository holds more than 20000 files, the most an install takes");
  EXPECT_EQ(clone_folders(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(apps() / "notes"));
  // Its neighbour on the main branch installs.
  EXPECT_TRUE(install_git(url_, "main", std::nullopt));
}

TEST(StoreTreeBounds, ATreesListingIsJudgedAgainstEachBound) {
  const CopyBounds bounds{.entries = 4, .files = 2, .bytes = 100};
  // Records as git lists them, each ended by a NUL.
  const auto listing = [](std::initializer_list<std::string_view> records) {
    std::string out;
    for (std::string_view record : records) out.append(record).push_back('\0');
    return out;
  };
  // A folder and two files of 60 and 40 bytes.
  const std::string base = listing({"040000 -", "100644 60", "100755 40"});
  struct Case {
    std::string listing;
    std::string refused;  // empty: within
  };
  const Case cases[] = {
      {base, ""},
      {base + listing({"120000 7"}), ""},  // a link: an entry, not a file
      {base + listing({"120000 7", "040000 -"}),
       "the repository holds more than 4 entries (files, folders and links), the most an install takes"},
      {listing({"100644 0", "100644 0", "100644 0"}), "the repository holds more than 2 files, the most an install takes"},
      {listing({"100644 60", "100644 41"}), "the repository holds more than 100 bytes of files, the most an install takes"},
      // A listing cut short: its last part of a record is not counted.
      {base + "100644 99", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listing);
    const auto judged = store::tree_within_bounds(c.listing, bounds);
    if (c.refused.empty()) {
      EXPECT_TRUE(judged) << judged.error();
    } else {
      ASSERT_FALSE(judged);
      EXPECT_EQ(judged.error().code, "refused");
      EXPECT_EQ(judged.error().message, c.refused);
    }
  }
}

TEST_F(StoreGitTest, AGitInstallStoppedBySigtermLeavesNoCloneAfterTheNextStart) {
  // A clone of a process that still runs (this one) is its own business.
  const fs::path running = tmp() / ("orvex-desktop-clone-" + std::to_string(::getpid()) + "-running");
  fs::create_directories(running / "inside");
  {
    orvex_testing::ReportingChild child(
        ORVEX_APPS_STORE_CRASH_HELPER,
        {"git", (root_.path() / "apps-stopped").string(), (root_.path() / "settings.json").string(), url_, "staged"});
    const std::optional<std::string> pid = child.read_line();
    ASSERT_TRUE(pid && pid->starts_with("pid "));
    ASSERT_TRUE(child.wait_for_line("staged"));
    ASSERT_EQ(clone_folders().size(), 2u);
    ASSERT_EQ(::kill(std::stoi(pid->substr(4)), SIGTERM), 0);
    EXPECT_FALSE(child.read_line()) << "the helper ended";
  }
  ASSERT_EQ(clone_folders().size(), 2u) << "the stopped install left its clone";
  // The next start's first listing sweeps it.
  ::setenv("VAVOVEZ_ER_APPS_DIR", (root_.path() / "apps-next").c_str(), 1);
  store::install::recover();
  EXPECT_EQ(clone_folders(), std::vector<std::string>{running.string()});
}

TEST_F(StoreGitTest, GitDecisionsFollowTheRepositoryNotTheRef) {
  struct Case {
    std::optional<std::string> ref;
    bool from_folder;
    bool keeps;
  };
  approve("notes");
  ASSERT_TRUE(install_git(url_, std::nullopt, std::nullopt));
  for (const Case& c : std::vector<Case>{{"v2", false, true}, {"main", false, true}, {std::nullopt, true, false},
                                         {std::nullopt, false, false}}) {
    approve("notes");
    auto got = c.from_folder ? install_path(repo_.path()) : install_git(url_, c.ref, std::nullopt);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(has_decisions("notes"), c.keeps);
  }
}

TEST_F(StoreGitTest, NothingInTheSourceRunsAProgram) {
  // A program that leaves a mark when anything starts it.
  const fs::path marker = root_.path() / "ran";
  const fs::path program = root_.path() / "mark.git";
  write_file(program, "#!/bin/sh\ntouch '" + marker.string() + "'\nexit 1\n");
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  for (const std::string& source : {"--upload-pack=" + program.string(), "ext::" + program.string()}) {
    SCOPED_TRACE(source);
    auto got = install_git(source, std::nullopt, std::nullopt);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, "internal");
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(clone_folders(), std::vector<std::string>{});
  }

  // A git that never finishes is cut at the limit.
  const fs::path bin = root_.path() / "bin";
  write_file(bin / "git", "#!/bin/sh\nexec sleep 600\n");
  ASSERT_EQ(::chmod((bin / "git").c_str(), 0755), 0);
  ::setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
  auto cut = install_git(url_, std::nullopt, std::nullopt, std::chrono::milliseconds(300));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message, "git clone " + url_ + " did not finish within 300 ms");
  EXPECT_EQ(clone_folders(), std::vector<std::string>{});
}

// ---- processes killed part-way ----

TEST_F(StoreTest, AKilledInstallOrRemovalLeavesOnePackageWhole) {
  struct Case {
    const char* mode;
    const char* stop;
    const char* after;  // "old", "new" or "gone"
    std::vector<std::string> lines;  // with <token> for the token of the run
  };
  const std::vector<Case> cases{
      {"install", "staged", "old", {"removed .notes.staging-<token>, left by an interrupted install"}},
      {"install", "aside", "old",
       {"restored notes: an install was interrupted before the new copy was in place",
        "removed .notes.staging-<token>, left by an interrupted install"}},
      {"install", "in place", "new", {"removed .notes.previous-<token>, left by an interrupted install"}},
      {"install", "done", "new", {}},
      {"remove", "renamed", "gone", {"removed .notes.removing-<token>, left by an interrupted uninstall"}},
      {"remove", "half removed", "gone", {"removed .notes.removing-<token>, left by an interrupted uninstall"}},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " killed at " + c.stop);
    // Each run has an apps folder of its own: the listing then repairs it in this process.
    const fs::path folder_apps = root_.path() / ("apps" + std::to_string(round));
    ::setenv("VAVOVEZ_ER_APPS_DIR", folder_apps.c_str(), 1);
    const std::string name = "k" + std::to_string(round++);
    const fs::path old_source = package(name + "-old", "notes", "1.0.0");
    ASSERT_TRUE(install_path(old_source));
    approve("notes");
    const fs::path new_source = package(name + "-new", "notes", "2.0.0");
    write_file(new_source / "more" / "data.txt", std::string(100000, 'x'));

    std::string token;
    {
      orvex_testing::ReportingChild child(
          ORVEX_APPS_STORE_CRASH_HELPER,
          {c.mode, folder_apps.string(), (root_.path() / "settings.json").string(),
           std::string(c.mode) == "install" ? new_source.string() : std::string("notes"), c.stop});
      ASSERT_TRUE(child.wait_for_line(c.stop));
      for (const std::string& hidden : hidden_in(folder_apps)) token = hidden.substr(hidden.rfind('-') + 1);
      child.kill_now();
    }
    std::vector<std::string> lines;
    for (std::string line : c.lines) {
      if (const std::size_t at = line.find("<token>"); at != std::string::npos) line.replace(at, 7, token);
      lines.push_back(std::move(line));
    }

    const std::vector<AppManifest> listed = installed();
    EXPECT_EQ(store::install::recovered(), lines);
    EXPECT_EQ(hidden_in(folder_apps), std::vector<std::string>{});
    const std::string after = c.after;
    if (after == "gone") {
      EXPECT_TRUE(listed.empty());
      EXPECT_FALSE(fs::exists(folder_apps / "notes"));
      continue;
    }
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(files_of(folder_apps / "notes"), files_of(after == "old" ? old_source : new_source));
    // The settings as the file holds them now: a copy from elsewhere never holds the old approvals.
    store_testing::StoreEnv reread(root_.path() / "settings.json");
    auto now = reread.settings().get();
    if (after == "new") EXPECT_FALSE(now->approved_permissions.contains("notes"));
  }
}

}  // namespace
}  // namespace orvex_apps
