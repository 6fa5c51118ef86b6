#include "desktop/app-host/hooks.h"

#include <array>
#include <cstdio>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "desktop/app-host/hook_tokens.h"
#include "desktop/apps/lookup.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/fs/inside.h"
#include "libs/platform/fs/profile.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/sorted_table.h"
#include "libs/platform/text/white_space.h"

namespace orvex_app_host {

namespace fs = std::filesystem;
using orvex_json::Object;
using orvex_json::Value;

namespace hooks {

constexpr std::string_view kRelayScript = R"relay(#!/bin/sh
# Relays an agent hook's payload (standard input) to the workbench's hook endpoint.
# A hook must never block and never fail, or the agent hangs: curl gives up after 2 s,
# every failure is swallowed, and the agent always reads "{}" and exit status 0.
# The bearer header is read from a 0600 file, so the token is never on curl's command line.
[ -n "${ORVEX_HOOK_URL:-}" ] || { echo '{}'; exit 0; }
header="${ORVEX_PTY_FILE_HOOK_HEADER:-}"
made=""
if [ -z "$header" ] && [ -n "${ORVEX_HOOK_TOKEN:-}" ]; then
  made=$(umask 077 && mktemp "${TMPDIR:-/tmp}/orvex-hook.XXXXXX" 2>/dev/null) || { echo '{}'; exit 0; }
  [ -n "$made" ] || { echo '{}'; exit 0; }
  printf 'Authorization: Bearer %s\n' "$ORVEX_HOOK_TOKEN" > "$made"
  header="$made"
fi
if [ -n "$header" ]; then
  curl -sS -m 2 -o /dev/null -X POST \
    -H "@$header" -H "Content-Type: application/json" \
    --data-binary @- "$ORVEX_HOOK_URL" 2>/dev/null
else
  curl -sS -m 2 -o /dev/null -X POST \
    -H "Content-Type: application/json" \
    --data-binary @- "$ORVEX_HOOK_URL" 2>/dev/null
fi
[ -z "$made" ] || rm -f "$made"
echo '{}'
exit 0
)relay";

namespace {

// The largest transcript read: a longer one gives no text rather than holding that much at once.
constexpr std::uintmax_t kTranscriptLimit = 256ull << 20;

struct Named {
  std::string_view event;
  std::string_view name;
};
// By event name, in byte order.
constexpr std::array kNames{
    Named{"Notification", "notified"},       Named{"SessionEnd", "sessionEnded"},
    Named{"SessionStart", "sessionStarted"}, Named{"Stop", "turnEnded"},
    Named{"StopFailure", "turnEnded"},       Named{"SubagentStop", "turnEnded"},
    Named{"UserPromptSubmit", "promptSubmitted"},
};
static_assert(orvex_text::strictly_sorted(kNames, &Named::event));

// HOME when it is set, not empty and valid UTF-8.
std::optional<fs::path> home() {
  const std::optional<std::string_view> text = orvex_fs::env_text("HOME");
  if (!text || text->empty()) return std::nullopt;
  return fs::path(*text);
}

// Whether `path` is `folder` or lies below it, comparing whole components.
bool lies_inside(const fs::path& path, const fs::path& folder) {
  auto at = path.begin();
  for (const fs::path& part : folder) {
    if (at == path.end() || *at != part) return false;
    ++at;
  }
  return true;
}

// ~/.claude/projects and the transcript, both resolved, when the transcript may be read.
struct Resolved {
  fs::path folder;
  fs::path file;
};
std::optional<Resolved> resolve_transcript(const fs::path& path) {
  const std::optional<fs::path> home_folder = home();
  if (!home_folder) return std::nullopt;
  std::error_code error;
  fs::path folder = fs::canonical(*home_folder / ".claude" / "projects", error);
  if (error) return std::nullopt;
  fs::path file = fs::canonical(path, error);
  if (error) return std::nullopt;
  if (!lies_inside(file, folder) || file == folder) return std::nullopt;
  if (file.extension() != ".jsonl") return std::nullopt;
  return Resolved{.folder = std::move(folder), .file = std::move(file)};
}

// The trimmed text of a transcript message's content; empty when it holds none.
std::string content_text(const Value& content) {
  if (content.is_string()) return std::string(orvex_text::trim(content.as_string()));
  const orvex_json::Array* parts = content.if_array();
  if (parts == nullptr) return {};
  std::string joined;
  bool first = true;
  for (const Value& part : *parts) {
    const std::string* type = part.string_at("type");
    const std::string* text = part.string_at("text");
    if (type == nullptr || *type != "text" || text == nullptr) continue;
    if (!first) joined += '\n';
    joined += *text;
    first = false;
  }
  return std::string(orvex_text::trim(joined));
}

// The event's value under `key`, or null.
Value member(const Value& event, std::string_view key) {
  const Value* found = event.find(key);
  return found != nullptr ? *found : Value();
}

Value optional_text(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

// The assistant's words that the post carries or its transcript holds. Reads the transcript:
// called on the blocking pool.
std::optional<AssistantText> assistant_text(const Value& event, std::string_view event_name, std::string_view package) {
  if (const std::string* last = event.string_at("last_assistant_message")) {
    const std::string_view trimmed = orvex_text::trim(*last);
    if (!trimmed.empty()) return AssistantText{.text = std::string(trimmed), .at = std::nullopt};
  }
  if (event_name != "Stop" && event_name != "SubagentStop") return std::nullopt;
  const std::string* transcript = event.string_at("transcript_path");
  if (transcript == nullptr || transcript->empty()) return std::nullopt;
  if (!readable_transcript(*transcript)) {
    fmt::print(stderr, "[orvex-desktop] hook for {}: refusing to read a transcript outside ~/.claude/projects\n",
               package);
    return std::nullopt;
  }
  return last_assistant_text(*transcript);
}

}  // namespace

std::optional<fs::path> relay_path() {
  const std::optional<fs::path> home_folder = home();
  if (!home_folder) return std::nullopt;
  const fs::path folder = *home_folder / ".orvex-desktop" / "hooks";
  if (!orvex_fs::ensure_private_folder(folder)) return std::nullopt;
  fs::path script = folder / "relay.sh";
  orvex_fs::sweep_leftovers(script);
  if (!orvex_fs::write_file_atomic(script, kRelayScript, 0700)) return std::nullopt;
  // The temporary was made with the mode already; this only mends a file-creation mask's doing.
  std::error_code ignored;
  fs::permissions(script, fs::perms::owner_all, fs::perm_options::replace, ignored);
  return script;
}

std::string_view notification_for(std::string_view event) {
  const Named* row = orvex_text::find_sorted(kNames, event, &Named::event);
  return row != nullptr ? row->name : std::string_view("other");
}

bool readable_transcript(const fs::path& path) { return resolve_transcript(path).has_value(); }

std::optional<AssistantText> last_assistant_text(const fs::path& path) {
  // Read as the check resolved it, no link followed on the way: a link swapped in since the
  // check cannot lead the read elsewhere. A path outside the agents' folder is read as it is.
  std::expected<std::string, std::string> read;
  if (const std::optional<Resolved> resolved = resolve_transcript(path)) {
    read = orvex_fs::read_inside(resolved->folder, resolved->file.lexically_relative(resolved->folder),
                                 kTranscriptLimit);
  } else {
    std::error_code error;
    const fs::path file = fs::canonical(path, error);
    if (error) return std::nullopt;
    read = orvex_fs::read_inside(file.parent_path(), file.filename(), kTranscriptLimit);
  }
  if (!read || !orvex_json::valid_utf8(*read)) return std::nullopt;
  const std::string_view text = *read;

  std::size_t end = text.size();
  // A final newline ends the last line; it does not start an empty one after it.
  if (end > 0 && text[end - 1] == '\n') --end;
  for (;;) {
    const std::size_t newline = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const std::size_t start = newline == std::string_view::npos ? 0 : newline + 1;
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto parsed = orvex_json::read(line); parsed && parsed->is_object()) {
      const std::string* type = parsed->string_at("type");
      const Value* message = parsed->find("message");
      const Value* content = message != nullptr ? message->find("content") : nullptr;
      if (type != nullptr && *type == "assistant" && content != nullptr) {
        std::string words = content_text(*content);
        if (!words.empty()) {
          const std::string* stamp = parsed->string_at("timestamp");
          return AssistantText{.text = std::move(words),
                               .at = stamp != nullptr ? std::optional<std::string>(*stamp) : std::nullopt};
        }
      }
    }
    if (newline == std::string_view::npos) return std::nullopt;
    end = newline;
  }
}

Value notification(std::string_view name, const std::optional<std::string>& window, const Value& event,
                   const std::optional<AssistantText>& text) {
  Object out;
  out.reserve(12);
  out.push_back("name", Value(name));
  out.push_back("windowId", optional_text(window));
  out.push_back("sessionId", member(event, "session_id"));
  out.push_back("cwd", member(event, "cwd"));
  out.push_back("text", text ? Value(text->text) : Value());
  out.push_back("at", text ? optional_text(text->at) : Value());
  out.push_back("promptId", member(event, "prompt_id"));
  out.push_back("prompt", member(event, "prompt"));
  out.push_back("notificationType", member(event, "notification_type"));
  out.push_back("message", member(event, "message"));
  out.push_back("event", member(event, "hook_event_name"));
  out.push_back("reason", member(event, "reason"));
  return Value(std::move(out));
}

orvex_engine::Task<Fired> fired(Value event, std::shared_ptr<env::AppHostEnv> env, std::string package,
                                std::optional<std::string> window) {
  const std::string* given = event.string_at("hook_event_name");
  const std::string event_name = given != nullptr ? *given : std::string("Stop");
  const std::string_view name = notification_for(event_name);
  env->trace("hook", name,
             Value(Object{{"event", Value(event_name)},
                          {"app", Value(package)},
                          {"window", optional_text(window)},
                          {"notificationType", member(event, "notification_type")}}));

  std::optional<AssistantText> text;
  const bool may_read = event_name == "Stop" || event_name == "SubagentStop";
  if (may_read && event.string_at("transcript_path") != nullptr) {
    // The transcript is a file: read on the blocking pool, never on the engine's workers.
    auto read = [&event, &event_name, &package] { return assistant_text(event, event_name, package); };
    text = co_await orvex_engine::blocking(std::move(read));
  } else {
    text = assistant_text(event, event_name, package);
  }

  // With no instance of the package running there is none to find (and the lookup would read the
  // installed manifest from disk); with one, the lookup reads only what is in memory.
  orvex_apps::Instance instance;
  if (orvex_apps::running_anywhere(*env, package)) {
    instance = window ? orvex_apps::instance_for_window(*env, package, *window) : orvex_apps::instance_for(*env, package);
  }
  if (!instance) co_return Fired{.status = 200, .body = Value(Object{{"delivered", false}, {"reason", "not running"}})};
  // Delivered once handed over: a queue the instance closed meanwhile drops it, as its end does.
  (void)instance->notify("hook", notification(name, window, event, text));
  co_return Fired{.status = 200, .body = Value(Object{{"delivered", true}})};
}

}  // namespace hooks

std::string hooks_js(env::AppHostEnv& env, const orvex_wm_types::manifest::AppManifest& manifest,
                     std::optional<std::string> token, std::optional<std::string>* minted) {
  constexpr std::string_view kNone = "globalThis.hooks = null;";
  if (!manifest.agent) return std::string(kNone);
  const std::optional<std::uint16_t> port = env.ws_port();
  if (!port) {
    fmt::print(stderr, "[orvex-desktop] {}: no command port yet, so no hook or MCP endpoint\n", manifest.id);
    return std::string(kNone);
  }
  if (!token) {
    token = env.hook_tokens().mint(manifest.id);
    if (minted != nullptr) *minted = token;
  }
  const std::string origin = "http://127.0.0.1:" + std::to_string(*port);
  const std::optional<std::filesystem::path> relay = hooks::relay_path();
  const Value object(Object{
      {"url", Value(origin + hooks::path_for(manifest.id))},
      {"mcp", Value(origin + "/mcp/" + manifest.id)},
      {"token", Value(*token)},
      {"relay", relay ? Value(orvex_json::lossy_utf8(relay->native())) : Value()},
      {"ptyFiles", Value(true)},
  });
  return "globalThis.hooks = " + orvex_json::to_string(object) + ";";
}

}  // namespace orvex_app_host
