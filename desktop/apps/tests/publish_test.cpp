// Publishing a package: the https form of git remotes, the checks of a checkout before its commit
// is offered (real git, with a bare origin), the exchange with the package service (a scripted
// server on 127.0.0.1 in its place), the publish key among the provider credentials, and the two
// developer verbs that reach all this.
#include "desktop/apps/publish.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "desktop/apps/dev_commands.h"
#include "desktop/settings/credentials.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "desktop/apps/testing/fake_apps_env.h"
#include "libs/testing/files.h"
#include "libs/testing/git_repo.h"
#include "libs/testing/programs.h"
#include "libs/testing/scripted_server.h"

namespace orvex_apps::publish {
namespace {

namespace fs = std::filesystem;
namespace credentials = orvex_settings::provider;
using orvex_json::Value;
using orvex_testing::GitRepo;

constexpr std::string_view kManifest =
    R"({"id": "notes", "name": "Notes", "version": "1.2.0", "description": "A package of the tests.",)"
    R"( "icon": "icon.svg", "entry": "main.ts"})";
constexpr std::string_view kRemote = "https://example.com/ada/notes.git";
constexpr std::string_view kKey = "ov_test_0123456789";

// "ok <answer>" or "<code>: <message>".
std::string shown(const Result<Value>& answer) {
  if (!answer) return answer.error().code + ": " + answer.error().message;
  return "ok " + orvex_json::to_string(*answer);
}

TEST(PublishHttpsUrl, RemotesBecomeTheirHttpsAddressOrNone) {
  struct Case {
    std::string_view remote;
    std::optional<std::string_view> https;
  };
  const Case cases[] = {
      {"git@github.com:ada/notes.git", "https://github.com/ada/notes.git"},
      {"ssh://git@github.com/ada/notes", "https://github.com/ada/notes"},
      {"https://ada:secret@github.com/ada/notes.git", "https://github.com/ada/notes.git"},
      {"https://ada@GitHub.com/ada/notes", "https://github.com/ada/notes"},
      {"  https://github.com/ada/notes.git\n", "https://github.com/ada/notes.git"},
      {"\tgit@gitlab.com:group/sub/notes.git ", "https://gitlab.com/group/sub/notes.git"},
      {"http://github.com/ada/notes.git", std::nullopt},
      {"git@github.com", std::nullopt},
      {"ssh://git@github.com", std::nullopt},
      {"file:///srv/git/notes.git", std::nullopt},
      {"/srv/git/notes.git", std::nullopt},
      {"https://exa mple.com/x", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(https_url(c.remote), c.https ? std::optional<std::string>(*c.https) : std::nullopt) << c.remote;
  }
}

class PublishTest : public ::testing::Test {
 protected:
  PublishTest() { ::setenv("VAVOVEZ_ER_CREDENTIALS", (git_.path() / "provider-credentials.json").c_str(), 1); }

  // A checkout whose package sits at `folder` ("" for the root), committed and pushed to a bare
  // origin, which is then named by an https address as a public repository is.
  GitRepo published(std::string_view relative = "home/work", std::string_view folder = "") {
    GitRepo repo = git_.init(relative);
    repo.commit(folder.empty() ? std::string("manifest.json") : std::string(folder) + "/manifest.json", kManifest,
                "the package");
    git_.origin_of(repo);
    repo.git({"remote", "set-url", "origin", std::string(kRemote)});
    return repo;
  }

  Result<Value> submit_now(const fs::path& folder, std::optional<std::string> registry, Asker asker = Asker::person) {
    return orvex_engine::block_on(engine_, submit(folder.string(), std::move(registry), asker));
  }

  std::string dev(std::string name, std::string_view args, Asker asker = Asker::person) {
    auto read = orvex_json::read(args);
    EXPECT_TRUE(read) << args;
    return shown(orvex_engine::block_on(
        engine_, dev_commands::command(*env_, std::move(name), read ? *read : Value(), asker)));
  }

  orvex_testing::SavedEnv saved_{"VAVOVEZ_ER_CREDENTIALS"};
  orvex_testing::GitSandbox git_;
  std::shared_ptr<orvex_testing::FakeAppsEnv> env_ = orvex_testing::FakeAppsEnv::make();
  orvex_engine::Engine engine_{2};
};

TEST_F(PublishTest, ACleanPushedCheckoutIsDescribedWithItsPlaceInTheRepository) {
  const GitRepo root = published();
  // An untracked file is no change of what is published.
  root.write("scratch.txt", "not tracked\n");
  EXPECT_EQ(shown(prepare(root.path().string())),
            "ok " + orvex_json::to_string(Value(orvex_json::Object{
                        {"id", Value("notes")},
                        {"version", Value("1.2.0")},
                        {"gitUrl", Value(std::string(kRemote))},
                        {"commit", Value(root.head())},
                        {"path", Value(nullptr)},
                        {"manifest", *orvex_json::read(kManifest)},
                    })));

  const GitRepo nested = published("nested", "pkgs/notes");
  auto inside = prepare((nested.path() / "pkgs" / "notes").string());
  ASSERT_TRUE(inside) << inside.error().message;
  EXPECT_EQ(*inside->find("path"), Value("pkgs/notes"));
  EXPECT_EQ(*inside->find("commit"), Value(nested.head()));
}

TEST_F(PublishTest, WhatCannotBePublishedIsRefusedWithTheReason) {
  const GitRepo changed = published("changed");
  changed.write("README", "edited\n");

  const GitRepo local = published("local");
  const std::string unpushed = local.commit("more.txt", "more\n", "not pushed");

  const GitRepo lonely = git_.init("lonely");
  lonely.commit("manifest.json", kManifest, "the package");

  const GitRepo plain_origin = git_.init("plain");
  plain_origin.commit("manifest.json", kManifest, "the package");
  const GitRepo bare = git_.origin_of(plain_origin);
  const std::string origin_url = orvex_testing::GitSandbox::url_of(bare.path());

  // A token in the remote's address stays out of the answer.
  const GitRepo tokened = published("tokened");
  tokened.git({"remote", "set-url", "origin", "http://ada:tok-secret@git.example.com/ada/notes.git"});

  const fs::path loose = git_.path() / "loose";
  orvex_testing::write_file(loose / "manifest.json", kManifest);
  const fs::path empty = git_.path() / "empty";
  fs::create_directories(empty);
  const fs::path invalid = git_.path() / "invalid";
  orvex_testing::write_file(invalid / "manifest.json", R"({"id": "Not An Id!"})");
  const auto bad = orvex_wm_types::manifest::AppManifest::parse(R"({"id": "Not An Id!"})");
  ASSERT_FALSE(bad);

  struct Case {
    fs::path folder;
    std::string answer;  // a prefix of the answer
  };
  const std::vector<Case> cases = {
      {changed.path(),
       "invalid_args: commit or discard your changes first: what is published is a commit, and these files differ "
       "from it:\nM README"},
      {local.path(), "invalid_args: push " + unpushed.substr(0, 12) +
                         " to origin first: no origin branch has it, so nobody else could fetch it"},
      {lonely.path(), "invalid_args: the checkout has no origin remote: add the public repository as origin"},
      {plain_origin.path(), "invalid_args: the remote \"" + origin_url +
                                "\" has no https address to publish; use an https remote"},
      {tokened.path(), "invalid_args: the remote \"http://git.example.com/ada/notes.git\" has no https address "
                       "to publish; use an https remote"},
      {loose, "invalid_args: " + loose.string() + " is not a git checkout: publishing pins a commit"},
      {empty, "not_found: cannot read " + (empty / "manifest.json").string() + ": "},
      {invalid, bad.error().code + ": " + bad.error().message},
  };
  for (const Case& c : cases) {
    const std::string answer = shown(prepare(c.folder.string()));
    EXPECT_TRUE(answer.starts_with(c.answer)) << c.folder << "\n  " << answer << "\n  wanted " << c.answer;
  }
}

TEST_F(PublishTest, ARepositorysFsmonitorProgramNeverRunsWhilePreparing) {
  const GitRepo repo = published();
  const fs::path marker = git_.path() / "fsmonitor-ran";
  const fs::path hook = git_.path() / "fsmonitor.sh";
  orvex_testing::write_file(hook, "#!/bin/sh\ntouch " + orvex_testing::shell_quoted(marker.string()) + "\nexit 1\n");
  fs::permissions(hook, fs::perms::owner_all);
  repo.git({"config", "core.fsmonitor", hook.string()});

  EXPECT_TRUE(prepare(repo.path().string())) << "the status check ran";
  EXPECT_FALSE(fs::exists(marker));

  // The person's own status runs it: the configuration is live.
  repo.git({"status", "--porcelain"});
  EXPECT_TRUE(fs::exists(marker));
}

TEST_F(PublishTest, TheServiceGetsTheCommitWithTheKeyAndItsAnswerBecomesTheCommands) {
  const GitRepo repo = published();
  ASSERT_TRUE(save_key(kKey));
  orvex_testing::ScriptedServer server;
  server.reply("POST", "/v1/packages/notes/versions", orvex_testing::json_reply(201, R"({"state": "pending"})"));
  const std::string base = server.url("");

  const std::string answer = shown(submit_now(repo.path(), base + "//"));
  EXPECT_EQ(answer,
            "ok " + orvex_json::to_string(Value(orvex_json::Object{
                        {"published", Value("notes")},
                        {"version", Value("1.2.0")},
                        {"commit", Value(repo.head())},
                        {"gitUrl", Value(std::string(kRemote))},
                        {"path", Value(nullptr)},
                        {"state", Value("pending")},
                        {"registry", Value(base)},
                        {"next", Value("A reviewer of the package service looks at this version and lists the "
                                       "package; until then it is in nobody's store.")},
                        {"shownAs", Value("Once the package is listed, the package service shows your display name "
                                          "there as its publisher.")},
                    })));

  const auto request = server.wait_for_request(0);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->target, "/v1/packages/notes/versions");
  EXPECT_EQ(request->header("authorization"), "Bearer " + std::string(kKey));
  EXPECT_EQ(request->header("content-type"), "application/json");
  EXPECT_EQ(request->body, orvex_json::to_string(Value(orvex_json::Object{
                               {"gitUrl", Value(std::string(kRemote))},
                               {"commit", Value(repo.head())},
                               {"path", Value(nullptr)},
                               {"manifest", *orvex_json::read(kManifest)},
                           })));

  // An accepted version whose answer is no JSON has no state.
  orvex_testing::Reply plain{.status = 202, .reason = "Accepted", .steps = {orvex_testing::Step::write("queued")}};
  server.reply("POST", "/v1/packages/notes/versions", plain);
  auto unstated = submit_now(repo.path(), base);
  ASSERT_TRUE(unstated) << unstated.error().message;
  EXPECT_EQ(*unstated->find("state"), Value(nullptr));
  EXPECT_EQ(*unstated->find("published"), Value("notes"));
}

TEST_F(PublishTest, ARefusalOfTheServiceBecomesTheErrorOfItsStatus) {
  const GitRepo repo = published();
  ASSERT_TRUE(save_key(kKey));
  orvex_testing::ScriptedServer server;
  const std::string base = server.url("");
  struct Case {
    int status;
    std::string body;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {400, "", "invalid_args: " + base + " refused the version: HTTP 400 Bad Request"},
      {422, R"({"message": "the manifest names no icon"})",
       "invalid_args: " + base + " refused the version: the manifest names no icon"},
      {401, R"({"message": 7})", "forbidden: " + base + " refused the version: HTTP 401 Unauthorized"},
      // A service that echoes the key has it masked.
      {403, R"({"message": "ov_test_0123456789 lacks the publishing scope"})",
       "forbidden: " + base + " refused the version: [redacted key] lacks the publishing scope"},
      {409, R"({"message": "version 1.2.0 exists already"})",
       "conflict: " + base + " refused the version: version 1.2.0 exists already"},
      {500, "", "unavailable: " + base + " refused the version: HTTP 500 Internal Server Error"},
      {302, "", "unavailable: " + base + " refused the version: HTTP 302 Found"},
  };
  for (const Case& c : cases) {
    orvex_testing::Reply reply = orvex_testing::json_reply(c.status, c.body);
    server.reply("POST", "/v1/packages/notes/versions", reply);
    EXPECT_EQ(shown(submit_now(repo.path(), base)), c.answer) << c.status << " " << c.body;
  }
  EXPECT_EQ(server.requests().size(), cases.size());

  // No service where the address leads.
  const std::string unreached = shown(submit_now(repo.path(), "http://127.0.0.1:1"));
  EXPECT_TRUE(unreached.starts_with("unavailable: cannot reach http://127.0.0.1:1: ")) << unreached;
}

TEST_F(PublishTest, NothingIsSentWithoutAKeyOrToAnAddressTheCallerMayNotChoose) {
  const GitRepo repo = published();
  orvex_testing::ScriptedServer server;
  server.always("POST", "/v1/packages/notes/versions", orvex_testing::json_reply(201, "{}"));
  const std::string base = server.url("");

  const std::string missing = shown(submit_now(repo.path(), base));
  EXPECT_TRUE(missing.starts_with("not_configured: No publish key is saved.")) << missing;
  EXPECT_NE(missing.find("app.publishKey(key)"), std::string::npos) << missing;

  ASSERT_TRUE(save_key(kKey));
  EXPECT_EQ(shown(submit_now(repo.path(), base, Asker::other)),
            "forbidden: the package service's address is the person's to change");
  const std::string plain = shown(submit_now(repo.path(), "http://packages.example.com"));
  EXPECT_TRUE(plain.starts_with("invalid_args: \"http://packages.example.com\" is a plain http address of another "
                                "machine"))
      << plain;
  EXPECT_TRUE(server.requests().empty());

  // Plain http to this machine is fine, and a local check fails before any of it.
  EXPECT_TRUE(submit_now(repo.path(), "http://localhost:" + std::to_string(server.port())));
  repo.write("README", "edited\n");
  EXPECT_TRUE(shown(submit_now(repo.path(), base)).starts_with("invalid_args: commit or discard your changes first"));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(PublishTest, TheKeyIsStoredTrimmedClearedWhenEmptyAndNoOtherEntryChanges) {
  ASSERT_TRUE(credentials::update_credentials([](credentials::Credentials& file) {
    file.api_keys.insert_or_assign("openai", "sk-other-provider-key");
  }));
  const auto entries = [] { return credentials::load_credentials().api_keys; };
  using Entries = std::map<std::string, std::string>;

  EXPECT_EQ(shown(save_key("  ov_first_key \n")), R"(ok {"saved":true})");
  EXPECT_EQ(entries(), (Entries{{"openai", "sk-other-provider-key"}, {std::string(kCredentialEntry), "ov_first_key"}}));

  const std::string refused = shown(save_key("sk-not-the-services"));
  EXPECT_TRUE(refused.starts_with("invalid_args: that is not a package service API key: those begin with \"ov_\"."))
      << refused;
  EXPECT_NE(refused.find("package-publishing scope"), std::string::npos) << refused;
  EXPECT_EQ(entries(), (Entries{{"openai", "sk-other-provider-key"}, {std::string(kCredentialEntry), "ov_first_key"}}));

  EXPECT_EQ(shown(save_key("ov_second_key")), R"(ok {"saved":true})");
  EXPECT_EQ(entries().at(std::string(kCredentialEntry)), "ov_second_key");
  EXPECT_EQ(shown(save_key("   ")), R"(ok {"saved":false})");
  EXPECT_EQ(entries(), (Entries{{"openai", "sk-other-provider-key"}}));
}

TEST_F(PublishTest, TheDeveloperVerbsReachTheKeyAndTheSubmission) {
  const GitRepo repo = published("home/work");
  orvex_testing::ScriptedServer server;
  server.reply("POST", "/v1/packages/notes/versions", orvex_testing::json_reply(200, R"({"state": "pending"})"));

  EXPECT_EQ(dev("app.publishKey", R"({"key": " ov_test_0123456789 "})"), R"(ok {"saved":true})");
  EXPECT_EQ(dev("app.publishKey", R"(["", "", null, false, false, false, 5])"),
            "invalid_args: invalid type: integer `5`, expected a string");
  EXPECT_EQ(dev("app.publish", R"({"registry": "http://127.0.0.1:1"})"),
            "invalid_args: publish needs the package's path");
  // A caller that does not stand for the person keeps the service's own address.
  const std::string args = R"({"path": "~/work", "registry": ")" + server.url("") + R"("})";
  EXPECT_EQ(dev("app.publish", args, Asker::other),
            "forbidden: the package service's address is the person's to change");
  const std::string answer = dev("app.publish", args);
  EXPECT_TRUE(answer.starts_with(R"(ok {"published":"notes","version":"1.2.0","commit":")" + repo.head())) << answer;
  EXPECT_NE(answer.find(R"("state":"pending","registry":")" + server.url("") + "\""), std::string::npos) << answer;
}

}  // namespace
}  // namespace orvex_apps::publish
