// The packages the package-lifecycle tests share, written into a folder of the test's (usually
// the apps folder the test points `VAVOVEZ_ER_APPS_DIR` at):
//
// - "notes": a per-workspace package with a window ("ui/index.html"), the commands `add`
//   ({ text: string } → { id: string }, "Adds a note"), `list`, `echo` (answers its arguments)
//   and `slow` (answers after `ms` milliseconds), the input "say", the shortcut "Cmd+K" bound to
//   `add` with {"text": "from a shortcut"}, and the settings "color" (default "blue") and
//   "engine" (default 5, needs a restart);
// - "clock": a global package with a window and the command `now`;
// - "daemon": a package without a window, with the command `ping`;
// - "keeper": a per-workspace package without a window that keeps what `keep` is given
//   ({ note: string, png: base64 text }) in its store, its checkpoint "draft" and an asset, and
//   answers { revision, asset } (the asset's id); `recall` ({ id }) reads all three back;
// - "fetcher": a global package without a window that may fetch from "localhost"; `fetch`
//   ({ url }) answers what `app.fetch` answered, or { error } with the failure's message;
// - "claude": a coding agent's package whose window opens a terminal running the agent program
//   given (such as libs/testing/agents/fake-agent-cli) in the folder it was opened with; "ask"
//   types the prompt there once the agent is ready; "status" answers { cwd, names, last, token }:
//   the hook events heard, the last of them, and the package's hook token. It may use a terminal
//   once settings approve "pty" for it.
// - "diagrammer": a global package without a window that may draw diagrams; `render`
//   ({ language, source }) answers what `app.diagrams.render` answered, or { error } with the
//   failure's message; `fixed` answers a fixed text.
//
// Each entry script answers its commands through `app.define`, records what it was sent in
// `globalThis.seen` (read back with the command `seen` that each also declares), and answers
// "stop" at once.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "desktop/apps/testing/packages/package.h"

namespace orvex_testing::packages {

// The script every fixture runs: its commands are `handlers` (a JS object literal's members),
// plus `seen`; every request and notification is recorded.
inline std::string fixture_script(std::string_view handlers) {
  std::string script = R"(globalThis.seen = [];
const record = (kind, value) => { globalThis.seen.push({ kind, value }); };
app.define({
  commands: {
    seen: () => globalThis.seen,
)";
  script.append(handlers);
  script += R"(
  },
  onOpen: (payload) => record("open", payload),
  onClose: (payload) => record("close", payload),
  onInput: (payload) => record("input", payload),
  onConfigure: (payload) => record("configure", payload),
  onStop: () => record("stop", null),
});
)";
  return script;
}

inline orvex_json::Object members_of(std::string_view json) {
  auto read = orvex_json::read(json);
  return read && read->is_object() ? read->as_object() : orvex_json::Object{};
}

inline orvex_wm_types::error::Result<Written> notes(const std::filesystem::path& root, orvex_json::Object extra = {}) {
  orvex_json::Object manifest = members_of(R"({
    "ui": "ui/index.html",
    "commands": {
      "add": {"help": "Adds a note", "args": {"text": "string"}, "returns": {"id": "string"}},
      "list": {},
      "echo": {},
      "slow": {},
      "seen": {}
    },
    "inputs": {"say": {"help": "Something to say"}},
    "outputs": {"note": {}},
    "shortcuts": [{"keys": "Cmd+K", "command": "add", "args": {"text": "from a shortcut"}}],
    "config": {"color": {"default": "blue"}, "engine": {"default": 5, "restart": true}}
  })");
  for (auto& [key, value] : extra.members()) manifest.set(key, std::move(value));
  auto written = write(root, "notes", fixture_script(R"(
    add: (args, ctx) => { record("add", { args, ctx }); return { id: "n" + globalThis.seen.length }; },
    list: () => [],
    echo: (args, ctx) => ({ args, ctx }),
    slow: (args) => new Promise((done) => setTimeout(() => done({ slept: args.ms }), args.ms)),
)"),
                       std::move(manifest));
  if (written) write_file(written->folder / "ui" / "index.html", "<!doctype html><title>notes</title>");
  return written;
}

inline orvex_wm_types::error::Result<Written> clock(const std::filesystem::path& root) {
  auto written = write(root, "clock", fixture_script("    now: () => ({ now: 1 }),\n"),
                       members_of(R"({"scope": "global", "ui": "ui/index.html", "commands": {"now": {}, "seen": {}}})"));
  if (written) write_file(written->folder / "ui" / "index.html", "<!doctype html><title>clock</title>");
  return written;
}

inline orvex_wm_types::error::Result<Written> daemon(const std::filesystem::path& root) {
  return write(root, "daemon", fixture_script("    ping: () => \"pong\",\n"),
               members_of(R"({"commands": {"ping": {}, "seen": {}}})"));
}

inline orvex_wm_types::error::Result<Written> keeper(const std::filesystem::path& root) {
  return write(root, "keeper", fixture_script(R"(
    keep: (args) => {
      app.store.set({ note: args.note });
      const kept = app.checkpoints.append("draft", 0, { text: args.note });
      const asset = app.assets.put(args.png, "image/png", "dot");
      return { revision: kept.revision, asset: asset.id };
    },
    recall: (args) => ({
      store: app.store.get(),
      checkpoint: app.checkpoints.read("draft"),
      asset: app.assets.metadata(args.id),
      bytes: app.assets.read(args.id).data,
    }),
)"),
               members_of(R"({"commands": {"keep": {}, "recall": {}, "seen": {}}})"));
}

// A package that hands the assets it is given to the asset check: `put` answers the kept asset or
// the refusal's code and message, `metadata` what is kept under an id. Data larger than one
// command's body comes in base64 parts first (`part`), which the next `put` without data takes.
inline orvex_wm_types::error::Result<Written> illustrator(const std::filesystem::path& root) {
  return write(root, "illustrator", fixture_script(R"(
    part: (args) => { globalThis.parts = (globalThis.parts ?? "") + args.data; return globalThis.parts.length; },
    put: (args) => {
      const data = args.data ?? globalThis.parts;
      globalThis.parts = "";
      try {
        return app.assets.put(data, args.mime, args.name);
      } catch (e) {
        return { code: e.code ?? null, error: String(e.message) };
      }
    },
    metadata: (args) => app.assets.metadata(args.id),
)"),
               members_of(R"({"commands": {"part": {}, "put": {}, "metadata": {}, "seen": {}}})"));
}

inline orvex_wm_types::error::Result<Written> fetcher(const std::filesystem::path& root) {
  return write(root, "fetcher", fixture_script(R"(
    fetch: async (args) => {
      try {
        return await app.fetch(args.url);
      } catch (e) {
        return { error: String(e.message) };
      }
    },
)"),
               members_of(R"({"commands": {"fetch": {}, "seen": {}}, "permissions": {"http": ["localhost"]}})"));
}

inline orvex_wm_types::error::Result<Written> diagrammer(const std::filesystem::path& root) {
  return write(root, "diagrammer", fixture_script(R"(
    render: async (args) => {
      try {
        const drawn = await app.diagrams.render(args.language, args.source);
        return typeof drawn === "string" ? JSON.parse(drawn) : drawn;
      } catch (e) {
        return { error: String(e.message) };
      }
    },
    fixed: () => "<svg/>",
)"),
               members_of(R"({"commands": {"render": {}, "fixed": {}, "seen": {}}, "permissions": {"diagrams": true}})"));
}

inline orvex_wm_types::error::Result<Written> coding_agent(const std::filesystem::path& root, std::string_view cli) {
  std::string script = "const CLI = " + orvex_json::to_string(orvex_json::Value(std::string(cli))) + ";\n" + R"(
const heard: any[] = [];
const waiting: string[] = [];
let ptyId = "";
let ready = false;
let output = "";
let cwd: string | null = null;
const type = (text: string) => app.pty.write(ptyId, text + "\r");
app.define({
  commands: {
    ask: (args: { prompt: string; windowId?: string }) => {
      if (ready) type(args.prompt); else waiting.push(args.prompt);
      return { asked: true };
    },
    status: () => ({ cwd, names: heard.map((n) => n.name), last: heard.length > 0 ? heard[heard.length - 1] : null,
                     token: (globalThis as any).hooks?.token ?? null }),
  },
  onOpen: (event: any) => {
    const h = (globalThis as any).hooks;
    cwd = event.params?.cwd ?? null;
    ptyId = app.pty.open({
      command: `'${CLI}' '${h.relay}'`,
      cwd: cwd ?? undefined,
      files: { hook_header: `Authorization: Bearer ${h.token}\n` },
      env: { ORVEX_HOOK_URL: h.url },
    }).ptyId;
  },
  onPtyData: (event: { ptyId: string; data: string }) => {
    output += event.data;
    if (!ready && output.includes("fake-agent ready")) {
      ready = true;
      for (const prompt of waiting.splice(0)) type(prompt);
    }
  },
  onHook: (notification: any) => {
    heard.push(notification);
  },
});
)";
  auto written = write(root, "claude", script,
                       members_of(R"({"agent": {}, "ui": "ui/index.html", "permissions": {"pty": true},
                                     "commands": {"ask": {}, "status": {}}})"));
  if (written) write_file(written->folder / "ui" / "index.html", "<!doctype html><title>terminal</title>");
  return written;
}

}  // namespace orvex_testing::packages
