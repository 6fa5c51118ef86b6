// What a package instance shows of itself: messages to the pages of its windows, its status line,
// the summary of its folded widget, the card of a window, its declared output streams, and the
// name the system agent goes by. None of these ops fails on its input: text that is not the JSON
// expected reads as nothing, and a window or output that is not the package's is skipped.
#pragma once

#include <string>
#include <string_view>

#include "desktop/app-host/app_ext.h"
#include "desktop/app-host/ctx.h"
#include "desktop/app-host/env.h"

namespace orvex_app_host::presence {

// The payload text, unchanged, to the package's window `window_id` when it is one of the
// package's windows, or with an empty id to each of its windows in turn; then the "app.message"
// event with the package, the window id when given and the payload parsed (null when it does not
// parse, and then no page receives it).
void op_app_ui_post(const AppCtx& ctx, const std::string& payload, std::string_view window_id);
// The package's status line; the empty text clears it.
void op_app_status(const AppCtx& ctx, std::string_view text);
// The package's summary from a JSON array of texts; anything else, or an empty array, clears it.
void op_app_summary(const AppCtx& ctx, std::string_view lines);
// The card of the package's window `window_id` from {"lines", "state", "startedAt"}; a window that
// is not the package's is left alone.
void op_app_window_card(const AppCtx& ctx, std::string_view window_id, std::string_view card);
// The card a card text describes: its texts `lines` (none unless an array of texts), its `state`
// when exactly one of the agent state words, and its `startedAt` when a number of milliseconds.
env::WindowCard card_of(std::string_view card);
// The "app.stream" event of a chunk of the output `name`, when the manifest declares that output.
void op_app_emit(const AppCtx& ctx, std::string_view name, std::string chunk);
// The name the system agent goes by now, and every name it answers to as a JSON array.
std::string op_app_agent_name(const AppCtx& ctx);
std::string op_app_agent_names(const AppCtx& ctx);

// Gives the seven ops their bodies.
void add_to(app_ext::Bodies& bodies);

}  // namespace orvex_app_host::presence
