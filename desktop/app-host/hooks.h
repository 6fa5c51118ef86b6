// Agent-program hooks: how a package that drives an agent command-line program in one of its
// terminals hears what the program does.
//
// When a package whose manifest declares an `agent` starts, its script global `hooks` holds the
// hook endpoint on the local command port ("/hooks/<package id>"), a bearer token of the instance
// (hook_tokens.h) and the path of the relay script. The package has its agent program run the
// relay on each of its lifecycle events, with the endpoint in ORVEX_HOOK_URL and the bearer
// header in a private terminal file (ORVEX_PTY_FILE_HOOK_HEADER), so that the token is never on a
// command line. The relay posts the event's JSON and returns "{}" at once, whatever happens; the
// command port checks the token and hands the body to `fired`, which condenses it into a hook
// notification and queues it to the package instance, whose `onHook` handler runs.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/app-host/env.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_app_host {

namespace hooks {

// The relay script, "relay.sh" in ~/.orvex-desktop/hooks: 26 lines for /bin/sh that post standard
// input to ORVEX_HOOK_URL with curl (2 s at most), the bearer header read from the file named by
// ORVEX_PTY_FILE_HOOK_HEADER (or, failing that, written from ORVEX_HOOK_TOKEN into a temporary
// 0600 file), and always print "{}" and exit 0.
extern const std::string_view kRelayScript;

// Writes the relay script (atomically, mode 0700; the folder hooks made with its parents) into
// the per-user folder of $HOME and answers its path; none without a usable HOME or when writing
// fails.
std::optional<std::filesystem::path> relay_path();

// The notification name of an event name: "turnEnded" for "Stop", "StopFailure" and
// "SubagentStop", "sessionStarted", "sessionEnded", "notified", "promptSubmitted", else "other".
std::string_view notification_for(std::string_view event);

// Whether an agent's transcript may be read: HOME is set, both ~/.claude/projects and the path
// resolve (every link followed), the path lies inside that folder component by component, and
// its extension is exactly "jsonl".
bool readable_transcript(const std::filesystem::path& path);

// The assistant's last words and, when the transcript line stamps them, their time.
struct AssistantText {
  std::string text;
  std::optional<std::string> at;
  friend bool operator==(const AssistantText&, const AssistantText&) = default;
};

// The last assistant text of a JSON-lines transcript: the lines walked from the last, each
// {"type": "assistant", "message": {"content": …}} line giving its trimmed text (a string, or the
// "text" parts of an array joined with newlines); the first non-empty one wins, with the line's
// "timestamp" when it is a string. None when the file cannot be read as UTF-8 or no line gives
// text. Reads the file: call it off the engine's workers.
std::optional<AssistantText> last_assistant_text(const std::filesystem::path& path);

// The hook notification the package receives: {"name", "windowId", "sessionId", "cwd", "text",
// "at", "promptId", "prompt", "notificationType", "message", "event", "reason"}, each of the
// event's values copied as it is, or null when missing.
orvex_json::Value notification(std::string_view name, const std::optional<std::string>& window,
                               const orvex_json::Value& event, const std::optional<AssistantText>& text);

// What the command port answers an accepted post with.
struct Fired {
  int status = 200;
  orvex_json::Value body;
  friend bool operator==(const Fired&, const Fired&) = default;
};

// Handles one accepted post of `event` to the hook endpoint of `package` (naming `window` when the
// post did): a trace of kind "hook", the assistant's text (the event's `last_assistant_message`,
// else for "Stop" and "SubagentStop" the transcript's when it may be read), and the notification
// queued to the instance that serves the window, or the package's instance for the current
// context: 200 {"delivered": true}, or 200 {"delivered": false, "reason": "not running"} when none
// runs. Never an error.
orvex_engine::Task<Fired> fired(orvex_json::Value event, std::shared_ptr<env::AppHostEnv> env, std::string package,
                                std::optional<std::string> window);

}  // namespace hooks

// The start-up script "<wm:hooks>": "globalThis.hooks = null;" for a package without an `agent`,
// or while the command port is not listening (then a line on stderr says so); otherwise
// "globalThis.hooks = {"url", "mcp", "token", "relay", "ptyFiles"};" with `token`, or one minted
// now when none is given (handed back in `minted`, for the caller to forget when the instance
// ends). The relay script is written on the way.
std::string hooks_js(env::AppHostEnv& env, const orvex_wm_types::manifest::AppManifest& manifest,
                     std::optional<std::string> token, std::optional<std::string>* minted = nullptr);

}  // namespace orvex_app_host
