// The install consent sheet and the approved install: real package folders and real git
// repositories, the decisions in a real settings file, and tools from a signed registry the test
// publishes, downloaded from a real nginx on 127.0.0.1.
#include "desktop/apps/store/approved.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/apps/registry.h"
#include "desktop/apps/tests/store_support.h"
#include "desktop/tools/paths.h"
#include "desktop/tools/source.h"
#include "desktop/tools/state.h"
#include "desktop/tools/tests/fixtures.h"
#include "desktop/wm-types/exec.h"
#include "desktop/wm-types/package_args.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "libs/testing/git_repo.h"
#include "libs/testing/minisign.h"
#include "libs/testing/nginx.h"
#include "desktop/apps/testing/packages/package.h"

namespace orvex_apps::store {
namespace {

namespace fs = std::filesystem;
namespace tools = orvex_tools;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::Result;
using orvex_wm_types::manifest::AppManifest;

// The lines of the eight flag permissions, in the order they are listed when asked for.
const std::vector<std::string> kFlagLines = {
    "Open terminals",
    "Show now-playing info and use the media keys",
    "Show images and notes to the assistant",
    "Draw Mermaid and D2 diagrams into pictures",
    "Play effects like confetti over the whole workbench",
    "Read how long Orvex's work takes: timings and traces, never content",
    "Show what Orvex's memory learned, and let you forget, rename and review it in its window",
    "Read and add to your SourceBooks, and let you remove books and sources in its window",
};

const std::vector<std::string> kFlagKeys = {"pty",  "media",  "assistant", "diagrams",
                                            "overlay", "perf", "memory",    "sourcebook"};

Value json_of(const std::string& text) { return orvex_json::read(text).value(); }

// `permissions` asking for the eight flags (true) and then the members of `more`, which may set
// some of them again.
Value flags_and(const std::string& more = "{}") {
  Object permissions;
  for (const std::string& key : kFlagKeys) permissions.set(key, Value(true));
  Value given = json_of(more);
  for (auto& [key, value] : given.as_object().members()) permissions.set(key, std::move(value));
  return Value(std::move(permissions));
}
std::string text_of(const Value& value) { return orvex_json::to_string(value); }
Value texts(const std::vector<std::string>& items) {
  Array out;
  for (const std::string& item : items) out.emplace_back(item);
  return Value(std::move(out));
}

// A registry of "hello" 1.7.1 (`program` downloaded from `hello_url`) and "jq" 1.6.0 (never
// downloaded).
tools::registry::Index registry_of(const std::string& hello_url, const std::string& program, std::string expires) {
  auto loaded = tools::testing::remote_registry();
  tools::registry::Index index = loaded->index;
  index.expires = std::move(expires);
  const std::string here(tools::registry::this_arch());
  tools::registry::Tool hello = tools::testing::tool("Hello", "hello");
  hello.versions.emplace("1.7.1", tools::testing::version(here, tools::testing::artifact_of(hello_url, program,
                                                                                          "hello")));
  index.tools.emplace("hello", std::move(hello));
  tools::registry::Tool jq = tools::testing::tool("jq", "jq");
  jq.versions.emplace("1.6.0", tools::testing::version(here, tools::testing::artifact(
                                                                 "https://example.org/jq", std::string(64, 'b'), 1500, "jq")));
  index.tools.emplace("jq", std::move(jq));
  return index;
}

// The temporary folder of the process, before any test points TMPDIR into its own folder.
const fs::path& process_temp() {
  static const fs::path folder = fs::temp_directory_path();
  return folder;
}

// The registry the tests of this file believe, published once for the process: the process
// keeps the registry it believes, so every test that reaches it must find the same one.
class Published {
 public:
  Published() : program_(orvex_testing::read_file("/usr/bin/true")) {
    orvex_testing::write_file(nginx_.root() / "hello", program_);
    override_ = tools::testing::publish(dir_.path() / "served",
                                        registry_of(nginx_.url("/hello"), program_, "2099-01-01T00:00:00Z"), signer_);
  }
  const fs::path& override_file() const { return override_; }
  std::size_t downloads() const {
    return std::ranges::count_if(nginx_.access_log(),
                                 [](const std::string& line) { return line.starts_with("GET /hello "); });
  }

 private:
  orvex_testing::TempDir dir_{"orvex-approved-registry"};
  orvex_testing::Minisign signer_{dir_.path()};
  orvex_testing::Nginx nginx_;
  std::string program_;
  fs::path override_;
};

// Made in the process's temporary folder, so that it outlives the test that first asks for it.
Published& published() {
  static std::optional<Published> registry;
  if (!registry) {
    orvex_testing::SavedEnv tmp{"TMPDIR"};
    ::setenv("TMPDIR", process_temp().c_str(), 1);
    registry.emplace();
  }
  return *registry;
}

// Points the store's folders into a temp folder before anything starts a thread.
struct Folders {
  Folders() {
    process_temp();
    fs::create_directories(tmp());
    ::setenv("VAVOVEZ_ER_APPS_DIR", apps().c_str(), 1);
    ::setenv("TMPDIR", tmp().c_str(), 1);
    ::setenv("ORVEX_TOOLS_DIR", tools_dir().c_str(), 1);
    ::unsetenv(tools::source::kRegistryVariable);
  }
  fs::path apps() const { return root.path() / "apps"; }
  fs::path tmp() const { return root.path() / "tmp"; }
  fs::path src() const { return root.path() / "src"; }
  fs::path tools_dir() const { return root.path() / "tools"; }

  orvex_testing::SavedEnv saved{"VAVOVEZ_ER_APPS_DIR", "TMPDIR", "ORVEX_TOOLS_DIR", tools::source::kRegistryVariable};
  orvex_testing::TempDir root{"orvex-approved"};
};

class ApprovedTest : public ::testing::Test {
 protected:
  // Makes the process believe the registry the override file names, as a refresh does.
  void believe(const fs::path& override_file) {
    ::setenv(tools::source::kRegistryVariable, override_file.c_str(), 1);
    auto loaded = store_.run(tools::source::registry_from_env());
    ASSERT_TRUE(loaded) << loaded.error().message;
  }

  // The package folder `src/<folder>/<id>` with these members added to its manifest.
  fs::path package(const std::string& folder, Object extra, const std::string& id = "notes") {
    auto written = orvex_testing::packages::write(folders_.src() / folder, id, "app.define({});", std::move(extra));
    EXPECT_TRUE(written) << written.error().message;
    return folders_.src() / folder / id;
  }

  Result<Value> sheet(std::string source, std::optional<std::string> git_ref = std::nullopt,
                      std::optional<std::string> path = std::nullopt) {
    return store_.run(consent_answer(std::move(source), std::move(git_ref), std::move(path)));
  }
  Result<Value> install(Value args) { return store_.run(approved::install_approved(store_.env(), std::move(args))); }
  // {"source": folder, "approved": lines, "tools": names}.
  Result<Value> install(const fs::path& folder, const std::vector<std::string>& approved,
                        const std::vector<std::string>& tools = {}) {
    return install(Value(Object{{"source", Value(folder.string())}, {"approved", texts(approved)}, {"tools", texts(tools)}}));
  }

  // {"approved": [...], "declined": [...]} as the settings file holds them for the package, each
  // null when the package has no list there.
  std::string decisions(const std::string& id = "notes") const {
    const auto settings = store_.settings().get();
    const auto list = [&](const orvex_settings::settings::PermissionKeys& keys) {
      const auto at = keys.find(id);
      return at == keys.end() ? Value(nullptr) : texts(at->second);
    };
    return text_of(Value(Object{{"approved", list(settings->approved_permissions)},
                                {"declined", list(settings->declined_permissions)}}));
  }
  static std::string decided(const std::optional<std::vector<std::string>>& approved,
                             const std::optional<std::vector<std::string>>& declined) {
    return text_of(Value(Object{{"approved", approved ? texts(*approved) : Value(nullptr)},
                                {"declined", declined ? texts(*declined) : Value(nullptr)}}));
  }

  // The clone folders left in the temporary folder.
  std::vector<std::string> clones_left() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folders_.tmp())) {
      if (entry.path().filename().string().starts_with("orvex-desktop-clone-")) out.push_back(entry.path().string());
    }
    return out;
  }

  // A tool version installed as the installer leaves it, and its result row.
  fs::path put(const std::string& id, const std::string& version) {
    return tools::testing::write_install(folders_.tools_dir(), tools::testing::receipt(id, version, {{id, id}}));
  }
  std::string row(const std::string& id, const std::string& version, bool already) const {
    const fs::path folder = tools::paths::version_dir(folders_.tools_dir(), id, version, tools::registry::this_arch());
    return R"({"id":")" + id + R"(","version":")" + version + R"(","path":")" + folder.string() +
           R"(","programs":{")" + id + R"(":")" + (folder / "files" / id).string() + R"("},"alreadyInstalled":)" +
           (already ? "true" : "false") + "}";
  }

  Folders folders_;
  orvex_testing::GitSandbox git_;
  store_testing::StoreEnv store_{folders_.root.path() / "settings.json"};
};

// ---- the sheet ------------------------------------------------------------------------------

TEST_F(ApprovedTest, TheSheetSaysWhoThePackageIsAndWhatItAsks) {
  struct Case {
    const char* name;
    Object manifest;  // members added to the test package's manifest
    std::string answer;
  };
  const std::string flags = text_of(texts(kFlagLines));
  std::vector<std::string> program_and_flags{orvex_wm_types::manifest::consent::exec_line({"git"})};
  program_and_flags.insert(program_and_flags.end(), kFlagLines.begin() + 1, kFlagLines.end());  // "Open terminals" withdrawn
  std::vector<Case> cases;
  // The manifest reads a flag it does not name as false, so only the flags asked for are lines.
  cases.push_back({"no permissions named, no tools", Object{{"permissions", Value(Object{})}},
                   R"({"id":"notes","name":"notes","version":"1.0.0","description":"A package of the tests.","asks":[],)"
                   R"("needsTools":[]})"});
  cases.push_back({"the eight flags", Object{{"permissions", flags_and()}},
                   R"({"id":"notes","name":"notes","version":"1.0.0","description":"A package of the tests.","asks":)" +
                       flags + R"(,"needsTools":[]})"});
  cases.push_back({"no name: the id", Object{{"name", Value(nullptr)}},
                   R"({"id":"notes","name":"notes","version":"1.0.0","description":"A package of the tests.","asks":[],)"
                   R"("needsTools":[]})"});
  cases.push_back({"a program, one flag withdrawn",
                   Object{{"name", Value("Notes")}, {"permissions", flags_and(R"({"exec": ["git"], "pty": false})")}},
                   R"({"id":"notes","name":"Notes","version":"1.0.0","description":"A package of the tests.","asks":)" +
                       text_of(texts(program_and_flags)) + R"(,"needsTools":[]})"});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = package(c.name, std::move(c.manifest));
    auto answer = sheet(folder.string());
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(text_of(*answer), c.answer);
  }
  EXPECT_FALSE(fs::exists(folders_.apps() / "notes"));
}

TEST_F(ApprovedTest, ARepositoryGivesTheSheetOfTheSameFolderOnDiskAndLeavesNoCloneBehind) {
  believe(published().override_file());
  orvex_testing::GitRepo repo = git_.init("repo");
  auto written = orvex_testing::packages::write(repo.path() / "packages", "notes", "app.define({});",
                                                Object{{"permissions", json_of(R"({"http": ["api.example.test"]})")},
                                                       {"tools", json_of(R"({"hello": "^1"})")}});
  ASSERT_TRUE(written) << written.error().message;
  repo.git({"add", "-A"});
  repo.git({"commit", "--quiet", "-m", "the package"});
  const std::string url = orvex_testing::GitSandbox::url_of(repo.path());

  auto on_disk = sheet(repo.path().string(), std::nullopt, "packages/notes");
  ASSERT_TRUE(on_disk) << on_disk.error().message;
  const Value* needs = on_disk->find("needsTools");
  ASSERT_TRUE(needs != nullptr && needs->as_array().size() == 1) << text_of(*on_disk);
  EXPECT_EQ(text_of(needs->as_array()[0].find("id") ? *needs->as_array()[0].find("id") : Value(nullptr)), R"("hello")");
  auto cloned = sheet(url, "main", "packages/notes");
  ASSERT_TRUE(cloned) << cloned.error().message;
  EXPECT_EQ(text_of(*cloned), text_of(*on_disk));
  EXPECT_EQ(clones_left(), std::vector<std::string>{});

  // A clone whose folder holds no package is removed as well.
  auto missing = sheet(url, std::nullopt, "packages/other");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "not_found");
  EXPECT_EQ(clones_left(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(folders_.apps() / "notes"));
}

// ---- the decisions --------------------------------------------------------------------------

TEST_F(ApprovedTest, TheTickedEntriesAreApprovedAndEveryOtherDeclined) {
  const fs::path folder =
      package("v1", Object{{"permissions", flags_and(R"({"exec": ["git"], "http": ["api.example.test"]})")}});
  const auto manifest = AppManifest::load(folder).value();
  const std::vector<std::string> lines = registry::permission_lines(manifest);
  const std::vector<std::string> keys = registry::permission_keys(manifest);
  ASSERT_EQ(keys.size(), 10u);
  ASSERT_EQ(keys[2], "pty");
  std::vector<std::string> others{keys[1]};  // every key but the program's and "pty"
  others.insert(others.end(), keys.begin() + 3, keys.end());
  struct Case {
    const char* name;
    const char* source_key;
    std::vector<std::string> ticked;
    std::string stored;
  } cases[] = {
      {"every line", "source", lines, decided(keys, std::nullopt)},
      {"no line", "source", {}, decided(std::nullopt, keys)},
      {"the keys instead of the lines", "url", keys, decided(keys, std::nullopt)},
      {"some, and a text the sheet never showed", "source",
       {"Do anything at all", "Open terminals", lines[0]},
       decided(std::vector<std::string>{keys[0], "pty"}, others)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = install(Value(Object{{c.source_key, Value(folder.string())}, {"approved", texts(c.ticked)}}));
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer->string_at("installed"), "notes");
    EXPECT_EQ(answer->find("reloaded")->as_bool(), false);
    EXPECT_EQ(answer->find("tools"), nullptr);
    EXPECT_EQ(decisions(), c.stored);
  }
}

// What the person ticked was the sheet of the manifest they saw: an entry that the installed copy
// asks for on top of it is declined, never approved.
TEST_F(ApprovedTest, AManifestChangedAfterTheSheetHasItsNewEntriesDeclined) {
  const fs::path folder = package("changing", Object{{"permissions", flags_and(R"({"exec": ["git"], "pty": false})")}});
  auto shown = sheet(folder.string());
  ASSERT_TRUE(shown) << shown.error().message;
  std::vector<std::string> ticked;
  for (const Value& line : shown->find("asks")->as_array()) ticked.push_back(line.as_string());

  package("changing", Object{{"permissions", flags_and(R"({"exec": ["git", "rm"], "http": ["api.example.test"]})")}});
  auto answer = install(folder, ticked);
  ASSERT_TRUE(answer) << answer.error().message;
  const std::vector<std::string> flags(kFlagKeys.begin() + 1, kFlagKeys.end());
  EXPECT_EQ(decisions(), decided(flags, std::vector<std::string>{"exec:git,rm", "http:api.example.test", "pty"}));
}

// The package is the one the install answer names ("installed", else "id"); without a manifest
// in the apps folder to match them against, the ticked texts are kept as they came.
TEST_F(ApprovedTest, TheDecisionsGoToThePackageTheInstallAnswerNames) {
  const fs::path folder = package("named", Object{{"permissions", flags_and()}});
  ASSERT_TRUE(install(folder, {}));  // "notes" is installed, every flag declined
  struct Case {
    const char* name;
    std::string answer;
    std::string answered;  // what the command answers: the install answer after the reload step
    std::vector<std::string> ticked;
    std::optional<std::string> notes;  // the decisions stored for "notes" afterwards; none: as before
    std::string other;                 // another package id, and the decisions stored for it
    std::string others;
  };
  const std::string none = decided(std::nullopt, std::nullopt);
  const Case cases[] = {
      {"no package named", R"({"done": true, "installed": 7, "id": false})",
       R"({"done":true,"installed":7,"id":false})", {"Open terminals"}, std::nullopt, "7", none},
      {"named by its id", R"({"id": "notes"})", R"({"id":"notes"})", {"Open terminals", "perf"},
       decided(std::vector<std::string>{"pty", "perf"},
               std::vector<std::string>{"media", "assistant", "diagrams", "overlay", "memory", "sourcebook"}),
       "", none},
      {"a package whose manifest does not load", R"({"installed": "ghost", "id": "notes"})",
       R"({"installed":"ghost","id":"notes","reloadNeeded":false,"reloaded":false})",
       {"Open terminals", "anything at all"}, std::nullopt, "ghost",
       decided(std::vector<std::string>{"Open terminals", "anything at all"}, std::nullopt)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string notes_before = decisions();
    approved::Args args{.source = "anywhere", .git_ref = {}, .path = {}, .approved = c.ticked, .tools = {"hello"}};
    auto done = store_.run(approved::after_install(store_.env(), args, json_of(c.answer)));
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(text_of(*done), c.answered);  // no tools run: none is declared by a package installed
    EXPECT_EQ(decisions(), c.notes.value_or(notes_before));
    EXPECT_EQ(decisions(c.other), c.others);
  }
  EXPECT_EQ(decisions(""), none);
}

// Nothing is recorded for an install that did not happen: the decisions of the installed copy stay.
TEST_F(ApprovedTest, ArgumentsThatDoNotDecodeAndFailedInstallsRecordNothing) {
  const fs::path good = package("good", Object{{"permissions", flags_and()}});
  ASSERT_TRUE(install(good, kFlagLines));
  const std::string before = decisions();
  const fs::path unknown_tool = package("unknown-tool", Object{{"tools", json_of(R"({"nope": "*"})")}});
  const std::string climbing = orvex_wm_types::package_path::check("../outside").error();

  struct Case {
    const char* name;
    Value args;
    std::string code;
    std::optional<std::string> message;
  };
  std::vector<Case> cases;
  cases.push_back({"no source", json_of(R"({"approved": []})"), "invalid_args", std::nullopt});
  cases.push_back({"a source that is no text", json_of(R"({"source": 5})"), "invalid_args", std::nullopt});
  cases.push_back({"ticked lines that are no list", json_of(R"({"source": "x", "approved": "Open terminals"})"),
                   "invalid_args", std::nullopt});
  cases.push_back({"a path that climbs out of a folder",
                   Value(Object{{"source", Value(good.parent_path().string())}, {"path", Value("../outside")},
                                {"approved", texts(kFlagLines)}}),
                   "invalid_args", climbing});
  cases.push_back({"a path that climbs out of a repository",
                   json_of(R"({"source": "file:///nowhere/repo.git", "path": "../outside"})"), "invalid_args", climbing});
  cases.push_back({"a folder that is not there", Value(Object{{"source", Value((folders_.src() / "gone").string())}}),
                   "not_found", std::nullopt});
  cases.push_back({"a tool no registry knows", Value(Object{{"source", Value(unknown_tool.string())}}), "tool_unknown",
                   std::nullopt});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = install(std::move(c.args));
    ASSERT_FALSE(answer) << text_of(*answer);
    EXPECT_EQ(answer.error().code, c.code) << answer.error().message;
    if (c.message) EXPECT_EQ(answer.error().message, *c.message);
    EXPECT_EQ(decisions(), before);
  }
  EXPECT_EQ(store_.settings().get()->approved_permissions.size(), 1u);

  auto refused = sheet(good.parent_path().string(), std::nullopt, "../outside");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "invalid_args");
  EXPECT_EQ(refused.error().message, climbing);
  EXPECT_EQ(clones_left(), std::vector<std::string>{});
}

// ---- the tools ------------------------------------------------------------------------------

// Only what the manifest declares and the person allowed is installed, in name order, once.
TEST_F(ApprovedTest, TheAllowedToolsAreInstalledForThePackage) {
  believe(published().override_file());
  const std::size_t downloaded = published().downloads();
  put("jq", "1.6.0");
  const fs::path folder = package("tools", Object{{"tools", json_of(R"({"hello": "^1", "jq": "~1.6", "ffmpeg": "*"})")}});
  const fs::path hello = tools::paths::version_dir(folders_.tools_dir(), "hello", "1.7.1", tools::registry::this_arch());
  struct Case {
    const char* name;
    std::vector<std::string> allowed;
    std::optional<std::string> rows;  // none: the answer has no "tools"
    std::size_t downloads;            // of hello, since the test began
  } cases[] = {
      {"nothing allowed", {}, std::nullopt, 0},
      {"a built-in program only", {"ffmpeg"}, std::nullopt, 0},
      {"one already there, one never declared", {"nope", "jq"}, "[" + row("jq", "1.6.0", true) + "]", 0},
      {"all of them", {"nope", "jq", "hello", "ffmpeg"},
       "[" + row("hello", "1.7.1", false) + "," + row("jq", "1.6.0", true) + "]", 1},
      {"again", {"hello"}, "[" + row("hello", "1.7.1", true) + "]", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = install(folder, {}, c.allowed);
    ASSERT_TRUE(answer) << answer.error().message;
    const Value* rows = answer->find("tools");
    EXPECT_EQ(rows ? std::optional(text_of(*rows)) : std::nullopt, c.rows);
    EXPECT_EQ(published().downloads() - downloaded, c.downloads);
    EXPECT_EQ(fs::exists(hello), c.downloads > 0);
  }
  EXPECT_EQ(tools::state::recorded(folders_.tools_dir(), "hello", "1.7.1"), std::vector<std::string>{"package:notes"});
  EXPECT_EQ(orvex_testing::read_file(hello / "files" / "hello"), orvex_testing::read_file("/usr/bin/true"));
}

// In a process of its own, which believes a registry that expired: a tool not installed yet gets
// its failure row, and the package is installed all the same.
TEST_F(ApprovedTest, WithAnExpiredRegistryEachToolStillMissingFailsAndThePackageInstalls) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        orvex_testing::Minisign signer(folders_.root.path());
        believe(tools::testing::publish(folders_.root.path() / "served",
                                        registry_of("http://127.0.0.1:9/hello", "x", "2026-12-01T00:00:00Z"), signer));
        put("jq", "1.6.0");
        const fs::path folder = package("tools", Object{{"permissions", json_of(R"({"pty": true})")},
                                                        {"tools", json_of(R"({"hello": "^1", "jq": "~1.6"})")}});
        auto answer = install(folder, {"Open terminals"}, {"hello", "jq"});
        int failures = 0;
        const auto check = [&](bool ok, const std::string& what) {
          if (!ok) {
            std::fprintf(stderr, "failed: %s\n", what.c_str());
            ++failures;
          }
        };
        const std::string expected =
            R"([{"id":"hello","code":"index_expired","error":"the tool registry expired at 2026-12-01T00:00:00Z; )"
            R"(installed tools still run, and installs wait for a fresh registry"},)" +
            row("jq", "1.6.0", true) + "]";
        check(answer.has_value(), "the command succeeds");
        const Value* rows = answer ? answer->find("tools") : nullptr;
        check(rows != nullptr && text_of(*rows) == expected, "tools: " + (rows ? text_of(*rows) : "none"));
        check(fs::is_regular_file(folders_.apps() / "notes" / "manifest.json"), "the package is installed");
        check(decisions() == decided(std::vector<std::string>{"pty"}, std::nullopt),
              "the decisions are recorded: " + decisions());
        check(!fs::exists(folders_.tools_dir() / "hello"), "nothing is downloaded");
        std::exit(failures);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvex_apps::store
