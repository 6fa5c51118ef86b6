// `app.media`, `app.blobs.put` and `app.agent.attach`: a package shows what it plays in the
// desktop's now-playing display (and in its activity record), keeps bytes of its own as blobs, and
// puts an image blob of its own in front of the assistant.
//
// Blobs are kept under the package's owner "app:" + its id, so a package sees only its own. The
// now-playing calls do nothing without `permissions.media`; attaching needs
// `permissions.assistant`.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "desktop/app-host/app_ext.h"
#include "desktop/app-host/ctx.h"
#include "libs/platform/json/value.h"
#include "libs/platform/v8/ops.h"

namespace orvex_app_host::media {

inline constexpr std::string_view kAttachNotGranted = "agent.attach: add \"assistant\": true to permissions";

// Shows the entry of `info` (JSON text; text that does not parse counts as null) in the desktop's
// display, and records it as the package's media when it has a non-empty "title".
void now_playing(const AppCtx& ctx, std::string_view info);
// Clears the display and the package's media record.
void clear(const AppCtx& ctx);
// {"handle"} of a new blob of the package holding the decoded `base64`, typed `media_type`.
std::expected<std::string, orvex_v8::OpError> blob_put(const AppCtx& ctx, std::string_view media_type,
                                                       std::string_view base64);
// Attaches the package's image blob `handle` to the chat's next turn with `note` (empty: "from " +
// the package id), then publishes "chat.changed". Answers "true".
std::expected<std::string, orvex_v8::OpError> agent_attach(const AppCtx& ctx, std::string_view handle,
                                                           std::string_view note);

// Gives `op_app_media_now_playing`, `op_app_media_clear`, `op_app_blob_put` and
// `op_app_agent_attach` their bodies.
void add_to(app_ext::Bodies& bodies);

}  // namespace orvex_app_host::media
