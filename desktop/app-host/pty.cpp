#include "desktop/app-host/pty.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "desktop/app-host/offload.h"
#include "desktop/app-host/pty_secrets.h"
#include "desktop/app-host/pty_secrets_adapter.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/hash/uuid.h"
#include "libs/platform/json/value.h"

namespace orvex_app_host::pty {

namespace {

namespace fs = std::filesystem;
using orvex_apps::running::AppRequest;
using orvex_desktop_permissions::PermissionRequest;
using orvex_desktop_permissions::PermissionScope;
using orvex_terminal::pty::PtyEvent;
using orvex_v8::OpError;
using orvex_wm_types::error::ApiError;
using Vars = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view kCapability = "pty";
constexpr std::string_view kOp = "app.pty.open: ";

OpError plain(std::string message) { return OpError::error(std::move(message)); }
OpError invalid(std::string_view message) { return env::coded(ApiError("invalid_args", std::string(kOp) + std::string(message))); }

// Whether this instance has a "pty" ask of its own under way: set before the ask's task starts and
// cleared when the person answered, so that opens made before the request reached the broker start
// no second ask. One per isolate, in its op state.
struct Asking {
  std::atomic<bool> on{false};
};

bool owned(const AppCtx& ctx, std::string_view pty_id) {
  const std::lock_guard lock(ctx.ptys->mu);
  return std::ranges::find(ctx.ptys->ids, pty_id) != ctx.ptys->ids.end();
}

std::uint16_t size_of(std::int32_t n) { return static_cast<std::uint16_t>(std::clamp<std::int32_t>(n, 0, 0xFFFF)); }

// ---- the output relay ----

// One terminal's output route, called on its output thread: each piece becomes a "ptyData"
// request, the end one "ptyExit" and the end of the terminal's private files. Requests the queue
// refuses (the instance is gone) are dropped.
struct Relay {
  std::string pty_id;
  std::weak_ptr<env::AppHostEnv> env;  // weak: the host owns the terminals that own this relay
  std::optional<Requests> requests;

  void operator()(PtyEvent event) const {
    if (event.kind == PtyEvent::Kind::Output) {
      if (const std::shared_ptr<env::AppHostEnv> host = env.lock()) {
        orvex_json::Object detail;
        detail.push_back("ptyId", orvex_json::Value(pty_id));
        detail.push_back("bytes", orvex_json::Value(static_cast<std::uint64_t>(event.text.size())));
        host->trace("pty", "output", orvex_json::Value(std::move(detail)));
      }
      orvex_json::Object payload;
      payload.push_back("ptyId", orvex_json::Value(pty_id));
      payload.push_back("data", orvex_json::Value(std::move(event.text)));
      send("pty-" + pty_id, "ptyData", std::move(payload));
      return;
    }
    orvex_json::Object payload;
    payload.push_back("ptyId", orvex_json::Value(pty_id));
    send("pty-exit-" + pty_id, "ptyExit", std::move(payload));
    pty_secrets_adapter::discard(pty_id);
  }

  void send(std::string id, std::string kind, orvex_json::Object payload) const {
    if (!requests) return;
    (void)requests->send(AppRequest{
        .trace = std::nullopt,
        .id = std::move(id),
        .kind = std::move(kind),
        .name = std::nullopt,
        .payload = orvex_json::Value(std::move(payload)),
        .ctx = std::nullopt,
    });
  }
};

// ---- the permission ask ----

orvex_engine::Task<void> ask(std::shared_ptr<env::AppHostEnv> host, env::Grantee grantee, std::string package_id,
                             std::shared_ptr<Asking> asking) {
  struct Done {
    Asking& asking;
    ~Done() { asking.on.store(false); }
  } done{*asking};
  PermissionRequest request;
  request.requester = grantee.requester;
  request.capability = std::string(kCapability);
  request.subject = package_id;
  request.reason = "open a terminal";
  request.title = "";
  request.suggested_scopes = {PermissionScope::Session, PermissionScope::Workspace};
  const orvex_consent::security::Outcome outcome = co_await host->request_permission(std::move(request));
  if (outcome.granted) {
    host->record_literal_grant(grantee, kCapability, package_id, outcome.scope.value_or(PermissionScope::Session));
  } else if (outcome.too_many) {
    host->record_refused_unasked(grantee, kCapability, package_id);
  } else {
    host->record_denied(grantee, kCapability, package_id);
  }
}

// The manifest's grant, a stored one, or the ask started (unless one waits) and "denied".
std::expected<void, OpError> permit(orvex_v8::OpState& state, const AppCtx& ctx) {
  if (ctx.manifest.permissions.pty.requested()) return {};
  const std::string& id = ctx.manifest.id;
  env::Grantee grantee{"app:" + id, ctx.workspace ? std::optional<std::string>(ctx.workspace->id) : std::nullopt};
  if (ctx.env->allows_literal(grantee, kCapability, id)) return {};
  std::shared_ptr<Asking> asking = state.try_get<Asking>();
  if (!asking) {
    asking = std::make_shared<Asking>();
    state.put(asking);
  }
  if (!asking->on.load() && !ctx.env->permission_pending(grantee.requester, id)) {
    asking->on.store(true);
    try {
      orvex_engine::spawn(offload::calls(state)->engine(), ask(ctx.env, std::move(grantee), id, asking));
    } catch (...) {
      asking->on.store(false);
      throw;
    }
  }
  return std::unexpected(env::denied(kNotPermitted));
}

// ---- the agent's worktree ----

// Whether `folder` lies inside `root`, compared by whole components.
bool inside(const fs::path& folder, const fs::path& root) {
  auto f = folder.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++f) {
    if (r->empty()) continue;  // a trailing separator
    if (f == folder.end() || *f != *r) return false;
  }
  return true;
}

// The gate that applies to an agent of this instance, checked against the starting folder: none
// when no isolation applies, else the worktree the shell must be seen running in.
std::expected<std::optional<orvex_apps::env::AppsEnv::Passed>, OpError> isolation(
    const AppCtx& ctx, const std::optional<std::string>& folder) {
  using Gate = orvex_apps::env::AppsEnv::Gate;
  if (!ctx.workspace) return std::nullopt;
  auto workspace = ctx.env->workspace(ctx.workspace->id);
  if (!workspace) return std::nullopt;
  const Gate gate = ctx.env->isolation(*workspace);
  if (gate.kind == Gate::Kind::refused) return std::unexpected(plain("agent not started: " + gate.message));
  if (gate.kind != Gate::Kind::passed) return std::nullopt;
  const std::string& root = gate.passed.worktree;
  bool within = false;
  if (folder) {
    std::error_code error;
    const fs::path canonical = fs::canonical(*folder, error);
    within = !error && inside(canonical, root);
  }
  if (!within) {
    return std::unexpected(plain("agent not started: it would start in " + folder.value_or("no folder") +
                                 ", not the verified worktree " + root));
  }
  return gate.passed;
}

}  // namespace

std::expected<std::string, OpError> open(orvex_v8::OpState& state, const OpenArgs& args) {
  const std::shared_ptr<AppCtx> held = state.get<AppCtx>();
  const AppCtx& ctx = *held;
  env::AppHostEnv& host = *ctx.env;

  // 1.–3. The two maps and their limits.
  pty_secrets::PtySecrets secrets;
  for (auto [label, text, into] : {std::tuple{"files", &args.files, &secrets.files}, {"env", &args.env, &secrets.env}}) {
    auto read = pty_secrets::map_of(*text);
    if (!read) return std::unexpected(invalid(std::string(label) + " must be an object of strings: " + read.error()));
    *into = std::move(*read);
  }
  if (auto checked = secrets.check(); !checked) return std::unexpected(invalid(checked.error()));

  // 4. The grant.
  if (auto permitted = permit(state, ctx); !permitted) return std::unexpected(std::move(permitted.error()));

  // 5.–6. The id, the starting folder and the command.
  const std::string pty_id = "app:" + ctx.manifest.id + ":" + orvex_hash::Uuid::new_v4().to_string();
  std::optional<std::string> folder;
  if (!args.cwd.empty()) {
    folder = args.cwd;
  } else if (std::optional<fs::path> workspace = ctx.workspace_dir()) {
    folder = workspace->string();
  }
  std::optional<std::string> command;
  if (!args.command.empty()) command = args.command;

  // 7. An agent's worktree.
  std::optional<orvex_apps::env::AppsEnv::Passed> passed;
  if (args.agent) {
    auto gated = isolation(ctx, folder);
    if (!gated) return std::unexpected(std::move(gated.error()));
    passed = std::move(*gated);
  }

  // 8. The private files.
  Vars vars;
  if (!secrets.empty()) {
    const std::optional<fs::path> root = host.pty_files_root();
    if (!root) return std::unexpected(plain(std::string(kNoHome)));
    auto prepared = pty_secrets_adapter::prepare(*root, pty_id, secrets);
    if (!prepared) {
      pty_secrets_adapter::discard(pty_id);
      return std::unexpected(plain("pty open failed: could not write its files: " + prepared.error()));
    }
    vars = std::move(*prepared);
  }

  // 9. The terminal.
  std::optional<Requests> requests;
  if (const std::shared_ptr<Requests> sender = state.try_get<Requests>()) requests = *sender;
  Relay relay{.pty_id = pty_id, .env = ctx.env, .requests = std::move(requests)};
  if (auto opened = host.pty_open(pty_id, std::move(relay), std::move(folder), std::move(command), args.agent,
                                  std::move(vars));
      !opened) {
    pty_secrets_adapter::discard(pty_id);
    return std::unexpected(plain("pty open failed: " + opened.error()));
  }

  // 10. The agent seen in its worktree.
  if (passed) {
    if (std::optional<std::string> refused = host.confirm_isolated_launch(*passed, pty_id)) {
      host.pty_close(pty_id);
      pty_secrets_adapter::discard(pty_id);
      return std::unexpected(plain("agent stopped: " + *refused));
    }
  }

  // 11. The size asked for.
  if (args.cols != 0 && args.rows != 0) host.pty_resize(pty_id, size_of(args.cols), size_of(args.rows));

  // 12. Kept, unless the instance ended meanwhile.
  {
    std::unique_lock lock(ctx.ptys->mu);
    if (!ctx.ptys->closed) {
      ctx.ptys->ids.push_back(pty_id);
      return pty_id;
    }
  }
  host.pty_close(pty_id);
  pty_secrets_adapter::discard(pty_id);
  return std::unexpected(plain(std::string(kStopped)));
}

void write(const AppCtx& ctx, std::string_view pty_id, std::string_view data) {
  const bool known = owned(ctx, pty_id);
  orvex_json::Object detail;
  detail.push_back("app", orvex_json::Value(ctx.manifest.id));
  detail.push_back("ptyId", orvex_json::Value(std::string(pty_id)));
  detail.push_back("bytes", orvex_json::Value(static_cast<std::uint64_t>(data.size())));
  ctx.env->trace("isolate", known ? "pty.write" : "pty.write.unknown", orvex_json::Value(std::move(detail)));
  if (known) ctx.env->pty_write(pty_id, data);
}

void resize(const AppCtx& ctx, std::string_view pty_id, std::int32_t cols, std::int32_t rows) {
  if (owned(ctx, pty_id)) ctx.env->pty_resize(pty_id, size_of(cols), size_of(rows));
}

void close(const AppCtx& ctx, std::string_view pty_id) {
  if (!owned(ctx, pty_id)) return;
  ctx.env->pty_close(pty_id);
  pty_secrets_adapter::discard(pty_id);
  const std::lock_guard lock(ctx.ptys->mu);
  std::erase(ctx.ptys->ids, pty_id);
}

void release(env::AppHostEnv& env, PtyList& ptys) {
  std::vector<std::string> ids;
  {
    const std::lock_guard lock(ptys.mu);
    ptys.closed = true;
    ids.swap(ptys.ids);
  }
  for (const std::string& id : ids) {
    env.pty_close(id);
    pty_secrets_adapter::discard(id);
  }
}

void add_to(app_ext::Bodies& bodies) {
  bodies.sync("op_app_pty_open", [](app_ext::Call& call) -> orvex_v8::OpResult {
    const OpenArgs args{
        .cols = call.args.int32(0),
        .rows = call.args.int32(1),
        .cwd = call.args.take_text(2),
        .command = call.args.take_text(3),
        .agent = call.args.boolean(4),
        .files = call.args.take_text(5),
        .env = call.args.take_text(6),
    };
    auto opened = open(call.state, args);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return orvex_v8::Value(std::move(*opened));
  });
  bodies.sync("op_app_pty_write", [](app_ext::Call& call) -> orvex_v8::OpResult {
    write(*call.state.get<AppCtx>(), call.args.text(0), call.args.text(1));
    return orvex_v8::Value(nullptr);
  });
  bodies.sync("op_app_pty_resize", [](app_ext::Call& call) -> orvex_v8::OpResult {
    resize(*call.state.get<AppCtx>(), call.args.text(0), call.args.int32(1), call.args.int32(2));
    return orvex_v8::Value(nullptr);
  });
  bodies.sync("op_app_pty_close", [](app_ext::Call& call) -> orvex_v8::OpResult {
    close(*call.state.get<AppCtx>(), call.args.text(0));
    return orvex_v8::Value(nullptr);
  });
}

}  // namespace orvex_app_host::pty
