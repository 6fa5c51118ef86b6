// The host bridge over fake ports: the three disciplines, the arguments each verb sends, the
// answers it reads, the provider catalogue, the commands it dispatches and the persisted-window
// record.
#include "desktop/workspaces/bridge.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libs/platform/engine/engine.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/same.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/json.h"

namespace {

namespace bridge = orvex_workspaces::bridge;
using orvex_host::ports::Dispatched;
using orvex_json::Value;
using orvex_testing::json;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;

// What one port call carried.
struct Sent {
  std::string port;
  std::string verb;
  std::string args;    // compact JSON
  std::string caller;  // its address
  friend bool operator==(const Sent&, const Sent&) = default;
};

std::ostream& operator<<(std::ostream& os, const Sent& s) {
  return os << s.port << " " << s.verb << " " << s.args << " as " << s.caller;
}

// Ports that record what they are sent and answer what the test says.
class Recorder {
 public:
  using Answer = std::function<Dispatched(std::string_view verb)>;

  template <class Port>
  std::shared_ptr<Port> port(std::string word) {
    auto p = std::make_shared<Port>();
    p->on_dispatch([this, word](orvex_host::host::Host&, const Caller& caller, std::string_view verb, Value args) {
      std::lock_guard lock(mu_);
      sent_.push_back(Sent{word, std::string(verb), orvex_json::to_string(args), caller.address()});
      return answer_ ? answer_(verb) : Dispatched(Value());
    });
    return p;
  }
  void answer(Answer a) {
    std::lock_guard lock(mu_);
    answer_ = std::move(a);
  }
  std::vector<Sent> take() {
    std::lock_guard lock(mu_);
    return std::exchange(sent_, {});
  }

 private:
  std::mutex mu_;
  std::vector<Sent> sent_;
  Answer answer_;
};

// A host with every port the bridge reaches, each recording.
struct Wired {
  std::shared_ptr<orvex_testing::FakeHost> host = orvex_testing::FakeHost::make();
  Recorder recorder;
  Wired() {
    host->set_windows(recorder.port<orvex_testing::FakeWindowsPort>("windows"));
    host->set_apps(recorder.port<orvex_testing::FakeAppsPort>("apps"));
    host->set_inbox(recorder.port<orvex_testing::FakeInboxPort>("inbox"));
    host->set_consent(recorder.port<orvex_testing::FakeConsentPort>("consent"));
    host->set_provider(recorder.port<orvex_testing::FakeProviderPort>("provider"));
    host->set_speech(recorder.port<orvex_testing::FakeSpeechPort>("speech"));
    auto diagnostics = std::make_shared<orvex_testing::FakePort>("diagnostics");
    diagnostics->on_dispatch([this](orvex_host::host::Host&, const Caller& caller, std::string_view verb, Value args) {
      seen.push_back(Sent{"diagnostics", std::string(verb), orvex_json::to_string(args), caller.address()});
      return diagnostics_answer ? diagnostics_answer(verb) : Dispatched(Value());
    });
    host->set_diagnostics(diagnostics);
  }
  std::vector<Sent> seen;  // the diagnostics port's, on the test's thread only
  Recorder::Answer diagnostics_answer;
  std::vector<Sent> sent() {
    std::vector<Sent> all = recorder.take();
    all.insert(all.end(), seen.begin(), seen.end());
    seen.clear();
    return all;
  }
};

// The debug lines the bridge's targets logged since the last call.
std::vector<std::string> bridge_lines() {
  std::vector<std::string> lines;
  for (const auto& line : orvex_testing::captured_log().take()) {
    if (line.target.starts_with("orvex_workspaces::")) lines.push_back(line.target + " " + line.text);
  }
  return lines;
}

// ---- the three disciplines ----

struct DisciplineCase {
  const char* name;
  bool has_port;
  std::function<Dispatched()> answer;  // what the port answers "dirty"
  std::optional<Value> read;           // what read<Value> answers (nothing: absent)
  std::optional<bool> read_bool;       // what read<bool> answers
  std::string required;                // what require answers: a value's JSON, or "error <code>: <message>"
  std::vector<std::string> lines;      // logged by read and again by notify
};

TEST(BridgeDisciplines, EachOutcomeOfAPortReadsNotifiesAndRequiresAsTheTableSays) {
  const std::string error_line = "orvex_workspaces::bridge dirty: the tabs are not part of this build";
  const std::vector<DisciplineCase> cases = {
      {"no port",
       false,
       nullptr,
       std::nullopt,
       std::nullopt,
       "error unavailable: nothing on this workbench answers dirty",
       {}},
      {"unknown verb",
       true,
       [] { return Dispatched(); },
       std::nullopt,
       std::nullopt,
       "error unavailable: nothing on this workbench answers dirty",
       {}},
      {"error",
       true,
       [] { return Dispatched(std::unexpected(ApiError("unavailable", "the tabs are not part of this build"))); },
       std::nullopt,
       std::nullopt,
       "error unavailable: the tabs are not part of this build",
       {error_line}},
      {"value", true, [] { return Dispatched(Value(true)); }, Value(true), true, "true", {}},
      {"undecodable", true, [] { return Dispatched(Value("yes")); }, Value("yes"), std::nullopt, "\"yes\"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = orvex_testing::FakeHost::make();
    auto port = std::make_shared<orvex_testing::FakeWindowsPort>();
    std::vector<std::string> callers;
    port->on_dispatch([&](orvex_host::host::Host&, const Caller& caller, std::string_view verb, Value args) {
      EXPECT_EQ(verb, "dirty");
      EXPECT_EQ(orvex_json::to_string(args), R"({"windowId":"w1"})");
      callers.push_back(caller.address());
      return c.answer();
    });
    if (c.has_port) host->set_windows(port);
    (void)bridge_lines();

    auto args = [] { return json(R"({"windowId":"w1"})"); };
    EXPECT_EQ(bridge::read_value(*host, host->windows(), "dirty", args()), c.read);
    EXPECT_EQ(bridge::read<bool>(*host, host->windows(), "dirty", args()), c.read_bool);
    EXPECT_EQ(bridge::windows::dirty(*host, "w1"), c.read_bool.value_or(false));
    std::vector<std::string> expected_lines;
    for (int reads = 0; reads < 3; ++reads) expected_lines.insert(expected_lines.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(bridge_lines(), expected_lines) << "reads";

    bridge::notify(*host, host->windows(), "dirty", args());
    EXPECT_EQ(bridge_lines(), c.lines) << "notify";

    auto required = bridge::require(*host, host->windows(), "dirty", args());
    EXPECT_EQ(required ? orvex_json::to_string(*required)
                       : "error " + required.error().code + ": " + required.error().message,
              c.required);
    EXPECT_EQ(bridge_lines(), std::vector<std::string>{}) << "require logs nothing";

    for (const std::string& caller : callers) EXPECT_EQ(caller, "system");
    EXPECT_EQ(callers.size(), c.has_port ? 5u : 0u);
  }
}

// ---- what each verb sends ----

struct SendCase {
  const char* name;
  std::function<void(orvex_host::host::Host&)> call;
  Sent sent;
};

TEST(BridgeVerbs, EachOperationSendsItsVerbWithItsKeysInTableOrderAsTheSystem) {
  using orvex_desktop_chrome::WindowRect;
  const WindowRect rect{1.5, 2.5, 300.5, 200.5};
  const std::string rect_json = R"({"x":1.5,"y":2.5,"width":300.5,"height":200.5})";
  orvex_wm_types::post::PostArgs bare;
  bare.to = "agent:ops";
  bare.body = "hello";
  orvex_wm_types::post::PostArgs full = bare;
  full.kind = "request";
  full.subject = "s";
  full.payload = json(R"({"a":1})");
  full.wake = true;
  full.hops = -2;
  full.dedupe_key = "d";
  full.reply_to = "r";
  full.workspace_id = "ws-1";
  full.expect_reply = false;
  orvex_wm_types::manifest::AppManifest manifest;
  manifest.id = "notes";
  const std::string manifest_json = orvex_json::to_string(orvex_json::to_value(manifest));

  const std::vector<SendCase> cases = {
      {"list", [](auto& h) { bridge::windows::list(h); }, {"windows", "list", "null", "system"}},
      {"pushState", [](auto& h) { bridge::windows::push_state(h); }, {"windows", "pushState", "null", "system"}},
      {"insetsChanged",
       [](auto& h) { bridge::windows::insets_changed(h); },
       {"windows", "insetsChanged", "null", "system"}},
      {"applyWorkspaceVisibility",
       [](auto& h) { bridge::windows::apply_workspace_visibility(h); },
       {"windows", "applyWorkspaceVisibility", "null", "system"}},
      {"close",
       [](auto& h) { (void)bridge::windows::close_window(h, "w1"); },
       {"windows", "close", R"({"windowId":"w1"})", "system"}},
      {"focus",
       [](auto& h) { (void)bridge::windows::focus_window(h, "w1"); },
       {"windows", "focus", R"({"windowId":"w1"})", "system"}},
      {"open without url",
       [](auto& h) { (void)bridge::windows::open_window(h, orvex_desktop_model::WindowKind::Terminal, {}); },
       {"windows", "open", R"({"kind":"terminal","url":null})", "system"}},
      {"open with url",
       [](auto& h) {
         (void)bridge::windows::open_window(h, orvex_desktop_model::WindowKind::Browser, "https://a.test/");
       },
       {"windows", "open", R"({"kind":"browser","url":"https://a.test/"})", "system"}},
      {"placeStored",
       [&](auto& h) { (void)bridge::windows::place_stored(h, "w1", rect); },
       {"windows", "placeStored", R"({"windowId":"w1","rect":)" + rect_json + "}", "system"}},
      {"indicatorsArrived",
       [](auto& h) { bridge::windows::indicators_arrived(h, "ws-2"); },
       {"windows", "indicatorsArrived", R"({"workspaceId":"ws-2"})", "system"}},
      {"sticky.rehome",
       [](auto& h) { bridge::windows::sticky::rehome(h, "ws-2"); },
       {"windows", "sticky.rehome", R"({"workspaceId":"ws-2"})", "system"}},
      {"sticky.set toggle",
       [](auto& h) { (void)bridge::windows::sticky::set_sticky(h, "w1", std::nullopt); },
       {"windows", "sticky.set", R"({"windowId":"w1","on":null})", "system"}},
      {"gadget.set off",
       [](auto& h) { (void)bridge::windows::gadget::set_gadget(h, "w1", false); },
       {"windows", "gadget.set", R"({"windowId":"w1","on":false})", "system"}},
      {"gadget.adopt",
       [&](auto& h) { bridge::windows::gadget::adopt(h, "w1", rect); },
       {"windows", "gadget.adopt", R"({"windowId":"w1","normal":)" + rect_json + "}", "system"}},
      {"session.snapshot",
       [](auto& h) { bridge::session::snapshot(h); },
       {"windows", "session.snapshot", "null", "system"}},
      {"uiState", [](auto& h) { bridge::windows::ui_state(h); }, {"windows", "uiState", "null", "system"}},
      {"install",
       [](auto& h) { (void)bridge::apps::install(h, "/src/pkg"); },
       {"apps", "install", R"({"from":"/src/pkg"})", "system"}},
      {"appDir",
       [](auto& h) { bridge::apps::app_dir(h, "notes"); },
       {"apps", "appDir", R"({"appId":"notes"})", "system"}},
      {"link",
       [](auto& h) { (void)bridge::apps::link(h, "/src/pkg", true); },
       {"apps", "link", R"({"path":"/src/pkg","flow":true})", "system"}},
      {"seedStamp.rememberCopy",
       [](auto& h) { bridge::apps::seed_stamp::remember_copy(h, "notes", "/b", "/i", "/s.json"); },
       {"apps", "seedStamp.rememberCopy", R"({"id":"notes","bundled":"/b","installed":"/i","stamps":"/s.json"})",
        "system"}},
      {"seedStamp.contentChanged",
       [](auto& h) { bridge::apps::seed_stamp::content_changed(h, "notes", "/b", "/i", "/s.json"); },
       {"apps", "seedStamp.contentChanged", R"({"id":"notes","bundled":"/b","installed":"/i","stamps":"/s.json"})",
        "system"}},
      {"registry.contentDigest",
       [](auto& h) { bridge::apps::registry::content_digest(h, "/pkg"); },
       {"apps", "registry.contentDigest", R"({"dir":"/pkg"})", "system"}},
      {"registry.permissionKeys",
       [&](auto& h) { bridge::apps::registry::permission_keys(h, manifest); },
       {"apps", "registry.permissionKeys", R"({"manifest":)" + manifest_json + "}", "system"}},
      {"registry.permissionLines",
       [&](auto& h) { bridge::apps::registry::permission_lines(h, manifest); },
       {"apps", "registry.permissionLines", R"({"manifest":)" + manifest_json + "}", "system"}},
      {"post with nothing optional",
       [&](auto& h) { (void)bridge::inbox::post(h, "system", bare); },
       {"inbox", "post",
        R"({"sender":"system","kind":"message","to":"agent:ops","subject":null,"body":"hello","payload":null,"wake":false,"hops":null,"dedupeKey":null,"replyTo":null,"workspaceId":null,"expectReply":null})",
        "system"}},
      {"post with everything",
       [&](auto& h) { (void)bridge::inbox::post(h, "notes", full); },
       {"inbox", "post",
        R"({"sender":"notes","kind":"request","to":"agent:ops","subject":"s","body":"hello","payload":{"a":1},"wake":true,"hops":-2,"dedupeKey":"d","replyTo":"r","workspaceId":"ws-1","expectReply":false})",
        "system"}},
      {"provider status", [](auto& h) { bridge::provider::status(h); }, {"provider", "status", "null", "system"}},
      {"speech status", [](auto& h) { bridge::speech::status(h); }, {"speech", "status", "null", "system"}},
      {"audit", [](auto& h) { bridge::consent::audit(h); }, {"consent", "audit", "null", "system"}},
      {"worktree preflight",
       [](auto& h) { bridge::storage::preflight(h, false, "/wt/feature-x"); },
       {"diagnostics", "storage.preflight", R"({"op":"worktree","target":"/wt/feature-x"})", "system"}},
      {"build preflight",
       [](auto& h) { bridge::storage::preflight(h, true, "/b"); },
       {"diagnostics", "storage.preflight", R"({"op":"build","target":"/b"})", "system"}},
      {"trace",
       [](auto& h) { bridge::trace(h, "workspace", "folderSet", json(R"({"id":"ws-1","folder":"/p"})")); },
       {"diagnostics", "trace", R"({"boundary":"workspace","event":"folderSet","detail":{"id":"ws-1","folder":"/p"}})",
        "system"}},
  };
  ASSERT_EQ(std::string(bare.kind), "message") << "the post record's default kind changed";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wired w;
    c.call(*w.host);
    EXPECT_EQ(w.sent(), std::vector<Sent>{c.sent});
  }
}

TEST(BridgeVerbs, TheTraceLeavesADebugLineBeforeItNotifiesTheDiagnosticsPort) {
  Wired w;
  (void)bridge_lines();
  bridge::trace(*w.host, "workspace", "folderCreated", json(R"({"folder":"/a/b","top":"/a"})"));
  EXPECT_EQ(bridge_lines(), std::vector<std::string>{
                                R"(orvex_workspaces::bridge [workspace] folderCreated: {"folder":"/a/b","top":"/a"})"});
  auto host = orvex_testing::FakeHost::make();
  bridge::trace(*host, "workspace", "folderSet", Value());
  EXPECT_EQ(bridge_lines(), std::vector<std::string>{"orvex_workspaces::bridge [workspace] folderSet: null"})
      << "without a diagnostics port the line is still written";
}

// ---- what each verb answers ----

TEST(BridgeAnswers, AHostWithoutPortsFallsBackAndFailsRequiredCallsWithTheVerb) {
  auto host = orvex_testing::FakeHost::make();
  (void)bridge_lines();
  EXPECT_TRUE(bridge::windows::list(*host).empty());
  EXPECT_FALSE(bridge::windows::gadget::is_gadget(*host, "w1"));
  EXPECT_TRUE(bridge::windows::sticky::rehome(*host, "ws-1").empty());
  EXPECT_EQ(bridge::apps::app_dir(*host, "notes"), std::filesystem::path());
  EXPECT_FALSE(bridge::apps::seed_stamp::content_changed(*host, "notes", "/b", "/i", "/s"));
  bridge::apps::seed_stamp::remember_copy(*host, "notes", "/b", "/i", "/s");
  EXPECT_TRUE(bridge::apps::registry::permission_keys(*host, {}).empty());
  EXPECT_EQ(bridge::apps::registry::content_digest(*host, "/p"), std::nullopt);
  EXPECT_EQ(bridge::session::snapshot(*host), std::nullopt);
  EXPECT_EQ(bridge::storage::preflight(*host, false, "/wt"), std::nullopt);
  EXPECT_EQ(
      orvex_json::to_string(bridge::apps::provider_catalogue(*host, orvex_wm_types::manifest::ProviderKind::Schedules)),
      R"({"providers":[]})");
  struct Required {
    const char* verb;
    orvex_wm_types::error::Result<Value> answer;
  };
  const std::vector<Required> required = {
      {"install", bridge::apps::install(*host, "/src")},
      {"close", bridge::windows::close_window(*host, "w1")},
      {"post", bridge::inbox::post(*host, "system", {})},
  };
  for (const auto& r : required) {
    ASSERT_FALSE(r.answer) << r.verb;
    EXPECT_EQ(r.answer.error(), ApiError("unavailable", std::string("nothing on this workbench answers ") + r.verb));
  }
  auto placed = bridge::windows::place_stored(*host, "w1", {});
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().message, "nothing on this workbench answers placeStored");
  EXPECT_EQ(bridge_lines(), std::vector<std::string>{}) << "a missing port is never logged";
}

TEST(BridgeAnswers, TogglesAnswerFalseForAnythingButABoolean) {
  struct Case {
    Value answer;
    bool state;
  };
  for (const auto& c :
       std::vector<Case>{{Value(true), true}, {Value(false), false}, {Value(1), false}, {Value(), false}}) {
    Wired w;
    w.recorder.answer([&](std::string_view) { return Dispatched(c.answer); });
    SCOPED_TRACE(orvex_json::to_string(c.answer));
    EXPECT_EQ(bridge::windows::sticky::set_sticky(*w.host, "w1", true), c.state);
    EXPECT_EQ(bridge::windows::gadget::set_gadget(*w.host, "w1", std::nullopt), c.state);
  }
  Wired w;
  w.recorder.answer(
      [](std::string_view) { return Dispatched(std::unexpected(ApiError("not_found", "no window w1"))); });
  auto refused = bridge::windows::sticky::set_sticky(*w.host, "w1", true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ApiError("not_found", "no window w1"));
}

TEST(BridgeAnswers, TypedReadsDecodeWhatThePortsAnswer) {
  Wired w;
  w.recorder.answer([](std::string_view verb) -> Dispatched {
    if (verb == "appDir") return Value("/apps/notes");
    if (verb == "linkedSources") return json(R"({"notes":"/src/notes"})");
    if (verb == "registry.builtIn") return json(R"({"dir":null,"searched":["/a","/b"]})");
    if (verb == "registry.builtInEntries")
      return json(R"([{"id":"n","name":"N","icon":"i","source":"s","version":"1.0.0","description":"d","extra":1}])");
    if (verb == "status") return json(R"({"ready":true,"message":"ok","demo":true,"action":null,"providerId":"x"})");
    if (verb == "audit")
      return json(R"([{"seq":1,"capability":"fs","subject":"notes","granted":true,"requester":"x"}])");
    if (verb == "uiState") return json(R"({"windows":[],"focused":null})");
    if (verb == "sticky.rehome") return json(R"(["w1","w2"])");
    if (verb == "registry.contentDigest") return Value(7);
    return Dispatched();
  });
  EXPECT_EQ(bridge::apps::app_dir(*w.host, "notes"), std::filesystem::path("/apps/notes"));
  EXPECT_EQ(bridge::apps::linked_sources(*w.host), (std::map<std::string, std::string>{{"notes", "/src/notes"}}));
  EXPECT_EQ(bridge::apps::registry::built_in(*w.host), (bridge::apps::registry::BuiltIn{std::nullopt, {"/a", "/b"}}));
  const auto entries = bridge::apps::registry::built_in_entries(*w.host);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].git_ref, std::nullopt);
  EXPECT_EQ(entries[0].version, "1.0.0");
  EXPECT_EQ(bridge::provider::status(*w.host), (bridge::provider::Status{true, true, "ok", std::nullopt, ""}));
  EXPECT_EQ(bridge::speech::status(*w.host), (bridge::speech::Status{true, "ok"}));
  EXPECT_EQ(bridge::consent::audit(*w.host), (std::vector<bridge::consent::AuditRecord>{{"fs", "notes", true}}));
  EXPECT_EQ(bridge::windows::ui_state(*w.host), bridge::windows::UiState{});
  EXPECT_EQ(bridge::windows::sticky::rehome(*w.host, "ws-1"), (std::vector<std::string>{"w1", "w2"}));
  EXPECT_EQ(bridge::apps::registry::content_digest(*w.host, "/p"), std::nullopt) << "a digest that is not a text";
  EXPECT_EQ(bridge::apps::registry::content_digest(*w.host, std::string("/p\xff")), std::nullopt)
      << "a folder that is not UTF-8 is not sent";
  std::vector<std::string> digests;
  for (const Sent& sent : w.sent()) {
    if (sent.verb == "registry.contentDigest") digests.push_back(sent.args);
  }
  EXPECT_EQ(digests, std::vector<std::string>{R"({"dir":"/p"})"});

  // A shipped entry without one of its required texts makes the whole list unreadable.
  w.recorder.answer([](std::string_view) -> Dispatched {
    return json(R"([{"id":"n","name":"N","icon":"i","source":"s","version":"1.0.0"}])");
  });
  EXPECT_TRUE(bridge::apps::registry::built_in_entries(*w.host).empty());
}

TEST(BridgeAnswers, TheStoragePreflightAnswersOnlyARefusal) {
  struct Case {
    const char* name;
    std::function<Dispatched()> answer;
    std::optional<ApiError> refusal;
  };
  const ApiError low("low_disk_space", "Creating a worktree needs 2.0 GB; 1.0 GB is free");
  const std::vector<Case> cases = {
      {"agreed", [] { return Dispatched(Value()); }, std::nullopt},
      {"unknown verb", [] { return Dispatched(); }, std::nullopt},
      {"refused", [&] { return Dispatched(std::unexpected(low)); }, low},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wired w;
    w.diagnostics_answer = [&](std::string_view) { return c.answer(); };
    EXPECT_EQ(bridge::storage::preflight(*w.host, false, "/wt/x"), c.refusal);
  }
}

// ---- the provider catalogue ----

TEST(BridgeCatalogue, ListsTheDeclaringPackagesInOrderWithLabelsAndCompleteness) {
  Wired w;
  w.recorder.answer([](std::string_view verb) -> Dispatched {
    if (verb != "installedManifests") return Dispatched();
    return json(R"([
      {"id":"cal","name":"Calendar","scheduleProvider":{"label":"Meetings","subsystems":["work"],
        "verbs":["scheduleSearch","scheduleResolve","scheduleCreate","scheduleUpdate","scheduleDelete"]}},
      {"id":"plain","name":"Plain"},
      {"id":"half","name":"Half","scheduleProvider":{"verbs":["scheduleSearch"]}},
      {"id":"bare","scheduleProvider":{}},
      {"id":"tickets","provider":{"verbs":["providerSearch"]}}
    ])");
  });
  EXPECT_EQ(
      orvex_json::to_string(
          bridge::apps::provider_catalogue(*w.host, orvex_wm_types::manifest::ProviderKind::Schedules)),
      R"({"providers":[)"
      R"({"id":"cal","label":"Meetings","subsystems":["work"],"verbs":["scheduleSearch","scheduleResolve","scheduleCreate","scheduleUpdate","scheduleDelete"],"complete":true},)"
      R"({"id":"half","label":"Half","subsystems":[],"verbs":["scheduleSearch"],"complete":false},)"
      R"({"id":"bare","label":"bare","subsystems":[],"verbs":[],"complete":false}]})");
  EXPECT_EQ(
      orvex_json::to_string(
          bridge::apps::provider_catalogue(*w.host, orvex_wm_types::manifest::ProviderKind::WorkItems)),
      R"({"providers":[{"id":"tickets","label":"tickets","subsystems":[],"verbs":["providerSearch"],"complete":false}]})");
  EXPECT_EQ(w.sent().front(), (Sent{"apps", "installedManifests", "null", "system"}));
}

// ---- commands through the dispatcher ----

// What the dispatcher of the command tests answers: the reload and the stop fail.
orvex_engine::Task<orvex_host::host::DispatchResult> answer_command(std::string name) {
  if (name == "app.reload" || name == "app.stopForWorkspace")
    co_return std::unexpected(ApiError("not_running", "notes is not running"));
  co_return Value("done");
}

TEST(BridgeCommands, PackageCommandsGoThroughTheDispatcherAsTheSystem) {
  orvex_engine::Engine engine(1);
  auto host = orvex_testing::FakeHost::make();
  std::vector<Sent> dispatched;
  std::mutex mu;
  // Records at once and answers from a coroutine of its own: the handler object is gone by the
  // time the task runs.
  host->set_dispatch([&](Caller caller, std::string name, Value args) {
    {
      std::lock_guard lock(mu);
      dispatched.push_back(Sent{"dispatch", name, orvex_json::to_string(args), caller.address()});
    }
    return answer_command(std::move(name));
  });
  (void)bridge_lines();

  auto called =
      orvex_engine::block_on(engine, bridge::apps::call_command(*host, "demo", "providerResolve", json(R"({"q":1})")));
  EXPECT_EQ(called, orvex_host::host::DispatchResult(Value("done")));
  auto opened = orvex_engine::block_on(engine, bridge::apps::open_named(*host, "notes", std::nullopt, "editor"));
  EXPECT_TRUE(opened);
  orvex_engine::block_on(engine, bridge::apps::stop_for_workspace(*host, "ws-2"));
  auto reloaded = orvex_engine::block_on(engine, bridge::apps::reload(*host, "notes"));
  EXPECT_EQ(reloaded,
            orvex_host::host::DispatchResult(std::unexpected(ApiError("not_running", "notes is not running"))));
  orvex_engine::block_on(engine, orvex_workspaces::packages::reload_if_running(host, "notes"));

  EXPECT_EQ(dispatched,
            (std::vector<Sent>{
                {"dispatch", "apps.demo.providerResolve", R"({"q":1})", "system"},
                {"dispatch", "app.openNamed", R"({"appId":"notes","agent":null,"role":"editor"})", "system"},
                {"dispatch", "app.stopForWorkspace", R"({"workspaceId":"ws-2"})", "system"},
                {"dispatch", "app.reload", R"({"appId":"notes"})", "system"},
                {"dispatch", "app.reload", R"({"appId":"notes"})", "system"},
            }));
  EXPECT_EQ(bridge_lines(), (std::vector<std::string>{
                                "orvex_workspaces::bridge::apps app.stopForWorkspace: notes is not running",
                                "orvex_workspaces::packages reload notes after re-link: notes is not running",
                            }));
}

// ---- the persisted window ----

using orvex_workspaces::bridge::session::PersistedWindow;
using orvex_workspaces::bridge::session::Snapshot;

TEST(PersistedWindowRecord, ReadAndWrittenAgainItKeepsWhatTheSessionStored) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const std::string rect = R"({"x":1.5,"y":2.5,"width":300.5,"height":200.5})";
  const std::vector<Case> cases = {
      {"an extra key after the defaults", R"({"kind":"browser","rect":)" + rect + R"(,"tabs":["t1",{"url":"u"}]})",
       R"({"kind":"browser","rect":)" + rect + R"(,"z":0,"tabs":["t1",{"url":"u"}]})"},
      {"sticky false and no url are not written", R"({"kind":"terminal","rect":)" + rect + R"(,"sticky":false})",
       R"({"kind":"terminal","rect":)" + rect + R"(,"z":0})"},
      {"every named key, extras interleaved, written in order",
       R"({"formerNames":["a"],"sticky":true,"gadgetNormal":)" + rect + R"(,"workspaceId":"ws-1","role":"r",)" +
           R"("browserId":"b1","agent":"ag","appId":"notes","url":"https://a.test/","z":-7,"rect":)" + rect +
           R"(,"kind":"app","restore":{"x":null}})",
       R"({"kind":"app","rect":)" + rect +
           R"(,"z":-7,"url":"https://a.test/","appId":"notes","agent":"ag","role":"r","workspaceId":"ws-1","gadgetNormal":)" +
           rect + R"(,"sticky":true,"formerNames":["a"],"browserId":"b1","restore":{"x":null}})"},
      {"the most negative stacking order", R"({"kind":"pdf","rect":)" + rect + R"(,"z":-2147483648})",
       R"({"kind":"pdf","rect":)" + rect + R"(,"z":-2147483648})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto from_text = orvex_json::from_text<PersistedWindow>(c.in);
    ASSERT_TRUE(from_text) << from_text.error().message;
    EXPECT_EQ(orvex_json::to_json(*from_text), c.out);
    auto from_value = orvex_json::from_value<PersistedWindow>(json(c.in));
    ASSERT_TRUE(from_value);
    EXPECT_EQ(*from_value, *from_text);
    EXPECT_EQ(orvex_json::to_string(orvex_json::to_value(*from_value)), c.out) << "the value form writes the same";
    auto again = orvex_json::from_text<PersistedWindow>(c.out);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *from_text) << "written and read again, nothing changes";
  }
}

TEST(PersistedWindowRecord, RecordsMissingARequiredKeyOrNamingOneTwiceDoNotRead) {
  const std::string rect = R"({"x":0,"y":0,"width":10,"height":10})";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"kind":"browser"})", "missing field `rect`"},
      {R"({"rect":)" + rect + "}", "missing field `kind`"},
      {R"({"kind":"browser","rect":)" + rect + R"(,"kind":"app"})", "duplicate field `kind`"},
      {R"({"kind":"browser","rect":)" + rect + R"(,"z":2147483648})", "expected i32"},
      {R"({"kind":"window","rect":)" + rect + "}", "unknown variant `window`"},
      {R"(["browser"])", "expected struct PersistedWindow"},
  };
  for (const auto& [text, why] : cases) {
    SCOPED_TRACE(text);
    auto read = orvex_json::from_text<PersistedWindow>(text);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().message.find(why), std::string::npos) << read.error().message;
  }
}

TEST(PersistedWindowRecord, ASnapshotHoldingOneUnreadableWindowReadsAsNothing) {
  Wired w;
  const std::string good = R"({"kind":"browser","rect":{"x":0,"y":0,"width":10,"height":10},"tabs":[1]})";
  w.recorder.answer([&](std::string_view) -> Dispatched { return json(R"({"windows":[)" + good + "]}"); });
  auto snapshot = bridge::session::snapshot(*w.host);
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->windows.size(), 1u);
  EXPECT_EQ(orvex_json::to_string(*snapshot->windows[0].extra.find("tabs")), "[1]");
  w.recorder.answer(
      [&](std::string_view) -> Dispatched { return json(R"({"windows":[)" + good + R"(,{"kind":"app"}]})"); });
  EXPECT_EQ(bridge::session::snapshot(*w.host), std::nullopt);
}

}  // namespace
