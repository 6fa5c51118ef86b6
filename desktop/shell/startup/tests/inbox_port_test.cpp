// The inbox over the real command port: the real server on 127.0.0.1 in front of a real core in
// a temporary HOME, its task database and inbox on a manual clock. Port clients are external
// callers; the other parties reach the same core in process.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "desktop/shell/server/server.h"
#include "libs/execution/rurodi-db/store.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/json.h"
#include "libs/testing/port_client.h"

namespace orvex_desktop::api {
namespace {

using namespace std::chrono_literals;
using orvex_json::Object;
using orvex_json::Value;
using orvex_testing::json;
using orvex_wm_types::caller::Caller;

constexpr std::string_view kToken = "inbox-port-token-0123456789abcdef";

class InboxPortTest : public ::testing::Test {
 protected:
  InboxPortTest() {
    orvex_engine::Engine::install(engine_);
    core_ = Core::new_arc_with_clock(clock_);
    auto bound = ws::bind(engine_, 0);
    EXPECT_TRUE(bound.has_value());
    listener_.emplace(std::move(*bound));
    serving_ =
        orvex_engine::spawn(engine_, ws::accept_connections(*listener_, std::string(kToken), ws::Env{core_, {}, {}}));
  }
  ~InboxPortTest() override {
    listener_->stop();
    serving_.get();
    core_.reset();
    engine_.shutdown();
  }

  // One command over the port: {"ok": true, "result": …} or {"ok": false, "error": {…}}.
  Value call(std::string_view name, std::string_view args) {
    const std::string body = R"({"cmd": ")" + std::string(name) + R"(", "args": )" + std::string(args) + "}";
    const std::string answer = orvex_testing::http_exchange(
        listener_->port(), orvex_testing::http_request("POST", "/command", body, "Bearer " + std::string(kToken)));
    const std::size_t head_end = answer.find("\r\n\r\n");
    EXPECT_NE(head_end, std::string::npos) << answer;
    auto parsed = orvex_json::read(head_end == std::string::npos ? "null" : answer.substr(head_end + 4));
    EXPECT_TRUE(parsed.has_value()) << answer;
    return parsed ? std::move(*parsed) : Value();
  }
  // The result of a command that must succeed.
  Value result(std::string_view name, std::string_view args) {
    Value answer = call(name, args);
    const Value* ok = answer.find("ok");
    EXPECT_TRUE(ok != nullptr && *ok == Value(true)) << name << " " << args << ": " << orvex_json::to_string(answer);
    const Value* got = answer.find("result");
    return got != nullptr ? *got : Value();
  }
  std::string state_of(const std::string& id) {
    const Value event = result("inbox.get", R"({"id": ")" + id + R"("})");
    const std::string* state = event.string_at("state");
    return state != nullptr ? *state : std::string();
  }

  testing::TempProfile profile_{"orvex-inbox-port"};
  const orvex_clock::WallTime start_ = *orvex_clock::read_rfc3339("2026-03-01T08:00:00Z");
  std::shared_ptr<orvex_clock::ManualClock> clock_ = std::make_shared<orvex_clock::ManualClock>(start_);
  rurodi_db::ScopedClock store_clock_{*clock_};
  orvex_engine::Engine engine_{2};
  std::shared_ptr<Core> core_;
  std::optional<ws::Listener> listener_;
  orvex_engine::JoinHandle<void> serving_;
};

// A port client posts (as "external", whatever it says), finds its post, claims it; another party
// cannot settle what it holds; the client settles it itself.
TEST_F(InboxPortTest, PostListClaimAndSettleByTheHolderOnly) {
  const Value posted = result("inbox.post", R"({"to": "claude/fox", "body": "the build is green", "from": "mallory"})");
  ASSERT_NE(posted.string_at("id"), nullptr) << orvex_json::to_string(posted);
  const std::string id = *posted.string_at("id");
  EXPECT_EQ(*posted.string_at("sender"), "external");

  const Value page = result("inbox.list", R"({"to": "claude/fox"})");
  ASSERT_EQ(page.find("events")->as_array().size(), 1u) << orvex_json::to_string(page);
  EXPECT_EQ(*page.find("events")->as_array()[0].string_at("id"), id);

  const Value lease = result("inbox.claim", R"({"id": ")" + id + R"("})");
  EXPECT_EQ(*lease.string_at("owner"), "external") << orvex_json::to_string(lease);
  EXPECT_EQ(state_of(id), "claimed");

  for (const Caller& other : {Caller(Caller::Task{"7"}), Caller(Caller::Package{"notes"})}) {
    SCOPED_TRACE(other.address());
    const DispatchResult refused = orvex_engine::block_on(
        engine_, Core::dispatch_as(core_, other, "inbox.done", json(R"({"id": ")" + id + R"(", "outcome": "mine"})")));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "forbidden");
    EXPECT_NE(refused.error().message.find("is not held by"), std::string::npos) << refused.error().message;
    EXPECT_EQ(state_of(id), "claimed");
  }

  const Value done = result("inbox.done", R"({"id": ")" + id + R"(", "outcome": "shipped"})");
  EXPECT_EQ(*done.string_at("state"), "done");
  EXPECT_EQ(*done.string_at("outcome"), "shipped");
  EXPECT_EQ(state_of(id), "done");
}

// A deferred event is pending again once the clock reaches its time, and not before.
TEST_F(InboxPortTest, ADeferredEventIsRedeliveredWhenItsTimeComes) {
  const std::string id = *result("inbox.post", R"({"to": "claude/fox", "body": "later, please"})").string_at("id");
  ASSERT_EQ(*result("inbox.claim", R"({"id": ")" + id + R"("})").string_at("owner"), "external");

  const Value refused = call("inbox.defer", R"({"id": ")" + id + R"("})");
  EXPECT_EQ(*refused.find("error")->string_at("message"), "defer needs an RFC3339 `until`");

  const std::string until = orvex_clock::utc_seconds_text(start_ + 1h);
  const Value deferred = result("inbox.defer", R"({"id": ")" + id + R"(", "until": ")" + until + R"("})");
  EXPECT_EQ(*deferred.string_at("state"), "deferred") << orvex_json::to_string(deferred);
  EXPECT_EQ(state_of(id), "deferred");
  ASSERT_TRUE(orvex_testing::eventually([&] { return clock_->alarms() > 0; }));

  clock_->advance(59min);
  EXPECT_EQ(state_of(id), "deferred");
  clock_->advance(1min);
  ASSERT_TRUE(orvex_testing::eventually([&] { return state_of(id) == "pending"; })) << state_of(id);
  const Value event = result("inbox.get", R"({"id": ")" + id + R"("})");
  EXPECT_TRUE(event.find("owner")->is_null()) << orvex_json::to_string(event);

  // It can be claimed again.
  EXPECT_EQ(*result("inbox.claim", R"({"id": ")" + id + R"("})").string_at("owner"), "external");
}

}  // namespace
}  // namespace orvex_desktop::api
