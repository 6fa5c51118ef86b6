// The lookup of computer use's leaves and its fronts: a host without an implementation (no entry,
// an entry of another type, an empty holder) answers the fixed defaults and blocks nowhere; a
// registered implementation receives every call with its arguments, and its answers come back
// unchanged.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "desktop/computer-use/seams/leaves.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "desktop/host/testing/fake_host.h"

namespace orvex_computer_use::seams {
namespace {

using orvex_host::host::AnyRef;

PermissionRequest input_request() {
  PermissionRequest request;
  request.requester = "system";
  request.capability = "input";
  request.subject = "w1";
  request.title = "Real mouse and keyboard";
  request.suggested_scopes = {PermissionScope::Once, PermissionScope::Session};
  return request;
}

std::string text_of(const std::expected<orvex_json::Value, ApiError>& answer) {
  return answer ? orvex_json::to_string(*answer) : answer.error().code + ": " + answer.error().message;
}

// A host that answers the lookup of `Leaves` with an entry of another type.
class MistypedHost final : public orvex_testing::BasicFakeHost<orvex_host::host::Host> {
 public:
  AnyRef state_any(std::type_index type) override {
    if (type == typeid(Leaves)) return AnyRef::of(other_);
    return BasicFakeHost::state_any(type);
  }

 private:
  std::shared_ptr<ComputerLeaves> other_ = std::make_shared<NoLeaves>();  // right contents, wrong type
};

class LeavesTest : public ::testing::Test {
 protected:
  orvex_engine::Engine engine_{1};
};

// Every operation of a host without an implementation answers its default; a permission request
// is settled at once, not granted and not unanswered, without ever reaching a person.
TEST_F(LeavesTest, WithoutAnImplementationEveryOperationAnswersItsDefault) {
  Leaves empty_holder;
  struct Case {
    std::string_view name;
    std::function<std::shared_ptr<orvex_host::host::Host>()> make;
  };
  const Case cases[] = {
      {"no entry", [] { return orvex_testing::FakeHost::make(); }},
      {"an entry of another type", [] { return std::make_shared<MistypedHost>(); }},
      {"a holder of nothing",
       [&] {
         auto host = orvex_testing::FakeHost::make();
         host->put_state(empty_holder);
         return host;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<orvex_host::host::Host> shared = c.make();
    orvex_host::host::Host& host = *shared;
    ASSERT_NE(dynamic_cast<NoLeaves*>(leaves(host).get()), nullptr);

    EXPECT_EQ(orvex_engine::block_on(engine_, Security(host).request(input_request())), Outcome{});
    EXPECT_EQ(orvex_engine::block_on(engine_, Security(host).request_within(input_request(), std::chrono::hours(1))),
              Outcome{});
    Security(host).notify(input_request());
    EXPECT_TRUE(Security(host).snapshot().empty());
    EXPECT_EQ(leaves(host)->security_withdraw(host, [](const PermissionRequest&) { return true; }, "ended"), 0u);

    EXPECT_FALSE(Grants(host).allows_literal("input", "w1", std::nullopt));
    Grants(host).record_literal_grant(PermissionScope::Session, "input", "w1", "system", std::nullopt);
    EXPECT_FALSE(Grants(host).allows_literal("input", "w1", std::nullopt)) << "a default records nothing";
    Grants(host).record_denied("input", "w1", "system", std::nullopt);
    EXPECT_TRUE(leaves(host)->grants(host).empty());
    leaves(host)->grant_revoke(host, 7);

    EXPECT_TRUE(leaves(host)->installed_manifests(host).empty());
    EXPECT_EQ(text_of(leaves(host)->reference(host, "computer", std::nullopt)),
              "unavailable: no reference for computer on this workbench");
    EXPECT_EQ(text_of(leaves(host)->tab_open_behind(host, "w1", "https://example.test/")),
              "unsupported_target: this workbench cannot open tabs");
    const auto written = Pty(host).write("w1", "ls\n");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "no terminal w1 on this workbench");
    const auto file = leaves(host)->seat_file(host, orvex_wm_types::caller::Caller(orvex_wm_types::caller::Caller::System{}), std::nullopt, "/tmp/a.txt");
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error(), "/tmp/a.txt is outside your folders: this workbench has none to upload from");
  }
}

// Records what it is asked and answers what the test set.
class Recording final : public ComputerLeaves {
 public:
  std::vector<std::string> calls;
  std::optional<std::chrono::milliseconds> limit_seen = std::chrono::milliseconds(-1);
  std::vector<PermissionRequest> notified;

  bool grant_allows_literal(Host&, std::string_view command, std::string_view subject,
                            const std::optional<std::string>& workspace) override {
    calls.push_back("allows " + std::string(command) + " " + std::string(subject) + " " + workspace.value_or("-"));
    return subject == "yes";
  }
  void grant_record_denied(Host&, std::string_view command, std::string_view subject, std::string_view requester,
                           const std::optional<std::string>& workspace) override {
    calls.push_back("denied " + std::string(command) + " " + std::string(subject) + " " + std::string(requester) +
                    " " + workspace.value_or("-"));
  }
  void grant_record_literal(Host&, PermissionScope scope, std::string_view command, std::string_view subject,
                            std::string_view requester, const std::optional<std::string>& workspace) override {
    calls.push_back("literal " + std::string(orvex_desktop_permissions::display_name(scope)) + " " +
                    std::string(command) + " " + std::string(subject) + " " + std::string(requester) + " " +
                    workspace.value_or("-"));
  }
  orvex_engine::Task<Outcome> security_request(Host&, PermissionRequest request,
                                               std::optional<std::chrono::milliseconds> limit) override {
    limit_seen = limit;
    calls.push_back("request " + request.capability);
    co_return Outcome{.granted = true, .unanswered = false, .scope = PermissionScope::Session};
  }
  void security_notify(Host&, PermissionRequest request) override { notified.push_back(std::move(request)); }
  std::vector<PermissionRequest> security_snapshot(Host&) override { return notified; }
  std::expected<void, std::string> pty_write(Host&, std::string_view window_id, std::string_view bytes) override {
    calls.push_back("pty " + std::string(window_id) + " " + std::string(bytes));
    return std::unexpected("the shell is gone");
  }
};

// The fronts forward each call with its arguments (`request` without a limit, `request_within`
// with its own), and the implementation's answers and errors come back unchanged.
TEST_F(LeavesTest, ARegisteredImplementationIsCalled) {
  auto recording = std::make_shared<Recording>();
  Leaves holder{recording};
  auto host = orvex_testing::FakeHost::make();
  host->put_state(holder);
  EXPECT_EQ(leaves(*host), recording);

  const Outcome granted{.granted = true, .unanswered = false, .scope = PermissionScope::Session};
  EXPECT_EQ(orvex_engine::block_on(engine_, Security(*host).request(input_request())), granted);
  EXPECT_EQ(recording->limit_seen, std::nullopt);
  EXPECT_EQ(orvex_engine::block_on(engine_,
                                   Security(*host).request_within(input_request(), std::chrono::seconds(30))),
            granted);
  EXPECT_EQ(recording->limit_seen, std::chrono::milliseconds(30000));

  Security(*host).notify(input_request());
  ASSERT_EQ(Security(*host).snapshot().size(), 1u);
  EXPECT_EQ(Security(*host).snapshot().front(), input_request());

  const Grants grants(*host);
  EXPECT_TRUE(grants.allows_literal("input", "yes", std::string("ws1")));
  EXPECT_FALSE(grants.allows_literal("input", "no", std::nullopt));
  grants.record_denied("input", "w1", "task:t7", std::nullopt);
  grants.record_literal_grant(PermissionScope::Workspace, "input", "w1", "system", std::string("ws1"));
  const auto written = Pty(*host).write("w1", "ls\n");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "the shell is gone");

  EXPECT_EQ(recording->calls, (std::vector<std::string>{
                                  "request input",
                                  "request input",
                                  "allows input yes ws1",
                                  "allows input no -",
                                  "denied input w1 task:t7 -",
                                  "literal Workspace input w1 system ws1",
                                  "pty w1 ls\n",
                              }));
}

// A request made by a member coroutine keeps its implementation until it ends, though the host
// stops holding it meanwhile.
TEST_F(LeavesTest, ARequestKeepsItsImplementationUntilItEnds) {
  auto recording = std::make_shared<Recording>();
  const std::weak_ptr<Recording> watched = recording;
  Leaves holder{std::move(recording)};
  auto host = orvex_testing::FakeHost::make();
  host->put_state(holder);
  orvex_engine::Task<Outcome> asking = Security(*host).request_within(input_request(), std::chrono::seconds(5));
  holder.leaves.reset();
  EXPECT_FALSE(watched.expired());
  EXPECT_TRUE(orvex_engine::block_on(engine_, std::move(asking)).granted);
  EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace orvex_computer_use::seams
