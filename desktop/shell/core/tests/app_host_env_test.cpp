// The package host's environment as the core serves it, on a real core: the commands a package
// dispatches run as the package (the person-only gate refuses them, window commands pass), the
// secret store and the grants, diagrams, a package terminal on the real terminal manager, the
// canvas annotation store in the profile's settings folder, and code mode's isolate set-up.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/app-host/env.h"
#include "desktop/app-host/hook_tokens.h"
#include "desktop/apps/running.h"
#include "desktop/canvas/diagram.h"
#include "desktop/codemode/run_ctx.h"
#include "desktop/consent/policy_slot.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/v8/op_state.h"
#include "libs/platform/v8/ops.h"
#include "libs/testing/eventually.h"

namespace orvex_desktop::api {
namespace {

using orvex_app_host::env::AppHostEnv;
using orvex_desktop_permissions::PermissionScope;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;

Value json(std::string_view text) {
  auto parsed = orvex_json::read(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? std::move(*parsed) : Value();
}

class AppHostEnvTest : public ::testing::Test {
 protected:
  AppHostEnvTest() {
    orvex_engine::Engine::install(engine_);
    core_ = Core::new_arc();
  }
  ~AppHostEnvTest() override {
    core_.reset();
    engine_.shutdown();
  }

  AppHostEnv& env() {
    auto held = orvex_host::host::state<std::shared_ptr<AppHostEnv>>(*core_);
    EXPECT_TRUE(held && *held);
    return **held;
  }

  testing::TempProfile profile_{"orvex-app-host-env"};
  orvex_engine::Engine engine_{2};
  std::shared_ptr<Core> core_;
};

TEST_F(AppHostEnvTest, APackagesCommandsRunAsThePackageNotAsThePerson) {
  // A person-only command is refused by the gate, which names the package as the caller.
  auto refused = orvex_engine::block_on(engine_, env().dispatch("notes", "security.revoke", json(R"({"id":1})")));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "consent_is_the_persons");
  EXPECT_NE(refused.error().message.find("the package notes cannot"), std::string::npos) << refused.error().message;

  // A window command is the package's to send.
  auto listed = orvex_engine::block_on(engine_, env().dispatch("notes", "window.list", json("{}")));
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
}

TEST_F(AppHostEnvTest, SecretsAndGrantsGoToTheCoresStores) {
  auto& e = env();
  ASSERT_TRUE(e.secret_set("app:notes", "token", "s3cret").has_value());
  EXPECT_EQ(e.secret_get("app:notes", "token"), std::optional<std::string>("s3cret"));
  EXPECT_EQ(core_->secrets().get("app:notes", "token"), std::optional<std::string>("s3cret"));
  EXPECT_EQ(e.secret_get("app:mail", "token"), std::nullopt);
  ASSERT_TRUE(e.secret_delete("app:notes", "token").has_value());
  EXPECT_EQ(e.secret_get("app:notes", "token"), std::nullopt);
  // The store's own checks pass through.
  const auto bad = e.secret_set(std::string_view("app\0x", 5), "token", "v");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code, "invalid_args");

  const orvex_app_host::env::Grantee notes{"app:notes", std::nullopt};
  EXPECT_FALSE(e.allows_host(notes, "api.example.test"));
  e.record_host_grant(notes, "example.test", PermissionScope::Session);
  EXPECT_TRUE(e.allows_host(notes, "example.test"));
  EXPECT_TRUE(e.allows_host(notes, "api.example.test"));
  EXPECT_FALSE(e.allows_host(notes, "example.org"));

  EXPECT_FALSE(e.allows_literal(notes, "shell", "git status"));
  e.record_literal_grant(notes, "shell", "git status", PermissionScope::Session);
  EXPECT_TRUE(e.allows_literal(notes, "shell", "git status"));
  EXPECT_FALSE(e.allows_literal(notes, "shell", "git push"));
  EXPECT_FALSE(e.permission_pending("app:notes", "example.org"));
}

TEST_F(AppHostEnvTest, DiagramsOfAnUnknownLanguageAreNoneAndRenderErrorsPass) {
  auto& e = env();
  EXPECT_FALSE(e.render_diagram("plantuml", "a -> b").has_value());
  EXPECT_FALSE(e.render_diagram("", "a -> b").has_value());

  struct Case {
    const char* language;
    const char* source;
    std::string_view message;
  };
  const Case cases[] = {
      {"d2", "   ", "the diagram is empty"},
      {" Mermaid ", "\n", "the diagram is empty"},
      {"d2", "a -> b\n}", "parse error: line 2, column 1: This } closes no block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    auto rendered = e.render_diagram(c.language, c.source);
    ASSERT_TRUE(rendered.has_value());
    ASSERT_FALSE(rendered->has_value());
    EXPECT_EQ(rendered->error().code, orvex_canvas::diagram::kErrorCode);
    EXPECT_EQ(rendered->error().message, c.message);
  }
}

TEST_F(AppHostEnvTest, APackageTerminalHandsItsOutputAndExitToThePackagesSink) {
  struct Seen {
    std::mutex mu;
    std::string output;
    int exits = 0;
    bool exit_carried_text = false;
  };
  auto seen = std::make_shared<Seen>();
  auto sink = [seen](orvex_terminal::pty::PtyEvent event) {
    std::lock_guard lock(seen->mu);
    if (event.kind == orvex_terminal::pty::PtyEvent::Kind::Output) {
      seen->output += event.text;
    } else {
      ++seen->exits;
      seen->exit_carried_text = !event.text.empty();
    }
  };
  auto& e = env();
  auto opened = e.pty_open("pty-notes-1", sink, std::nullopt, "printf hi-from-pty", false,
                           {{"ORVEX_PTY_TEST", "1"}});
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_TRUE(orvex_testing::eventually([&] {
    std::lock_guard lock(seen->mu);
    return seen->exits == 1;
  }));
  std::lock_guard lock(seen->mu);
  EXPECT_NE(seen->output.find("hi-from-pty"), std::string::npos) << seen->output;
  EXPECT_FALSE(seen->exit_carried_text);
}

TEST_F(AppHostEnvTest, TerminalFailuresAreDroppedAndClosingAnswersWhetherOneWasOpen) {
  auto& e = env();
  e.pty_write("pty-none", "ls\n");
  e.pty_resize("pty-none", 100, 30);
  EXPECT_FALSE(e.pty_close("pty-none"));

  ASSERT_TRUE(e.pty_open("pty-notes-2", [](orvex_terminal::pty::PtyEvent) {}, std::nullopt, "sleep 30", false, {})
                  .has_value());
  EXPECT_TRUE(e.pty_alive("pty-notes-2"));
  EXPECT_TRUE(e.pty_close("pty-notes-2"));
  EXPECT_FALSE(e.pty_alive("pty-notes-2"));
  EXPECT_FALSE(e.pty_close("pty-notes-2"));
}

orvex_app_host::env::NewAnnotation note(std::string text, std::string_view anchor) {
  orvex_app_host::env::NewAnnotation n;
  n.resource = "url:https://example.test/";
  n.location = "https://example.test/";
  n.text = std::move(text);
  n.author = "notes";
  n.anchor = json(anchor);
  return n;
}

constexpr std::string_view kElement = R"({"kind":"element","selector":"#title","label":"Title"})";

TEST_F(AppHostEnvTest, AnnotationsAreAddedReadResolvedAndRepliedToInTheProfilesStore) {
  orvex_app_host::env::AnnotationStore* store = env().annotations();
  ASSERT_NE(store, nullptr);

  auto added = store->add(note("fix the title", kElement));
  ASSERT_TRUE(added.has_value()) << added.error().message;
  const std::string id = *added->string_at("id");
  EXPECT_EQ(*added->string_at("key"), "url:https://example.test/");
  EXPECT_EQ(*added->string_at("text"), "fix the title");
  EXPECT_EQ(*added->string_at("status"), "open");
  // The record is the canvas store's own, in the store file beside the settings.
  EXPECT_TRUE(std::filesystem::exists(profile_.settings_path().parent_path() / "annotations" / "store.json"));

  auto got = store->get(id);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, added.value());

  auto resolved = store->set_status(id, true);
  ASSERT_TRUE(resolved.has_value() && resolved->has_value());
  EXPECT_EQ(*(*resolved)->string_at("status"), "resolved");

  auto replied = store->reply(id, orvex_app_host::env::Reply{"done", "2026-01-02T03:04:05Z", std::nullopt, "ada"});
  ASSERT_TRUE(replied.has_value() && replied->has_value());
  const Value* replies = (*replied)->find("replies");
  ASSERT_NE(replies, nullptr);
  ASSERT_EQ(replies->as_array().size(), 1u);
  EXPECT_EQ(*replies->as_array()[0].string_at("text"), "done");

  auto all = store->all();
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ(all->front(), replied->value());

  // An unknown id is none for each operation that takes one.
  EXPECT_EQ(store->get("nope").value(), std::nullopt);
  EXPECT_EQ(store->set_status("nope", false).value(), std::nullopt);
  EXPECT_EQ(store->reply("nope", {"x", "2026-01-02T03:04:05Z", std::nullopt, std::nullopt}).value(), std::nullopt);
}

TEST_F(AppHostEnvTest, AnAnchorOfNoKnownKindIsRefusedAndFailsAWholeImport) {
  orvex_app_host::env::AnnotationStore* store = env().annotations();
  ASSERT_NE(store, nullptr);
  auto refused = store->add(note("x", R"({"kind":"blob"})"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "invalid_args");
  EXPECT_EQ(refused.error().message,
            "anchor: unknown variant `blob`, expected one of `element`, `region`, `resource`");

  std::vector<orvex_app_host::env::NewAnnotation> batch;
  batch.push_back(note("one", kElement));
  batch.push_back(note("two", R"({"kind":"resource"})"));
  batch.push_back(note("three", R"({"kind":"region","page":1})"));
  auto imported = store->import("pkg/notes v1", json(R"({"legacy":[]})"), std::move(batch));
  ASSERT_FALSE(imported.has_value());
  EXPECT_EQ(imported.error().code, "invalid_args");
  EXPECT_EQ(imported.error().message.rfind("anchor: ", 0), 0u) << imported.error().message;
  EXPECT_TRUE(store->all().value().empty());

  std::vector<orvex_app_host::env::NewAnnotation> good;
  good.push_back(note("one", kElement));
  good.back().legacy_id = orvex_app_host::env::LegacyId(std::uint64_t{7});
  auto first = store->import("pkg/notes v1", json(R"({"legacy":[7]})"), good);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  ASSERT_EQ(first->annotations.size(), 1u);
  EXPECT_EQ(*first->annotations[0].string_at("key"), "url:https://example.test/");
  EXPECT_EQ(first->skipped, 0u);
  ASSERT_TRUE(first->backup.has_value());
  EXPECT_TRUE(std::filesystem::exists(*first->backup));
  // The same legacy id again is skipped.
  auto second = store->import("pkg/notes v1", json(R"({"legacy":[7]})"), good);
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->annotations.empty());
  EXPECT_EQ(second->skipped, 1u);
}

TEST_F(AppHostEnvTest, TheIsolateSetUpRunsThePackagesCallsAsThePackage) {
  orvex_app_host::env::WmIsolate* isolate = env().wm_isolate();
  ASSERT_NE(isolate, nullptr);
  auto script = isolate->bootstrap_js();
  ASSERT_TRUE(script.has_value()) << script.error().message;
  EXPECT_FALSE(script->empty());
  const std::vector<orvex_v8::Extension> extensions = isolate->extensions();
  ASSERT_EQ(extensions.size(), 1u);
  EXPECT_EQ(extensions[0].name, "wm_ext");

  orvex_v8::OpState state;
  const std::shared_ptr<orvex_policy::PolicySlot> policy = orvex_policy::PolicySlot::create();
  isolate->install(state, "notes", "notes@global", policy);
  const auto ctx = state.try_get<orvex_codemode_host::codemode::RunCtx>();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->caller, Caller(Caller::Package{"notes"}));
  EXPECT_EQ(ctx->job_id, "app:notes");
  ASSERT_TRUE(ctx->app_console.has_value());
  EXPECT_EQ(ctx->app_console->key, "notes@global");
  ASSERT_NE(ctx->app_console->console, nullptr);
  ctx->app_console->console->record("notes@global", "stdout", "a line");
  EXPECT_EQ(ctx->host.get(), static_cast<orvex_host::host::Host*>(core_.get()));
  EXPECT_EQ(state.try_get<orvex_host::host::Host>().get(), static_cast<orvex_host::host::Host*>(core_.get()));
  EXPECT_EQ(state.try_get<orvex_policy::PolicySlot>(), policy);
}

TEST_F(AppHostEnvTest, TheHookTokensAreTheCoresAndForgettingGoesThroughThePackageEnvironment) {
  auto& e = env();
  EXPECT_EQ(&e.hook_tokens(), &core_->hook_tokens());
  EXPECT_EQ(&e.settings(), &core_->settings_store());
  EXPECT_EQ(e.host_arc().get(), static_cast<orvex_host::host::Host*>(core_.get()));
  const std::string token = e.hook_tokens().mint("notes");
  EXPECT_TRUE(core_->hook_tokens().matches("notes", token));
  e.forget_hook_token("notes", token);
  EXPECT_FALSE(core_->hook_tokens().matches("notes", token));

  // No command server has bound a port in this test; once one has, the port is answered.
  EXPECT_EQ(e.ws_port(), std::nullopt);
  core_->record_command_port(41234);
  EXPECT_EQ(e.ws_port(), std::optional<std::uint16_t>(41234));
}

TEST_F(AppHostEnvTest, TheCoresCleanUpTerminatesTheRunningPackages) {
  auto [sender, receiver] = orvex_apps::running::request_queue();
  orvex_wm_types::manifest::AppManifest manifest;
  manifest.id = "notes";
  auto app = std::make_shared<orvex_apps::running::RunningApp>(
      manifest, std::nullopt, std::move(sender), nullptr, std::nullopt, std::make_shared<orvex_clock::SystemClock>());
  auto terminated = std::make_shared<std::atomic<int>>(0);
  app->set_terminator([terminated] { terminated->fetch_add(1); });
  core_->app_registry().insert("notes@global", app);

  orvex_engine::block_on(engine_, Core::cleanup(core_));
  EXPECT_EQ(terminated->load(), 1);
  EXPECT_TRUE(core_->app_registry().running_ids().empty());
}

}  // namespace
}  // namespace orvex_desktop::api
