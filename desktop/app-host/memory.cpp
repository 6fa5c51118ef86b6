#include "desktop/app-host/memory.h"

#include <algorithm>
#include <expected>
#include <utility>

#include "desktop/app-host/ctx.h"
#include "desktop/app-host/offload.h"
#include "desktop/app-host/pump.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"

namespace orvex_app_host::memory {

namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Value;
using orvex_v8::OpError;
using orvex_v8::OpResult;
using orvex_wm_types::error::ApiError;

constexpr std::string_view kNotGranted = "app.memory: add \"memory\": true to permissions";
constexpr std::string_view kAskThem = ", from a click in the package's own window; open it and ask them";

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view command) {
  return std::ranges::find(list, command) != list.end();
}

// The covered commands, in the order of their groups, joined by ", ".
std::string covered() {
  std::string out;
  const auto add = [&out](const auto& list) {
    for (const std::string_view name : list) {
      if (!out.empty()) out += ", ";
      out += name;
    }
  };
  add(kOpenReads);
  add(kPersonReads);
  add(kPersonChanges);
  return out;
}

}  // namespace

bool from_own_window(std::span<const std::string> origins) {
  return !origins.empty() &&
         std::ranges::all_of(origins, [](const std::string& origin) { return origin == pump::kOwnWindow; });
}

env::Result<void> admit(bool granted, std::span<const std::string> origins, std::string_view command) {
  if (!granted) return std::unexpected(ApiError(code::denied, kNotGranted));
  if (listed(kOpenReads, command)) return {};
  const bool reads = listed(kPersonReads, command);
  if (reads || listed(kPersonChanges, command)) {
    if (from_own_window(origins)) return {};
    const std::string_view whose = reads ? "is read only for the person" : "is the person's to do";
    return std::unexpected(
        ApiError(code::forbidden, std::string(command) + " " + std::string(whose) + std::string(kAskThem)));
  }
  return std::unexpected(ApiError(code::forbidden, "app.memory does not cover " + orvex_json::quoted(command) +
                                                       " (it covers " + covered() + ")"));
}

RunAs run_as(std::string_view command) {
  return listed(kPersonReads, command) || listed(kPersonChanges, command) ? RunAs::console : RunAs::package;
}

orvex_engine::Task<env::Result<Value>> dispatch_admitted(std::shared_ptr<env::AppHostEnv> env, std::string package_id,
                                                         std::string command, std::optional<Value> args, RunAs as) {
  if (as == RunAs::console) co_return co_await env->dispatch_console(std::move(command), std::move(args));
  Value given = args ? std::move(*args) : Value(orvex_json::Object{});
  co_return co_await env->dispatch(package_id, command, std::move(given));
}

std::expected<orvex_engine::Task<OpResult>, OpError> gated_call(app_ext::Call& call, const Gate& gate) {
  const std::shared_ptr<AppCtx> ctx = call.state.get<AppCtx>();
  const std::vector<std::string> origins = pump::inflight(call.state)->callers.origins();
  const bool granted = (ctx->manifest.permissions.*gate.grant).requested();
  std::string command = call.args.take_text(0);
  if (env::Result<void> admitted = gate.admit(granted, origins, command); !admitted) {
    return app_ext::rejected(env::coded(admitted.error()));
  }
  std::optional<Value> args;
  if (const std::string& text = call.args.text(1); !text.empty()) {
    std::expected<Value, orvex_json::Error> read = orvex_json::read(text);
    if (!read) {
      return app_ext::rejected(
          env::coded(ApiError(code::invalid_args, "args must be JSON: " + read.error().to_string())));
    }
    args = std::move(*read);
  }
  const RunAs as = gate.run_as(command);
  auto ended = offload::off_isolate(
      call.state, dispatch_admitted(ctx->env, ctx->manifest.id, std::move(command), std::move(args), as));
  return app_ext::answer_ended(std::string(call.op.name), std::move(ended));
}

void add_to(app_ext::Bodies& bodies) {
  bodies.async("op_app_memory", [](app_ext::Call& call) {
    static constexpr Gate kGate{.grant = &orvex_wm_types::manifest::Permissions::memory,
                                .admit = memory::admit,
                                .run_as = memory::run_as};
    return gated_call(call, kGate);
  });
}

}  // namespace orvex_app_host::memory
