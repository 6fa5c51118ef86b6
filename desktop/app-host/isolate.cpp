#include "desktop/app-host/isolate.h"

#include "desktop/apps/config.h"
#include "desktop/apps/reconfigure.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/app-host/ai.h"
#include "desktop/app-host/ai_embed.h"
#include "desktop/app-host/ai_image.h"
#include "desktop/app-host/ai_jobs.h"
#include "desktop/app-host/annotations.h"
#include "desktop/app-host/app_ext.h"
#include "desktop/app-host/blob_read.h"
#include "desktop/app-host/browser.h"
#include "desktop/app-host/assets.h"
#include "desktop/app-host/audit.h"
#include "desktop/app-host/checkpoints.h"
#include "desktop/app-host/download.h"
#include "desktop/app-host/exec.h"
#include "desktop/app-host/fetch.h"
#include "desktop/app-host/diagram.h"
#include "desktop/app-host/fx.h"
#include "desktop/app-host/hook_tokens.h"
#include "desktop/app-host/hooks.h"
#include "desktop/app-host/media.h"
#include "desktop/app-host/media_surface_ops.h"
#include "desktop/app-host/memory.h"
#include "desktop/app-host/metrics.h"
#include "desktop/app-host/notify.h"
#include "desktop/app-host/oauth_ops.h"
#include "desktop/app-host/offload.h"
#include "desktop/app-host/op_tabs.h"
#include "desktop/app-host/package_asks.h"
#include "desktop/app-host/package_call.h"
#include "desktop/app-host/package_open.h"
#include "desktop/app-host/package_state.h"
#include "desktop/app-host/presence.h"
#include "desktop/app-host/privacy.h"
#include "desktop/app-host/pty.h"
#include "desktop/app-host/pump.h"
#include "desktop/app-host/routes.h"
#include "desktop/app-host/screen.h"
#include "desktop/app-host/scripts.h"
#include "desktop/app-host/socket.h"
#include "desktop/app-host/sourcebook.h"
#include "desktop/app-host/tabs.h"
#include "desktop/app-host/url.h"
#include "desktop/app-host/wm_policy.h"
#include "desktop/apps/dev.h"
#include "desktop/apps/lifecycle.h"
#include "desktop/apps/registry.h"
#include "desktop/codemode/call_log.h"
#include "desktop/codemode/heap.h"
#include "desktop/consent/policy_slot.h"
#include "desktop/crash-reports/boundary.h"
#include "desktop/settings/store.h"
#include "desktop/telemetry/perf_recorder.h"
#include "desktop/telemetry/timed.h"
#include "desktop/telemetry/trace.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/oneshot.h"
#include "libs/platform/hash/uuid.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/log/log.h"
#include "libs/platform/thread/thread.h"
#include "libs/platform/v8/runtime.h"

namespace orvex_app_host {

namespace {

// The package isolate threads that run now.
struct LiveIsolates {
  std::mutex mu;
  std::condition_variable ended;
  std::size_t count = 0;

  void started() {
    const std::lock_guard lock(mu);
    ++count;
  }
  void finished() {
    {
      const std::lock_guard lock(mu);
      --count;
    }
    ended.notify_all();
  }
};

LiveIsolates& live_isolates() {
  static LiveIsolates* const the = new LiveIsolates();  // never destroyed: threads may outlive main
  return *the;
}

// Counts its isolate thread from before the thread starts until the thread's last step.
struct LiveIsolate {
  LiveIsolate() { live_isolates().started(); }
  LiveIsolate(LiveIsolate&& other) noexcept : counted(std::exchange(other.counted, false)) {}
  LiveIsolate& operator=(LiveIsolate&&) = delete;
  ~LiveIsolate() {
    if (counted) live_isolates().finished();
  }
  bool counted = true;
};

using orvex_apps::running::Pending;
using orvex_apps::running::RequestReceiver;
using orvex_apps::running::RequestSender;
using orvex_apps::running::RunningApp;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::manifest::AppManifest;

constexpr std::string_view kLogTarget = "orvex_app_host";
constexpr std::string_view kTerminatedText = orvex_v8::kTerminated;

// What the isolate's thread answers `spawn` once its start-up is over: the isolate's handle, or
// the error text of the start-up.
using Started = std::expected<std::shared_ptr<orvex_v8::IsolateHandle>, std::string>;

// A start `spawn` stopped waiting for (its task was cancelled, say by a caller's time limit): the
// isolate is stopped as soon as it exists, so that a script whose top level never ends does not
// keep its thread for ever.
class StartWatch {
 public:
  // The isolate's thread, once the isolate exists: false when the start was given up already.
  bool attach(std::shared_ptr<orvex_v8::IsolateHandle> handle) {
    const std::scoped_lock hold(mu_);
    if (abandoned_) {
      handle->terminate();
      return false;
    }
    handle_ = std::move(handle);
    return true;
  }
  // `spawn`, once its wait ended without an answer.
  void abandon() {
    std::shared_ptr<orvex_v8::IsolateHandle> handle;
    {
      const std::scoped_lock hold(mu_);
      abandoned_ = true;
      handle = std::move(handle_);
    }
    if (handle) handle->terminate();
  }

 private:
  std::mutex mu_;
  bool abandoned_ = false;
  std::shared_ptr<orvex_v8::IsolateHandle> handle_;
};

// Everything the isolate's thread takes over from `spawn`.
struct IsolateArgs {
  std::shared_ptr<env::AppHostEnv> env;
  AppManifest manifest;
  std::filesystem::path folder;
  std::string key;
  std::optional<orvex_desktop_model::Workspace> workspace;
  std::string wm_bootstrap;  // empty without a command-API isolate provider
  std::string app_bootstrap;
  std::shared_ptr<const std::string> entry;
  std::shared_ptr<RequestReceiver> requests;
  // The same queue's sending end, for the output of the instance's terminals.
  std::optional<RequestSender> sender;
  std::shared_ptr<Pending> pending;
  std::shared_ptr<PtyList> ptys;
  std::shared_ptr<orvex_apps::idleness::Idleness> idleness;
  // The instance's hook token, minted at its start (agent packages only).
  std::optional<std::string> hook_token;
  // Where the tasks of the isolate's asynchronous ops run: the engine that started it.
  orvex_engine::Engine* engine = nullptr;
  orvex_engine::OneShotSender<Started> started;
  std::shared_ptr<StartWatch> watch;
  IsolateEnding ending;
};

std::optional<std::string> workspace_id_of(const std::optional<orvex_desktop_model::Workspace>& workspace) {
  if (!workspace) return std::nullopt;
  return workspace->id;
}

// "globalThis.workspace = <the workspace's JSON, or null>;"
std::string workspace_text(const std::optional<orvex_desktop_model::Workspace>& workspace) {
  std::string text = "globalThis.workspace = ";
  text += workspace ? orvex_json::to_json(*workspace) : std::string("null");
  text += ';';
  return text;
}

// The package's configuration in force: each declared setting's saved value, else its default,
// else null.
std::string config_text(const AppManifest& manifest) {
  const orvex_json::Object values =
      orvex_apps::reconfigure::in_force(manifest, orvex_apps::store::config_values(manifest.id));
  return "globalThis.config = " + orvex_json::to_string(orvex_json::Value(values)) + ";";
}

// The ops that have bodies in this build.
app_ext::Bodies package_bodies() {
  app_ext::Bodies bodies;
  pump::add_to(bodies);
  url::add_to(bodies);
  package_open::add_to(bodies);
  package_call::add_to(bodies);
  checkpoints::add_to(bodies);
  assets::add_to(bodies);
  package_state::add_to(bodies);
  blob_read::add_to(bodies);
  presence::add_to(bodies);
  privacy::add_to(bodies);
  fx::add_to(bodies);
  diagram::add_to(bodies);
  ai::add_to(bodies);
  ai_embed::add_to(bodies);
  ai_image::add_to(bodies);
  ai_jobs::add_to(bodies);
  memory::add_to(bodies);
  sourcebook::add_to(bodies);
  op_app_wm::add_to(bodies);
  fetch::add_to(bodies);
  oauth_ops::add_to(bodies);
  socket::add_to(bodies);
  exec::add_to(bodies);
  pty::add_to(bodies);
  screen::add_to(bodies);
  media::add_to(bodies);
  media_surface_ops::add_to(bodies);
  download::add_to(bodies);
  op_app_tabs::add_to(bodies, tabs::call);
  browser::add_to(bodies);
  package_asks::add_to(bodies);
  package_asks::add_routes_to(bodies);
  package_audit::add_to(bodies);
  notify::add_to(bodies);
  annotations::add_to(bodies);
  return bodies;
}

// Runs the isolate: built, set up, its start-up scripts run, then its event loop until the end.
// Every outcome goes out through `args.started` and the environment.
void run_isolate(IsolateArgs args) {
  env::AppHostEnv& host = *args.env;
  env::WmIsolate* wm = host.wm_isolate();

  std::vector<orvex_v8::Extension> extensions;
  if (wm != nullptr) extensions = wm->extensions();
  extensions.push_back(app_ext::ext(package_bodies(), metrics::op_metrics(args.idleness)));
  // Bounded as a code-mode script's isolate is, within the host's bounds for packages.
  auto made = orvex_codemode_host::codemode::heap::make_bounded(
      orvex_v8::RuntimeOptions{.extensions = std::move(extensions), .engine = args.engine}, host.isolate_bounds());
  if (!made) {
    args.started.send(std::unexpected("runtime init failed: " + made.error()));
    return;
  }
  // The heap guard is dropped last, after the runtime.
  const std::shared_ptr<orvex_codemode_host::codemode::heap::HeapGuard> heap_guard = std::move(made->guard);
  std::unique_ptr<orvex_v8::Runtime> runtime = std::move(made->runtime);
  std::shared_ptr<orvex_v8::IsolateHandle> handle = runtime->handle();
  if (!args.watch->attach(handle)) return;

  AppManifest approved = orvex_apps::registry::approved(args.manifest, *host.settings().get());
  const std::shared_ptr<orvex_policy::PolicySlot> slot = orvex_policy::PolicySlot::create();
  std::optional<orvex_policy::PolicyGuard> policy(orvex_policy::install(slot, wm_policy::isolate_policy(approved)));

  orvex_v8::OpState& state = runtime->op_state();
  const std::string& id = args.manifest.id;
  // A token the start-up script had to mint itself (the command port bound after the instance's
  // start) is the isolate's own: forgotten when the isolate ends, so that it opens nothing after.
  std::optional<std::string> script_token;
  struct ForgetToken {
    env::AppHostEnv& host;
    const std::string& id;
    std::optional<std::string>& token;
    ~ForgetToken() {
      if (token) host.hook_tokens().forget(id, *token);
    }
  } forget_script_token{host, id, script_token};
  std::string hooks_script = hooks_js(host, approved, args.hook_token, &script_token);
  if (wm != nullptr) wm->install(state, id, args.key, slot);
  state.put(std::make_shared<orvex_codemode_host::codemode::CallLog>());
  // Offloaded op bodies run on the engine of the isolate's ops; one that throws stops the isolate.
  state.put(offload::Calls::make(handle, args.engine));
  if (args.sender) state.put(std::make_shared<pty::Requests>(*args.sender));
  state.put(std::make_shared<AppCtx>(AppCtx{
      .manifest = std::move(approved),
      .folder = args.folder,
      .console_key = args.key,
      .workspace = args.workspace,
      .instance_key = args.key,
      .env = args.env,
      .requests = std::move(args.requests),
      .pending = std::move(args.pending),
      .ptys = args.ptys,
  }));

  const std::string texts[] = {
      std::move(args.wm_bootstrap), std::move(args.app_bootstrap), std::move(hooks_script),
      workspace_text(args.workspace), config_text(args.manifest), *args.entry, "globalThis.__wmAppStart();",
  };
  static_assert(std::size(texts) == std::size(kStartupScripts));
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    if (i == 0 && texts[0].empty()) continue;  // no command-API bootstrap
    const auto ran = runtime->execute_script(kStartupScripts[i].name, texts[i]);
    if (!ran) {
      args.started.send(std::unexpected(std::string(kStartupScripts[i].prefix) + ran.error()));
      return;
    }
  }
  args.started.send(std::move(handle));

  const auto ended = runtime->run_event_loop();
  const std::exception_ptr panic = offload::panic_of(state);
  // No request is taken any more, and none in flight will be answered: their waiters hear so now,
  // not when their time is up.
  if (const std::shared_ptr<AppCtx> ctx = state.try_get<AppCtx>()) {
    if (ctx->requests) ctx->requests->close();
    if (ctx->pending) ctx->pending->clear();
  }
  if (panic) {
    // An offloaded body threw: the same exception, now on this thread, ends the isolate as a crash
    // (the runtime first, as below).
    policy.reset();
    runtime.reset();
    std::rethrow_exception(panic);
  }
  if (!ended) {
    const std::string& text = ended.error();
    const std::optional<std::string> workspace = workspace_id_of(args.workspace);
    host.isolate_ended(id, workspace, text);
    // A termination asked for from outside is an end, not a failure.
    if (text.find(kTerminatedText) == std::string::npos) {
      orvex_apps::dev::report(host, id, "isolate", text);
      host.release_ptys(*args.ptys);
    }
  }
  // The policy first, then the runtime with its op state, then the heap guard.
  policy.reset();
  runtime.reset();
}

// The workbench's view of a package isolate: its progress and ArrayBuffer bytes through the
// isolate's handle, and the end of a script that keeps its thread past a request's time limit.
class PackageIsolateView final : public orvex_apps::running::IsolateView {
 public:
  PackageIsolateView(std::weak_ptr<env::AppHostEnv> env, std::weak_ptr<RunningApp> app, std::string key,
                     std::shared_ptr<orvex_v8::IsolateHandle> handle)
      : env_(std::move(env)), app_(std::move(app)), key_(std::move(key)), handle_(std::move(handle)) {}

  std::uint64_t progress() const override { return handle_->mark(); }
  bool stuck_since(std::uint64_t mark) const override { return handle_->stuck_since(mark); }
  std::size_t buffer_bytes() const override { return handle_->buffer_bytes(); }

  // Once: the script is stopped at once (the terminator), the end is logged and reported to the
  // developer tools ("app.error", phase "isolate"), and the lifecycle starts the package again.
  void stuck(std::string_view kind, std::optional<std::string_view> name) override {
    if (fired_.exchange(true)) return;
    const std::shared_ptr<RunningApp> app = app_.lock();
    const std::shared_ptr<env::AppHostEnv> env = env_.lock();
    if (!app) return;
    app->terminate();
    if (!env) return;
    const std::string& id = app->manifest().id;
    const std::string what = name ? "the command " + orvex_json::quoted(*name) : "the request " + orvex_json::quoted(kind);
    const std::string message = what + " outran its time limit of " +
                                std::to_string(RunningApp::kReplyWait.count()) +
                                " s while the package's script kept its thread: the script was stopped and the "
                                "package is started again";
    ORVEX_LOG_WARN(kLogTarget, "app {}: {}", id, message);
    orvex_apps::dev::report(*env, id, "isolate", message);
    if (orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global()) {
      (void)orvex_engine::spawn(*engine, start_again(env, key_, app));
    }
  }

 private:
  static orvex_engine::Task<void> start_again(std::shared_ptr<env::AppHostEnv> env, std::string key,
                                              std::shared_ptr<RunningApp> app) {
    (void)co_await orvex_apps::restart_instance(*env, std::move(key), std::move(app), "its script was stuck");
  }

  std::weak_ptr<env::AppHostEnv> env_;
  std::weak_ptr<RunningApp> app_;
  std::string key_;
  std::shared_ptr<orvex_v8::IsolateHandle> handle_;
  std::atomic<bool> fired_{false};
};

// The isolate thread's body: the isolate inside the crash boundary; a panic ends it as a crash.
void isolate_thread(IsolateArgs args) {
  const IsolateEnding ending = args.ending;
  const std::string label = "the package " + ending.package_id + "'s isolate";
  auto ran = orvex_crash_reports::boundary::contain(label, [&] { run_isolate(std::move(args)); });
  if (!ran) ending.panicked(ran.error().sentence());
}

}  // namespace

void wake_to_terminate(const RequestSender& requests) {
  requests.send(orvex_apps::running::AppRequest{
      .trace = std::nullopt,
      .id = "terminate-" + orvex_hash::Uuid::new_v4().to_string(),
      .kind = "terminate",
      .name = std::nullopt,
      .payload = orvex_json::Value(),
      .ctx = std::nullopt,
  });
}

bool wait_for_isolates_to_end(std::chrono::milliseconds limit) {
  LiveIsolates& live = live_isolates();
  std::unique_lock lock(live.mu);
  return live.ended.wait_for(lock, limit, [&] { return live.count == 0; });
}

void IsolateEnding::panicked(std::string_view message) const {
  ORVEX_LOG_ERROR(kLogTarget, "{}", message);
  if (pending) pending->clear();
  env->isolate_ended(package_id, workspace, message);
  orvex_apps::dev::report(*env, package_id, "isolate", message);
  env->release_ptys(*ptys);
}

orvex_engine::Task<env::Result<std::shared_ptr<RunningApp>>> spawn(std::shared_ptr<env::AppHostEnv> env,
                                                                     AppManifest manifest,
                                                                     std::filesystem::path folder,
                                                                     std::optional<orvex_desktop_model::Workspace> workspace,
                                                                     std::string key) {
  namespace perf = orvex_telemetry::perf;
  if (auto compatible = manifest.api_compatible(); !compatible) co_return std::unexpected(compatible.error());
  std::string wm_bootstrap;
  if (env::WmIsolate* wm = env->wm_isolate()) {
    auto js = wm->bootstrap_js();
    if (!js) co_return std::unexpected(std::move(js.error()));
    wm_bootstrap = std::move(*js);
  }
  auto app_bootstrap = perf::timed("app.spawn.bootstrap", [] { return scripts::app_bootstrap_js(); });
  if (!app_bootstrap) co_return std::unexpected(std::move(app_bootstrap.error()));
  auto entry = perf::timed("app.spawn.entry", [&] {
    return scripts::entry_js(folder, manifest.entry, scripts::entry_specifier(manifest));
  });
  if (!entry) co_return std::unexpected(std::move(entry.error()));

  const auto start = std::chrono::steady_clock::now();
  auto [sender, receiver] = orvex_apps::running::request_queue();
  auto pending = std::make_shared<Pending>();
  auto [started_tx, started_rx] = orvex_engine::one_shot<Started>();
  const auto watch = std::make_shared<StartWatch>();
  std::optional<std::string> hook_token;
  if (manifest.agent && env->ws_port()) hook_token = env->hook_tokens().mint(manifest.id);

  const std::string id = manifest.id;
  std::string args_key = key;
  const std::optional<std::string> workspace_id = workspace_id_of(workspace);
  auto app = std::make_shared<RunningApp>(manifest, workspace, sender, pending, hook_token, env->instance_clock());
  // A start that fails leaves no token behind that would still open the package's hook endpoint.
  const auto forget_token = [&] {
    if (hook_token) env->hook_tokens().forget(id, *hook_token);
  };

  IsolateArgs args{
      .env = env,
      .manifest = std::move(manifest),
      .folder = std::move(folder),
      .key = std::move(key),
      .workspace = std::move(workspace),
      .wm_bootstrap = std::move(wm_bootstrap),
      .app_bootstrap = std::move(*app_bootstrap),
      .entry = std::move(*entry),
      .requests = std::make_shared<RequestReceiver>(std::move(receiver)),
      .sender = sender,
      .pending = pending,
      .ptys = app->ptys(),
      .idleness = app->idleness(),
      .hook_token = hook_token,
      .engine = orvex_engine::Engine::current_or_global(),
      .started = std::move(started_tx),
      .watch = watch,
      .ending = IsolateEnding{
          .package_id = id, .workspace = workspace_id, .env = env, .ptys = app->ptys(), .pending = pending},
  };
  try {
    LiveIsolate counted;
    orvex_thread::start("wm-app-" + id, [args = std::move(args), counted = std::move(counted)]() mutable {
      isolate_thread(std::move(args));
      const LiveIsolate done = std::move(counted);
    }).detach();
  } catch (const std::system_error& error) {
    forget_token();
    co_return std::unexpected(ApiError("internal", std::string("cannot spawn app thread: ") + error.what()));
  }

  // A wait given up before the answer (the task cancelled there) stops the isolate.
  struct AbandonUnlessAnswered {
    std::shared_ptr<StartWatch> watch;
    std::function<void()> forget;
    bool answered = false;
    ~AbandonUnlessAnswered() {
      if (answered) return;
      watch->abandon();
      forget();
    }
  } abandon_unless_answered{watch, forget_token};
  const orvex_clock::SystemClock clock;
  auto outcome = co_await started_rx.wait(clock, std::nullopt);
  abandon_unless_answered.answered = true;
  if (!outcome) {
    env->isolate_started(id, workspace_id, "app thread died during startup");
    forget_token();
    co_return std::unexpected(ApiError("internal", "app thread died during startup"));
  }
  if (!*outcome) {
    env->isolate_started(id, workspace_id, outcome->error());
    forget_token();
    co_return std::unexpected(ApiError("app_error", std::move(outcome->error())));
  }
  env->isolate_started(id, workspace_id, std::nullopt);
  perf::record("isolate.start", std::chrono::steady_clock::now() - start);
  const std::shared_ptr<orvex_v8::IsolateHandle> handle = std::move(**outcome);
  app->set_isolate(std::make_shared<PackageIsolateView>(env, app, std::move(args_key), handle));
  app->set_terminator([handle, sender] {
    handle->terminate();
    wake_to_terminate(sender);
  });
  co_return app;
}

}  // namespace orvex_app_host
