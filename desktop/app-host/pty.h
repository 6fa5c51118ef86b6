// Package terminals: `op_app_pty_open`, `op_app_pty_write`, `op_app_pty_resize` and
// `op_app_pty_close`. A package terminal is a shell session of the terminal manager that belongs
// to no window, keyed "app:<package id>:<uuid>"; everything it prints goes to the instance that
// opened it as "ptyData" requests, and its end as one "ptyExit" request.
//
// Opening needs the manifest's `pty` grant or a stored literal grant of "pty" for the package;
// without either the person is asked (one ask at a time per package, as a task of its own) and the
// open fails "denied" at once: the package retries once the person answered. A secret never goes
// on the command line: `files` become private files whose paths reach the shell as
// "ORVEX_PTY_FILE_<NAME>" (pty_secrets_adapter.h), `env` adds the package's "ORVEX_*" variables.
// An agent started for a workspace that is a verified worktree must start, and then be seen
// running, inside it.
//
// Only terminals the instance opened (its `PtyList`) are written, resized or closed; other ids are
// ignored. When the instance ends or is stopped, `release` closes them all, with their files, and
// marks the list closed, so that an open still under way closes its own terminal instead of
// leaving it behind.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/app-host/app_ext.h"
#include "desktop/app-host/ctx.h"
#include "desktop/app-host/env.h"
#include "desktop/apps/running.h"
#include "libs/platform/v8/op_state.h"
#include "libs/platform/v8/ops.h"

namespace orvex_app_host::pty {

// The message of the "denied" error of an open without a grant.
inline constexpr std::string_view kNotPermitted = "pty: not permitted \u2014 asked the person; retry once it is allowed";
inline constexpr std::string_view kStopped = "pty open refused: this app has stopped";
inline constexpr std::string_view kNoHome = "pty open failed: there is no HOME for its private files";

// The arguments of one open, as the op reads them.
struct OpenArgs {
  std::int32_t cols = 80;
  std::int32_t rows = 24;
  std::string cwd;
  std::string command;
  bool agent = false;
  std::string files;  // JSON text
  std::string env;    // JSON text
};

// Where a terminal's output goes: the sending end of the instance's request queue, put into the
// isolate's op state beside its `AppCtx`. Without one, output is dropped.
using Requests = orvex_apps::running::RequestSender;

// One open, from the checks to the answer: the terminal id, or the op error (coded for the
// argument checks and the missing grant, plain for the rest). `state` is the isolate's op state,
// on its thread: its `AppCtx`, its request queue and the runtime the person's ask runs on.
std::expected<std::string, orvex_v8::OpError> open(orvex_v8::OpState& state, const OpenArgs& args);
// Hands the data to an owned terminal; records "pty.write" or "pty.write.unknown" (byte counts
// only) either way.
void write(const AppCtx& ctx, std::string_view pty_id, std::string_view data);
void resize(const AppCtx& ctx, std::string_view pty_id, std::int32_t cols, std::int32_t rows);
void close(const AppCtx& ctx, std::string_view pty_id);

// Closes every terminal of the list and discards its private files, in opening order, after
// marking the list closed.
void release(env::AppHostEnv& env, PtyList& ptys);

// Gives the four ops their bodies.
void add_to(app_ext::Bodies& bodies);

}  // namespace orvex_app_host::pty
