// The security and permission commands at the dispatcher: asking the person, answering waiting
// requests at the console and by voice, the stored grants and the settings that keep them, the
// person's path picker, the audit log, and the gate that keeps the person's answers the person's.
// A real core in a temporary profile with its real brokers and grant store.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/consent/consent.h"
#include "desktop/consent/gate_grants.h"
#include "desktop/consent/paths.h"
#include "desktop/settings/store.h"
#include "desktop/shell/core/core.h"
#include "desktop/native-views/picker.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"
#include "libs/testing/json.h"

namespace orvex_desktop::api {
namespace {

namespace dialog = orvex_native_views::dialog;
using orvex_json::Value;
using orvex_settings::settings::Settings;
using orvex_testing::json;
using orvex_wm_types::caller::Caller;

// What a test's picker was asked, and what it answers.
struct PickerState {
  std::optional<dialog::PickKind> kind;
  std::optional<std::string> start;
  dialog::Picked answer;
  int calls = 0;
};

orvex_engine::Task<dialog::Picked> answer_pick(std::shared_ptr<PickerState> state, dialog::PickKind kind,
                                               std::optional<std::string> start) {
  ++state->calls;
  state->kind = kind;
  state->start = std::move(start);
  co_return state->answer;
}

class SecurityCommandsTest : public ::testing::Test {
 protected:
  SecurityCommandsTest() {
    orvex_engine::Engine::install(engine_);
    open_core();
  }
  ~SecurityCommandsTest() override {
    core_.reset();
    engine_.shutdown();
  }

  // A core that reads the profile afresh, as at the program's next start.
  void open_core() {
    core_.reset();
    core_ = Core::new_arc();
  }

  DispatchResult run(Caller caller, std::string name, Value args) {
    return orvex_engine::block_on(engine_, Core::dispatch_as(core_, std::move(caller), std::move(name), std::move(args)));
  }
  Value ok(std::string name, std::string_view args = "{}", Caller caller = Caller::Console{}) {
    DispatchResult answer = run(std::move(caller), name, json(args));
    EXPECT_TRUE(answer.has_value()) << name << " " << args << ": " << answer.error().code << ": "
                                    << answer.error().message;
    return answer ? std::move(*answer) : Value();
  }
  // The error as "code: message".
  std::string failed(std::string name, std::string_view args, Caller caller = Caller::Console{}) {
    DispatchResult answer = run(std::move(caller), name, json(args));
    EXPECT_FALSE(answer.has_value()) << name << " answered " << orvex_json::to_string(*answer);
    return answer ? std::string() : answer.error().code + ": " + answer.error().message;
  }

  orvex_consent::security::PermissionBroker& broker() { return *core_->consent_state().security; }
  orvex_consent::grants::GrantStore& grant_store() { return core_->consent_state().grants; }

  // Starts "security.request" for a task; answers the wait and the id of the request once it waits.
  std::pair<orvex_engine::JoinHandle<DispatchResult>, std::string> raise(std::string_view args) {
    const std::size_t before = broker().snapshot().size();
    auto waiting = orvex_engine::spawn(engine_, Core::dispatch_as(core_, Caller::Task{"t1"}, "security.request", json(args)));
    EXPECT_TRUE(orvex_testing::eventually([&] { return broker().snapshot().size() == before + 1; }));
    const auto requests = broker().snapshot();
    return {std::move(waiting), requests.empty() ? std::string() : requests.back().id};
  }

  std::string settings_file() const {
    std::ifstream in(profile_.settings_path());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::shared_ptr<const Settings> settings() { return core_->settings_store().get(); }

  // The grant view of the store whose subject is `subject`, or null.
  Value grant_on(const std::string& subject) {
    const Value listed = ok("security.grants");
    if (const auto* grants = listed.find("grants"); grants != nullptr && grants->is_array()) {
      for (const Value& grant : grants->as_array()) {
        if (const std::string* s = grant.string_at("subject"); s != nullptr && *s == subject) return grant;
      }
    }
    return Value(nullptr);
  }
  static std::string id_of(const Value& grant) {
    const Value* id = grant.find("id");
    return id != nullptr ? orvex_json::to_string(*id) : std::string();
  }

  // A folder whose grant was kept in the settings at the last start.
  std::string seed_granted_folder(std::string_view name) {
    const std::filesystem::path folder = profile_.dir.path() / name;
    std::filesystem::create_directories(folder);
    const std::string path = std::filesystem::canonical(folder).string();
    EXPECT_TRUE(core_->settings_store().update([&](Settings& s) { s.granted_paths.push_back(path); }).has_value());
    open_core();
    return path;
  }

  testing::TempProfile profile_{"orvex-security-commands"};
  orvex_engine::Engine engine_{2};
  std::shared_ptr<Core> core_;
};

// ---- who may call ----

TEST_F(SecurityCommandsTest, PersonOnlyCommandsAreRefusedToEveryCallerButTheConsole) {
  const std::vector<std::string> person_only = {
      "security.resolve",        "security.voiceAnswer",      "security.revoke",
      "security.narrow",         "security.setEnabled",       "security.autoApproveSet",
      "security.autoApproveRevoke", "security.autoApproveRestore", "security.reviewGatesSet",
      "permissions.approve",     "permissions.deny",
  };
  struct Other {
    Caller caller;
    std::string named;
  };
  const std::vector<Other> others = {
      {Caller::External{}, "a command-port client"},
      {Caller::Task{"t9"}, "task t9"},
      {Caller::Package{"notes"}, "the package notes"},
      {Caller::agent("notes", "helper"), "the agent helper"},
  };
  for (const std::string& name : person_only) {
    SCOPED_TRACE(name);
    const DispatchResult console = run(Caller::Console{}, name, json("{}"));
    EXPECT_TRUE(console.has_value() || console.error().code != "consent_is_the_persons")
        << console.error().message;
    for (const Other& other : others) {
      SCOPED_TRACE(other.named);
      const DispatchResult refused = run(other.caller, name, json("{}"));
      ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error().code, "consent_is_the_persons");
      EXPECT_TRUE(refused.error().message.starts_with(name + " changes what the person has consented to"))
          << refused.error().message;
      EXPECT_NE(refused.error().message.find("only the person answers it"), std::string::npos);
      EXPECT_NE(refused.error().message.find(other.named + " cannot."), std::string::npos) << refused.error().message;
    }
  }
}

TEST_F(SecurityCommandsTest, ARefusedAnswerLeavesTheRequestWaiting) {
  auto [waiting, id] = raise(R"({"capability":"fs.read","subject":"/srv/a","reason":"r"})");
  const std::string args = R"({"id":")" + id + R"(","granted":true,"scope":"once"})";
  EXPECT_EQ(failed("security.resolve", args, Caller::External{}).substr(0, 22), "consent_is_the_persons");
  EXPECT_EQ(failed("security.voiceAnswer", R"({"id":")" + id + R"(","said":"yes"})", Caller::Task{"t1"}).substr(0, 22),
            "consent_is_the_persons");
  EXPECT_EQ(broker().snapshot().size(), 1u);
  EXPECT_EQ(ok("security.resolve", args), json(R"({"resolved":true})"));
  const DispatchResult outcome = waiting.get();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, json(R"({"granted":true,"scope":"once"})"));
}

// ---- asking ----

TEST_F(SecurityCommandsTest, RequestOffersItsScopesAndAnswersTheOutcome) {
  struct Case {
    std::string args;
    std::string offered;
    std::string answer;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {R"({"capability":"fs.read","subject":"/srv/a","reason":"to read"})", R"(["once","session"])",
       R"({"granted":true,"scope":"session"})", R"({"granted":true,"scope":"session"})"},
      {R"({"capability":"fs.read","subject":"/srv/b","reason":"r","scopes":[]})", R"(["once","session"])",
       R"({"granted":false})", R"({"granted":false,"scope":null})"},
      {R"({"capability":"fs.write","subject":"/srv/c","reason":"r","scopes":["once","persistent"]})",
       R"(["once","persistent"])", R"({"granted":true,"scope":"persistent"})", R"({"granted":true,"scope":"persistent"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto [waiting, id] = raise(c.args);
    const auto requests = broker().snapshot();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(orvex_json::to_value(requests[0].suggested_scopes), json(c.offered));
    EXPECT_EQ(requests[0].requester, "task:t1");

    const Value pending = ok("security.pending");
    ASSERT_NE(pending.find("pending"), nullptr);
    ASSERT_EQ(pending.find("pending")->as_array().size(), 1u);
    EXPECT_EQ(*pending.find("pending")->as_array()[0].string_at("id"), id);

    Value answer = json(c.answer);
    answer.as_object().push_back("id", Value(id));
    const DispatchResult resolved = run(Caller::Console{}, "security.resolve", std::move(answer));
    ASSERT_TRUE(resolved.has_value()) << resolved.error().message;
    EXPECT_EQ(*resolved, json(R"({"resolved":true})"));
    const DispatchResult outcome = waiting.get();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(*outcome, json(c.outcome));
  }
}

TEST_F(SecurityCommandsTest, BadArgumentsAreInvalidAndRaiseNothing) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"security.request", R"({"capability":"fs.read","subject":"/a","scopes":["forever"]})"},
      {"security.request", R"({"subject":"/a"})"},
      {"security.resolve", R"({"id":5,"granted":true})"},
      {"security.resolve", R"({"id":"perm-1","granted":true,"scope":"forever"})"},
      {"security.voiceAnswer", R"({"id":"perm-1"})"},
      {"security.revoke", "{}"},
      {"security.setEnabled", R"({"id":"1","enabled":"yes"})"},
      {"system.requestAccess", R"({"path":3})"},
  };
  for (const auto& [name, args] : cases) {
    SCOPED_TRACE(name + " " + args);
    EXPECT_TRUE(failed(name, args).starts_with("invalid_args: "));
  }
  EXPECT_TRUE(broker().snapshot().empty());
}

TEST_F(SecurityCommandsTest, ResolveReadsTheScopeAsAScopeOrAsJsonTextOfOne) {
  struct Case {
    const char* scope;    // the "scope" member as JSON
    const char* outcome;  // what the request's asker gets, or the command's error
  };
  const Case cases[] = {
      {R"("session")", R"({"granted":true,"scope":"session"})"},
      {R"("\"session\"")", R"({"granted":true,"scope":"session"})"},
      {"null", ""},  // none: the broker's own choice
      {"5", "invalid_args"},
      {R"("\"forever\"")", "invalid_args"},
      {R"({"scope":"session"})", "invalid_args"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scope);
    // A subject of its own each time: a grant for the session would answer the next at once.
    auto [waiting, id] = raise(R"({"capability":"fs.read","subject":"/srv/r)" + std::to_string(round++) +
                               R"(","reason":"r"})");
    const std::string args = R"({"id":")" + id + R"(","granted":true,"scope":)" + c.scope + "}";
    if (std::string_view(c.outcome) == "invalid_args") {
      EXPECT_TRUE(failed("security.resolve", args).starts_with("invalid_args: "));
      ASSERT_EQ(ok("security.resolve", R"({"id":")" + id + R"(","granted":false})"), json(R"({"resolved":true})"));
      (void)waiting.get();
      continue;
    }
    EXPECT_EQ(ok("security.resolve", args), json(R"({"resolved":true})"));
    const DispatchResult outcome = waiting.get();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    if (*c.outcome != '\0') EXPECT_EQ(*outcome, json(c.outcome));
  }
  EXPECT_EQ(failed("security.resolve", "null"), "invalid_args: invalid type: null, expected struct Args");
}

TEST_F(SecurityCommandsTest, ResolveOfAnIdThatIsNotWaitingAnswersFalse) {
  EXPECT_EQ(ok("security.resolve", R"({"id":"perm-77","granted":true})"), json(R"({"resolved":false})"));
}

// ---- answering aloud ----

TEST_F(SecurityCommandsTest, VoiceAnswersGrantDenyOrSendThePersonToTheCard) {
  struct Case {
    std::string capability;
    std::string said;
    std::string reply;
    std::optional<std::string> outcome;  // none: the request still waits
  };
  const std::string why = "this one is answered on the card, so you can see exactly what it is asking for";
  const std::vector<Case> cases = {
      {"fs.read", "yes, for this session", R"({"resolved":true,"action":"granted","scope":"session"})",
       R"({"granted":true,"scope":"session"})"},
      {"fs.read", "yes", R"({"resolved":true,"action":"granted","scope":"once"})", R"({"granted":true,"scope":"once"})"},
      {"fs.read", "no", R"({"resolved":true,"action":"denied"})", R"({"granted":false,"scope":null})"},
      {"fs.read", "yes, always allow it", R"({"resolved":false,"action":"useCard"})", std::nullopt},
      {"fs.read", "hmm, what was that", R"({"resolved":false,"action":"useCard"})", std::nullopt},
      {"cmd:terminal.exec", "yes", R"({"resolved":false,"action":"useCard","why":")" + why + R"("})", std::nullopt},
      {"cmd:workspace.delete", "no", R"({"resolved":false,"action":"useCard","why":")" + why + R"("})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capability + ": " + c.said);
    auto [waiting, id] =
        raise(R"({"capability":")" + c.capability + R"(","subject":"/srv/x","reason":"r"})");
    Value args = json("{}");
    args.as_object().push_back("id", Value(id));
    args.as_object().push_back("said", Value(c.said));
    const DispatchResult reply = run(Caller::Console{}, "security.voiceAnswer", std::move(args));
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
    EXPECT_EQ(*reply, json(c.reply));
    if (c.outcome) {
      EXPECT_TRUE(broker().snapshot().empty());
      const DispatchResult outcome = waiting.get();
      ASSERT_TRUE(outcome.has_value());
      EXPECT_EQ(*outcome, json(*c.outcome));
    } else {
      EXPECT_EQ(broker().snapshot().size(), 1u);
      ASSERT_TRUE(broker().resolve(id, false, std::nullopt));
      (void)waiting.get();
    }
  }
}

TEST_F(SecurityCommandsTest, VoiceAnswerOfAnUnknownIdResolvesNothing) {
  EXPECT_EQ(ok("security.voiceAnswer", R"({"id":"perm-41","said":"yes"})"),
            json(R"({"resolved":false,"action":"granted","scope":"once"})"));
  EXPECT_EQ(ok("security.voiceAnswer", R"({"id":"perm-41","said":"no"})"),
            json(R"({"resolved":false,"action":"denied"})"));
}

// ---- stored grants ----

TEST_F(SecurityCommandsTest, RevokeOfAnUnknownIdLeavesTheSettingsFileAlone) {
  seed_granted_folder("kept");
  const std::string before = settings_file();
  ASSERT_FALSE(before.empty());
  for (const char* id : {"987654", "abc", "", "-1", "1x"}) {
    SCOPED_TRACE(id);
    Value args = json("{}");
    args.as_object().push_back("id", Value(id));
    const DispatchResult reply = run(Caller::Console{}, "security.revoke", std::move(args));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, json(R"({"revoked":false})"));
    EXPECT_EQ(settings_file(), before);
  }
}

TEST_F(SecurityCommandsTest, RevokeTakesAKeptPathOutOfTheSettingsAndTheStore) {
  const std::string path = seed_granted_folder("revoked");
  const Value grant = grant_on(path);
  ASSERT_FALSE(grant.is_null());
  EXPECT_EQ(*grant.string_at("scope"), "persistent");
  EXPECT_EQ(ok("security.revoke", R"({"id":")" + id_of(grant) + R"("})"), json(R"({"revoked":true})"));
  EXPECT_TRUE(grant_on(path).is_null());
  EXPECT_TRUE(settings()->granted_paths.empty());
  EXPECT_EQ(settings_file().find(path), std::string::npos);
  open_core();
  EXPECT_TRUE(grant_on(path).is_null());
}

TEST_F(SecurityCommandsTest, ASettingsWriteThatFailsIsTheAnswerAndTheGrantStaysChanged) {
  const std::string revoked = seed_granted_folder("revoked");
  const std::string narrowed = seed_granted_folder("narrowed");
  const std::string revoked_id = id_of(grant_on(revoked));
  const std::string narrowed_id = id_of(grant_on(narrowed));
  // The settings file's cross-process lock cannot be taken while a folder stands in its place.
  const std::filesystem::path lock = profile_.settings_path().string() + ".lock";
  std::filesystem::remove(lock);
  std::filesystem::create_directories(lock / "inside");

  const std::string revoke_error = failed("security.revoke", R"({"id":")" + revoked_id + R"("})");
  EXPECT_TRUE(revoke_error.starts_with("internal: ")) << revoke_error;
  EXPECT_TRUE(grant_on(revoked).is_null());

  const std::string narrow_error = failed("security.narrow", R"({"id":")" + narrowed_id + R"("})");
  EXPECT_TRUE(narrow_error.starts_with("internal: ")) << narrow_error;
  EXPECT_EQ(*grant_on(narrowed).string_at("capability"), "fs.read");
}

TEST_F(SecurityCommandsTest, NarrowMovesThePathToTheReadOnlyPaths) {
  const std::string path = seed_granted_folder("narrowed");
  // Already among the read-only paths too: it stays there once.
  ASSERT_TRUE(core_->settings_store().update([&](Settings& s) { s.granted_read_paths.push_back(path); }).has_value());
  const Value grant = grant_on(path);
  ASSERT_EQ(*grant.string_at("capability"), "fs");
  const std::string args = R"({"id":")" + id_of(grant) + R"("})";

  Value expected = json(R"({"narrowed":true})");
  expected.as_object().push_back("subject", Value(path));
  EXPECT_EQ(ok("security.narrow", args), expected);
  EXPECT_EQ(*grant_on(path).string_at("capability"), "fs.read");
  const auto reread = orvex_settings::settings::SettingsStore::load();
  ASSERT_TRUE(reread.has_value());
  EXPECT_TRUE((*reread)->get()->granted_paths.empty());
  EXPECT_EQ((*reread)->get()->granted_read_paths, std::vector<std::string>{path});

  const std::string before = settings_file();
  EXPECT_EQ(ok("security.narrow", args), json(R"({"narrowed":false})"));
  EXPECT_EQ(ok("security.narrow", R"({"id":"123456"})"), json(R"({"narrowed":false})"));
  EXPECT_EQ(settings_file(), before);
}

TEST_F(SecurityCommandsTest, SetEnabledSwitchesAStoreGrantOrElseAReviewGateGrant) {
  const std::string path = seed_granted_folder("switched");
  const std::string path_id = id_of(grant_on(path));
  orvex_consent::gates::grants::GateGrants& gates = core_->consent_state().gate_grants;
  const std::uint64_t gate_id = grant_store().next_id();
  gates.keep_for_session(gate_id, {"fs.write", "args sha256:00", orvex_consent::gates::GateKind::Destructive, 1},
                         "writing one file", "system");
  const std::string gate_args = std::to_string(gate_id);

  EXPECT_EQ(ok("security.setEnabled", R"({"id":")" + path_id + R"(","enabled":false})"), json(R"({"changed":true})"));
  EXPECT_EQ(grant_on(path).find("enabled")->as_bool(), false);
  EXPECT_EQ(ok("security.setEnabled", R"({"id":")" + gate_args + R"(","enabled":false})"), json(R"({"changed":true})"));
  ASSERT_EQ(gates.views().size(), 1u);
  EXPECT_FALSE(gates.views()[0].enabled);
  EXPECT_EQ(ok("security.setEnabled", R"({"id":")" + gate_args + R"(","enabled":true})"), json(R"({"changed":true})"));
  EXPECT_TRUE(gates.views()[0].enabled);
  EXPECT_EQ(ok("security.setEnabled", R"({"id":"424242","enabled":true})"), json(R"({"changed":false})"));

  // A review-gate grant is revoked by the gates, before the store is asked.
  EXPECT_EQ(ok("security.revoke", R"({"id":")" + gate_args + R"("})"), json(R"({"revoked":true})"));
  EXPECT_TRUE(gates.views().empty());
}

TEST_F(SecurityCommandsTest, GrantsListTheStoreAndItsAudit) {
  grant_store().record_grant(orvex_desktop_permissions::PermissionScope::Session, "fs.read", "/srv/data", "task:t1",
                             std::nullopt);
  grant_store().record_denied("fs.write", "/srv/data", "task:t1", std::nullopt);
  const Value listed = ok("security.grants");
  ASSERT_NE(listed.find("grants"), nullptr);
  ASSERT_EQ(listed.find("grants")->as_array().size(), 1u);
  const Value& grant = listed.find("grants")->as_array()[0];
  EXPECT_EQ(*grant.string_at("kind"), "path");
  EXPECT_EQ(*grant.string_at("subject"), "/srv/data");
  EXPECT_EQ(*grant.string_at("scope"), "session");
  ASSERT_NE(listed.find("audit"), nullptr);
  ASSERT_EQ(listed.find("audit")->as_array().size(), 2u);
  EXPECT_EQ(listed.find("audit")->as_array()[1].find("granted")->as_bool(), false);
}

// ---- the person's path picker ----

class RequestAccessTest : public SecurityCommandsTest {
 protected:
  RequestAccessTest() {
    picked_ = (profile_.dir.path() / "picked").string();
    std::filesystem::create_directories(picked_);
  }
  std::shared_ptr<PickerState> use_picker(dialog::Picked answer) {
    auto state = std::make_shared<PickerState>();
    state->answer = std::move(answer);
    core_->set_picker([state](dialog::PickKind kind, std::optional<std::string> start) {
      return answer_pick(state, kind, std::move(start));
    });
    return state;
  }
  bool allows(std::string_view capability) {
    const auto canonical = orvex_policy::sets::canonicalize_for_check(picked_);
    return canonical && grant_store().allows(capability, *canonical, std::nullopt);
  }
  std::vector<Value> policy_traces() {
    std::vector<Value> found;
    for (Value& entry : core_->trace_log().recent(orvex_diagnostics::trace::TraceLog::kCapacity)) {
      if (const std::string* b = entry.string_at("boundary"); b != nullptr && *b == "policy") found.push_back(entry);
    }
    return found;
  }

  std::string picked_;
};

TEST_F(RequestAccessTest, WithoutAPickerTheCoresAnswerIsPassedOn) {
  EXPECT_EQ(failed("system.requestAccess", R"({"path":"/srv/a/b.txt","access":"write"})"),
            "unavailable: no folder picker in this build");
  EXPECT_TRUE(settings()->granted_paths.empty());
  EXPECT_TRUE(settings()->granted_read_paths.empty());
}

TEST_F(RequestAccessTest, APickerErrorOrACancelGrantsNothing) {
  use_picker(std::unexpected(orvex_wm_types::error::ApiError("internal", "the picker broke")));
  EXPECT_EQ(failed("system.requestAccess", "{}"), "internal: the picker broke");
  use_picker(std::optional<std::string>());
  EXPECT_EQ(ok("system.requestAccess", R"({"access":"write","reason":"to save"})"),
            json(R"({"granted":false,"reason":"the person cancelled the picker"})"));
  EXPECT_TRUE(grant_store().snapshot().grants.empty());
  EXPECT_TRUE(settings()->granted_paths.empty());
  EXPECT_TRUE(policy_traces().empty());
}

TEST_F(RequestAccessTest, ThePickerOpensOfTheKindAskedNearThePath) {
  struct Case {
    std::string args;
    dialog::PickKind kind;
    std::optional<std::string> start;
  };
  const std::vector<Case> cases = {
      {"{}", dialog::PickKind::File, std::nullopt},
      {R"({"kind":"dir","path":"/srv/data/notes.txt"})", dialog::PickKind::Folder, "/srv/data"},
      {R"({"kind":"folder","path":"notes.txt"})", dialog::PickKind::Folder, std::nullopt},
      {R"({"kind":"file","path":"/srv/data/"})", dialog::PickKind::File, "/srv/data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const auto state = use_picker(std::optional<std::string>());
    (void)ok("system.requestAccess", c.args);
    EXPECT_EQ(state->calls, 1);
    EXPECT_EQ(state->kind, c.kind);
    EXPECT_EQ(state->start, c.start);
  }
}

TEST_F(RequestAccessTest, AReadGrantIsKeptReadOnlyAndAWriteGrantReadWrite) {
  struct Case {
    std::string access;  // the `access` member, or none when empty
    bool write;
  };
  const std::vector<Case> cases = {{"", false}, {R"("read")", false}, {R"("WRITE")", false}, {R"("write")", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.access);
    ASSERT_TRUE(core_->settings_store()
                    .update([](Settings& s) {
                      s.granted_paths.clear();
                      s.granted_read_paths.clear();
                    })
                    .has_value());
    open_core();
    use_picker(std::optional<std::string>(picked_));
    const std::string args = c.access.empty() ? "{}" : R"({"access":)" + c.access + "}";
    Value expected = json(R"({"granted":true})");
    auto& reply = expected.as_object();
    reply.push_back("path", Value(picked_));
    reply.push_back("access", Value(c.write ? "fs.write" : "fs.read"));
    reply.push_back("excludes", c.write ? Value(nullptr)
                                        : Value("reading only — changing anything here is a separate permission"));
    reply.push_back("note", Value(c.write ? "granted; retry the write — it applies to this run too"
                                          : "granted; retry the read — it applies to this run too"));
    EXPECT_EQ(ok("system.requestAccess", args), expected);
    // A second grant of the same path is stored once.
    EXPECT_EQ(ok("system.requestAccess", args), expected);

    const std::vector<std::string> once{picked_};
    EXPECT_EQ(settings()->granted_paths, c.write ? once : std::vector<std::string>{});
    EXPECT_EQ(settings()->granted_read_paths, c.write ? std::vector<std::string>{} : once);
    for (bool restarted : {false, true}) {
      SCOPED_TRACE(restarted ? "after a restart" : "in this run");
      if (restarted) open_core();
      EXPECT_TRUE(allows("fs.read"));
      EXPECT_EQ(allows("fs.write"), c.write);
    }
  }
}

// Picked twice, and through a link, the folder is one grant under its own name: one revoke ends
// the access in this run and at the next start.
TEST_F(RequestAccessTest, OneRevokeEndsARepeatedGrantNowAndAfterARestart) {
  const std::string canonical = std::filesystem::canonical(picked_).string();
  const std::filesystem::path link = profile_.dir.path() / "through-a-link";
  std::filesystem::create_directory_symlink(canonical, link);
  use_picker(std::optional<std::string>(link.string()));
  for (int i = 0; i < 2; ++i) ok("system.requestAccess", R"({"access":"write"})");
  EXPECT_EQ(settings()->granted_paths, std::vector<std::string>{canonical});

  const Value listed = ok("security.grants");
  std::vector<std::string> ids;
  for (const Value& grant : listed.find("grants")->as_array()) {
    if (const std::string* subject = grant.string_at("subject"); subject != nullptr && *subject == canonical) {
      ids.push_back(id_of(grant));
    }
  }
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ok("security.revoke", R"({"id":")" + ids[0] + R"("})"), json(R"({"revoked":true})"));
  EXPECT_FALSE(allows("fs.write"));
  EXPECT_FALSE(allows("fs.read"));
  EXPECT_TRUE(settings()->granted_paths.empty());
  open_core();
  EXPECT_FALSE(allows("fs.read"));
}

TEST_F(RequestAccessTest, AGivenReasonIsTracedOnce) {
  struct Case {
    std::string args;
    bool traced;
  };
  const std::vector<Case> cases = {
      {R"({"access":"write","reason":"to save the report"})", true},
      {R"({"reason":"  \n"})", false},
      {"{}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    open_core();
    use_picker(std::optional<std::string>(picked_));
    (void)ok("system.requestAccess", c.args, Caller::Task{"t3"});
    const std::vector<Value> traces = policy_traces();
    if (!c.traced) {
      EXPECT_TRUE(traces.empty());
      continue;
    }
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(*traces[0].string_at("event"), "requestAccess");
    Value detail = json("{}");
    detail.as_object().push_back("path", Value(picked_));
    detail.as_object().push_back("access", Value("fs.write"));
    detail.as_object().push_back("reason", Value("to save the report"));
    EXPECT_EQ(*traces[0].find("detail"), detail);
  }
  // A grant made now names who asked.
  ASSERT_TRUE(core_->settings_store()
                  .update([](Settings& s) {
                    s.granted_paths.clear();
                    s.granted_read_paths.clear();
                  })
                  .has_value());
  open_core();
  use_picker(std::optional<std::string>(picked_));
  (void)ok("system.requestAccess", "{}", Caller::Task{"t3"});
  const auto canonical = orvex_policy::sets::canonicalize_for_check(picked_);
  ASSERT_TRUE(canonical.has_value());
  std::vector<std::string> requesters;
  for (const auto& grant : grant_store().snapshot().grants) {
    if (grant.subject == canonical->string()) requesters.push_back(grant.requester);
  }
  EXPECT_EQ(requesters, std::vector<std::string>{"task:t3"});
}

// ---- the audit log and auto-approval ----

TEST_F(SecurityCommandsTest, AuditListAnswersTheLogsRecordsOrItsDecodingError) {
  const Value listed = ok("audit.list", R"({"kind":"gate","limit":5})");
  ASSERT_NE(listed.find("records"), nullptr);
  EXPECT_TRUE(listed.find("records")->is_array());
  EXPECT_TRUE(ok("audit.list", "null").find("records") != nullptr);
  EXPECT_TRUE(failed("audit.list", R"({"limit":"many"})").starts_with("invalid_args: audit.list: "));
}

TEST_F(SecurityCommandsTest, AnAutoApprovalChangeIsLoggedForTheApiOnceSaved) {
  orvex_testing::CapturedLog& log = orvex_testing::captured_log();
  const auto api_lines = [&log] {
    std::vector<std::string> lines;
    for (auto& line : log.take()) {
      if (line.target == "orvex_desktop::api" && line.text.starts_with("auto-approval changed: ")) {
        lines.push_back(line.text);
      }
    }
    return lines;
  };
  (void)api_lines();
  (void)ok("security.autoApproveSet", R"({"enabled":true,"rules":{"workspace-read":false}})");
  const std::vector<std::string> lines = api_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "auto-approval changed: " + orvex_json::to_json(settings()->auto_approve));

  EXPECT_TRUE(failed("security.autoApproveSet", R"({"rules":{"noSuchRule":true}})").starts_with("invalid: "));
  EXPECT_TRUE(api_lines().empty());
}

}  // namespace
}  // namespace orvex_desktop::api
