// Registries fetched as the store reads them: a folder's index over "file://", an index served by
// a real nginx on 127.0.0.1, and a real git repository cloned into a private folder that is
// removed again; and the catalogue over all of them, against the packages installed, with the
// packages shipped with the program first.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "desktop/apps/registry/catalogue.h"
#include "desktop/apps/registry/remote.h"
#include "desktop/apps/running.h"
#include "desktop/apps/tests/store_support.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/read.h"
#include "libs/platform/text/base64.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "libs/testing/git_repo.h"
#include "libs/testing/nginx.h"
#include "desktop/apps/testing/packages/package.h"
#include "libs/testing/stepping_clock.h"

namespace orvex_apps::registry {
namespace {

namespace fs = std::filesystem;
using desktop_packages_api::RegistryEntry;
using orvex_json::Object;
using orvex_json::Value;
using orvex_settings::registry::Registry;
using orvex_testing::write_file;
using remote::FetchedIndex;

// An index item; `extra` members are added or replace the defaults.
std::string item(const std::string& id, const std::string& icon, const std::string& source,
                 const std::string& extra = "", const std::string& version = "1.0.0") {
  return R"({"id":")" + id + R"(","name":")" + id + R"(","version":")" + version + R"(","description":"d","icon":")" + icon +
         R"(","source":")" + source + "\"" + extra + "}";
}
std::string index_of(const std::vector<std::string>& items) {
  std::string text = R"({"apps":[)";
  for (std::size_t i = 0; i < items.size(); ++i) text += (i ? "," : "") + items[i];
  return text + "]}";
}

std::vector<std::string> ids(const FetchedIndex& index) {
  std::vector<std::string> out;
  for (const RegistryEntry& entry : index.entries) out.push_back(entry.id);
  return out;
}

class RegistryFetchTest : public ::testing::Test {
 protected:
  RegistryFetchTest() {
    fs::create_directories(tmp());
    ::setenv("TMPDIR", tmp().c_str(), 1);
    ::setenv("VAVOVEZ_ER_APPS_DIR", apps().c_str(), 1);
    ::unsetenv("RUNFILES_DIR");
  }

  fs::path tmp() const { return root_.path() / "tmp"; }
  fs::path apps() const { return root_.path() / "apps"; }
  fs::path dir() const { return root_.path(); }

  orvex_wm_types::error::Result<FetchedIndex> fetch(const std::string& url) {
    return store_.run(remote::fetch_index(Registry{.name = "R", .url = url}));
  }
  // The registry clones in the temporary folder: every one must be gone again.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(tmp())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("orvex-registry-")) out.push_back(name);
    }
    return out;
  }

  orvex_testing::SavedEnv saved_{"TMPDIR", "VAVOVEZ_ER_APPS_DIR", "RUNFILES_DIR"};
  orvex_testing::TempDir root_;
  store_testing::StoreEnv store_{root_.path() / "settings.json"};
};

TEST_F(RegistryFetchTest, AFolderIndexIsNamedByItsFolderOrItsFileAndItsRelativeSourcesAreJoinedToIt) {
  const fs::path folder = dir() / "reg";
  write_file(folder / "index.json", index_of({item("a", "icon.PNG", "pkgs/a"), item("b", "", "https://x/b.git")}));
  write_file(folder / "icon.PNG", "png");
  write_file(folder / "other.json", index_of({item("c", "", "/abs/c")}));
  write_file(folder / "UPPER.JSON", index_of({item("d", "", "d")}));

  const auto by_folder = fetch("  file://" + folder.string() + "  ");
  ASSERT_TRUE(by_folder) << by_folder.error().message;
  EXPECT_EQ(ids(*by_folder), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(by_folder->entries[0].source, (folder / "pkgs/a").string());
  EXPECT_EQ(by_folder->entries[0].icon, "data:image/png;base64," + orvex_text::base64_encode("png"));
  EXPECT_EQ(by_folder->entries[1].source, "https://x/b.git");

  const auto by_file = fetch("file://" + (folder / "other.json").string());
  ASSERT_TRUE(by_file) << by_file.error().message;
  EXPECT_EQ(ids(*by_file), (std::vector<std::string>{"c"}));

  // "JSON" in capitals is no index file's extension: the path is taken as a folder.
  const auto upper = fetch("file://" + (folder / "UPPER.JSON").string());
  ASSERT_FALSE(upper);
  EXPECT_EQ(upper.error().code, "registry");
  EXPECT_TRUE(upper.error().message.starts_with("cannot read " + (folder / "UPPER.JSON" / "index.json").string() + ": "))
      << upper.error().message;

  write_file(folder / "bad" / "index.json", "{\"apps\": 5}");
  const auto bad = fetch("file://" + (folder / "bad").string());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("file://" + (folder / "bad").string() + " did not return a registry index: "))
      << bad.error().message;
}

TEST_F(RegistryFetchTest, AServedIndexIsFetchedOnceItsRelativeSourcesAndIconsResolvedBesideIt) {
  orvex_testing::Nginx nginx;
  write_file(nginx.root() / "reg" / "index.json",
             index_of({item("a", "icons/a.png", "pkgs/a.git"), item("b", "data:image/png;base64,AA", "git@host:b"),
                       "5"}));
  write_file(nginx.root() / "single.json", index_of({item("c", "", "c")}));

  struct Case {
    std::string url;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {nginx.url("/reg"), {"a", "b"}},
      {"  " + nginx.url("/reg///") + " ", {"a", "b"}},
      {nginx.url("/reg/index.json"), {"a", "b"}},
      {nginx.url("/single.json"), {"c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto fetched = fetch(c.url);
    ASSERT_TRUE(fetched) << fetched.error().message;
    EXPECT_EQ(ids(*fetched), c.ids);
    if (c.ids.size() == 2) {
      EXPECT_EQ(fetched->entries[0].icon, nginx.url("/reg/icons/a.png"));
      EXPECT_EQ(fetched->entries[0].source, nginx.url("/reg/pkgs/a.git"));
      EXPECT_EQ(fetched->entries[1].icon, "data:image/png;base64,AA");
      EXPECT_EQ(fetched->entries[1].source, "git@host:b");
      EXPECT_EQ(fetched->skipped, (std::vector<std::string>{"entry 3: invalid type: integer `5`, expected struct RegistryEntry"}));
    }
  }

  const auto missing = fetch(nginx.url("/none/"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, nginx.url("/none/index.json") + " answered HTTP 404 Not Found, not an index");

  // The index is kept in memory whole, so a larger one is refused, not read on.
  write_file(nginx.root() / "huge" / "index.json", std::string(20 * 1024 * 1024, ' ') + "{}");
  const auto huge = fetch(nginx.url("/huge"));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message, "cannot read " + nginx.url("/huge/index.json") + ": the index is larger than 16 MiB");

  const std::string gone = nginx.url("/reg");
  nginx.stop();
  const auto unreachable = fetch(gone);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().code, "registry");
  EXPECT_TRUE(unreachable.error().message.starts_with("cannot reach " + gone + "/index.json: ")) << unreachable.error().message;
}

TEST_F(RegistryFetchTest, AGitRegistryIsClonedIntoAFolderOfItsOwnReadWithIconsFromInsideItAndRemoved) {
  orvex_testing::GitSandbox git;
  const orvex_testing::GitRepo repo = git.init("registry");
  write_file(git.path() / "secret.png", "the person's file");
  repo.write("icon.png", "png");
  fs::create_symlink(git.path() / "secret.png", repo.path() / "linked.png");
  repo.git({"add", "icon.png", "linked.png"});
  repo.commit("index.json",
              index_of({item("a", "icon.png", "pkgs/a"), item("b", "linked.png", "b"), item("c", "../secret.png", "c"),
                        item("d", "missing.png", "d")}),
              "index");
  const orvex_testing::GitRepo origin = git.origin_of(repo);
  // A plain folder path has no scheme, so it is a repository to clone.
  const std::string url = origin.path().string();

  const auto fetched = fetch(url);
  ASSERT_TRUE(fetched) << fetched.error().message;
  EXPECT_EQ(ids(*fetched), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(fetched->entries[0].icon, "data:image/png;base64," + orvex_text::base64_encode("png"));
  EXPECT_EQ(fetched->entries[0].source, "pkgs/a") << "the sources of a git registry stay as written";
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(fetched->entries[i].icon, "") << fetched->entries[i].id;
  EXPECT_TRUE(leftovers().empty());

  const orvex_testing::GitRepo bare = git.init("empty");
  const auto no_index = fetch(git.origin_of(bare).path().string());
  ASSERT_FALSE(no_index);
  EXPECT_NE(no_index.error().message.find(" has no index.json at its root ("), std::string::npos) << no_index.error().message;
  EXPECT_TRUE(leftovers().empty());

  // Nothing in the address reaches git as an option.
  const fs::path marker = dir() / "ran";
  const fs::path script = dir() / "pack.sh";
  write_file(script, "#!/bin/sh\ntouch " + marker.string() + "\n");
  ::chmod(script.c_str(), 0755);
  for (const std::string& hostile : {"--upload-pack=" + script.string(), (dir() / "no-such-repo").string()}) {
    SCOPED_TRACE(hostile);
    const auto refused = fetch(hostile);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("cannot clone " + hostile + ": ")) << refused.error().message;
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(RegistryFetchTest, AClonedIndexIsTheClonesOwnFileWithinTheBound) {
  orvex_testing::GitSandbox git;
  // A JSON file elsewhere on the machine, named by a link in the repository.
  write_file(git.path() / "elsewhere.json", index_of({item("elsewhere", "", "e")}));
  const orvex_testing::GitRepo linked = git.init("linked");
  fs::create_symlink(git.path() / "elsewhere.json", linked.path() / "index.json");
  linked.git({"add", "index.json"});
  linked.git({"commit", "-q", "-m", "a linked index"});
  const auto refused = fetch(git.origin_of(linked).path().string());
  ASSERT_FALSE(refused) << ids(*refused).front();
  EXPECT_NE(refused.error().message.find(" has no index.json at its root ("), std::string::npos) << refused.error().message;
  EXPECT_TRUE(leftovers().empty());

  // Exactly the bound is read; a byte more is refused, naming it.
  struct Case {
    std::size_t size;
    bool read;
  };
  for (const Case c : {Case{remote::kIndexLimit, true}, Case{remote::kIndexLimit + 1, false}}) {
    SCOPED_TRACE(c.size);
    std::string index = index_of({item("a", "", "a")});
    index.append(c.size - index.size(), ' ');
    const orvex_testing::GitRepo large = git.init("large-" + std::to_string(c.size));
    large.commit("index.json", index, "a large index");
    const auto fetched = fetch(git.origin_of(large).path().string());
    if (c.read) {
      ASSERT_TRUE(fetched) << fetched.error().message;
      EXPECT_EQ(ids(*fetched), std::vector<std::string>{"a"});
    } else {
      ASSERT_FALSE(fetched);
      EXPECT_NE(fetched.error().message.find("(larger than 16777216 bytes)"), std::string::npos) << fetched.error().message;
    }
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST(RegistryCatalogue, AnOfferedEntrysStatusFollowsItsApiVersionAndTheInstalledVersion) {
  struct Case {
    std::optional<std::uint32_t> api;
    std::string offered;
    std::optional<std::string> installed;  // "-" for no installed package
    std::string status;
  };
  const std::vector<Case> cases = {
      {2, "1.0.0", "1.0.0", "incompatible"}, {std::nullopt, "1.0.0", "-", "available"},
      {1, "1.0.0", std::nullopt, "available"}, {std::nullopt, "1.10.0", "1.2.3", "outdated"},
      {std::nullopt, "1.2.3", "1.10.0", "installed"}, {std::nullopt, "1.2.3-beta", "1.2.3", "installed"},
      {std::nullopt, "latest", "1.0.0", "installed"}, {std::nullopt, "1.0.0", "1.0.0", "installed"},
  };
  for (const Case& c : cases) {
    RegistryEntry entry;
    entry.id = "notes";
    entry.version = c.offered;
    entry.api_version = c.api;
    orvex_wm_types::manifest::AppManifest installed;
    installed.id = "notes";
    installed.version = c.installed;
    const bool none = c.installed == "-";
    EXPECT_EQ(status_of(entry, none ? nullptr : &installed), c.status) << c.offered << " against " << c.installed.value_or("none");
  }
}

TEST(RegistryCatalogue, TheNoteNamesTheRegistries) {
  EXPECT_EQ(store::store_note({}),
            "packages included with Orvex; add a registry to find more, or install from a folder or a git URL");
  EXPECT_EQ(store::store_note({{"Community", "u1"}}), "packages included with Orvex and from the Community registry");
  EXPECT_EQ(store::store_note({{"A", "u1"}, {"B", "u2"}}), "packages included with Orvex and from 2 registries: A, B");
}

TEST_F(RegistryFetchTest, ShippedPackagesAreFoundUnderTheRunfilesFolderAndListedByName) {
  const fs::path examples = dir() / "runfiles" / "_main" / "orvex-packages" / "examples";
  ASSERT_TRUE(orvex_testing::packages::write(examples, "zed", "app.define({});",
                                             Object{{"name", Value("Alpha")}}));
  ASSERT_TRUE(orvex_testing::packages::write(examples, "alpha", "app.define({});", Object{{"name", Value("Zed")}}));
  fs::create_directories(examples / "not-a-package");
  ::setenv("RUNFILES_DIR", (dir() / "runfiles").c_str(), 1);

  const BuiltIn found = built_in();
  EXPECT_EQ(found.dir, examples);
  EXPECT_NE(std::find(found.searched.begin(), found.searched.end(), examples), found.searched.end());
  const std::vector<RegistryEntry> entries = built_in_entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "Alpha");
  EXPECT_EQ(entries[0].id, "zed");
  EXPECT_EQ(entries[0].source, (examples / "zed").string());
  EXPECT_TRUE(entries[0].icon.starts_with("data:image/svg+xml;base64,")) << entries[0].icon;
  EXPECT_EQ(entries[0].api_version, 1u);
  EXPECT_EQ(orvex_json::to_string(to_json(found)).find("\"dir\":\"" + examples.string() + "\""), 1u);
}

TEST_F(RegistryFetchTest, TheCatalogueKeepsSettingsOrderWhateverTheFetchTimesAndMarksEachEntry) {
  orvex_testing::Nginx slow(orvex_testing::Nginx::Options{.limit_rate = 400});
  orvex_testing::Nginx fast;
  // The slow index takes a few seconds to arrive; the fast one comes at once.
  write_file(slow.root() / "index.json",
             index_of({item("notes", "", "s", R"(,"apiVersion":1,"publisher":"P")", "2.0.0")}) +
                 std::string(1200, ' '));
  write_file(fast.root() / "index.json", index_of({item("notes", "", "f", R"(,"apiVersion":2)"), "7"}));
  ASSERT_TRUE(orvex_testing::packages::write(apps(), "notes", "app.define({});"));
  ASSERT_TRUE(store_.settings().update([&](orvex_settings::settings::Settings& s) {
    s.registries = {{"Slow", slow.url("/")}, {"Fast", fast.url("")}, {"Gone", "file://" + (dir() / "nowhere").string()}};
  }));

  const Value answer = store_.run(catalogue(store_.settings().get()));
  const auto& sources = answer.find("sources")->as_array();
  ASSERT_EQ(sources.size(), 4u) << orvex_json::to_string(answer);
  EXPECT_EQ(orvex_json::to_string(sources[0]),
            R"({"name":"Included with Orvex","url":null,"builtIn":true,"ok":true,"apps":[]})");
  EXPECT_EQ(*sources[1].string_at("name"), "Slow");
  EXPECT_EQ(orvex_json::to_string(*sources[1].find("apps")),
            R"([{"id":"notes","name":"notes","version":"2.0.0","description":"d","icon":"","source":")" + slow.url("/s") +
                R"(","gitRef":null,"path":null,"apiVersion":1,"publisher":"P","publishedAt":null,"registry":"Slow",)"
                R"("status":"outdated","installedVersion":"1.0.0"}])");
  EXPECT_EQ(orvex_json::to_string(*sources[1].find("skipped")), "[]");
  EXPECT_EQ(*sources[2].string_at("name"), "Fast");
  EXPECT_EQ(*sources[2].find("apps")->as_array()[0].string_at("status"), "incompatible");
  EXPECT_EQ(sources[2].find("skipped")->as_array().size(), 1u);
  EXPECT_EQ(sources[3].find("ok")->as_bool(), false);
  EXPECT_TRUE(sources[3].string_at("error")->starts_with("cannot read ")) << *sources[3].string_at("error");
  EXPECT_TRUE(sources[3].find("apps")->as_array().empty());
  EXPECT_EQ(orvex_json::to_string(*answer.find("configured")),
            orvex_json::to_string(orvex_json::to_value(store_.settings().get()->registries)));
}

TEST_F(RegistryFetchTest, TheStoreOverviewShowsEachInstalledPackagesStateAndTheRegistries) {
  ASSERT_TRUE(orvex_testing::packages::write(apps(), "notes", "app.define({});",
                                             Object{{"commands", orvex_json::read(R"({"b": {}, "a": {}})").value()},
                                                    {"config", orvex_json::read(R"({"k": {"type": "string"}})").value()}}));
  auto written = orvex_testing::packages::write(apps(), "note", "app.define({});");
  ASSERT_TRUE(written);
  auto [sender, receiver] = running::request_queue();
  store_.env()->registry.insert("notes@w1", std::make_shared<running::RunningApp>(
                                                 written->manifest, std::nullopt, std::move(sender),
                                                 std::make_shared<running::Pending>(), std::nullopt,
                                                 std::make_shared<orvex_testing::SteppingClock>()));
  ASSERT_TRUE(store_.settings().update([](orvex_settings::settings::Settings& s) { s.registries = {{"Community", "u"}}; }));

  const Value answer = store::catalogue(*store_.env());
  const auto& apps_listed = answer.find("apps")->as_array();
  ASSERT_EQ(apps_listed.size(), 2u);
  EXPECT_EQ(*apps_listed[0].string_at("id"), "note");
  EXPECT_FALSE(apps_listed[0].find("running")->as_bool()) << "an id that only begins a running one's is not running";
  EXPECT_TRUE(apps_listed[1].find("running")->as_bool());
  EXPECT_EQ(orvex_json::to_string(*apps_listed[1].find("commands")), R"(["a","b"])");
  EXPECT_TRUE(apps_listed[1].find("configurable")->as_bool());
  EXPECT_EQ(*apps_listed[1].string_at("icon"), "wmapp://notes/icon.svg");
  EXPECT_TRUE(apps_listed[1].find("origin")->is_null());
  EXPECT_EQ(orvex_json::to_string(*answer.find("store")),
            R"({"available":true,"builtIn":"Included with Orvex","registries":[{"name":"Community","url":"u"}],)"
            R"("note":"packages included with Orvex and from the Community registry",)"
            R"("browse":"store.browse reads each source and says which could not be read"})");
  EXPECT_TRUE(answer.find("recoveredInstalls")->is_array());
}

}  // namespace
}  // namespace orvex_apps::registry
