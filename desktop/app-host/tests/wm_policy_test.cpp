// The command policy of a package isolate, and the trace label of an `app.wm` call.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app-host/traced.h"
#include "desktop/app-host/wm_policy.h"
#include "desktop/telemetry/hooks.h"
#include "desktop/telemetry/tests/trace_test_support.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "desktop/app-host/testing/fake_app_host_env.h"

namespace orvex_app_host {
namespace {

using orvex_wm_types::manifest::AppManifest;
using Names = std::set<std::string, std::less<>>;

AppManifest manifest_of(std::string_view json) {
  auto decoded = orvex_json::from_text<AppManifest>(json);
  EXPECT_TRUE(decoded.has_value()) << json;
  return decoded.value_or(AppManifest{});
}

template <std::size_t N>
void add(Names& names, const std::array<std::string_view, N>& list) {
  names.insert(list.begin(), list.end());
}

TEST(IsolatePolicy, ListsExactlyTheCommandsTheManifestIsGranted) {
  const Names window(wm_policy::kWindowCommands.begin(), wm_policy::kWindowCommands.end());
  const Names agent(wm_policy::kAgentCommands.begin(), wm_policy::kAgentCommands.end());
  const Names perf(wm_policy::kPerfCommands.begin(), wm_policy::kPerfCommands.end());
  Names all = window;
  add(all, wm_policy::kAgentCommands);
  add(all, wm_policy::kPerfCommands);
  struct Case {
    const char* manifest;
    Names commands;
  };
  const Case cases[] = {
      {R"({"id":"x","permissions":{"wm":true}})", window},
      {R"({"id":"x","permissions":{"wm":{"apps":["notes"]}}})", window},
      {R"({"id":"x","agent":{}})", agent},
      {R"({"id":"x","permissions":{"perf":true}})", perf},
      {R"({"id":"x","permissions":{"perf":{}}})", perf},
      {R"({"id":"x","permissions":{"wm":true,"perf":true},"agent":{"help":"h"}})", all},
      {R"({"id":"x","permissions":{"wm":false,"perf":false,"exec":["git *"],"http":["a.example"]}})", {}},
      {R"({"id":"x"})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manifest);
    const orvex_policy::TaskPolicy policy = wm_policy::isolate_policy(manifest_of(c.manifest));
    const auto* listed = policy.commands.scope().values();
    ASSERT_NE(listed, nullptr) << "a package policy never allows any command";
    EXPECT_EQ(*listed, c.commands);
    for (const std::string& command : all) {
      EXPECT_EQ(policy.allows_command(command), c.commands.contains(command)) << command;
    }
    EXPECT_FALSE(policy.allows_command("workspace.switch"));
    EXPECT_FALSE(policy.allows_command("fs.read"));

    // Nothing else is allowed.
    EXPECT_EQ(policy.fs.read, orvex_policy::TaskPolicy::Names::only({}));
    EXPECT_EQ(policy.fs.write, orvex_policy::TaskPolicy::Names::only({}));
    EXPECT_EQ(policy.names_2, orvex_policy::TaskPolicy::Names::only({}));
    EXPECT_EQ(policy.names_3, orvex_policy::TaskPolicy::Names::only({}));
    EXPECT_EQ(policy.net.hosts(), orvex_policy::TaskPolicy::Names::only({}));
    EXPECT_FALSE(policy.count.has_value());
    EXPECT_FALSE(policy.web_search);
    EXPECT_FALSE(policy.origin.has_value());
    EXPECT_EQ(policy.mode, orvex_policy::diagnostics::Mode::Normal);
    EXPECT_EQ(policy.lane, orvex_policy::PolicyLane::None);
    EXPECT_TRUE(policy.flag_1);
    EXPECT_FALSE(policy.flag_2);
  }
}

// The command names the core lists (the perf keys are built from them on first use, once per
// process).
void install_command_names() {
  orvex_telemetry::hooks::COMMAND_NAMES.set(std::make_shared<orvex_telemetry::hooks::CommandNames>(
      [] { return std::vector<std::string>{"window.list", "window.focus", "wm.legacy"}; }));
}

TEST(WmSpanLabel, IsTheListedCommandOrUnlisted) {
  install_command_names();
  EXPECT_EQ(traced::wm_span_label("window.focus"), "window.focus");
  // every leading "wm." goes, the command's own as well
  EXPECT_EQ(traced::wm_span_label("wm.legacy"), "legacy");
  EXPECT_EQ(traced::wm_span_label("window.list"), "window.list");
  EXPECT_EQ(traced::wm_span_label("no.such.command"), "(unlisted)");
  EXPECT_EQ(traced::wm_span_label(""), "(unlisted)");
}

TEST(WmCallTrace, IsASpanUnderTheRequestsTraceOrTheRootOfANewOne) {
  namespace trace = orvex_telemetry::trace;
  install_command_names();
  trace::Root request = trace::begin(trace::TraceKind::PackageCall, "test.app_wm.request", "test-app-wm-1", {});
  {
    trace::Entered call = traced::op_app_wm(request.ctx(), "notes", "window.focus");
    EXPECT_FALSE(call.is_root());
  }
  request = trace::Root();
  const auto spans = trace::testing::named(trace::testing::filed("test-app-wm-1"), "op_app_wm");
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(trace::testing::json(spans[0], "labels"), R"({"package":"notes","command":"window.focus"})");

  trace::Entered alone = traced::op_app_wm(std::nullopt, "notes", "no.such.command");
  EXPECT_TRUE(alone.is_root());
}

}  // namespace
}  // namespace orvex_app_host

namespace orvex_app_host::op_app_wm {
namespace {

// An admitted `app.wm` call goes to the environment's dispatcher as the package itself, and its
// answer or error comes back unchanged.
TEST(OpAppWmCall, RunsAsThePackageAndAnswersUnchanged) {
  orvex_engine::Engine engine(1);
  auto env = orvex_testing::FakeAppHostEnv::make();
  std::vector<std::string> seen;
  env->on_dispatch = [&seen](std::string_view package, std::string_view command,
                             orvex_json::Value args) -> orvex_engine::Task<env::Result<orvex_json::Value>> {
    seen.push_back(std::string(package) + " " + std::string(command) + " " + orvex_json::to_string(args));
    if (command == "window.close") {
      return [](orvex_wm_types::error::ApiError error) -> orvex_engine::Task<env::Result<orvex_json::Value>> {
        co_return std::unexpected(std::move(error));
      }(orvex_wm_types::error::ApiError("not_found", "no window w9"));
    }
    return []() -> orvex_engine::Task<env::Result<orvex_json::Value>> { co_return orvex_json::Value(true); }();
  };
  auto focused = orvex_engine::block_on(engine, call(env, "notes", "window.focus", orvex_json::read(R"({"windowId":"w1"})").value()));
  EXPECT_EQ(focused, orvex_json::Value(true));
  auto closed = orvex_engine::block_on(engine, call(env, "notes", "window.close", orvex_json::Value()));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().code, "not_found");
  EXPECT_EQ(closed.error().message, "no window w9");
  EXPECT_EQ(seen, (std::vector<std::string>{R"(notes window.focus {"windowId":"w1"})", "notes window.close null"}));
}

}  // namespace
}  // namespace orvex_app_host::op_app_wm
