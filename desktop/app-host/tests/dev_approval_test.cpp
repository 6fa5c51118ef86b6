// The developer approval card: what it asks about, what an approval, a refusal and no answer
// store, the reload, and the credentials still to type in; over a real settings file, audit log
// and secret vault in a temp HOME, with the person's answer played by the question broker's stand-in.
#include "desktop/app-host/dev_approval.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/app-host/package_consent.h"
#include "desktop/app-host/tests/consent_home.h"
#include "desktop/apps/dev.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/white_space.h"
#include "libs/testing/files.h"

namespace orvex_app_host::dev_approval {
namespace {

using orvex_json::Value;
using orvex_wm_types::error::ApiError;

constexpr std::string_view kWeather =
    R"({"name": "Weather Desk", "version": "0.3.1", "permissions": {"pty": true, "wm": true, "secrets": ["apiKey"]}})";

// One card as the broker was asked to show it.
struct Card {
  std::string from;
  std::string title;
  Value fields;
};

class DevApprovalTest : public testing::ConsentHome {
 protected:
  void SetUp() override {
    install("weather", kWeather);
    env_->error_log = &errors_;
    // The person's next answer: the option's value, or the error with which the question ends.
    env_->on_raise_ask = [this](std::string from, std::string title, Value fields, std::optional<std::string>,
                                std::chrono::nanoseconds limit) -> orvex_engine::Task<env::Result<Value>> {
      std::lock_guard lock(mu_);
      cards_.push_back({std::move(from), std::move(title), std::move(fields)});
      limits_.push_back(limit);
      return answer_with(next_);
    };
  }

  static orvex_engine::Task<env::Result<Value>> answer_with(env::Result<Value> answer) { co_return answer; }
  static orvex_engine::Task<orvex_apps::env::AppsEnv::Spawned> spawned(
      std::shared_ptr<orvex_apps::running::RunningApp> app) {
    co_return app;
  }
  void person_says(std::string_view value) { next_ = Value(orvex_json::Object{{"decision", Value(value)}}); }

  env::Result<Value> request() { return block(dev_approval::command(env_, json(R"({"appId": "weather"})"))); }
  // The detail lines of the last card.
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    if (cards_.empty()) return {};
    const std::string& label = *cards_.back().fields.as_array()[0].string_at("label");
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = label.find('\n', start)) != std::string::npos; start = end + 1) {
      out.push_back(label.substr(start, end - start));
    }
    out.push_back(label.substr(start));
    return out;
  }
  std::size_t cards() {
    std::lock_guard lock(mu_);
    return cards_.size();
  }
  static std::string text(const Value& value) { return orvex_json::to_string(value); }
  void set(std::string_view approved) {
    auto done = block(package_consent::set_permissions(
        env_, orvex_wm_types::caller::Caller::Console{}, json(R"({"appId": "weather", "approved": )" + std::string(approved) + "}")));
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }

  orvex_apps::dev::ErrorLog errors_;
  std::mutex mu_;
  std::vector<Card> cards_;
  std::vector<std::chrono::nanoseconds> limits_;
  env::Result<Value> next_ = Value(orvex_json::Object{{"decision", Value("approve")}});
};

TEST_F(DevApprovalTest, TheCardListsWhatIsPendingInThePersonsWords) {
  person_says("approve");
  auto answer = request();
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  ASSERT_EQ(cards(), 1u);
  EXPECT_EQ(cards_[0].from, "weather");
  EXPECT_EQ(cards_[0].title, "Let Weather Desk use what it asks for?");
  EXPECT_EQ(limits_[0], std::chrono::seconds(600));
  // Approve and Reject, the engine's defaults.
  const Value& options = *cards_[0].fields.as_array()[0].find("options");
  EXPECT_EQ(text(options), R"([{"value":"approve","label":"Approve"},{"value":"reject","label":"Reject","danger":true}])");
  const std::vector<std::string> shown = lines();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_TRUE(shown[0].ends_with(": Opens a command line, which can run anything you could type.")) << shown[0];
  EXPECT_TRUE(shown[2].starts_with("Store a apiKey credential: Keeps a key you type in yourself")) << shown[2];

  // The audit line says what was approved, by whom, from where.
  const std::string log = orvex_testing::read_file(home_.path() / ".orvex-desktop" / "audit.jsonl");
  auto line = orvex_json::read(orvex_text::trim(log));
  ASSERT_TRUE(line.has_value()) << log;
  EXPECT_EQ(*line->string_at("kind"), "weather");
  EXPECT_EQ(*line->string_at("action"), "permissions.approve");
  EXPECT_EQ(*line->string_at("subject"), "Weather Desk 0.3.1");
  EXPECT_EQ(*line->string_at("source"), "developer panel");
  EXPECT_EQ(*line->string_at("outcome"), "approve");
  EXPECT_EQ(*line->string_at("note"), "Let Weather Desk use what it asks for?");
}

TEST_F(DevApprovalTest, AnApprovalIsStoredTheCredentialsToSaveNamedAndThePackageReloaded) {
  person_says("approve");
  auto answer = request();
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(text(stored("approvedPermissions")), R"({"weather":["pty","wm","secret:apiKey"]})");
  EXPECT_EQ(text(*answer->find("stored")), R"(["pty","wm","secret:apiKey"])");
  EXPECT_EQ(text(*answer->find("secretsToSave")), R"(["apiKey"])");
  EXPECT_TRUE(answer->find("asked")->as_bool());
  EXPECT_TRUE(answer->find("approved")->as_bool());
  // The package cannot start in this test: the reload's report says so, and the approval stands.
  const Value& reload = *answer->find("reload");
  EXPECT_FALSE(reload.find("ok")->as_bool()) << text(reload);
  EXPECT_EQ(*reload.string_at("reason"), "approved");
  const Value& failed = reload.find("stages")->as_array().back();
  EXPECT_EQ(*failed.string_at("name"), "start") << text(reload);
  EXPECT_EQ(*failed.string_at("code"), "unavailable");

  // Nothing is pending now: no card, and the key still to type in is named until it is saved.
  auto again = request();
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(cards(), 1u);
  EXPECT_EQ(text(*again), R"({"appId":"weather","asked":false,"approved":true,"stored":["pty","wm","secret:apiKey"],)"
                          R"("secretsToSave":["apiKey"]})");
  auto saved = package_consent::set_secret(*env_, orvex_wm_types::caller::Caller::Console{},
                                           json(R"({"appId": "weather", "name": "apiKey", "value": " k-9 "})"));
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  again = request();
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(text(*again->find("secretsToSave")), "[]");
}

TEST_F(DevApprovalTest, AReloadRestartsTheRunningInstance) {
  run("weather");
  env_->on_spawn = [this](orvex_wm_types::manifest::AppManifest manifest, std::filesystem::path,
                          std::optional<orvex_desktop_model::Workspace>,
                          std::string) -> orvex_engine::Task<orvex_apps::env::AppsEnv::Spawned> {
    auto played = orvex_testing::ScriptedIsolate::instance(std::move(manifest), clock_);
    played_.push_back(played);
    return spawned(played.app);
  };
  auto answer = request();
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  const Value& reload = *answer->find("reload");
  EXPECT_TRUE(reload.find("ok")->as_bool()) << text(reload);
  EXPECT_EQ(*reload.string_at("reason"), "approved");
  EXPECT_EQ(text(*reload.find("instances")), R"(["weather@global"])");
  EXPECT_EQ(played_.front().isolate->kinds(), std::vector<std::string>{"stop"});
  ASSERT_EQ(played_.size(), 2u);
  EXPECT_EQ(env_->registry.get("weather@global"), played_.back().app);
}

TEST_F(DevApprovalTest, PendingEntriesComeBeforeDeclinedOnes) {
  // "pty" approved, "wm" and the credential declined; then a new permission appears.
  set(R"(["pty"])");
  install("weather", R"({"name": "Weather Desk", "permissions": {"pty": true, "wm": true, "secrets": ["apiKey"],
                         "diagrams": true}})");
  person_says("approve");
  auto answer = request();
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  // Only the pending entry is asked about.
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_TRUE(lines()[0].ends_with(": Turns diagram text into pictures.")) << lines()[0];
  EXPECT_EQ(text(stored("approvedPermissions")), R"({"weather":["pty","diagrams"]})");
  EXPECT_EQ(text(stored("declinedPermissions")), R"({"weather":["wm","secret:apiKey"]})");

  // With nothing pending, the declined entries are asked about again.
  person_says("reject");
  answer = request();
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  ASSERT_EQ(lines().size(), 2u);
  EXPECT_TRUE(lines()[1].starts_with("Store a apiKey credential")) << lines()[1];
}

TEST_F(DevApprovalTest, ARefusalIsStoredAndAskedAboutAgain) {
  person_says("reject");
  auto answer = request();
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(text(*answer), R"({"appId":"weather","asked":true,"approved":false,"decision":"reject","reason":null,)"
                           R"("stored":[],"said":"Weather Desk was not given what it asked for; it keeps running )"
                           R"(without it."})");
  EXPECT_EQ(text(stored("declinedPermissions")), R"({"weather":["pty","wm","secret:apiKey"]})");
  // Nothing else is pending, so the next request asks about the same three.
  person_says("approve");
  answer = request();
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(lines().size(), 3u);
  EXPECT_EQ(text(stored("approvedPermissions")), R"({"weather":["pty","wm","secret:apiKey"]})");
  EXPECT_EQ(text(stored("declinedPermissions")), "null");
}

TEST_F(DevApprovalTest, AQuestionWithoutADecisionStoresNothing) {
  set(R"(["wm"])");
  struct Case {
    const char* name;
    env::Result<Value> answer;
    const char* decision;
    const char* reason;
  };
  const Case cases[] = {
      {"no answer in time", std::unexpected(ApiError("timeout", "the question was not answered in time")), "null",
       R"("timeout")"},
      {"withdrawn", std::unexpected(ApiError("cancelled", "the question was cancelled")), "null", R"("cancelled")"},
      {"an answer naming no offered action", Value(orvex_json::Object{{"decision", Value("maybe")}}), "null", "null"},
  };
  const std::string before = orvex_testing::read_file(settings_file());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    next_ = c.answer;
    auto answer = request();
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_FALSE(answer->find("approved")->as_bool());
    EXPECT_EQ(text(*answer->find("decision")), c.decision);
    EXPECT_EQ(text(*answer->find("reason")), c.reason);
    EXPECT_EQ(text(*answer->find("stored")), R"(["wm"])");
    EXPECT_EQ(orvex_testing::read_file(settings_file()), before);
  }
}

TEST_F(DevApprovalTest, FlagPermissionsTheManifestDoesNotNameAreNeitherOfferedNorAsked) {
  set(R"(["wm"])");  // the settings file exists, with another package's decisions
  const std::string before = orvex_testing::read_file(settings_file());
  int round = 0;
  for (const char* manifest : {R"({"name": "Plain"})", R"({"name": "Plain", "permissions": {}})",
                               R"({"name": "Plain", "permissions": {"pty": false, "media": false, "memory": false}})"}) {
    SCOPED_TRACE(manifest);
    const std::string id = "plain" + std::to_string(round++);
    install(id, manifest);
    auto answer = block(dev_approval::command(env_, json(R"({"appId": ")" + id + R"("})")));
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(text(*answer), R"({"appId":")" + id + R"(","asked":false,"approved":true,"stored":[],"secretsToSave":[]})");
  }
  EXPECT_EQ(cards(), 0u);
  EXPECT_EQ(orvex_testing::read_file(settings_file()), before);
}

TEST_F(DevApprovalTest, APackageThatCannotBeReadEndsTheRequest) {
  auto missing = block(dev_approval::command(env_, json(R"({"appId": "mail"})")));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "not_found");
  auto no_id = block(dev_approval::command(env_, json("{}")));
  ASSERT_FALSE(no_id.has_value());
  EXPECT_EQ(no_id.error(), ApiError("invalid_args", "missing field `appId`"));
  // An id from outside never reaches beyond the apps folder.
  install("outside", R"({"permissions": {"pty": true}})");
  std::filesystem::rename(apps() / "outside", home_.path() / "outside");
  auto escaped = block(dev_approval::command(env_, json(R"({"appId": "../../outside"})")));
  ASSERT_FALSE(escaped.has_value());
  EXPECT_EQ(escaped.error().code, "invalid_args");
  // A folder holding another package's manifest is no package of that id.
  std::filesystem::copy(apps() / "weather", apps() / "impostor", std::filesystem::copy_options::recursive);
  auto impostor = block(dev_approval::command(env_, json(R"({"appId": "impostor"})")));
  ASSERT_FALSE(impostor.has_value());
  EXPECT_EQ(impostor.error().code, "not_found");
  EXPECT_EQ(stored("approvedPermissions").kind(), orvex_json::Kind::Null);

  orvex_testing::write_file(apps() / "weather" / "manifest.json", "{not json");
  auto broken = request();
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().message.starts_with("bad manifest ")) << broken.error().message;
  EXPECT_EQ(cards(), 0u);
}

TEST(CardLine, TheHelpSentenceFollowsTheWordingWhenTheKeyHasOne) {
  struct Case {
    const char* key;
    const char* wording;
    const char* line;
  };
  const Case cases[] = {
      {"pty", "Open terminal sessions", "Open terminal sessions: Opens a command line, which can run anything you could type."},
      {"exec:git,ls", "Run git, ls", "Run git, ls: Starts these programs on your computer, and no others."},
      {"reads:notes.list", "Read notes.list", "Read notes.list"},
      {"", "Something", "Something"},
  };
  for (const Case& c : cases) EXPECT_EQ(card_line(c.key, c.wording), c.line) << c.key;
}

}  // namespace
}  // namespace orvex_app_host::dev_approval
