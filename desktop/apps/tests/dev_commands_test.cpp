// The developer command dispatcher: how it decodes the arguments of the shared record and of a
// verb's own record (objects, positional arrays, null, wrong types) and in which order it checks
// them, a verb that needs a package id, a name that is none of the verbs, and the error log the
// errors verb answers and clears; the docs and kit verbs reach their services.
#include "desktop/apps/dev_commands.h"

#include <gtest/gtest.h>

#include <string>

#include "desktop/apps/dev.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "desktop/apps/testing/fake_apps_env.h"

namespace orvex_apps::dev_commands {
namespace {

using orvex_json::Value;

class DevCommandsTest : public ::testing::Test {
 protected:
  DevCommandsTest() { env_->error_log = &errors_; }

  // "ok <answer>" or "<code>: <message>".
  std::string run(std::string name, std::string_view args) {
    auto read = orvex_json::read(args);
    EXPECT_TRUE(read) << args;
    auto answer = orvex_engine::block_on(engine_, command(*env_, std::move(name), read ? *read : Value()));
    if (!answer) return answer.error().code + ": " + answer.error().message;
    return "ok " + orvex_json::to_string(*answer);
  }

  dev::ErrorLog errors_;
  std::shared_ptr<orvex_testing::FakeAppsEnv> env_ = orvex_testing::FakeAppsEnv::make();
  orvex_engine::Engine engine_{2};
};

TEST_F(DevCommandsTest, ArgumentsDecodeBeforeTheNameIsLookedAtAndInTheVerbsOwnRecord) {
  errors_.record("notes", "start", "boom");
  struct Case {
    const char* name;
    const char* args;
    const char* answer;  // a prefix of the answer
  };
  const Case cases[] = {
      // The shared record: an object, an array read by position, keys not known ignored.
      {"app.errors", R"({"appId": "notes", "extra": 1})", R"(ok {"appId":"notes","errors":[{"at_ms":)"},
      {"app.errors", R"({"appId": "notes", "topic": null, "git": null, "parent": null})", R"(ok {"appId":"notes")"},
      {"app.errors", R"(["notes", "", null, false, false, false, "", null, {"url": "x"}, false, null, null, null, 0, false, null])",
       R"(ok {"appId":"notes","errors":[{"at_ms":)"},
      // Every key is optional, in an array too: the elements left out take their defaults.
      {"app.errors", R"(["notes"])", R"(ok {"appId":"notes","errors":[{"at_ms":)"},
      {"app.errors", R"({})", "invalid_args: app.errors needs an appId"},
      {"app.reload", R"({})", "invalid_args: app.reload needs an appId"},
      {"app.reload", R"(["", "", null, false, false, false, "", null, null, false, null, null, null, 0, false, null])",
       "invalid_args: app.reload needs an appId"},
      // Null for an id, a flag or a number, wrong types, a value that is no record.
      {"app.reload", R"({"appId": null})", "invalid_args: invalid type: null, expected a string"},
      {"app.reload", R"({"appId": "notes", "report": "yes"})", "invalid_args: invalid type: string \"yes\", expected a boolean"},
      {"app.reload", R"({"appId": "notes", "offset": -1})", "invalid_args: invalid value"},
      {"app.errors", R"("notes")", "invalid_args: invalid type: string \"notes\", expected struct Args"},
      {"app.errors", R"(null)", "invalid_args: invalid type: null, expected struct Args"},
      // A name outside the family: not found with good arguments, the decoder's error with bad ones.
      {"app.nothing", R"({})", "not_found: app.nothing is not a developer-mode command"},
      {"app.nothing", R"({"deep": "very"})", "invalid_args: invalid type: string \"very\", expected a boolean"},
      // The verbs with records of their own.
      {"app.unlink", R"(7)", "invalid_args: invalid type: integer `7`, expected struct Target"},
      {"app.devFork", R"({"path": 1})", "invalid_args: invalid type: integer `1`, expected a string"},
      {"app.devFork", R"({"path": "/x", "id": "a", "newId": "b"})", "invalid_args: duplicate field `id`"},
      // Decoded, then the folder resolved before anything is forked.
      {"app.devFork", R"(["/no/such/orvex/x", "", null, "Fork"])", "not_found: /no/such/orvex/x is not a folder"},
      {"app.devFork", R"({"path": "/no/such/orvex/x", "newId": null, "name": null})", "not_found: /no/such/orvex/x is not a folder"},
      {"app.unlink", R"({"appId": "  "})", "invalid_args: unlink needs an appId"},
      {"app.unlink", R"(["/x", " no-such-orvex-package "])", "not_found: no-such-orvex-package is not linked"},
      {"app.openSource", R"({"root": true})", "invalid_args: app.openSource needs an appId"},
      {"app.openSource", R"({"appId": "notes", "root": "yes"})", "invalid_args: invalid type: string \"yes\", expected a boolean"},
      {"app.devDiscover", R"({"deep": "very"})", "invalid_args: a folder is needed"},
      {"app.devDiscover", R"(["/no/such/orvex/folder"])", "not_found: /no/such/orvex/folder is not a folder"},
      {"app.devDiscover", R"({"path": "/x", "id": "a", "newId": "b"})", "invalid_args: duplicate field `id`"},
      {"app.devPlan", R"({"description": 1})", "invalid_args: invalid type: integer `1`, expected a string"},
      {"app.devPlan", R"({"id": null, "name": null, "parent": null, "remote": null, "agent": null})",
       "invalid_args: start needs a description: what the package should do"},
      {"app.devStart", R"(["x", null, "  ", null, null, null])", "invalid_args: start needs a description: what the package should do"},
      {"app.devStart", R"({"description": "a timer", "agent": "Codex"})",
       R"(invalid_args: agent is "claude", "codex" or "none", not "Codex")"},
      {"app.devOpen", R"(7)", "invalid_args: invalid type: integer `7`, expected struct OpenArgs"},
      {"app.devOpen", R"(["  ", null, null, null, null, null, false, null, null])",
       "invalid_args: open needs a folder or a git URL"},
      {"app.devOpen", R"({"source": "git@example.invalid:x.git", "agent": "cursor"})",
       R"(invalid_args: agent is "claude", "codex" or "none", not "cursor")"},
      {"app.devCommit", R"({"message": "x", "deep": true})", "invalid_args: unknown field `deep`"},
      {"app.devCommit", R"({"message": "x"})",
       "invalid_args: commit needs the package: its appId, or the absolute path of its folder"},
      // The docs and the kit, with the shared record's "topic", "offset" and "path".
      {"app.devDocs", R"({})", R"(ok {"topics":[{"topic":"build-a-package",)"},
      {"app.devDocs", R"({"topic": null, "offset": 3})", R"(ok {"topics":[{"topic":"build-a-package",)"},
      {"app.devDocs", R"({"topic": "wm-api", "offset": 24000})", R"x(ok {"topic":"wm-api","title":"The wm API (wm.d.ts)","offset":24000,)x"},
      {"app.devDocs", R"({"topic": "wm-api", "offset": "1"})", "invalid_args: invalid type: string \"1\", expected u64"},
      {"app.devKit", R"({})", "invalid_args: kit needs the package's path"},
      {"app.devKit", R"({"path": "/no/such/orvex/folder"})", "not_found: /no/such/orvex/folder has no manifest.json"},
      // The package tests, with the shared record's "appId".
      {"app.devTest", R"({})", "invalid_args: app.devTest needs an appId"},
      {"app.devTest", R"(["no-such-orvex-package"])", "not_found: no package no-such-orvex-package at "},
      {"app.devTest", R"({"appId": "../x"})", "not_found: no package ../x at "},
      // Verbs' own checks; the git choice is read before the id is required.
      {"app.create", R"({"git": 7})", R"(invalid_args: git is "init", "none" or { remote: url }, not 7)"},
      {"app.create", R"({"git": {"remote": " "}})", "invalid_args: git: { remote } needs a repository URL"},
      {"app.create", R"({"git": null})", "invalid_args: app.create needs an appId"},
      {"app.inspect", R"({})", "invalid_args: app.inspect needs an appId"},
      {"app.link", R"({})", "invalid_args: link needs a path"},
      {"app.link", R"({"fork": true, "id": "x"})", "invalid_args: link needs a path"},
      {"app.link", R"({"path": "/no/such/orvex/x", "fork": true})", "not_found: /no/such/orvex/x is not a folder"},
  };
  for (const Case& c : cases) {
    const std::string answer = run(c.name, c.args);
    EXPECT_TRUE(answer.starts_with(c.answer)) << c.name << " " << c.args << "\n  " << answer;
  }
}

TEST_F(DevCommandsTest, ErrorsWithClearAnswerWhatWasThereAndLeaveNone) {
  errors_.record("notes", "start", "boom");
  errors_.record("clock", "start", "other");
  EXPECT_TRUE(run("app.errors", R"({"appId": "notes", "clear": true})").find(R"("message":"boom")") != std::string::npos);
  EXPECT_EQ(run("app.errors", R"({"appId": "notes"})"), R"(ok {"appId":"notes","errors":[]})");
  EXPECT_EQ(errors_.recent("clock").size(), 1u);
}

}  // namespace
}  // namespace orvex_apps::dev_commands
