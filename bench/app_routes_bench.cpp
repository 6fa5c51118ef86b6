// A package's audit record and notice, each through its op in a real runtime, against the work
// under it in the same run: `app.audit.record` against the audit log's own append of the same
// record, and `app.agent.notify` (its checks and the post) against the same inbox post handed to
// the package host alone, over a real task database.
#include <stdlib.h>

#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/fail.h"
#include "bench/package_runtime.h"
#include "desktop/app-host/audit.h"
#include "desktop/app-host/notify.h"
#include "desktop/host/audit.h"
#include "desktop/inbox/inbox.h"
#include "desktop/settings/store.h"
#include "libs/platform/engine/engine.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "desktop/inbox/testing/fake_inbox_host.h"
#include "libs/testing/files.h"

namespace {

constexpr int kCalls = 50;

struct Instance {
  orvex_testing::TempDir home{"orvex-bench-routes"};
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings =
      orvex_settings::settings::SettingsStore::empty(home.path() / ".orvex-desktop" / "settings.json");
  std::shared_ptr<orvex_testing::FakeAppHostEnv> env = orvex_testing::FakeAppHostEnv::make();
  std::shared_ptr<orvex_app_host::AppCtx> ctx = std::make_shared<orvex_app_host::AppCtx>();

  Instance() {
    ::setenv("HOME", home.path().c_str(), 1);
    env->fake_host->set_settings(settings.get());
    ctx->manifest.id = "mailer";
    ctx->manifest.permissions.assistant.value = true;
    ctx->env = env;
  }
};

const std::string kLoop = "globalThis.failed = ''; for (let i = 0; i < " + std::to_string(kCalls) +
                          "; ++i) { try { ours(i); } catch (e) { failed = String(e.message); } }";

void BM_AuditRecord(benchmark::State& state) {
  Instance instance;
  orvex_engine::Engine engine{1};
  orvex_app_host::app_ext::Bodies bodies;
  orvex_app_host::package_audit::add_to(bodies);
  auto runtime = orvex_bench::package_runtime(state, engine, std::move(bodies), instance.ctx);
  if (!runtime) return;
  const std::string body(512, 'b');
  const std::string setup = "globalThis.failed = ''; globalThis.entry = JSON.stringify({action: 'sent', "
                            "recipient: 'ada@example.org', subject: 'Q3', body: '" +
                            body + "'}); globalThis.ours = () => __ops.op_app_audit_record(entry);";
  if (!runtime->execute_script("<bench>", setup)) {
    orvex_bench::fail(state, "the script failed");
    return;
  }
  orvex_host::audit::Record record;
  record.kind = "mailer";
  record.action = "sent";
  record.recorder = "mailer";
  record.recipient = "ada@example.org";
  record.subject = "Q3";
  record.body_hash = orvex_host::audit::body_hash(body);
  orvex_bench::paired_script_rounds(state, *runtime, kLoop, "append_", [&] {
    bool ok = true;
    for (int i = 0; i < kCalls; ++i) ok &= orvex_host::audit::append(*instance.env->fake_host, record).has_value();
    return ok;
  });
}
BENCHMARK(BM_AuditRecord)->Unit(benchmark::kMillisecond)->Iterations(40);

orvex_engine::Task<orvex_app_host::env::Result<orvex_json::Value>> post_on_pool(
    std::shared_ptr<orvex_testing::FakeInboxHost> inbox, std::string sender, orvex_wm_types::post::PostArgs args) {
  auto posting = [inbox = std::move(inbox), sender = std::move(sender), args = std::move(args)] {
    return orvex_inbox::inbox::post(*inbox, sender, args);
  };
  co_return co_await orvex_engine::blocking(std::move(posting));
}

void BM_AgentNotify(benchmark::State& state) {
  Instance instance;
  auto inbox = orvex_testing::FakeInboxHost::make();
  inbox->open_store(instance.home.path() / "tasks.sqlite");
  instance.env->on_post_inbox = [inbox](std::string sender, orvex_wm_types::post::PostArgs args) {
    return post_on_pool(inbox, std::move(sender), std::move(args));
  };
  orvex_engine::Engine engine{1};
  orvex_app_host::app_ext::Bodies bodies;
  orvex_app_host::notify::add_to(bodies);
  auto runtime = orvex_bench::package_runtime(state, engine, std::move(bodies), instance.ctx);
  if (!runtime) return;
  if (!runtime->execute_script("<bench>", "globalThis.failed = ''; globalThis.ours = (i) => __ops.op_app_agent_notify("
                                          "JSON.stringify({kind: 'mailer.new_mail', subject: 'new mail', body: "
                                          "'from Ada', wake: false}));")) {
    orvex_bench::fail(state, "the script failed");
    return;
  }
  orvex_bench::paired_script_rounds(state, *runtime, kLoop, "post_", [&] {
    bool ok = true;
    for (int i = 0; i < kCalls; ++i) {
      orvex_wm_types::post::PostArgs args;
      args.kind = "mailer.new_mail";
      args.to = "system";
      args.subject = "new mail";
      args.body = "from Ada";
      ok &= orvex_engine::block_on(engine, instance.env->post_inbox("mailer", std::move(args))).has_value();
    }
    return ok;
  });
}
BENCHMARK(BM_AgentNotify)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
