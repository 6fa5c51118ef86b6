// The package's ops of `app.mediaSurface`: open a hidden media surface for one of the package's
// windows, post to it, activate it from a person's click, ask its state, fetch its events and close
// it. Each op finds the caller's session from the isolate's own context and owner number, never
// from an argument but the handle, and runs one operation of the session (media_surface/).
//
// The isolate's owner number is drawn the first time any of these ops needs it and kept in the op
// state as its `media_surface::Owner`; when the isolate ends, the op state goes and with it the
// owner, which ends every surface the isolate opened ("package_stopped").
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/app-host/app_ext.h"
#include "desktop/app-host/ctx.h"
#include "desktop/app-host/media_surface/host.h"
#include "desktop/app-host/media_surface/session.h"
#include "desktop/app-host/media_surface/tokens.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"
#include "libs/platform/v8/op_state.h"
#include "libs/platform/v8/ops.h"

namespace orvex_app_host::media_surface_ops {

// What op open builds a new surface's host and token source with, and the clock of its session's
// waits. Without `Makers` in the op state the view adapter's are used (`view_adapter::real_host`,
// `view_adapter::BrokerTokens`) with the system clock; a test puts its own there.
struct Makers {
  std::function<std::shared_ptr<media_surface::Host>(const AppCtx& ctx,
                                                     const orvex_wm_types::manifest::media_surface::MediaSurfaceSpec&)>
      host;
  std::function<std::shared_ptr<media_surface::Tokens>(const AppCtx& ctx)> tokens;
  std::shared_ptr<const orvex_clock::Clock> clock;  // none: the system clock
};

// The isolate's owner number: the one of its `Owner`, drawn and stored on first use.
std::uint64_t owner_in(orvex_v8::OpState& state);

// The session `handle` opened by this isolate of this package, or the coded "not_found".
std::expected<std::shared_ptr<media_surface::Session>, orvex_v8::OpError> mine(orvex_v8::OpState& state,
                                                                               std::string_view handle);

// The answer's JSON text, or the coded "too_large" past the bound of a package's answer.
std::expected<std::string, orvex_v8::OpError> serialize(const orvex_json::Value& answer);

// The op bodies. The asynchronous ones take what their task needs from the op state at the call
// and answer the task (a refusal at the call: a task that rejects at once).
using Started = std::expected<orvex_engine::Task<orvex_v8::OpResult>, orvex_v8::OpError>;
// {"handle"} once the surface's start page has loaded and its script has run.
Started op_app_media_surface_open(orvex_v8::OpState& state, std::string_view options);
Started op_app_media_surface_post(orvex_v8::OpState& state, std::string_view handle, std::string message);
Started op_app_media_surface_activate(orvex_v8::OpState& state, std::string_view handle);
orvex_v8::OpResult op_app_media_surface_state(orvex_v8::OpState& state, std::string_view handle);
Started op_app_media_surface_events(orvex_v8::OpState& state, std::string_view handle);
Started op_app_media_surface_close(orvex_v8::OpState& state, std::string_view handle);

// Gives the six ops `op_app_media_surface_open`, `_post`, `_activate`, `_state`, `_events` and
// `_close` their bodies.
void add_to(app_ext::Bodies& bodies);

}  // namespace orvex_app_host::media_surface_ops
