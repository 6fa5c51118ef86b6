// The install, update and removal commands and the package store's side of them, over a real tools
// folder, a registry the test builds, and downloads from a real nginx on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/tools/commands.h"
#include "desktop/tools/installed.h"
#include "desktop/tools/paths.h"
#include "desktop/tools/sheet_port.h"
#include "desktop/tools/source.h"
#include "desktop/tools/state.h"
#include "desktop/tools/tests/fixtures.h"
#include "desktop/wm-types/tools.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "desktop/tools/testing/fake_tools_env.h"
#include "libs/testing/files.h"
#include "libs/testing/nginx.h"

namespace orvex_tools::commands {
namespace {

namespace fs = std::filesystem;
using orvex_testing::FakeToolsEnv;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;

std::string sha256(std::string_view bytes) { return orvex_hash::sha256_hex(bytes); }

std::string other_arch() { return registry::this_arch() == "linux-x64" ? "linux-arm64" : "linux-x64"; }

using testing::artifact;
using testing::tool;
using testing::version;

class InstallCommands : public ::testing::Test {
 protected:
  InstallCommands() : env_(dir_.path() / "tools") {
    ::setenv("ORVEX_TOOLS_DIR", (dir_.path() / "process-tools").c_str(), 1);
    ::unsetenv("ORVEX_TOOLS_REGISTRY");
    program_ = orvex_testing::read_file("/usr/bin/true");
    orvex_testing::write_file(nginx_.root() / "hello", program_);
    env_.clock_now = std::chrono::sys_days{std::chrono::year{2026} / 12 / 31};
  }

  // A registry that expires on 2027-04-16: "hello" 1.7.1 served by nginx, and the tools added.
  std::shared_ptr<source::Loaded> loaded() {
    auto loaded = testing::remote_registry();
    registry::Index& index = loaded->index;
    registry::Tool hello = tool("Hello", "hello");
    hello.versions.emplace("1.7.1", version(std::string(registry::this_arch()), served()));
    index.tools.emplace("hello", std::move(hello));
    return loaded;
  }
  registry::Artifact served() const {
    return artifact(nginx_.url("/hello"), sha256(program_), program_.size(), "hello");
  }
  // A tool with these versions, each downloadable for `arch` (never actually served).
  static void add(source::Loaded& loaded, std::string id, std::vector<std::string> versions,
                  std::string arch = std::string(registry::this_arch())) {
    registry::Tool t = tool(id, id);
    for (const std::string& v : versions) {
      t.versions.emplace(v, version(arch, artifact("https://example.org/" + id, std::string(64, 'b'), 1500, id)));
    }
    loaded.index.tools.emplace(std::move(id), std::move(t));
  }

  // An install with its receipt, as the pipeline leaves one.
  fs::path put(std::string_view id, std::string_view version, std::string arch = std::string(registry::this_arch())) {
    return testing::write_install(env_.tools_dir(),
                                  testing::receipt(id, version, {{std::string(id), std::string(id)}}, std::move(arch)));
  }

  template <class T>
  T run(orvex_engine::Task<T> task) {
    return orvex_engine::block_on(engine_, std::move(task));
  }
  static orvex_json::Value args(std::string_view text) { return *orvex_json::read(text); }
  static std::string json(const orvex_json::Value& v) { return orvex_json::to_string(v); }
  static std::string json(const std::vector<orvex_json::Value>& rows) {
    return orvex_json::to_string(orvex_json::Value(orvex_json::Array(rows)));
  }
  fs::path hello_folder() const {
    return paths::version_dir(env_.tools_dir(), "hello", "1.7.1", registry::this_arch());
  }
  std::string hello_result(bool already) const {
    return R"({"id":"hello","version":"1.7.1","path":")" + hello_folder().string() + R"(","programs":{"hello":")" +
           (hello_folder() / "files" / "hello").string() + R"("},"alreadyInstalled":)" + (already ? "true" : "false") +
           "}";
  }
  std::size_t downloads() const {
    return std::ranges::count_if(nginx_.access_log(),
                                 [](const std::string& line) { return line.starts_with("GET /hello "); });
  }

  orvex_testing::SavedEnv saved_{"ORVEX_TOOLS_DIR", "ORVEX_TOOLS_REGISTRY"};
  orvex_testing::TempDir dir_;
  orvex_testing::Nginx nginx_;
  std::string program_;
  FakeToolsEnv env_;
  orvex_engine::Engine engine_{2};
};

TEST(InstallSize, DecimalLabels) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {2'345'678, "2.3 MB"}, {841'504, "842 KB"}, {0, "0 KB"},        {1'000'000, "1.0 MB"},
      {999'999, "1000 KB"},  {1'000, "1 KB"},     {1'001, "2 KB"},    {1, "1 KB"},
      {1'950'000, "1.9 MB"}, {12'960'000, "13.0 MB"},
  };
  for (const auto& [bytes, label] : cases) EXPECT_EQ(size(bytes), label) << bytes;
}

TEST(InstallNewerThan, ComparesMajorMinorPatch) {
  registry::Index index;
  auto add = [&](std::string id, std::vector<std::string> versions) {
    registry::Tool t = tool(id, id);
    for (const std::string& v : versions) t.versions.emplace(v, registry::ToolVersion{});
    index.tools.emplace(std::move(id), std::move(t));
  };
  add("jq", {"1.7.1", "1.10.0", "1.11.0"});
  add("odd", {"nightly"});
  add("pulled", {"2.0.0"});
  index.revocations.push_back({"jq", "1.11.0", "miscompiled"});
  index.revocations.push_back({"pulled", "2.0.0", "miscompiled"});
  struct Case {
    std::string id;
    std::string installed;
    std::optional<std::string> newer;
  };
  const std::vector<Case> cases = {
      {"jq", "1.7.1", "1.10.0"},  // numbers, not text: 10 > 7
      {"jq", "1.9.9", "1.10.0"},
      {"jq", "1.10.0", std::nullopt},  // equal is not newer
      {"jq", "1.10.1", std::nullopt},  // nor is an older registry
      {"jq", "2.0.0", std::nullopt},
      {"jq", "not a version", "1.10.0"},  // an installed text that does not parse is always offered the best
      {"jq", "", "1.10.0"},
      {"odd", "0.0.1", std::nullopt},     // a best version that does not parse is never newer
      {"pulled", "1.0.0", std::nullopt},  // only revoked versions: no best
      {"gone", "1.0.0", std::nullopt},    // not in the registry
  };
  for (const Case& c : cases) EXPECT_EQ(newer_than(index, c.id, c.installed), c.newer) << c.id << " " << c.installed;
}

TEST(InstallCard, LinesInOrder) {
  registry::Tool hello = tool("Hello", "hello");
  const std::string here(registry::this_arch());
  const std::string base_summary = "Does one thing.";
  const std::string downloaded =
      ": built by the maintainers (a third-party build, not Orvex's). Orvex checks the download against the "
      "fingerprint in its signed tool registry.";
  const std::string licence = "Licence: MIT (https://example.org/licence)";
  const std::string source = "Source: https://example.org/source";
  const std::string requested = "Requested by: task:t1";
  const std::string grants = "Installing grants no package the right to run it; each package's own approval does.";
  struct Case {
    std::string name;
    std::string url;
    std::optional<std::string> reason;
    std::optional<std::string> licence_summary, configure, patents;
    std::string arch;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"plain", "https://dl.example.org:8443/hello-1.7.1?x=1", std::nullopt, {}, {}, {}, here,
       {base_summary, "Downloaded from dl.example.org" + downloaded, licence, source, requested, grants}},
      {"blank reason", "https://dl.example.org/h", " \t ", {}, {}, {}, here,
       {base_summary, "Downloaded from dl.example.org" + downloaded, licence, source, requested, grants}},
      {"empty reason", "https://dl.example.org/h", "", {}, {}, {}, here,
       {base_summary, "Downloaded from dl.example.org" + downloaded, licence, source, requested, grants}},
      {"padded reason", "https://dl.example.org/h", "  to read PDFs ", {}, {}, {}, here,
       {base_summary, "Downloaded from dl.example.org" + downloaded, licence, source, requested,
        "Why:   to read PDFs ", grants}},
      {"unparsable URL", "not a url", std::nullopt, {}, {}, {}, here,
       {base_summary, "Downloaded from not a url" + downloaded, licence, source, requested, grants}},
      {"URL without host", "file:///srv/hello", std::nullopt, {}, {}, {}, here,
       {base_summary, "Downloaded from file:///srv/hello" + downloaded, licence, source, requested, grants}},
      {"everything", "https://dl.example.org/h", "why not", "You may share it.", "--enable-static",
       "H.264 licence applies", other_arch(),
       {base_summary, "Downloaded from dl.example.org" + downloaded, licence, "You may share it.", source,
        "Built with: --enable-static", "Patents: H.264 licence applies",
        "This is the " + other_arch() + " build, run by emulation: the registry has none for " + here + ".",
        requested, "Why: why not", grants}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    registry::Tool t = hello;
    t.patents = c.patents;
    registry::ToolVersion v = version(c.arch, artifact(c.url, std::string(64, 'a'), 2'345'678, "hello"));
    v.licence.summary = c.licence_summary;
    v.source.configure = c.configure;
    const install::Plan plan{.id = "hello", .version = "1.7.1", .tool = &t, .record = &v, .arch = c.arch,
                             .artifact = &v.artifacts.begin()->second};
    const env::Card shown = card(plan, "task:t1", c.reason);
    EXPECT_EQ(shown.title, "Install Hello 1.7.1 (2.3 MB)?");
    EXPECT_EQ(shown.lines, c.lines);
  }
}

// Approved: installed for the caller. Asked again: answered from the disk with no card and no
// download. A changed registry digest is a new download and is carded again.
TEST_F(InstallCommands, InstallAfterTheCardAndNotTwice) {
  env_.registry_answer = loaded();
  env_.answers = {true};
  auto first = run(install_one(env_, Caller::Task{"t1"}, args(R"({"id":"hello","reason":"to greet"})")));
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(json(*first), hello_result(false));
  ASSERT_EQ(env_.cards.size(), 1u);
  EXPECT_EQ(env_.cards[0].title, "Install Hello 1.7.1 (" + size(program_.size()) + ")?");
  EXPECT_EQ(env_.cards[0].lines[1].substr(0, 25), "Downloaded from 127.0.0.1");
  EXPECT_NE(std::ranges::find(env_.cards[0].lines, "Requested by: task:t1"), env_.cards[0].lines.end());
  EXPECT_NE(std::ranges::find(env_.cards[0].lines, "Why: to greet"), env_.cards[0].lines.end());
  EXPECT_EQ(orvex_testing::read_file(hello_folder() / "files" / "hello"), program_);
  EXPECT_EQ(state::recorded(env_.tools_dir(), "hello", "1.7.1"), std::vector<std::string>{"task:t1"});
  EXPECT_EQ(downloads(), 1u);

  auto again = run(install_one(env_, Caller::Console{}, args(R"({"id":"hello","version":"1.7"})")));
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(json(*again), hello_result(true));
  EXPECT_EQ(env_.cards.size(), 1u);
  EXPECT_EQ(downloads(), 1u);

  // The registry now pins another download of the same version.
  orvex_testing::write_file(nginx_.root() / "hello", program_ + "x");
  auto changed = loaded();
  changed->index.tools.at("hello").versions.at("1.7.1").artifacts.begin()->second.sha256 = sha256(program_ + "x");
  env_.registry_answer = changed;
  auto carded = run(install_one(env_, Caller::Console{}, args(R"({"id":"hello"})")));
  ASSERT_FALSE(carded);
  EXPECT_EQ(carded.error(), ApiError("declined", "the person did not install Hello 1.7.1"));
  EXPECT_EQ(env_.cards.size(), 2u);
  EXPECT_EQ(downloads(), 1u);
}

// Every way an install ends before anything is downloaded.
TEST_F(InstallCommands, InstallRefusals) {
  auto expired_registry = loaded();
  struct Case {
    std::string name;
    std::string args;
    orvex_wm_types::error::Result<source::Shared> registry;
    std::optional<orvex_wm_types::error::Result<bool>> answer;
    std::string code;
    std::string message;  // empty: not compared (the planner's own text)
    std::size_t cards;
    orvex_clock::WallTime now = std::chrono::sys_days{std::chrono::year{2026} / 12 / 31};
  };
  std::vector<Case> cases;
  cases.push_back({"declined", R"({"id":"hello"})", loaded(), false, "declined",
                   "the person did not install Hello 1.7.1", 1});
  cases.push_back({"the card timed out", R"({"id":"hello"})", loaded(),
                   orvex_wm_types::error::Result<bool>(std::unexpected(ApiError("timeout", "nobody answered"))),
                   "timeout", "nobody answered", 1});
  cases.push_back({"expired", R"({"id":"hello"})", loaded(), true, "index_expired",
                   "the tool registry expired at 2027-04-16T00:00:00Z; installed tools still run, and installs wait "
                   "for a fresh registry",
                   0, std::chrono::sys_days{std::chrono::year{2027} / 4 / 16}});
  cases.push_back({"no registry", R"({"id":"hello"})",
                   std::unexpected(ApiError("signature_invalid", "bad registry")), true, "signature_invalid",
                   "bad registry", 0});
  cases.push_back({"unknown tool", R"({"id":"nope"})", loaded(), true, "tool_unknown", "", 0});
  cases.push_back({"no such version", R"({"id":"hello","version":"2"})", loaded(), true, "version_unsatisfied", "", 0});
  cases.push_back({"bad arguments", R"({"id":"hello","why":"x"})", loaded(), true, "invalid_args", "", 0});
  cases.push_back({"no id", R"({})", loaded(), true, "invalid_args", "", 0});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_.registry_answer = c.registry;
    env_.answers.clear();
    if (c.answer) env_.answers.push_back(*c.answer);
    env_.cards.clear();
    env_.clock_now = c.now;
    auto answered = run(install_one(env_, Caller::Console{}, args(c.args)));
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error().code, c.code) << answered.error().message;
    if (!c.message.empty()) EXPECT_EQ(answered.error().message, c.message);
    EXPECT_EQ(env_.cards.size(), c.cards);
  }
  EXPECT_EQ(downloads(), 0u);
  EXPECT_TRUE(installed::versions(env_.tools_dir(), "hello").empty());
}

// One card per tool with something newer, in id order; what each answer leads to; the older
// versions stay; the orphans of every tool looked at.
TEST_F(InstallCommands, UpdateEveryInstalledTool) {
  auto registry = loaded();
  add(*registry, "cur", {"1.0.0", "2.0.0"});
  add(*registry, "dec", {"0.1.0", "0.2.0"});
  add(*registry, "err", {"3.1.0"});
  add(*registry, "bad", {"1.1.0"}, "linux-elsewhere");
  registry->index.tools.at("bad").versions.emplace("1.0.0", registry->index.tools.at("dec").versions.at("0.1.0"));
  env_.registry_answer = registry;
  put("hello", "1.0.0");
  put("cur", "2.0.0");
  put("cur", "1.0.0");
  put("dec", "0.1.0");
  put("err", "3.0.0");
  put("bad", "1.0.0");
  put("gone", "0.5.0");
  env_.dependent_list = {{"notes", {{"hello", "^1"}, {"cur", ">=2"}}}};
  // dec: not now; err: the card times out; hello: install.
  env_.answers = {false, std::unexpected(ApiError("timeout", "nobody answered")), true};

  auto answered = run(update(env_, Caller::Console{}, args("{}")));
  ASSERT_TRUE(answered) << answered.error().message;
  auto orphan = [&](std::string id, std::string version) {
    return R"({"id":")" + id + R"(","version":")" + version + R"(","arch":")" + std::string(registry::this_arch()) +
           R"(","installedFor":[]})";
  };
  EXPECT_EQ(json(*answered),
            R"({"updated":[{"id":"hello","from":"1.0.0","to":"1.7.1"}],)"
            R"("current":[{"id":"cur","version":"2.0.0"},{"id":"gone","version":"0.5.0"}],)"
            R"("declined":[{"id":"dec","code":"declined","version":"0.2.0"}],)"
            R"("failed":[{"id":"bad","code":"arch_unsupported","error":")" +
                std::string(answered->find("failed")->as_array()[0].find("error")->as_string()) +
                R"("},{"id":"err","code":"timeout","error":"nobody answered"}],)"
                R"("orphaned":[)" +
                orphan("bad", "1.0.0") + "," + orphan("cur", "1.0.0") + "," + orphan("dec", "0.1.0") + "," +
                orphan("err", "3.0.0") + "," + orphan("gone", "0.5.0") + "]}");
  ASSERT_EQ(env_.cards.size(), 3u);
  EXPECT_EQ(env_.cards[0].title, "Update dec from 0.1.0 to 0.2.0 (2 KB)?");
  EXPECT_EQ(env_.cards[0].lines.back(), "0.1.0 stays installed while any package's range needs it.");
  EXPECT_EQ(env_.cards[0].lines.end()[-2],
            "Installing grants no package the right to run it; each package's own approval does.");
  EXPECT_EQ(env_.cards[2].title, "Update Hello from 1.0.0 to 1.7.1 (" + size(program_.size()) + ")?");
  std::vector<std::string> hello;
  for (const auto& i : installed::versions(env_.tools_dir(), "hello")) hello.push_back(i.receipt.version);
  EXPECT_EQ(hello, (std::vector<std::string>{"1.7.1", "1.0.0"}));
  EXPECT_EQ(state::recorded(env_.tools_dir(), "hello", "1.7.1"), std::vector<std::string>{"console"});
  EXPECT_EQ(downloads(), 1u);
}

// An expired registry still answers what is current; only a tool with something newer fails.
TEST_F(InstallCommands, UpdateOnAnExpiredRegistry) {
  auto registry = loaded();
  add(*registry, "cur", {"2.0.0"});
  env_.registry_answer = registry;
  env_.clock_now = std::chrono::sys_days{std::chrono::year{2027} / 5 / 1};
  put("hello", "1.0.0");
  put("cur", "2.0.0");
  put("gone", "0.5.0");
  env_.dependent_list = {{"notes", {{"gone", "*"}, {"cur", "*"}, {"hello", "*"}}}};
  auto answered = run(update(env_, Caller::Console{}, args("{}")));
  ASSERT_TRUE(answered) << answered.error().message;
  EXPECT_EQ(json(*answered),
            R"({"updated":[],"current":[{"id":"cur","version":"2.0.0"},{"id":"gone","version":"0.5.0"}],)"
            R"("declined":[],"failed":[{"id":"hello","code":"index_expired","error":"the tool registry expired at )"
            R"(2027-04-16T00:00:00Z; installed tools still run, and installs wait for a fresh registry"}],)"
            R"("orphaned":[]})");
  EXPECT_TRUE(env_.cards.empty());
}

TEST_F(InstallCommands, UpdateOfOneTool) {
  auto registry = loaded();
  add(*registry, "cur", {"2.0.0"});
  env_.registry_answer = registry;
  put("cur", "2.0.0");
  put("hello", "1.0.0");
  auto one = run(update(env_, Caller::Console{}, args(R"({"id":"cur"})")));
  ASSERT_TRUE(one) << one.error().message;
  EXPECT_EQ(json(*one), R"({"updated":[],"current":[{"id":"cur","version":"2.0.0"}],"declined":[],"failed":[],)"
                        R"("orphaned":[{"id":"cur","version":"2.0.0","arch":")" +
                            std::string(registry::this_arch()) + R"(","installedFor":[]}]})");
  auto missing = run(update(env_, Caller::Console{}, args(R"({"id":"jq"})")));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ApiError("tool_missing", "jq is not installed, so there is nothing to update"));
  env_.registry_answer = std::unexpected(ApiError("signature_invalid", "bad registry"));
  auto no_registry = run(update(env_, Caller::Console{}, args("{}")));
  ASSERT_FALSE(no_registry);
  EXPECT_EQ(no_registry.error(), ApiError("signature_invalid", "bad registry"));
  EXPECT_TRUE(env_.cards.empty());
}

// Packages whose range accepts a selected version block its removal unless forced; a range that
// does not parse blocks every version.
TEST_F(InstallCommands, RemoveUnlessPackagesNeedIt) {
  const std::string in_use_tail =
      ". Remove it with force: true to remove it anyway; their commands that run it will then fail with tool_missing";
  struct Case {
    std::string name;
    std::vector<env::Dependent> dependents;
    std::string args;
    std::string answer;  // the whole answer, or "code: message"
  };
  const std::vector<Case> cases = {
      {"in use", {{"notes", {{"jq", "~1.7"}}}, {"other", {{"uv", "*"}}}}, R"({"id":"jq","version":"1.7.1"})",
       "tool_in_use: jq 1.7.1 is used by notes (~1.7)" + in_use_tail},
      {"forced", {{"notes", {{"jq", "~1.7"}}}, {"other", {{"uv", "*"}}}},
       R"({"id":"jq","version":"1.7.1","force":true})",
       R"({"id":"jq","removed":["1.7.1","1.7.1"],"dependents":[{"package":"notes","range":"~1.7"}]})"},
      {"another version", {{"notes", {{"jq", "~1.7"}}}}, R"({"id":"jq","version":"1.6.0"})",
       R"({"id":"jq","removed":["1.6.0"],"dependents":[]})"},
      {"a range that does not parse", {{"notes", {{"jq", "~1.7"}}}, {"broken", {{"jq", "one point six"}}}},
       R"({"id":"jq","version":"1.6.0"})", "tool_in_use: jq 1.6.0 is used by broken (one point six)" + in_use_tail},
      {"every version", {{"notes", {{"jq", "~1.7"}}}, {"broken", {{"jq", "one point six"}}}}, R"({"id":"jq"})",
       "tool_in_use: jq 1.7.1, 1.6.0 is used by notes (~1.7), broken (one point six)" + in_use_tail},
      {"every version, forced", {{"broken", {{"jq", "one point six"}}}}, R"({"id":"jq","force":true})",
       R"({"id":"jq","removed":["1.7.1","1.7.1","1.6.0"],)"
       R"("dependents":[{"package":"broken","range":"one point six"}]})"},
      {"a built-in", {}, R"({"id":"ffmpeg"})",
       "tool_builtin: ffmpeg is part of the system; Orvex never installed it and cannot remove it"},
      {"not installed", {}, R"({"id":"jq","version":"1.8.0"})", "tool_missing: jq 1.8.0 is not installed"},
      {"no id", {}, R"({"force":true})", "invalid_args: missing field `id`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(env_.tools_dir());
    put("jq", "1.7.1", "linux-x64");
    put("jq", "1.7.1", "linux-arm64");
    put("jq", "1.6.0", "linux-x64");
    env_.dependent_list = c.dependents;
    auto answered = remove(env_, args(c.args));
    const std::string got = answered ? json(*answered) : answered.error().code + ": " + answered.error().message;
    EXPECT_EQ(got, c.answer);
    if (!answered) {
      EXPECT_EQ(installed::versions(env_.tools_dir(), "jq").size(), 3u);  // nothing deleted
    }
  }
}

TEST(InstallCheckDeclared, EveryToolMustBeProvidable) {
  registry::Index index;
  index.tools.emplace("jq", tool("jq", "jq"));
  registry::Index empty;
  struct Case {
    const registry::Index* index;
    installed::Declared declared;
    std::optional<std::string> unknown;
  };
  const std::vector<Case> cases = {
      {&index, {}, std::nullopt},
      {&index, {{"ffmpeg", "*"}, {"jq", "^1"}}, std::nullopt},
      {&index, {{"ffmpeg", "*"}, {"yq", "*"}, {"zz", "*"}, {"jq", "*"}}, "yq"},
      {&empty, {{"ffmpeg", "*"}}, std::nullopt},
      {&empty, {{"ffmpeg", "*"}, {"jq", "*"}}, "jq"},
  };
  for (const Case& c : cases) {
    auto checked = check_declared(*c.index, c.declared);
    if (!c.unknown) {
      EXPECT_TRUE(checked) << checked.error().message;
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), ApiError("tool_unknown", "the package needs the tool \"" + *c.unknown +
                                                            "\", which is neither a system built-in nor in "
                                                            "Orvex's tool registry"));
  }
}

TEST_F(InstallCommands, SheetRows) {
  auto registry = loaded();
  add(*registry, "jq", {"1.6.0", "1.7.1"});
  add(*registry, "foreign", {"2.0.0"}, other_arch());
  put("jq", "1.6.0");
  const auto ffmpeg = orvex_wm_types::manifest::tools::builtin("ffmpeg");
  ASSERT_TRUE(ffmpeg);
  const installed::Declared declared = {
      {"ffmpeg", "not even a range"}, {"foreign", "*"}, {"hello", "^1"}, {"jq", "~1.6"}, {"missing", "*"},
      {"zed", "one point six"},
  };
  registry->index.tools.emplace("zed", registry->index.tools.at("jq"));
  const std::string hello_line = "Hello 1.7.1 (" + size(program_.size()) +
                                 "), MIT, built by the maintainers; source https://example.org/source";
  auto rows = [&](bool foreign_runs) {
    install::Checks checks = install::default_checks();
    checks.foreign_arch_runs = [foreign_runs] { return foreign_runs; };
    return json(needs(registry->index, env_.tools_dir(), declared, checks));
  };
  const std::string head = R"([{"id":"ffmpeg","range":"not even a range","kind":"builtin","installed":true,)"
                           R"("line":"ffmpeg: part of the system ()" +
                           std::string(ffmpeg->description) + ")\"},";
  const std::string tail =
      R"({"id":"hello","range":"^1","kind":"registry","installed":false,"installable":true,"line":")" + hello_line +
      R"("},)"
      R"({"id":"jq","range":"~1.6","kind":"registry","installed":true,"installable":true,)"
      R"("line":"jq 1.6.0: already installed"},)"
      R"({"id":"missing","range":"*","kind":"registry","installed":false,"installable":false,)"
      R"("line":"missing *: no build the registry can install here"},)"
      R"({"id":"zed","range":"one point six","kind":"registry","installed":false,"installable":false,)"
      R"("line":"zed one point six: no build the registry can install here"}])";
  EXPECT_EQ(rows(false), head +
                             R"({"id":"foreign","range":"*","kind":"registry","installed":false,"installable":false,)"
                             R"("line":"foreign *: no build the registry can install here"},)" +
                             tail);
  EXPECT_EQ(rows(true), head +
                            R"({"id":"foreign","range":"*","kind":"registry","installed":false,"installable":true,)"
                            R"("line":"foreign 2.0.0 (2 KB), MIT, built by the maintainers; source )"
                            R"(https://example.org/source"},)" +
                            tail);
  EXPECT_FALSE(fs::exists(env_.tools_dir() / "hello"));
}

// The ticked tools install one after another, with no card; a tool already in range is answered
// as it is; a failure is that tool's row.
TEST_F(InstallCommands, InstallTheTickedTools) {
  auto registry = loaded();
  add(*registry, "jq", {"1.6.0"});
  env_.registry_answer = registry;
  put("jq", "1.6.0");
  put("hello", "0.9.0");  // outside the range: the range's version goes beside it
  const installed::Declared ticked = {{"ffmpeg", "*"}, {"hello", "^1"}, {"jq", "~1.6"}, {"nope", "*"}};
  const fs::path jq = paths::version_dir(env_.tools_dir(), "jq", "1.6.0", registry::this_arch());
  const std::string jq_result = R"({"id":"jq","version":"1.6.0","path":")" + jq.string() +
                                R"(","programs":{"jq":")" + (jq / "files" / "jq").string() +
                                R"("},"alreadyInstalled":true})";

  auto rows = run(install_consented(env_, "notes", ticked));
  ASSERT_EQ(rows.size(), 3u) << json(rows);
  EXPECT_EQ(json(rows[0]), hello_result(false));
  EXPECT_EQ(json(rows[1]), jq_result);
  EXPECT_EQ(rows[2].find("id")->as_string(), "nope");
  EXPECT_EQ(rows[2].find("code")->as_string(), "tool_unknown");
  EXPECT_TRUE(env_.cards.empty());
  EXPECT_EQ(state::recorded(env_.tools_dir(), "hello", "1.7.1"), std::vector<std::string>{"package:notes"});
  EXPECT_EQ(installed::versions(env_.tools_dir(), "hello").size(), 2u);

  // Expired: what is in range still answers; the rest waits for a fresh registry.
  fs::remove_all(env_.tools_dir() / "hello" / "1.7.1");
  env_.clock_now = std::chrono::sys_days{std::chrono::year{2027} / 5 / 1};
  const std::string expired_row = R"(","code":"index_expired","error":"the tool registry expired at )"
                                  R"(2027-04-16T00:00:00Z; installed tools still run, and installs wait for a )"
                                  R"(fresh registry"})";
  EXPECT_EQ(json(run(install_consented(env_, "notes", ticked))),
            R"([{"id":"hello)" + expired_row + "," + jq_result + R"(,{"id":"nope)" + expired_row + "]");

  // No registry at all: a row for every ticked tool, the built-in too.
  env_.registry_answer = std::unexpected(ApiError("signature_invalid", "bad registry"));
  std::string all;
  for (const auto& [id, _] : ticked) {
    all += std::string(all.empty() ? "[" : ",") + R"({"id":")" + id +
           R"(","code":"signature_invalid","error":"bad registry"})";
  }
  EXPECT_EQ(json(run(install_consented(env_, "notes", ticked))), all + "]");
  EXPECT_EQ(downloads(), 1u);
}

TEST_F(InstallCommands, TheSheetPortNeverAsks) {
  env::SheetPort port({{"notes", {{"jq", "^1"}}}});
  EXPECT_EQ(port.tools_dir(), dir_.path() / "process-tools");
  ASSERT_EQ(port.dependents().size(), 1u);
  EXPECT_EQ(port.dependents()[0].package, "notes");
  EXPECT_TRUE(port.is_the_person(Caller::Console{}));
  EXPECT_FALSE(port.is_the_person(Caller::Package{"notes"}));
  auto asked = run(port.confirm(env::Card{"Install jq 1.7.1 (1 KB)?", {"line"}}));
  ASSERT_FALSE(asked);
  EXPECT_EQ(asked.error().code, "forbidden");
  EXPECT_EQ(asked.error().message, kPersonsOnly);
}

}  // namespace
}  // namespace orvex_tools::commands
