#include "desktop/consent/permission_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/consent/consent.h"
#include "desktop/consent/decision_log.h"
#include "desktop/settings/store.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "desktop/consent/testing/fake_workbench.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"

namespace {

using namespace orvex_consent::permissions;
using orvex_consent::security::Outcome;
using orvex_json::Value;
using orvex_policy::permissions::Decision;
using orvex_policy::permissions::DecisionRecord;
using orvex_policy::permissions::Via;

constexpr std::uint64_t kStart = 1'766'000'000'000;  // a fixed moment, in milliseconds

constexpr std::string_view kRefusalText =
    "answering a permission request is the person's, at the console or on the card. This lane cannot resolve one — "
    "a caller that could approve its own request would be granting itself what it asked for.";

using orvex_testing::json;

std::string text_of(const Value& value) { return orvex_json::to_string(value); }

PermissionRequest request_of(std::string requester, std::optional<std::string> job_id,
                             std::vector<PermissionScope> scopes = {PermissionScope::Once, PermissionScope::Session}) {
  PermissionRequest r;
  r.requester = std::move(requester);
  r.capability = "fs.write";
  r.subject = "/home/p/notes.txt";
  r.reason = "save the notes";
  r.title = "Write notes.txt";
  r.suggested_scopes = std::move(scopes);
  r.job_id = std::move(job_id);
  return r;
}

PendingDetail detail_of(std::string id, std::optional<std::string> job_id) {
  PendingDetail d;
  d.request = request_of("notes", std::move(job_id));
  d.request.id = std::move(id);
  d.raised_at = kStart;
  d.resumable = true;
  return d;
}

// A real consent state on a real engine, a manual clock and a settings store in a temp folder,
// seen through a fake workbench.
class PermissionCommands : public ::testing::Test {
 protected:
  PermissionCommands() {
    wb->fake_host().set_settings(settings.get());
    wb->set_consent(&consent);
    consent.attach(wb);
  }
  ~PermissionCommands() override {
    // Raisers still waiting end expired; their tasks end before the engine goes.
    consent.security->withdraw([](const PermissionRequest&) { return true; }, "the test ended");
    for (auto& raiser : raisers) {
      if (raiser.second) (void)raiser.first.get();
    }
  }

  void set_workspace(std::optional<std::string> workspace) {
    ASSERT_TRUE(settings->update([&](orvex_settings::settings::Settings& s) { s.active_workspace = workspace; }));
  }

  // Raises `request` on `on` and returns once the broker lists it.
  void raise(PermissionRequest request, orvex_engine::Engine* on = nullptr) {
    const std::size_t before = consent.security->pending_details().size();
    const bool ours = on == nullptr;
    raisers.emplace_back(orvex_engine::spawn(ours ? engine : *on, consent.security->request_from_caller(request)),
                         ours);
    wait_until([&] { return consent.security->pending_details().size() > before; });
  }

  template <class Condition>
  static void wait_until(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "gave up waiting";
      std::this_thread::yield();
    }
  }

  // The outcome the n-th raiser (from 0) received.
  Outcome outcome(std::size_t n) {
    raisers[n].second = false;
    return raisers[n].first.get();
  }

  std::vector<std::string> waiting_ids() const {
    std::vector<std::string> ids;
    for (const auto& d : consent.security->pending_details()) ids.push_back(d.request.id);
    return ids;
  }

  orvex_testing::TempDir dir{"orvex-permission-commands"};
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings =
      orvex_settings::settings::SettingsStore::empty(dir.path() / "settings.json");
  orvex_engine::Engine engine{2};
  std::shared_ptr<orvex_clock::ManualClock> clock =
      std::make_shared<orvex_clock::ManualClock>(orvex_clock::WallTime(std::chrono::milliseconds(kStart)));
  std::shared_ptr<orvex_testing::FakeWorkbench> wb = std::make_shared<orvex_testing::FakeWorkbench>();
  orvex_consent::workbench::Consent consent{orvex_consent::workbench::BrokerEnv{nullptr, clock, &engine}};
  // Each raiser's handle, and whether the fixture still has to collect it.
  std::vector<std::pair<orvex_engine::JoinHandle<Outcome>, bool>> raisers;
};

// ---- who may call ----

TEST_F(PermissionCommands, EachCommandAdmitsOnlyItsCallersAndRefusesOthersBeforeReadingArguments) {
  raise(request_of("notes", "job-a"));
  const Caller callers[] = {Caller::Console{}, Caller::System{},  Caller::Package{"notes"},
                            Caller::Agent{"notes", "helper"}, Caller::Task{"t-1"}, Caller::External{}};
  struct Row {
    std::string_view command;
    std::vector<std::string> admitted;  // addresses of the admitted callers
  };
  const Row rows[] = {
      {"permissions.approve", {"console"}},
      {"permissions.audit", {"console", "system", "task:t-1"}},
      {"permissions.deny", {"console"}},
      {"permissions.focus", {"console"}},
      {"permissions.get", {"console"}},
      {"permissions.pending", {"console"}},
  };
  ASSERT_EQ(std::size(rows), kCommands.size());
  for (const Row& row : rows) {
    const Command* found = command(row.command);
    ASSERT_NE(found, nullptr) << row.command;
    EXPECT_EQ(found->name, row.command);
    for (const Caller& caller : callers) {
      SCOPED_TRACE(std::string(row.command) + " from " + caller.address());
      const bool expected = std::ranges::find(row.admitted, caller.address()) != row.admitted.end();
      EXPECT_EQ(admitted(found->admits, caller), expected);
      // Arguments that could never be read: an admitted caller never gets the refusal, a refused
      // one gets nothing else.
      auto reply = found->handler(*wb, caller, Value(42));
      if (expected) {
        EXPECT_FALSE(!reply && reply.error().code == "refused") << reply.error();
      } else {
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), ApiError("refused", kRefusalText));
      }
    }
  }
  // Nothing was settled on the way.
  EXPECT_EQ(waiting_ids(), std::vector<std::string>{"perm-1"});
  EXPECT_EQ(command("permissions.nothing"), nullptr);
  EXPECT_EQ(command("security.resolve"), nullptr);
}

// ---- shared operations ----

TEST(PermissionOperations, DescribeNamesTheTarget) {
  const std::pair<Target, std::string> cases[] = {
      {Target{}, "no request"},
      {Target{std::nullopt, "job-7"}, "job job-7"},
      {Target{"perm-3", std::nullopt}, "id perm-3"},
      {Target{"perm-3", "job-7"}, "id perm-3 and job job-7"},
  };
  for (const auto& [target, text] : cases) EXPECT_EQ(describe(target), text);
}

TEST(PermissionOperations, FindMatchesIdAndJobExactly) {
  const std::vector<PendingDetail> pending = {detail_of("perm-1", "job-a"), detail_of("perm-2", "job-a"),
                                              detail_of("perm-3", std::nullopt), detail_of("perm-4", "job-b")};
  struct Case {
    Target target;
    std::optional<std::string> found;  // else the error
    std::string code;
    std::string message;
  };
  const std::string gone = ". It may have been answered already, or expired — wm.permissions.audit() says which.";
  const Case cases[] = {
      {Target{}, {}, "invalid", "name the request: { id } from wm.permissions.pending(), or { jobId } of the job that is parked"},
      {Target{"perm-3", {}}, "perm-3", "", ""},
      {Target{{}, "job-b"}, "perm-4", "", ""},
      {Target{"perm-1", "job-a"}, "perm-1", "", ""},
      {Target{{}, "job-a"}, {}, "ambiguous",
       "2 requests match job job-a; name one by its id from wm.permissions.pending()"},
      // A request without a job never matches a job.
      {Target{"perm-3", "job-b"}, {}, "not_found", "no permission request is waiting for id perm-3 and job job-b" + gone},
      {Target{"perm-1", "job-b"}, {}, "not_found", "no permission request is waiting for id perm-1 and job job-b" + gone},
      {Target{"PERM-1", {}}, {}, "not_found", "no permission request is waiting for id PERM-1" + gone},
      {Target{"", {}}, {}, "not_found", "no permission request is waiting for id " + gone},
      {Target{{}, "job"}, {}, "not_found", "no permission request is waiting for job job" + gone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.target));
    auto found = find(pending, c.target);
    if (c.found) {
      ASSERT_TRUE(found) << found.error();
      EXPECT_EQ(found->request.id, *c.found);
    } else {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error(), ApiError(c.code, c.message));
    }
  }
}

TEST(PermissionOperations, ScopeForGrantsOnlyWhatTheRequestOffers) {
  using enum PermissionScope;
  struct Case {
    std::vector<PermissionScope> offered;
    std::optional<PermissionScope> asked;
    std::optional<PermissionScope> granted;  // else refused with `message`
    std::string message;
  };
  const Case cases[] = {
      {{Once, Session}, std::nullopt, Once, ""},
      {{Once, Session}, Session, Session, ""},
      {{Once, Session}, Persistent, {}, "Persistent is wider than this request allows. It offers: Once, Session"},
      {{Once, Session}, Workspace, {}, "Workspace is wider than this request allows. It offers: Once, Session"},
      {{Session, Workspace}, std::nullopt, {}, "Once is wider than this request allows. It offers: Session, Workspace"},
      {{Persistent}, Persistent, Persistent, ""},
      {{}, std::nullopt, Once, ""},
      {{}, Once, Once, ""},
      {{}, Session, {}, "this request offers no scope wider than \"once\""},
      {{}, Persistent, {}, "this request offers no scope wider than \"once\""},
  };
  for (const Case& c : cases) {
    PermissionRequest request = request_of("notes", std::nullopt, c.offered);
    auto scope = scope_for(request, c.asked);
    if (c.granted) {
      ASSERT_TRUE(scope) << scope.error();
      EXPECT_EQ(*scope, *c.granted);
    } else {
      ASSERT_FALSE(scope);
      EXPECT_EQ(scope.error(), ApiError("refused", c.message));
    }
  }
}

TEST(PermissionOperations, ViewWritesEveryKeyInOrder) {
  PendingDetail full = detail_of("perm-2", "job-a");
  full.request.excludes = "other files";
  full.request.window_id = "w-3";
  full.request.suggested_scopes = {PermissionScope::Once, PermissionScope::Workspace};
  EXPECT_EQ(text_of(view(full, kStart + 250, "ws-1")),
            R"({"id":"perm-2","jobId":"job-a","capability":"fs.write","subject":"/home/p/notes.txt",)"
            R"("requester":"notes","title":"Write notes.txt","reason":"save the notes","excludes":"other files",)"
            R"("windowId":"w-3","workspaceId":"ws-1","scopes":["once","workspace"],"maxScope":"workspace",)"
            R"("raisedAt":1766000000000,"ageMs":250,"resumable":true})");

  // Absent texts and scopes are null; a clock behind the raising time gives age 0.
  PendingDetail bare = detail_of("perm-3", std::nullopt);
  bare.request.suggested_scopes.clear();
  bare.resumable = false;
  EXPECT_EQ(text_of(view(bare, kStart - 5, std::nullopt)),
            R"({"id":"perm-3","jobId":null,"capability":"fs.write","subject":"/home/p/notes.txt",)"
            R"("requester":"notes","title":"Write notes.txt","reason":"save the notes","excludes":null,)"
            R"("windowId":null,"workspaceId":null,"scopes":[],"maxScope":null,)"
            R"("raisedAt":1766000000000,"ageMs":0,"resumable":false})");
}

// ---- listing ----

TEST_F(PermissionCommands, PendingAndGetShowTheActiveWorkspaceAndAgeAtCommandTime) {
  set_workspace("ws-1");
  raise(request_of("notes", "job-a"));
  raise(request_of("mail", std::nullopt));
  set_workspace("ws-2");
  clock->advance(std::chrono::milliseconds(1500));

  auto listed = pending(*wb, Caller::Console{}, Value("ignored"));
  ASSERT_TRUE(listed) << listed.error();
  const auto& views = listed->find("pending")->as_array();
  ASSERT_EQ(views.size(), 2u);
  for (std::size_t i = 0; i < views.size(); ++i) {
    EXPECT_EQ(views[i].find("id")->as_string(), "perm-" + std::to_string(i + 1));
    EXPECT_EQ(views[i].find("workspaceId")->as_string(), "ws-2");
    EXPECT_EQ(views[i].find("raisedAt")->to_u64(), kStart);
    EXPECT_EQ(views[i].find("ageMs")->to_u64(), 1500u);
    EXPECT_TRUE(views[i].find("resumable")->as_bool());
  }

  auto one = get(*wb, Caller::Console{}, json(R"({"jobId":"job-a","unknown":1})"));
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(*one, views[0]);

  set_workspace(std::nullopt);
  auto second = get(*wb, Caller::Console{}, json(R"({"id":"perm-2"})"));
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(second->find("workspaceId")->is_null());
  EXPECT_EQ(second->find("requester")->as_string(), "mail");
}

TEST_F(PermissionCommands, UnreadableArgumentsAreInvalidAndLeaveTheBrokerAlone) {
  raise(request_of("notes", "job-a"));
  using Fn = Result<Value> (*)(orvex_consent::workbench::Workbench&, const Caller&, Value);
  const std::pair<Fn, const char*> cases[] = {
      {&get, R"("perm-1")"},
      {&get, R"({"id":7})"},
      {&approve, R"({"id":"perm-1","scope":"forever"})"},
      {&approve, R"({"id":["perm-1"]})"},
      {&deny, R"({"id":"perm-1","reason":false})"},
  };
  for (const auto& [handler, args] : cases) {
    SCOPED_TRACE(args);
    auto reply = handler(*wb, Caller::Console{}, json(args));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code, "invalid");
    EXPECT_TRUE(reply.error().message.starts_with("bad arguments: ")) << reply.error().message;
    EXPECT_GT(reply.error().message.size(), std::string_view("bad arguments: ").size());
  }
  EXPECT_EQ(waiting_ids(), std::vector<std::string>{"perm-1"});
  EXPECT_EQ(wb->state_pushes(), 0u);
}

// ---- approving and refusing ----

TEST_F(PermissionCommands, ApproveWithoutScopeGrantsOnceAndResumesTheRaiser) {
  set_workspace("ws-1");
  raise(request_of("notes", "job-a"));

  auto reply = approve(*wb, Caller::Console{}, json(R"({"id":"perm-1"})"));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(text_of(*reply),
            R"({"resolved":true,"id":"perm-1","jobId":"job-a","scope":"once","resumed":true,)"
            R"("note":"the parked job has been resumed with the same identity"})");
  EXPECT_EQ(outcome(0), (Outcome{true, false, PermissionScope::Once}));
  EXPECT_TRUE(waiting_ids().empty());
  EXPECT_EQ(wb->state_pushes(), 1u);

  const auto recent = consent.security->decisions().recent(1);
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0].id, "perm-1");
  EXPECT_EQ(recent[0].decision, Decision::Granted);
  EXPECT_EQ(recent[0].via, Via::Console);
  EXPECT_EQ(recent[0].scope, PermissionScope::Once);
  EXPECT_EQ(recent[0].note, "approved at the console");
}

TEST_F(PermissionCommands, ApproveRefusesAScopeTheRequestDoesNotOffer) {
  raise(request_of("notes", "job-a"));
  auto reply = approve(*wb, Caller::Console{}, json(R"({"id":"perm-1","scope":"persistent"})"));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), ApiError("refused", "Persistent is wider than this request allows. It offers: Once, Session"));
  EXPECT_EQ(waiting_ids(), std::vector<std::string>{"perm-1"});
  EXPECT_EQ(wb->state_pushes(), 0u);
  EXPECT_TRUE(consent.security->decisions().recent(10).empty());
}

TEST_F(PermissionCommands, ASharedJobIsAmbiguousUntilTheIdIsNamed) {
  raise(request_of("notes", "job-a"));
  raise(request_of("notes", "job-a"));

  auto by_job = approve(*wb, Caller::Console{}, json(R"({"jobId":"job-a","scope":"session"})"));
  ASSERT_FALSE(by_job);
  EXPECT_EQ(by_job.error(),
            ApiError("ambiguous", "2 requests match job job-a; name one by its id from wm.permissions.pending()"));
  EXPECT_EQ(waiting_ids(), (std::vector<std::string>{"perm-1", "perm-2"}));

  auto by_id = approve(*wb, Caller::Console{}, json(R"({"id":"perm-2","jobId":"job-a"})"));
  ASSERT_TRUE(by_id) << by_id.error();
  EXPECT_EQ(by_id->find("id")->as_string(), "perm-2");
  EXPECT_EQ(outcome(1), (Outcome{true, false, PermissionScope::Once}));
  EXPECT_EQ(waiting_ids(), std::vector<std::string>{"perm-1"});
}

TEST_F(PermissionCommands, ApprovingARequestWhoseRaiserStoppedWaitingResumesNothing) {
  {
    orvex_engine::Engine other{1};
    raise(request_of("notes", "job-a"), &other);
    other.shutdown();  // frees the raiser's task: nobody waits for the answer any more
  }
  auto listed = get(*wb, Caller::Console{}, json(R"({"id":"perm-1"})"));
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_FALSE(listed->find("resumable")->as_bool());

  auto reply = approve(*wb, Caller::Console{}, json(R"({"id":"perm-1","scope":"session"})"));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(text_of(*reply),
            R"({"resolved":true,"id":"perm-1","jobId":"job-a","scope":"session","resumed":false,)"
            R"("note":"the request is settled, but the call that raised it had already stopped waiting — nothing was resumed"})");
  EXPECT_TRUE(waiting_ids().empty());
}

TEST_F(PermissionCommands, DenySettlesWithTheReasonAsNote) {
  struct Case {
    const char* args;
    const char* reply;
    std::optional<std::string> note;
  };
  const Case cases[] = {
      {R"({"jobId":"job-a","reason":"not this folder"})",
       R"({"resolved":true,"id":"perm-1","jobId":"job-a","granted":false,"reason":"not this folder",)"
       R"("note":"the request is settled and the job it parked has been refused"})",
       "not this folder"},
      {R"({"id":"perm-2"})",
       R"({"resolved":true,"id":"perm-2","jobId":null,"granted":false,"reason":null,)"
       R"("note":"the request is settled and the job it parked has been refused"})",
       std::nullopt},
  };
  raise(request_of("notes", "job-a"));
  raise(request_of("notes", std::nullopt));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].args);
    auto reply = deny(*wb, Caller::Console{}, json(cases[i].args));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(text_of(*reply), cases[i].reply);
    EXPECT_EQ(outcome(i), (Outcome{false, false, std::nullopt}));
    const auto recent = consent.security->decisions().recent(1);
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0].decision, Decision::Denied);
    EXPECT_EQ(recent[0].via, Via::Console);
    EXPECT_EQ(recent[0].note, cases[i].note);
  }
  EXPECT_EQ(wb->state_pushes(), 2u);
}

// A workbench that lets another answer land between the commands' copy of the waiting list and
// their settle: the second time the consent state is asked for, the card answers first.
class AnsweredInBetween final : public orvex_consent::workbench::Workbench {
 public:
  AnsweredInBetween(orvex_testing::FakeWorkbench& inner, std::string id) : inner_(inner), id_(std::move(id)) {}

  orvex_consent::workbench::Consent& consent() override {
    if (++asked_ == 2) {
      EXPECT_TRUE(inner_.security()->resolve(id_, false, std::nullopt));
    }
    return inner_.consent();
  }

  orvex_host::host::Host& host() override { return inner_.host(); }
  orvex_settings::settings::SettingsStore& settings() override { return inner_.settings(); }
  orvex_host::events::EventBus& bus() override { return inner_.bus(); }
  std::vector<std::string> granted_paths() override { return inner_.granted_paths(); }
  std::optional<std::string> workspace_root() override { return inner_.workspace_root(); }
  orvex_engine::Task<orvex_consent::workbench::InboxPosted> inbox_post(std::string sender,
                                                                        orvex_wm_types::post::PostArgs args) override {
    return inner_.inbox_post(std::move(sender), std::move(args));
  }
  orvex_engine::Task<orvex_consent::workbench::InboxSettled> inbox_settle(std::string id, bool done,
                                                                          std::string outcome) override {
    return inner_.inbox_settle(std::move(id), done, std::move(outcome));
  }
  orvex_engine::Task<orvex_consent::workbench::InboxPending> inbox_pending(std::string kind) override {
    return inner_.inbox_pending(std::move(kind));
  }
  void push_state() override { inner_.push_state(); }
  void set_attention(const std::string& window_id, bool on) override { inner_.set_attention(window_id, on); }
  std::optional<std::string> focused_window_id() override { return inner_.focused_window_id(); }
  std::optional<orvex_desktop_model::WindowKind> window_kind(const std::string& window_id) override {
    return inner_.window_kind(window_id);
  }
  std::vector<std::string> app_windows() override { return inner_.app_windows(); }
  void eval_in_app_page(const std::string& window_id, const std::string& script) override {
    inner_.eval_in_app_page(window_id, script);
  }
  std::optional<std::string> typing_target(const std::string& caller_address, const std::string& command,
                                           const Value& args) override {
    return inner_.typing_target(caller_address, command, args);
  }
  void place_permission_layer() override { inner_.place_permission_layer(); }
  void focus_permission_layer() override { inner_.focus_permission_layer(); }
  std::optional<std::string> terminal_identity(const std::string& window_id) override {
    return inner_.terminal_identity(window_id);
  }
  std::optional<std::string> terminal_window(const std::string& identity) override {
    return inner_.terminal_window(identity);
  }
  void job_parked(const std::string& job_id, const std::string& kind, const std::string& detail) override {
    inner_.job_parked(job_id, kind, detail);
  }
  void job_resumed(const std::string& job_id) override { inner_.job_resumed(job_id); }
  void notify_running_apps(const std::string& topic, const Value& payload) override {
    inner_.notify_running_apps(topic, payload);
  }
  void replay_all_activity() override { inner_.replay_all_activity(); }
  std::vector<orvex_consent::workbench::AppPermissions> installed_apps() override { return inner_.installed_apps(); }
  std::optional<orvex_consent::workbench::PackageRead> package_for_read(const std::string& package_id,
                                                                        const Value& args) override {
    return inner_.package_for_read(package_id, args);
  }

 private:
  orvex_testing::FakeWorkbench& inner_;
  std::string id_;
  int asked_ = 0;
};

TEST_F(PermissionCommands, ASettleThatLosesTheRaceSaysSoAndPushesNothing) {
  using Fn = Result<Value> (*)(orvex_consent::workbench::Workbench&, const Caller&, Value);
  const std::pair<Fn, const char*> cases[] = {{&approve, "approve"}, {&deny, "deny"}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].second);
    raise(request_of("notes", "job-a"));
    const std::string id = "perm-" + std::to_string(i + 1);
    AnsweredInBetween racing(*wb, id);
    auto reply = cases[i].first(racing, Caller::Console{}, json(R"({"jobId":"job-a"})"));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), ApiError("not_found", id + " was answered by something else before this landed"));
    // The card's refusal is the answer that counts.
    EXPECT_EQ(outcome(i), (Outcome{false, false, std::nullopt}));
    EXPECT_EQ(consent.security->decisions().recent(1).at(0).via, Via::Card);
  }
  EXPECT_EQ(wb->state_pushes(), 0u);
}

// ---- focusing ----

TEST_F(PermissionCommands, FocusTouchesTheLayerOnlyWhenSomethingWaits) {
  auto idle = focus(*wb, Caller::Console{}, json(R"({"id":"perm-1"})"));
  ASSERT_TRUE(idle) << idle.error();
  EXPECT_EQ(text_of(*idle), R"({"focused":false,"note":"nothing is waiting"})");
  EXPECT_EQ(wb->layer_focuses(), 0u);

  raise(request_of("notes", "job-a"));
  raise(request_of("mail", "job-b"));
  struct Case {
    const char* args;
    const char* reply;  // else the error
    std::string error;
  };
  const Case cases[] = {
      {R"("not a target")", R"({"focused":true,"id":null})", ""},
      {R"({"id":5})", R"({"focused":true,"id":null})", ""},
      {"null", R"({"focused":true,"id":null})", ""},
      {R"({"jobId":"job-b"})", R"({"focused":true,"id":"perm-2"})", ""},
      {R"({"id":"perm-9"})", nullptr,
       "no permission request is waiting for id perm-9. It may have been answered already, or expired — "
       "wm.permissions.audit() says which."},
  };
  std::size_t focused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto reply = focus(*wb, Caller::Console{}, json(c.args));
    if (c.reply != nullptr) {
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ(text_of(*reply), c.reply);
      ++focused;
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), ApiError("not_found", c.error));
    }
    EXPECT_EQ(wb->layer_focuses(), focused);
  }
  EXPECT_EQ(waiting_ids(), (std::vector<std::string>{"perm-1", "perm-2"}));
}

// ---- the decision log ----

TEST_F(PermissionCommands, AuditHoldsItsLimitBetweenOneAndThreeHundred) {
  for (int n = 1; n <= 310; ++n) {
    PermissionRequest request = request_of("notes", std::nullopt);
    request.id = "perm-" + std::to_string(n);
    consent.security->decisions().record(
        DecisionRecord::of(request, Decision::Denied, std::nullopt, Via::Card, std::nullopt, std::nullopt, *clock));
  }
  const std::pair<const char*, std::size_t> cases[] = {
      {R"({"limit":0})", 1},     {R"({"limit":1000})", 300}, {"null", 50},      {"{}", 50},
      {R"({"limit":"7"})", 50},  {R"({"limit":-1})", 50},    {R"({"limit":7})", 7},
      {R"({"limit":300})", 300},
  };
  for (const auto& [args, count] : cases) {
    SCOPED_TRACE(args);
    auto reply = audit::run(*wb, Caller::Task{"t-1"}, json(args));
    ASSERT_TRUE(reply) << reply.error();
    const auto& decisions = reply->find("decisions")->as_array();
    ASSERT_EQ(decisions.size(), count);
    EXPECT_EQ(decisions.front().find("id")->as_string(), "perm-310");  // newest first
  }
}

}  // namespace
