#include "desktop/consent/task_policy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "desktop/wm-types/effect.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/engine/locals.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/read.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"

namespace orvex_policy {
namespace {

namespace fs = std::filesystem;
using registry::Tier;
using registry::Verdict;

using orvex_testing::json;

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A workspace with a granted folder beside it, a folder outside both, a link from the workspace
// to the outside folder and one from the workspace into its "out" folder. `{d}` in texts stands
// for the temp folder's real path.
class TaskPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "ws" / "out" / "kept");
    fs::create_directories(dir_ / "granted");
    fs::create_directories(dir_ / "outside");
    fs::create_directory_symlink(dir_ / "outside", dir_ / "ws" / "link");
    fs::create_directory_symlink(dir_ / "ws" / "out" / "kept", dir_ / "ws" / "to-out");
    fs::create_directory_symlink(dir_ / "outside", dir_ / "ws" / "out" / "to-outside");
    fs::create_symlink(dir_ / "ws" / "out" / "gone", dir_ / "ws" / "out" / "dangling");
  }

  std::string at(std::string_view text) const { return replace_all(std::string(text), "{d}", dir_.string()); }

  TaskPolicy chat() const { return TaskPolicy::chat(at("{d}/ws"), {at("{d}/granted")}); }

  // Every command, reads in the workspace, writes in its "out" folder, one host, no web search.
  TaskPolicy files() const {
    TaskPolicy policy = TaskPolicy::root();
    policy.fs = sets::FsPolicy{sets::Scope<std::string>::only({at("{d}/ws")}),
                               sets::Scope<std::string>::only({at("{d}/ws/out")})};
    policy.net = sets::NetPolicy(sets::Scope<std::string>::only({"example.com"}));
    policy.web_search = false;
    return policy;
  }

  orvex_testing::TempDir temp_;
  fs::path dir_ = fs::canonical(temp_.path());
};

enum class P { Root, Chat, Diagnostics, Files, LaneNone, LaneTask };

struct Row {
  P policy;
  std::string_view command;
  std::string_view args;  // JSON, with {d} for the temp folder
  // The whole refusal message, or empty when the call is allowed.
  std::string message;
  Tier tier = Tier::Command;
  Verdict verdict = Verdict::Impossible;
};

constexpr std::string_view kDiagnose = "; this task is read-only (self-diagnostics). Ask for a normal task to do it.";

TEST_F(TaskPolicyTest, JudgesEachCallWithItsExactRefusal) {
  using enum Tier;
  using enum Verdict;
  const std::string read_outside =
      "not allowed by this run's policy — this run may not read {d}/outside/s.txt (resolved to {d}/outside/s.txt)";
  const Row rows[] = {
      // Unknown file and web commands are refused for every policy, the person's own included.
      {P::Root, "fs.frobnicate", "{}",
       "not allowed by this run's policy — fs.frobnicate names a path or a host the policy gate does not know how to "
       "check; add it to TaskPolicy::allows_call",
       Path, Impossible},
      {P::Root, "web.crawl", "{}",
       "not allowed by this run's policy — web.crawl names a path or a host the policy gate does not know how to "
       "check; add it to TaskPolicy::allows_call",
       Host, Impossible},
      {P::Root, "fs.write", R"({"path":"{d}/outside/x"})", ""},
      {P::Root, "x", "{}", ""},
      // Paths: the type first, then where they really lead.
      {P::Chat, "fs.read", R"({"path":5})", "not allowed by this run's policy — fs.read needs a string `path`", Path,
       Impossible},
      {P::Chat, "fs.stat", "{}", "not allowed by this run's policy — fs.stat needs a string `path`", Path, Impossible},
      {P::Chat, "fs.read", R"({"path":"{d}/ws/a.txt"})", ""},
      {P::Chat, "fs.listDir", R"({"path":"{d}/granted"})", ""},
      {P::Chat, "fs.read", R"({"path":"{d}/outside/s.txt"})", read_outside, Path, NeedsApproval},
      {P::Chat, "fs.read", R"({"path":"{d}/ws/link/s.txt"})",
       "not allowed by this run's policy — this run may not read {d}/ws/link/s.txt (resolved to {d}/outside/s.txt)",
       Path, NeedsApproval},
      {P::Chat, "fs.exists", R"({"path":"{d}/wsc/a"})",
       "not allowed by this run's policy — this run may not read {d}/wsc/a (resolved to {d}/wsc/a)", Path,
       NeedsApproval},
      {P::Chat, "fs.read", R"({"path":"{d}/ws/gone/.."})",
       "not allowed by this run's policy — cannot resolve {d}/ws/gone/..", Path, Impossible},
      // Copy and rename: the source, then the target against the writes; the first refusal answers.
      {P::Files, "fs.copy", R"({"path":"{d}/outside/s.txt","to":7})", read_outside, Path, NeedsApproval},
      {P::Files, "fs.rename", R"({"path":"{d}/ws/out/a","to":"{d}/ws/b"})",
       "not allowed by this run's policy — this run may not write {d}/ws/b (resolved to {d}/ws/b)", Path,
       NeedsApproval},
      {P::Files, "fs.copy", R"({"path":"{d}/ws/a","to":"{d}/ws/out/b"})", ""},
      // A rename empties its source's place, so the source must be writable, not merely readable.
      {P::Files, "fs.rename", R"({"path":"{d}/ws/a","to":"{d}/ws/out/b"})",
       "not allowed by this run's policy — this run may not write {d}/ws/a (resolved to {d}/ws/a)", Path,
       NeedsApproval},
      {P::Files, "fs.rename", R"({"path":"{d}/ws/out/a","to":"{d}/ws/out/b"})", ""},
      {P::Files, "fs.copy", R"({"path":"{d}/ws/a"})", "not allowed by this run's policy — fs.copy needs a string `to`",
       Path, Impossible},
      // Removing or moving a link acts on the link, so the folder that holds it must be writable too;
      // where it leads still must be.
      {P::Files, "fs.remove", R"({"path":"{d}/ws/out/kept/a"})", ""},
      {P::Files, "fs.remove", R"({"path":"{d}/ws/to-out"})",
       "not allowed by this run's policy — this run may not write {d}/ws/to-out: it is a link, and removing or "
       "moving it changes {d}/ws",
       Path, NeedsApproval},
      {P::Files, "fs.rename", R"({"path":"{d}/ws/to-out/","to":"{d}/ws/out/moved"})",
       "not allowed by this run's policy — this run may not write {d}/ws/to-out/: it is a link, and removing or "
       "moving it changes {d}/ws",
       Path, NeedsApproval},
      {P::Files, "fs.rename", R"({"path":"{d}/ws/out/a","to":"{d}/ws/to-out"})",
       "not allowed by this run's policy — this run may not write {d}/ws/to-out: it is a link, and removing or "
       "moving it changes {d}/ws",
       Path, NeedsApproval},
      {P::Files, "fs.remove", R"({"path":"{d}/ws/to-out/.."})", ""},
      // Only the link's own place changes: a link in a writable folder goes, wherever it leads, and
      // a dangling one too.
      {P::Files, "fs.remove", R"({"path":"{d}/ws/out/to-outside"})", ""},
      {P::Files, "fs.rename", R"({"path":"{d}/ws/out/to-outside","to":"{d}/ws/out/moved"})", ""},
      {P::Files, "fs.remove", R"({"path":"{d}/ws/out/dangling"})", ""},
      // Search roots.
      {P::Chat, "fs.find", "{}", "not allowed by this run's policy — fs.find needs `roots`: one or more folder paths",
       Path, Impossible},
      {P::Chat, "fs.find", R"({"roots":"{d}/ws"})",
       "not allowed by this run's policy — fs.find needs `roots`: one or more folder paths", Path, Impossible},
      {P::Chat, "fs.search", R"({"roots":[]})",
       "not allowed by this run's policy — fs.search needs `roots`: one or more folder paths", Path, Impossible},
      {P::Chat, "fs.search", R"({"roots":[1,null]})",
       "not allowed by this run's policy — fs.search needs `roots`: one or more folder paths", Path, Impossible},
      {P::Chat, "fs.find", R"({"roots":[1,"{d}/ws","{d}/outside/s.txt"]})", read_outside, Path, NeedsApproval},
      {P::Chat, "fs.find", R"({"roots":["{d}/ws","{d}/granted/x"]})", ""},
      // Hosts.
      {P::Files, "web.fetch", R"({"url":"https://api.example.com/x"})", ""},
      {P::Files, "web.fetch", R"({"url":"https://badexample.com/"})",
       "not allowed by this run's policy — this run may not reach badexample.com", Host, NeedsApproval},
      {P::Files, "web.fetch", R"({"url":3})", "not allowed by this run's policy — web.fetch needs a string `url`", Host,
       Impossible},
      {P::Files, "web.fetch", R"({"url":"/relative"})",
       "not allowed by this run's policy — invalid url: relative URL without a base", Host, Impossible},
      {P::Files, "web.fetch", R"({"url":"mailto:a@example.com"})", "not allowed by this run's policy — url has no host",
       Host, Impossible},
      {P::Files, "web.search", "{}", "not allowed by this run's policy — this run may not search the web", Host,
       NeedsApproval},
      {P::Chat, "web.search", "{}", ""},
      // Uploads are reads of the files they send.
      {P::Chat, "browser.fileUpload", R"({"paths":["{d}/ws/a","{d}/outside/s.txt"]})", read_outside, Path,
       NeedsApproval},
      {P::Chat, "browser.fileUpload", R"({"paths":[]})", ""},
      {P::Chat, "sourcebook.add", R"({"book":"b","paths":["{d}/ws/a","{d}/outside/s.txt"]})", read_outside, Path,
       NeedsApproval},
      {P::Chat, "sourcebook.add", R"({"book":"b","paths":["{d}/ws/a"]})", ""},
      // Commands outside the set, in the order of the rules.
      {P::Diagnostics, "web.search", "{}",
       std::string("not allowed by this run's policy — web.search reads over the network (read-net)").append(kDiagnose),
       Command, Impossible},
      {P::Chat, "permissions.pending", "{}",
       "not allowed by this run's policy — the approval queue is the person's. To see whether a run you started is "
       "still waiting on them, read wm.jobs.get(id): its `state` is awaiting_permission until they answer, and then "
       "wm.jobs.result(id) has what the run did.",
       Command, UseAppCommand},
      {P::Chat, "system.shutdown", "{}",
       "not allowed by this run's policy — system.shutdown is not something this lane can be given. It is the "
       "console's — the person does it at the workbench.",
       Command, Impossible},
      {P::Chat, "tools.install", "{}",
       "not allowed by this run's policy — tools.install is not something this lane can be given. It is the "
       "console's — the person does it at the workbench. Installing or removing a command-line tool is the person's: "
       "ask them to run wm.tools.install(id) from the console (⌘§), which shows its licence and source first.",
       Command, Impossible},
      {P::LaneTask, "fs.mkdir", R"({"path":"{d}/ws/new"})",
       "not allowed by this run's policy — fs.mkdir is not something a A task can be given.", Command, Impossible},
      {P::LaneNone, "fs.mkdir", R"({"path":"{d}/ws/new"})",
       "not allowed by this run's policy — fs.mkdir is not something a unknown can be given.", Command, Impossible},
      {P::Chat, "workspace.delete", R"({"id":"w","force":true,"reason":"done"})",
       "not allowed by this run's policy — deleting a workspace with uncommitted changes is done from the workbench "
       "itself, not by approving a card",
       Command, Impossible},
      {P::Chat, "app.devStart", "{}",
       "not allowed by this run's policy — app.devStart did not name what it wants, so there is nothing to approve. "
       "Call `const plan = await wm.dev.plan({ description })` first and pass `plan.start` to `wm.dev.start`: it "
       "names the package id and folder.",
       Command, Impossible},
      {P::Chat, "fs.mkdir", "{}",
       "not allowed by this run's policy — fs.mkdir did not name what it wants, so there is nothing to approve.",
       Command, Impossible},
      {P::Chat, "fs.write", R"({"path":"{d}/ws/a","reason":" \t"})",
       "not allowed by this run's policy — fs.write needs a `reason` saying why, because the person is asked to "
       "approve it in as many words.",
       Command, Impossible},
      {P::Chat, "fs.write", R"({"path":"{d}/ws/a","reason":"to save the notes"})",
       "not allowed by this run's policy — fs.write needs the person's approval, and they can give it.", Command,
       NeedsApproval},
  };
  for (const Row& row : rows) {
    TaskPolicy policy;
    switch (row.policy) {
      case P::Root:
        policy = TaskPolicy::root();
        break;
      case P::Chat:
        policy = chat();
        break;
      case P::Diagnostics:
        policy = TaskPolicy::diagnostics(at("{d}/ws"), {});
        break;
      case P::Files:
        policy = files();
        break;
      case P::LaneNone:
        break;
      case P::LaneTask:
        policy = chat();
        policy.lane = PolicyLane::Task;
        break;
    }
    const orvex_json::Value args = json(at(row.args));
    const auto judged = policy.allows_call(row.command, args);
    const std::string context = std::string(row.command) + " " + at(row.args);
    if (row.message.empty()) {
      EXPECT_TRUE(judged) << context << ": " << judged.error().message();
      continue;
    }
    ASSERT_FALSE(judged) << context;
    EXPECT_EQ(judged.error().message(), at(row.message)) << context;
    EXPECT_EQ(judged.error().command, row.command) << context;
    EXPECT_EQ(judged.error().tier, row.tier) << context;
    EXPECT_EQ(judged.error().verdict, row.verdict) << context;
    // Only a needs-approval refusal of the command itself has a capability to ask for.
    const bool askable = row.tier == Tier::Command && row.verdict == Verdict::NeedsApproval;
    EXPECT_EQ(policy.askable_call(row.command, args).has_value(), askable) << context;
  }
}

// A home with Orvex's per-user folder and the person's keys in it, Orvex's settings, credentials and
// Codex sign-in moved elsewhere by the environment, and links from a project in the home into both.
class GuardedPlacesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* file : {"home/.orvex-desktop/command-api.json", "home/.ssh/id_ed25519", "home/.netrc",
                             "home/.config/gcloud/adc.json", "home/.orvex-desktop-old/x", "home/notes.txt",
                             "profile/settings.json", "keys/credentials.json", "keys/other.json", "codex/auth.json"}) {
      orvex_testing::write_file(dir_ / file, "x");
    }
    fs::create_directories(dir_ / "home" / "proj");
    fs::create_directory_symlink(dir_ / "home" / ".ssh", dir_ / "home" / "proj" / "keys");
    fs::create_directory_symlink(dir_ / "home" / ".orvex-desktop", dir_ / "home" / "proj" / "own");
    ::setenv("HOME", at("{d}/home").c_str(), 1);
    ::setenv("VAVOVEZ_ER_SETTINGS", at("{d}/profile/settings.json").c_str(), 1);
    ::setenv("VAVOVEZ_ER_CREDENTIALS", at("{d}/keys/credentials.json").c_str(), 1);
    ::setenv("VAVOVEZ_ER_CODEX_HOME", at("{d}/codex").c_str(), 1);
    for (const char* unset : {"VAVOVEZ_ER_SECRETS", "VAVOVEZ_ER_LOG", "DOZAVUZ_IZ_ERIZE_RE"}) ::unsetenv(unset);
  }

  std::string at(std::string_view text) const { return replace_all(std::string(text), "{d}", dir_.string()); }

  orvex_testing::SavedEnv env_{"HOME",           "VAVOVEZ_ER_SETTINGS", "VAVOVEZ_ER_CREDENTIALS",
                               "VAVOVEZ_ER_CODEX_HOME", "VAVOVEZ_ER_SECRETS",  "VAVOVEZ_ER_LOG",
                               "DOZAVUZ_IZ_ERIZE_RE"};
  orvex_testing::TempDir temp_;
  fs::path dir_ = fs::canonical(temp_.path());
};

// Orvex's own folders and files are refused to every script, the person's own included, and the
// home's keys are asked for by every lane but the console's, also where the run may read the whole
// home (the workspace root when no workspace is active), unless the person granted that folder.
TEST_F(GuardedPlacesTest, OwnPlacesAreNoScriptsAndPrivateKeysAreAskedFor) {
  using enum Tier;
  using enum Verdict;
  enum class Q { Root, Home, HomeTask, HomeGrantedKeys, Diagnostics };
  struct Case {
    Q policy;
    std::string_view command;
    std::string_view args;
    std::string message;  // empty: allowed
    Verdict verdict = Impossible;
  };
  const std::string own = "not allowed by this run's policy — {d}/home/.orvex-desktop/command-api.json is inside "
                          "Orvex's own folder ({d}/home/.orvex-desktop); scripts cannot read or write it";
  const std::string key = "not allowed by this run's policy — this run may not read {d}/home/.ssh/id_ed25519 without "
                          "asking the person: {d}/home/.ssh holds private keys or credentials";
  const Case cases[] = {
      {Q::Root, "fs.read", R"({"path":"{d}/home/.orvex-desktop/command-api.json"})", own},
      {Q::Home, "fs.read", R"({"path":"{d}/home/.orvex-desktop/command-api.json"})", own},
      {Q::HomeTask, "fs.stat", R"({"path":"{d}/home/.orvex-desktop/command-api.json"})", own},
      {Q::Root, "fs.write", R"({"path":"{d}/home/.orvex-desktop/new/file.txt"})",
       "not allowed by this run's policy — {d}/home/.orvex-desktop/new/file.txt is inside Orvex's own folder "
       "({d}/home/.orvex-desktop); scripts cannot read or write it"},
      {Q::Root, "fs.listDir", R"({"path":"{d}/home/.orvex-desktop/"})",
       "not allowed by this run's policy — {d}/home/.orvex-desktop/ (resolved to {d}/home/.orvex-desktop) is "
       "Orvex's own folder; scripts cannot read or write it"},
      {Q::Home, "fs.read", R"({"path":"{d}/home/proj/own/command-api.json"})",
       "not allowed by this run's policy — {d}/home/proj/own/command-api.json (resolved to "
       "{d}/home/.orvex-desktop/command-api.json) is inside Orvex's own folder ({d}/home/.orvex-desktop); scripts "
       "cannot read or write it"},
      {Q::Root, "fs.find", R"({"roots":["{d}/home","{d}/home/.orvex-desktop"]})",
       "not allowed by this run's policy — {d}/home/.orvex-desktop is Orvex's own folder; scripts cannot read or "
       "write it"},
      {Q::Home, "fs.read", R"({"path":"{d}/profile/settings.json"})",
       "not allowed by this run's policy — {d}/profile/settings.json is inside Orvex's own folder ({d}/profile); "
       "scripts cannot read or write it"},
      {Q::Root, "fs.copy", R"({"path":"{d}/home/notes.txt","to":"{d}/keys/credentials.json"})",
       "not allowed by this run's policy — {d}/keys/credentials.json is one of Orvex's own files; scripts cannot read "
       "or write it"},
      {Q::Root, "fs.read", R"({"path":"{d}/keys/other.json"})", ""},
      {Q::Home, "fs.search", R"({"roots":["{d}/codex"]})",
       "not allowed by this run's policy — {d}/codex is Orvex's own folder; scripts cannot read or write it"},
      {Q::Home, "browser.fileUpload", R"({"paths":["{d}/home/notes.txt","{d}/home/.orvex-desktop/command-api.json"]})",
       own},
      // Whole components: a folder whose name merely starts the same is the person's.
      {Q::Home, "fs.read", R"({"path":"{d}/home/.orvex-desktop-old/x"})", ""},
      // A walk that starts above them is the walk's to pass by.
      {Q::Home, "fs.search", R"({"roots":["{d}/home"]})", ""},
      {Q::Root, "fs.find", R"({"roots":["/"]})", ""},

      {Q::Home, "fs.read", R"({"path":"{d}/home/.ssh/id_ed25519"})", key, NeedsApproval},
      {Q::HomeTask, "fs.read", R"({"path":"{d}/home/.ssh/id_ed25519"})", key, NeedsApproval},
      {Q::Diagnostics, "fs.read", R"({"path":"{d}/home/.ssh/id_ed25519"})", key, NeedsApproval},
      {Q::Home, "fs.read", R"({"path":"{d}/home/proj/keys/id_ed25519"})",
       "not allowed by this run's policy — this run may not read {d}/home/proj/keys/id_ed25519 (resolved to "
       "{d}/home/.ssh/id_ed25519) without asking the person: {d}/home/.ssh holds private keys or credentials",
       NeedsApproval},
      {Q::Home, "fs.read", R"({"path":"{d}/home/.netrc"})",
       "not allowed by this run's policy — this run may not read {d}/home/.netrc without asking the person: "
       "{d}/home/.netrc holds private keys or credentials",
       NeedsApproval},
      {Q::Home, "fs.exists", R"({"path":"{d}/home/.config/gcloud/adc.json"})",
       "not allowed by this run's policy — this run may not read {d}/home/.config/gcloud/adc.json without asking the "
       "person: {d}/home/.config/gcloud holds private keys or credentials",
       NeedsApproval},
      {Q::Home, "fs.search", R"({"roots":["{d}/home/.ssh"]})",
       "not allowed by this run's policy — this run may not read {d}/home/.ssh without asking the person: "
       "{d}/home/.ssh holds private keys or credentials",
       NeedsApproval},
      {Q::Home, "fs.read", R"({"path":"{d}/home/.config/other.json"})", ""},
      {Q::Root, "fs.read", R"({"path":"{d}/home/.ssh/id_ed25519"})", ""},
      {Q::Root, "fs.search", R"({"roots":["{d}/home/.ssh"]})", ""},
      {Q::HomeGrantedKeys, "fs.read", R"({"path":"{d}/home/.ssh/id_ed25519"})", ""},
      {Q::HomeGrantedKeys, "fs.read", R"({"path":"{d}/home/.netrc"})",
       "not allowed by this run's policy — this run may not read {d}/home/.netrc without asking the person: "
       "{d}/home/.netrc holds private keys or credentials",
       NeedsApproval},
  };
  for (const Case& c : cases) {
    TaskPolicy policy;
    switch (c.policy) {
      case Q::Root: policy = TaskPolicy::root(); break;
      case Q::Home: policy = TaskPolicy::chat(at("{d}/home"), {}); break;
      case Q::HomeTask:
        policy = TaskPolicy::chat(at("{d}/home"), {});
        policy.lane = PolicyLane::Task;
        break;
      case Q::HomeGrantedKeys: policy = TaskPolicy::chat(at("{d}/home"), {at("{d}/home/.ssh")}); break;
      case Q::Diagnostics: policy = TaskPolicy::diagnostics(at("{d}/home"), {}); break;
    }
    const std::string context = std::string(c.command) + " " + at(c.args);
    const auto judged = policy.allows_call(c.command, json(at(c.args)));
    if (c.message.empty()) {
      EXPECT_TRUE(judged) << context << ": " << judged.error().message();
      continue;
    }
    ASSERT_FALSE(judged) << context;
    EXPECT_EQ(judged.error().message(), at(c.message)) << context;
    EXPECT_EQ(judged.error().tier, Tier::Path) << context;
    EXPECT_EQ(judged.error().verdict, c.verdict) << context;
  }
}

TEST(TaskPolicy, LanesCarryTheirIdsNamesAndSummaries) {
  for (std::size_t i = 0; i < kPolicyLanes.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(kPolicyLanes[i].lane), i);
  }
  EXPECT_EQ(lane_id(PolicyLane::Agent), "agent");
  EXPECT_EQ(lane_name(PolicyLane::Chat), "The assistant");
  EXPECT_EQ(lane_summary(PolicyLane::None), "Nothing.");
  EXPECT_EQ(orvex_json::to_value(PolicyLane::Console), orvex_json::Value("console"));
}

TEST(TaskPolicy, ConstructorsSetTheirFields) {
  const TaskPolicy root = TaskPolicy::root();
  EXPECT_TRUE(root.commands.scope().is_any());
  EXPECT_EQ(root.lane, PolicyLane::Console);
  ASSERT_TRUE(root.origin);
  EXPECT_EQ(*root.origin, orvex_desktop_permissions::provenance::Origin::host(
                              orvex_desktop_permissions::provenance::Surface::Console));

  const TaskPolicy chat = TaskPolicy::chat("/w/root", {"/g/one", "rel/two"});
  ASSERT_NE(chat.commands.scope().values(), nullptr);
  EXPECT_EQ(chat.commands.scope().values()->size(), 119u);
  EXPECT_EQ(*chat.fs.read.values(), (sets::Scope<std::string>::Values{"/g/one", "/w/root", "rel/two"}));
  EXPECT_TRUE(chat.fs.write.values()->empty());
  EXPECT_TRUE(chat.net.hosts().is_any());
  EXPECT_FALSE(chat.origin);
  EXPECT_EQ(chat.lane, PolicyLane::Chat);
  EXPECT_TRUE(chat.allows_command("app.notes.add"));
  EXPECT_TRUE(chat.allows_command("window.focus"));
  EXPECT_FALSE(chat.allows_command("fs.write"));

  const auto origin = orvex_desktop_permissions::provenance::Origin::inbox();
  EXPECT_EQ(chat.with_origin(origin).origin, origin);
  EXPECT_FALSE(chat.origin);

  const TaskPolicy diag = TaskPolicy::diagnostics(std::nullopt, {"/g"});
  EXPECT_EQ(diag.mode, diagnostics::Mode::ReadOnly);
  EXPECT_EQ(diag.lane, PolicyLane::None);
  EXPECT_FALSE(diag.web_search);
  EXPECT_FALSE(diag.flag_2);
  EXPECT_TRUE(diag.flag_1);
  EXPECT_EQ(*diag.fs.read.values(), (sets::Scope<std::string>::Values{"/g"}));
  for (std::string_view kept :
       {"fs.read", "fs.listDir", "fs.stat", "fs.exists", "fs.find", "fs.search", "window.list", "tabs.list"}) {
    EXPECT_TRUE(diag.allows_command(kept)) << kept;
  }
  for (std::string_view gone : {"web.fetch", "web.search", "window.focus", "app.notes.add"}) {
    EXPECT_FALSE(diag.allows_command(gone)) << gone;
  }
  // Only read-only built-ins survive: nothing the set allows is a change.
  for (const std::string& entry : *diag.commands.scope().values()) {
    EXPECT_EQ(orvex_wm_types::effect::of(entry), orvex_wm_types::effect::Effect::Read) << entry;
  }
}

TEST(TaskPolicy, ReadOnlyRefusalNamesTheEffectClass) {
  using diagnostics::Mode;
  using diagnostics::refusal;
  EXPECT_EQ(refusal(Mode::Normal, "fs.write"), std::nullopt);
  EXPECT_EQ(refusal(Mode::ReadOnly, "fs.read"), std::nullopt);
  EXPECT_EQ(refusal(Mode::ReadOnly, "app.notes.add"),
            "app.notes.add has no declared effect, so a read-only task (self-diagnostics) treats it as a change; the "
            "package can declare `effect: \"read\"` for it in its manifest. Ask for a normal task to do it.");
  EXPECT_EQ(refusal(Mode::ReadOnly, "nothing.known"),
            "nothing.known has no command class, so a read-only task (self-diagnostics) treats it as a change. Ask for "
            "a normal task to do it.");
  for (const auto& entry : orvex_wm_types::effect::command_table()) {
    const auto text = refusal(Mode::ReadOnly, entry.name);
    if (entry.effect == orvex_wm_types::effect::Effect::Read) {
      EXPECT_EQ(text, std::nullopt) << entry.name;
    } else {
      EXPECT_EQ(text, std::string(entry.name) + " " + std::string(*orvex_wm_types::effect::description(entry.effect)) +
                          " (" + std::string(orvex_wm_types::effect::label(entry.effect)) + ")" +
                          std::string(kDiagnose))
          << entry.name;
    }
  }
}

TEST(TaskPolicy, RunningModeTravelsWithTheTask) {
  EXPECT_EQ(diagnostics::current_mode(), diagnostics::Mode::Normal);
  {
    const orvex_engine::TaskLocal<diagnostics::Mode>::Scoped read_only(
        diagnostics::running_mode(), std::make_shared<const diagnostics::Mode>(diagnostics::Mode::ReadOnly));
    EXPECT_EQ(diagnostics::current_mode(), diagnostics::Mode::ReadOnly);
  }
  EXPECT_EQ(diagnostics::current_mode(), diagnostics::Mode::Normal);
}

TEST(TaskPolicy, SplitsPackageCommands) {
  using package_reads::package_command;
  using package_reads::PackageCommand;
  EXPECT_EQ(package_command("app.notes.add"), (PackageCommand{"notes", "add"}));
  for (std::string_view not_one : {"app.list", "app..add", "app.notes.", "app.a.b.c", "apps.notes.add", "app"}) {
    EXPECT_EQ(package_command(not_one), std::nullopt) << not_one;
  }
}

orvex_wm_types::manifest::AppManifest manifest_of(std::string_view text) {
  auto manifest = orvex_json::from_text<orvex_wm_types::manifest::AppManifest>(text);
  EXPECT_TRUE(manifest) << text << ": " << (manifest ? "" : manifest.error().message);
  return manifest ? *std::move(manifest) : orvex_wm_types::manifest::AppManifest{};
}

TEST(TaskPolicy, ReadOnlyRunJudgesPackageCommandsByTheirManifest) {
  const TaskPolicy diag = TaskPolicy::diagnostics(std::nullopt, {});
  const auto quiet = manifest_of(
      R"({"id":"notes","commands":{"list":{"effect":"read"},"add":{"effect":"write"},"send":{"effect":"external"},)"
      R"("plain":{}}})");
  const auto loud =
      manifest_of(R"({"id":"notes","commands":{"list":{"effect":"read"}},"permissions":{"exec":["git *"],"wm":true,)"
                  R"("ai":["chat"],"http":["b.example"],"web":{"hosts":["a.example","b.example"]}}})");

  struct Case {
    std::string_view command;
    const orvex_wm_types::manifest::AppManifest* manifest;
    bool running;
    std::string answer;  // the claim, or the refusal's reason
    bool allowed;
  };
  const std::string has_no_effect = *diagnostics::refusal(diagnostics::Mode::ReadOnly, "app.notes.plain");
  const Case cases[] = {
      {"app.notes.list", &quiet, true,
       "declared read by notes; Orvex cannot verify it; it may reach nothing outside Orvex", true},
      {"app.notes.list", &quiet, false,
       "app.notes.list is declared read, but notes is not running, and a read-only task (self-diagnostics) never "
       "starts a package. Ask for a normal task, or open notes first.",
       false},
      {"app.notes.list", nullptr, true, "app.notes.list is refused: no package notes is installed.", false},
      {"app.notes.gone", &quiet, true, "app.notes.gone is refused: notes declares no command gone.", false},
      {"app.notes.plain", &quiet, true, has_no_effect, false},
      {"app.notes.add", &quiet, true, std::string("app.notes.add is declared write by notes").append(kDiagnose), false},
      {"app.notes.send", &quiet, true, std::string("app.notes.send is declared external by notes").append(kDiagnose),
       false},
      {"app.notes.list", &loud, true,
       "app.notes.list is declared read by notes, but notes holds exec, wm, ai, which can change things outside it, "
       "so a read-only task (self-diagnostics) may not call it. Ask for a normal task to do it.",
       false},
  };
  for (const Case& c : cases) {
    const auto judged = diag.package_read(c.command, c.manifest, c.running);
    ASSERT_TRUE(judged) << c.command;
    if (c.allowed) {
      ASSERT_TRUE(*judged) << c.command;
      EXPECT_EQ(**judged, c.answer);
    } else {
      ASSERT_FALSE(*judged) << c.command << " " << c.answer;
      EXPECT_EQ(judged->error().reason, c.answer);
      EXPECT_EQ(judged->error().verdict, Verdict::Impossible);
      EXPECT_EQ(judged->error().tier, Tier::Command);
    }
  }
  // No opinion: a normal run, a command the set allows, a name that is no package command.
  EXPECT_FALSE(TaskPolicy::chat(std::nullopt, {}).package_read("app.notes.list", &quiet, true));
  EXPECT_FALSE(diag.package_read("fs.read", &quiet, true));
  EXPECT_FALSE(diag.package_read("app.notes", &quiet, true));

  EXPECT_EQ(package_reads::reach(loud.permissions), (std::vector<std::string>{"a.example", "b.example"}));
  const auto whole_web = manifest_of(R"({"id":"viewer","permissions":{"web":true,"http":["z.example"]}})");
  EXPECT_EQ(package_reads::claim("viewer", whole_web.permissions),
            "declared read by viewer; Orvex cannot verify it; it may reach any site, in a web view, z.example");
}

}  // namespace
}  // namespace orvex_policy
