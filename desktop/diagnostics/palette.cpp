#include "desktop/diagnostics/palette.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "libs/platform/hash/uuid.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/replace.h"
#include "libs/platform/text/white_space.h"

namespace orvex_diagnostics::palette {
namespace {

using orvex_desktop_model::PaletteArg;
using orvex_desktop_model::PaletteEntry;

struct Arg {
  const char* name;
  const char* type;
  const char* default_value;  // nullptr: none
};

struct Builtin {
  bool store;  // the title begins with the store's name
  const char* title;
  const char* snippet;
  Arg args[4];
};

constexpr Builtin kBuiltins[] = {
    {false, "What can this do? (installed apps, keys, what is missing)", "await wm.system.setup()", {}},
    {false, "What can I do here? (a short tour of what this is for)", "await wm.system.help()", {}},
    {false, "Who may do what (permissions)", "await wm.system.policy()", {}},
    {false, "Save this workspace's layout", "await wm.workspace.saveLayout()", {}},
    {false, "Reset this workspace to its saved layout", "await wm.workspace.resetLayout()", {}},
    {false, "Assistant: casual mode (answers first, no mechanics)", "await wm.chat.setMode(\"casual\")", {}},
    {false, "Assistant: debug mode (says what it checked and handled)", "await wm.chat.setMode(\"debug\")", {}},
    {false, "Public mode: on (hide keys, emails and private info)", "await wm.system.setPublicMode({ on: true })", {}},
    {false, "Public mode: off (show everything again)", "await wm.system.setPublicMode({ on: false })", {}},
    {false, "Public mode: strict (also hide links, numbers and amounts)", "await wm.system.setPublicMode({ on: true, strictness: \"strict\" })", {}},
    {false, "Performance overlay: show or hide (slowest operations, stalls, CPU)", "await wm.perf.setOverlay()", {}},
    {false, "Stream mode: fun (playful, nice-try cards)", "await wm.chat.setBehavior({ streamMode: \"fun\" })", {}},
    {false, "Stream mode: quiet (attempts dropped, no banter)", "await wm.chat.setBehavior({ streamMode: \"quiet\" })", {}},
    {false, "Stream mode: off", "await wm.chat.setBehavior({ streamMode: \"off\" })", {}},
    {false, "Assistant: show how it is set to behave", "await wm.chat.behavior()", {}},
    {false, "New terminal window", "await wm.window.open({ kind: \"terminal\" })", {}},
    {false, "Open a web page", "await wm.window.open({ kind: \"browser\", url: {url} })", {{"url", "string", "https://example.com/"}}},
    {false, "Comment on a web page or PDF (Ctrl+Shift+E)", "await wm.browser.comment.enable({window})", {{"window", "window", nullptr}}},
    {false, "Stop commenting on a page", "await wm.browser.comment.disable({window})", {{"window", "window", nullptr}}},
    {false, "Show a page's comments", "await wm.browser.comment.list({window})", {{"window", "window", nullptr}}},
    {false, "Export a browser window's annotations", "(await wm.browser.comment.export({window})).markdown", {{"window", "window", nullptr}}},
    {false, "Clear a browser window's annotations", "await wm.browser.comment.clear({window}, { all: true })", {{"window", "window", nullptr}}},
    {false, "Open a PDF", "await wm.window.open({ kind: \"pdf\", url: {path} })", {{"path", "path", nullptr}}},
    {false, "Open an app", "await wm.app.open({app})", {{"app", "app", nullptr}}},
    {false, "Stop an app", "await wm.app.stop({app})", {{"app", "app", nullptr}}},
    {false, "Close a window", "await wm.window.close({window})", {{"window", "window", nullptr}}},
    {false, "Show open windows", "await wm.window.list()", {}},
    {false, "Exposé: show every window at once (Ctrl+D)", "await wm.window.expose()", {}},
    {false, "Focus mode: fold the other windows into cards, or restore (Ctrl+E)", "await wm.window.focusMode()", {}},
    {false, "Toggle fullscreen", "await wm.system.fullscreen()", {}},
    {false, "Settings: connect a model", "await wm.system.settings()", {}},
    {false, "Search the web", "await wm.web.search({query})", {{"query", "string", nullptr}}},
    {false, "Search: who answers, and who else could", "await wm.system.searchStatus()", {}},
    {false, "Search: change provider", "await wm.system.setSearch({ provider: {provider} })", {{"provider", "string", "duckduckgo"}}},
    {false, "Start a call", "await wm.voice.start()", {}},
    {false, "Show the assistant this window", "const w = (await wm.window.list())[0];\nconst shot = await wm.window.capture(w.id);\nawait wm.chat.lookAt(shot.path);", {}},
    {false, "Copy the conversation (Super+Shift+C)", "await wm.chat.copy()", {}},
    {false, "Paste the clipboard into a terminal", "await wm.terminal.paste({window})", {{"window", "window", nullptr}}},
    {false, "Assistant: see my standing instructions", "await wm.chat.instructions()", {}},
    {false, "Assistant: set my standing instructions", "await wm.chat.setInstructions(\"Be brief. Never touch main.\")", {}},
    {false, "Hang up", "await wm.voice.end()", {}},
    {false, "Show your projects", "await wm.workspace.list()", {}},
    {false, "New project in a folder", "await wm.workspace.create({ name: {name}, folder: {folder} })", {{"name", "string", nullptr}, {"folder", "folder", "workspace.primary"}}},
    {false, "New project on a copy of a branch", "await wm.workspace.create({ name: {name}, folder: {folder}, worktree: {branch} })", {{"name", "string", nullptr}, {"folder", "folder", "workspace.primary"}, {"branch", "string", nullptr}}},
    {false, "Rename this project", "await wm.workspace.rename({ id: {workspace}, name: {name} })", {{"workspace", "workspace", "workspace.active"}, {"name", "string", nullptr}}},
    {false, "Which project is that? (by name, ticket or fragment)", "await wm.workspace.resolve({ query: {query} })", {{"query", "string", nullptr}}},
    {false, "Switch project", "await wm.workspace.switch({workspace})", {{"workspace", "workspace", nullptr}}},
    {false, "Delete this project (your files and folders stay)", "await wm.workspace.delete({workspace})", {{"workspace", "workspace", "workspace.active"}}},
    {false, "Delete a different project (your files stay)", "await wm.workspace.delete({workspace})", {{"workspace", "workspace", nullptr}}},
    {false, "Show this project's work", "await wm.work.list()", {}},
    {false, "Start a project from a ticket (new worktree)", "const t = await wm.apps[{provider}].providerResolve({ externalRef: {ref} }); await wm.workspace.create({ folder: {folder}, worktree: {branch} }); await wm.work.add({ ...t, source: { extension: {provider}, subsystem: \"issues\", externalRef: {ref} }, activate: true });", {{"provider", "string", "linear"}, {"ref", "string", nullptr}, {"folder", "folder", "workspace.primary"}, {"branch", "string", nullptr}}},
    {false, "Add a work item (a custom brief)", "await wm.work.add({ title: {title}, activate: true })", {{"title", "string", nullptr}}},
    {false, "Attach a ticket from a provider (Linear, GitHub, …)", "await wm.work.add(await wm.apps[{provider}].providerResolve({ externalRef: {ref} }).then(t => ({ ...t, source: { extension: {provider}, subsystem: \"issues\", externalRef: {ref} } })))", {{"provider", "string", "linear"}, {"ref", "string", nullptr}}},
    {false, "Search a provider's tickets", "await wm.apps[{provider}].providerSearch({ query: {query} })", {{"provider", "string", "linear"}, {"query", "string", nullptr}}},
    {false, "Make a work item active (the brief)", "await wm.work.activate({ id: {id} })", {{"id", "string", nullptr}}},
    {false, "Set a work item's status", "await wm.work.setStatus({ id: {id}, status: {status} })", {{"id", "string", nullptr}, {"status", "string", "in-review"}}},
    {false, "Sync work items with their providers", "await wm.work.refresh()", {}},
    {false, "Which work-item providers are installed", "await wm.work.providers()", {}},
    {false, "Check that everything is working", "await wm.system.diagnose({ deep: true })", {}},
    {false, "Dev: new app package here", "await wm.dev.create({id})", {{"id", "string", nullptr}}},
    {false, "Dev: link an app from a folder (reloads on save)", "await wm.dev.link({path})", {{"path", "folder", nullptr}}},
    {false, "Dev: reload an app", "await wm.dev.reload({app})", {{"app", "app", nullptr}}},
    {false, "Dev: inspect an app", "await wm.dev.inspect({app}, { deep: true })", {{"app", "app", nullptr}}},
    {false, "Extension Inspector: browse installed extensions, their API and logs", "await wm.dev.inspector()", {}},
    {false, "Dev: why is this app doing nothing?", "await wm.dev.errors({app})", {{"app", "app", nullptr}}},
    {false, "Show every app you have installed", "await wm.system.launcher()", {}},
    {false, "Change the keyboard shortcuts", "await wm.system.settings()", {}},
    {false, "Bind a key to a script", "await wm.system.bind({keys}, {script}, {title})", {{"keys", "string", nullptr}, {"script", "string", nullptr}, {"title", "string", nullptr}}},
    {false, "Show the keys you have bound", "await wm.system.bindings()", {}},
    {false, "Unbind a key", "await wm.system.unbind({keys})", {{"keys", "string", nullptr}}},
    {true, " — find, install, update or remove apps", "await wm.store.window()", {}},
    {true, ": install from a folder", "await wm.app.install({path})", {{"path", "folder", nullptr}}},
    {true, ": install from a git URL", "await wm.store.installFromGit({url})", {{"url", "string", nullptr}}},
    {true, ": add a registry", "await wm.store.addRegistry({name}, {url})", {{"name", "string", nullptr}, {"url", "string", nullptr}}},
    {true, ": update an app", "await wm.store.update({app})", {{"app", "app", nullptr}}},
    {true, ": uninstall an app", "await wm.store.uninstall({app})", {{"app", "app", nullptr}}},
    {true, ": configure an app", "await wm.store.config({app})", {{"app", "app", nullptr}}},
    {true, ": what is available, as data", "await wm.store.browse()", {}},
};
static_assert(std::size(kBuiltins) == 78);

constexpr std::string_view kActive = "workspace.active";
constexpr std::string_view kPrimary = "workspace.primary";

orvex_json::Array texts(const std::vector<std::string>& values) {
  orvex_json::Array out;
  for (const std::string& value : values) out.push_back(orvex_json::Value(value));
  return out;
}

// The "Open …" entry of a package with a window of its own, unless one of its entries opens it.
std::optional<PaletteEntry> open_entry(const orvex_wm_types::manifest::AppManifest& app) {
  if (!app.ui) return std::nullopt;
  for (const PaletteEntry& own : app.palette) {
    if (own.snippet.find("app.open(") != std::string::npos) return std::nullopt;
  }
  std::string name = app.name ? std::string(orvex_text::trim(*app.name)) : std::string();
  if (name.empty()) name = app.id;
  PaletteEntry entry;
  entry.title = "Open " + name;
  entry.snippet = "await wm.app.open(";
  orvex_json::write_string(entry.snippet, app.id);
  entry.snippet += ")";
  entry.source = app.id;
  return entry;
}

void resolve_defaults(PaletteEntry& entry, const std::optional<orvex_desktop_model::Workspace>& active) {
  for (PaletteArg& arg : entry.args) {
    if (!arg.default_value) continue;
    if (*arg.default_value == kActive) {
      arg.default_value = active ? std::optional<std::string>(active->id) : std::nullopt;
    } else if (*arg.default_value == kPrimary) {
      arg.default_value = active ? active->primary_path() : std::nullopt;
    }
  }
}

}  // namespace

std::vector<PaletteEntry> builtins() {
  std::vector<PaletteEntry> out;
  out.reserve(std::size(kBuiltins));
  for (const Builtin& b : kBuiltins) {
    PaletteEntry entry;
    entry.title = b.store ? std::string(kStoreName) + b.title : std::string(b.title);
    entry.snippet = b.snippet;
    for (const Arg& a : b.args) {
      if (a.name == nullptr) break;
      PaletteArg arg;
      arg.name = a.name;
      arg.type = a.type;
      if (a.default_value != nullptr) arg.default_value = a.default_value;
      entry.args.push_back(std::move(arg));
    }
    out.push_back(std::move(entry));
  }
  return out;
}

orvex_json::Value list(const Context& context) {
  std::vector<PaletteEntry> entries = builtins();
  std::vector<std::string> app_ids;
  for (const auto& app : context.apps) {
    app_ids.push_back(app.id);
    for (PaletteEntry own : app.palette) {
      own.source = app.id;
      entries.push_back(std::move(own));
    }
    if (std::optional<PaletteEntry> open = open_entry(app)) entries.push_back(std::move(*open));
  }
  orvex_json::Array written;
  for (PaletteEntry& entry : entries) {
    resolve_defaults(entry, context.active);
    written.push_back(orvex_json::to_value(entry));
  }
  orvex_json::Object choices;
  choices.push_back("app", texts(app_ids));
  choices.push_back("window", texts(context.windows));
  choices.push_back("workspace", texts(context.workspaces));
  orvex_json::Object out;
  out.push_back("entries", std::move(written));
  out.push_back("choices", std::move(choices));
  return orvex_json::Value(std::move(out));
}

std::string render(std::string_view snippet, const Pairs& pairs) {
  std::string text(snippet);
  for (const auto& [name, value] : pairs) {
    orvex_text::replace_all(text, "{" + name + "}", orvex_json::to_string(value));
  }
  return text;
}

std::optional<std::string> missing_hole(std::string_view text) {
  std::size_t from = 0;
  while (true) {
    const std::size_t open = text.find('{', from);
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view inside = text.substr(open + 1, close - open - 1);
    const bool hole = !inside.empty() && std::all_of(inside.begin(), inside.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
    if (hole) return std::string(inside);
    from = close + 1;
  }
}

orvex_wm_types::error::Result<orvex_json::Value> run(std::string_view snippet, const Pairs& pairs, const Start& start) {
  std::string script = render(snippet, pairs);
  if (script.find('{') != std::string::npos && script.find('}') != std::string::npos) {
    if (const std::optional<std::string> hole = missing_hole(script)) {
      return std::unexpected(orvex_wm_types::error::ApiError(
          orvex_wm_types::error::code::invalid_args, "palette entry still has an unfilled hole: {" + *hole + "}"));
    }
  }
  std::string run_id = "palette-" + orvex_hash::Uuid::new_v4().to_string();
  if (auto started = start(script, std::move(run_id)); !started) return std::unexpected(std::move(started.error()));
  return orvex_json::Value(orvex_json::Object{{"ran", std::move(script)}});
}

}  // namespace orvex_diagnostics::palette
