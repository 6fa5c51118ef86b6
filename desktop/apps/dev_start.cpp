#include "desktop/apps/dev_start.h"

#include <array>
#include <utility>
#include <vector>

#include "desktop/apps/claude_trust.h"
#include "desktop/apps/codex_trust.h"
#include "desktop/apps/commands.h"
#include "desktop/apps/dev.h"
#include "desktop/apps/dev_kit.h"
#include "desktop/apps/dev_link.h"
#include "desktop/apps/docs_texts.h"
#include "desktop/apps/lookup.h"
#include "desktop/apps/open.h"
#include "desktop/apps/registry/catalogue.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/fs/os_error.h"
#include "libs/platform/json/path.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/lower_case.h"
#include "libs/platform/text/white_space.h"

namespace orvex_apps {
namespace {

namespace fs = std::filesystem;
namespace code = orvex_wm_types::error::code;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;


}  // namespace
}  // namespace orvex_apps

namespace orvex_apps::dev {
namespace {

bool scaffold_id(std::string_view id) {
  if (id.empty()) return false;
  for (const char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// The scaffold's files after the manifest, built into the library from desktop/apps/scaffold.
constexpr std::array<std::string_view, 4> kFiles = {"main.ts", "main.test.ts", "ui/index.html", "icon.svg"};

std::string_view scaffold_file(std::string_view name) {
  return docs_texts::embedded_file("desktop/apps/scaffold/" + std::string(name)).value_or(std::string_view());
}

}  // namespace

fs::path scaffold_parent(env::AppsEnv& env, const std::optional<std::string>& parent) {
  if (parent) return fs::path(shellexpand_tilde(*parent));
  if (const auto workspace = env.active_or_default()) {
    if (auto primary = workspace->primary_path()) return fs::path(std::move(*primary));
  }
  return fs::path(".");
}

std::string manifest_template(std::string_view id) {
  const std::string target = call_target(id);
  const auto help = [](std::string_view text) { return Value(Object{{"help", Value(text)}}); };
  Object commands{
      {"greet", Value(Object{{"help", Value("say hello to someone")},
                             {"args", Value(Object{{"who", Value("string")}})},
                             {"returns", Value(Object{{"said", Value("string")}})}})},
      {"history", Value(Object{{"help", Value("everything a window has been told to say")},
                               {"returns", Value(Object{{"lines", Value("string[]")}})}})}};
  Object palette_entry{{"title", Value("Greet someone (" + std::string(id) + ")")},
                       {"snippet", Value("await " + target + ".greet({ who: {who} })")},
                       {"args", Value(Array{Value(Object{{"name", Value("who")},
                                                         {"type", Value("string")},
                                                         {"default", Value("world")}})})}};
  const Value manifest(Object{
      {"id", Value(id)},
      {"apiVersion", Value(1)},
      {"name", Value(id)},
      {"version", Value("0.1.0")},
      {"description", Value("A new package: one command, one input, one output and a window.")},
      {"icon", Value("icon.svg")},
      {"entry", Value("main.ts")},
      {"ui", Value("ui/index.html")},
      {"window", Value(Object{{"width", Value(520)}, {"height", Value(360)}})},
      {"strictArgs", Value(true)},
      {"commands", Value(std::move(commands))},
      {"inputs", Value(Object{{"say", help("text to show in the window")}})},
      {"outputs", Value(Object{{"said", help("everything this app has been told to say")}})},
      {"palette", Value(Array{Value(std::move(palette_entry))})},
      {"permissions", Value(Object{})}});
  return orvex_json::to_pretty_string(manifest) + "\n";
}

Result<Value> create(env::AppsEnv& env, std::string_view id, const std::optional<std::string>& parent) {
  if (!scaffold_id(id)) return std::unexpected(ApiError(code::invalid_args, "an app id is lowercase letters, digits and dashes"));
  const fs::path folder = scaffold_parent(env, parent) / std::string(id);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(folder, ec))) {
    return std::unexpected(ApiError(code::conflict, orvex_json::path_text(folder) + " already exists"));
  }
  fs::create_directories(folder / "ui", ec);
  if (ec) return std::unexpected(ApiError(code::internal, "mkdir " + orvex_json::path_text(folder) + ": " + orvex_fs::os_error_text(ec)));

  Array files;
  const auto write = [&](std::string_view name, std::string_view content) -> Result<void> {
    const fs::path file = folder / std::string(name);
    if (auto written = orvex_fs::write_file_atomic(file, content, 0644); !written) {
      return std::unexpected(
          ApiError(code::internal, "write " + orvex_json::path_text(file) + ": " + orvex_fs::os_error_text(written.error().error)));
    }
    files.emplace_back(orvex_json::path_text(file));
    return {};
  };
  if (auto written = write("manifest.json", manifest_template(id)); !written) return std::unexpected(written.error());
  for (const std::string_view name : kFiles) {
    if (auto written = write(name, scaffold_file(name)); !written) return std::unexpected(written.error());
  }
  auto kit = dev_kit::write_kit(folder);
  if (!kit) return std::unexpected(std::move(kit.error()));
  for (const std::string& added : kit->added) files.emplace_back(orvex_json::path_text(folder / added));

  const std::string quoted_id = orvex_json::quoted(id);
  Array next{Value("await wm.dev.link(" + orvex_json::quoted(orvex_json::path_text(folder)) + ")"),
             Value("await wm.app.open(" + quoted_id + ")"),
             Value("await " + call_target(id) + ".greet({ who: \"world\" })"),
             Value("await wm.dev.reload(" + quoted_id + ", { report: true })")};
  return Value(Object{{"created", Value(id)},
                      {"path", Value(orvex_json::path_text(folder))},
                      {"files", Value(std::move(files))},
                      {"next", Value(std::move(next))}});
}

}  // namespace orvex_apps::dev

namespace orvex_apps::dev_start {
namespace {

constexpr std::string_view kLogTarget = "orvex_apps::dev_start";

constexpr std::array<std::string_view, 41> kStopWords = {
    "a",    "an",      "the",  "that",   "which", "who",    "shows",     "show",    "showing", "for",  "to",
    "of",   "and",     "my",   "me",     "i",     "want",   "build",     "make",    "create",  "new",  "extension",
    "package", "app",  "plugin", "with", "in",    "on",     "it",        "lets",    "let",     "can",  "will",
    "please", "some",  "small", "simple", "little", "what", "is",        "from"};

constexpr std::string_view kDefaultDescription = "A new package: one command, one input, one output and a window.";

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool stop_word(std::string_view word) {
  for (const std::string_view stop : kStopWords) {
    if (stop == word) return true;
  }
  return false;
}

std::optional<std::string> trimmed_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = orvex_text::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Value member_or_null(const Value& value, std::string_view key) { return value.find(key) ? *value.find(key) : Value(); }

std::string agent_display(const std::optional<std::string>& agent) {
  if (!agent) return "no coding agent";
  return *agent == "codex" ? "Codex" : "Claude";
}

}  // namespace

std::expected<std::optional<std::string>, ApiError> agent_choice(const std::optional<std::string>& agent) {
  if (!agent) return std::optional<std::string>("claude");
  const std::string_view value = orvex_text::trim(*agent);
  if (value.empty() || value == "claude") return std::optional<std::string>("claude");
  if (value == "codex") return std::optional<std::string>("codex");
  if (value == "none") return std::optional<std::string>();
  return std::unexpected(
      ApiError(code::invalid_args, "agent is \"claude\", \"codex\" or \"none\", not " + orvex_json::quoted(value)));
}

std::set<std::string, std::less<>> taken_ids() {
  std::set<std::string, std::less<>> taken;
  std::error_code ec;
  for (fs::directory_iterator it(apps_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();  // a copy: filename() is a temporary
    if (name.starts_with('.') || !orvex_json::valid_utf8(name)) continue;
    taken.insert(name);
  }
  for (const auto& entry : registry::built_in_entries()) taken.insert(entry.id);
  return taken;
}

std::string derive_id(std::string_view text, const std::set<std::string, std::less<>>& taken) {
  const std::string lower = orvex_text::lower(text);
  std::string base;
  int words = 0;
  for (std::size_t at = 0; at < lower.size() && words < 3;) {
    while (at < lower.size() && !ascii_alnum(lower[at])) ++at;
    const std::size_t from = at;
    while (at < lower.size() && ascii_alnum(lower[at])) ++at;
    const std::string_view word(lower.data() + from, at - from);
    if (word.empty() || stop_word(word)) continue;
    if (words++ > 0) base += '-';
    base += word;
  }
  if (base.size() > 32) base.resize(32);
  const std::size_t first = base.find_first_not_of('-');
  base = first == std::string::npos ? std::string() : base.substr(first, base.find_last_not_of('-') - first + 1);
  if (base.empty()) base = "my-package";
  if (!taken.contains(base)) return base;
  for (unsigned long n = 2;; ++n) {
    std::string numbered = base + "-" + std::to_string(n);
    if (!taken.contains(numbered)) return numbered;
  }
}

Result<Resolved> resolve(const StartArgs& args) {
  Resolved resolved;
  resolved.description = std::string(orvex_text::trim(args.description));
  if (resolved.description.empty()) {
    return std::unexpected(ApiError(code::invalid_args, "start needs a description: what the package should do"));
  }
  auto agent = agent_choice(args.agent);
  if (!agent) return std::unexpected(std::move(agent.error()));
  resolved.agent = std::move(*agent);
  const std::set<std::string, std::less<>> taken = taken_ids();
  if (const std::optional<std::string> id = trimmed_text(args.id)) {
    if (taken.contains(*id)) {
      return std::unexpected(
          ApiError(code::conflict, "a package called " + *id + " already exists; try " + derive_id(*id, taken)));
    }
    resolved.id = *id;
  } else {
    resolved.id = derive_id(args.name ? std::string_view(*args.name) : std::string_view(resolved.description), taken);
  }
  resolved.remote = trimmed_text(args.remote);
  return resolved;
}

Result<Value> plan(env::AppsEnv& env, const StartArgs& args) {
  auto resolved = resolve(args);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  const fs::path given = dev::scaffold_parent(env, args.parent);
  std::error_code ec;
  const fs::path parent = fs::canonical(given, ec);
  if (ec) {
    return std::unexpected(ApiError(
        code::invalid_args, "the folder " + orvex_json::path_text(given) + " does not exist; pass parent: an existing folder"));
  }
  const fs::path folder = parent / resolved->id;
  if (fs::exists(fs::symlink_status(folder, ec))) {
    return std::unexpected(ApiError(code::conflict, orvex_json::path_text(folder) + " already exists; pick another id or folder"));
  }
  std::string git;
  if (resolved->remote) {
    git = "a new git repository with the remote " + *resolved->remote + " (nothing is pushed)";
  } else if (const auto tree = dev_git::enclosing_work_tree(parent)) {
    git = "inside the repository at " + orvex_json::path_text(*tree);
  } else {
    git = "a new git repository with a first commit";
  }
  const std::string agent = agent_display(resolved->agent);
  const std::string name = trimmed_text(args.name).value_or(resolved->id);
  std::string say = "I'll create the package " + name + " in " + orvex_json::path_text(folder) + ", as " + git +
                    ", link it so every save reloads it, ";
  say += resolved->agent ? "open its window, and have " + agent + " build it there. Approve the card to start."
                         : std::string("and open its window. Approve the card to start.");
  Object start{{"description", Value(resolved->description)},
               {"id", Value(resolved->id)},
               {"name", Value(name)},
               {"parent", Value(orvex_json::path_text(parent))},
               {"agent", Value(resolved->agent.value_or("none"))}};
  if (resolved->remote) start.push_back("remote", Value(*resolved->remote));
  return Value(Object{{"id", Value(resolved->id)},
                      {"name", Value(name)},
                      {"folder", Value(orvex_json::path_text(folder))},
                      {"git", Value(std::move(git))},
                      {"agent", Value(agent)},
                      {"start", Value(std::move(start))},
                      {"say", Value(std::move(say))},
                      {"next", Value("await wm.dev.start(plan.start)")}});
}

Result<void> name_manifest(const fs::path& folder, std::string_view id, const CreateOptions& options) {
  if (!options.name && !options.description) return {};
  const fs::path file = folder / "manifest.json";
  auto read = orvex_fs::read_file(file);
  if (!read) return std::unexpected(ApiError(code::internal, "read " + orvex_json::path_text(file) + ": " + orvex_fs::os_error_text(read.error())));
  std::string text = std::move(*read);
  const auto replace = [&text](const std::string& from, const std::string& to) {
    if (const std::size_t at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
  };
  const auto json_string = [](std::string_view value) {
    std::string out;
    orvex_json::write_string(out, value);
    return out;
  };
  if (const std::optional<std::string> name = trimmed_text(options.name)) {
    replace("\"name\": " + json_string(id) + ",", "\"name\": " + json_string(*name) + ",");
  }
  if (const std::optional<std::string> description = trimmed_text(options.description)) {
    replace("\"description\": " + json_string(kDefaultDescription) + ",", "\"description\": " + json_string(*description) + ",");
  }
  if (auto written = orvex_fs::write_file_atomic(file, text, 0644); !written) {
    return std::unexpected(
        ApiError(code::internal, "write " + orvex_json::path_text(file) + ": " + orvex_fs::os_error_text(written.error().error)));
  }
  return {};
}

orvex_engine::Task<Result<Value>> create(std::shared_ptr<env::AppsEnv> env, std::string id, CreateOptions options) {
  const fs::path parent = dev::scaffold_parent(*env, options.parent);
  const bool versioned = !std::holds_alternative<dev_git::GitChoice::None>(options.git.value);
  auto made = co_await orvex_engine::blocking([&]() -> Result<std::pair<Value, std::optional<fs::path>>> {
    const std::optional<fs::path> enclosing = versioned ? dev_git::enclosing_work_tree(parent) : std::nullopt;
    auto scaffold = dev::create(*env, id, orvex_json::path_text(parent));
    if (!scaffold) return std::unexpected(std::move(scaffold.error()));
    return std::pair{std::move(*scaffold), enclosing};
  });
  if (!made) co_return std::unexpected(std::move(made.error()));
  Value answer = std::move(made->first);
  const Value* path = answer.find("path");
  const fs::path folder = path != nullptr && path->is_string() ? fs::path(path->as_string()) : fs::path();
  auto set_up = co_await orvex_engine::blocking([&]() -> Result<Value> {
    if (auto named = name_manifest(folder, id, options); !named) return std::unexpected(std::move(named.error()));
    return dev_git::setup(folder, options.git, made->second);
  });
  if (!set_up) co_return std::unexpected(std::move(set_up.error()));
  Object& out = answer.as_object();
  out.push_back("git", std::move(*set_up));
  if (!options.link) {
    out.push_back("linked", Value(false));
    co_return answer;
  }
  auto linked = co_await orvex_engine::blocking([&] { return dev::link_in_flow(*env, orvex_json::path_text(folder)); });
  out.push_back("linked", Value(linked.has_value()));
  if (!linked) {
    out.push_back("link", Value(Object{{"ok", Value(false)}, {"error", Value(linked.error().message)}}));
    co_return answer;
  }
  out.push_back("link", std::move(*linked));
  out.push_back("reload", co_await dev::reload_report(*env, id, "created"));
  co_return answer;
}

std::string agent_role(std::string_view package_id, const fs::path& folder) {
  return "Package developer: you build the Orvex package `" + std::string(package_id) + "` in " + orvex_json::path_text(folder) +
         ". Follow AGENTS.md there, and report back to Ruza when you are done.";
}

std::string agent_brief(std::string_view package_id, std::string_view description, const fs::path& folder) {
  std::string_view what = orvex_text::trim(description);
  while (what.ends_with('.')) what.remove_suffix(1);
  const std::string id(package_id);
  const std::string quoted = "\"" + id + "\"";
  const std::array<std::string, 7> paragraphs = {
      "Build this Orvex package: " + std::string(what) + ".",
      "The package `" + id + "` is in " + orvex_json::path_text(folder) +
          " and already works: it is a git repository, it is linked into Orvex and its window is open.",
      "Read AGENTS.md in that folder first. The docs are `wm.dev.docs()` (start with "
      "`wm.dev.docs(\"build-a-package\")`) and the same topics through Orvex's MCP docs; you never need the Orvex "
      "source.",
      "The loop: edit and save, Orvex reloads the package by itself; check `wm.dev.inspect(" + quoted +
          ")` and `wm.dev.errors(" + quoted + ")`; run `wm.dev.test(" + quoted +
          ")` or `deno task ci`; commit each working step with the Orvex MCP tool package_commit { id: " + quoted +
          ", message } (`wm.dev.commit`): Orvex commits for you, so never write `.git` yourself.",
      "To see a web page (docs, an API, your package's dev server), open a private window of your own with the Orvex "
      "MCP tool browser_open and read it as text; at a sign-in or captcha wall, hand the window to the person with "
      "browser_handover rather than typing their credentials; never drive the person's own windows unless they ask.",
      "When the package needs a permission, add it to manifest.json and call `wm.dev.requestApproval(" + quoted +
          ")`; only the person approves it. Never push or publish.",
      "When it works and the tests pass, report back to Ruza in plain words: what the package does, how you tested "
      "it, and anything the person must approve or decide."};
  std::string brief;
  for (const std::string& paragraph : paragraphs) {
    if (!brief.empty()) brief += ' ';
    brief += paragraph;
  }
  return brief;
}

std::string summary(std::string_view name, const fs::path& folder, const Value& git, bool linked, const Value& window,
                    const Value& agent) {
  std::string say = "I created the package " + std::string(name) + " in " + orvex_json::path_text(folder);
  const Value* state = git.find("state");
  if (state != nullptr && state->is_string() && state->as_string() == "monorepo") {
    say += " inside the repository that was already there";
  } else if (state != nullptr && state->is_string() && state->as_string() == "initialized") {
    say += " with a new git repository and a first commit";
  }
  say += ".";
  if (!linked) {
    say += " It is not linked yet.";
  } else if (window.string_at("windowId") != nullptr) {
    say += " It is linked and its window is open; every save reloads it.";
  } else {
    say += " It is linked, so every save reloads it, but its window did not open.";
  }
  const Value* opened = agent.find("opened");
  const Value* which = agent.find("agent");
  const bool chosen = which == nullptr || !which->is_string() || which->as_string() != "none";
  if (chosen && opened != nullptr && opened->is_bool()) {
    if (opened->as_bool() && which != nullptr && which->is_string()) {
      say += " " + std::string(which->as_string() == "codex" ? "Codex" : "Claude") +
             " is working on it in that folder and will report back when it is done.";
    } else if (!opened->as_bool()) {
      const Value* error = agent.find("error");
      say += " The coding agent did not open: " + (error != nullptr && error->is_string() ? error->as_string() : "unknown") + ".";
    }
  }
  return say;
}

namespace {

// The brief's delivery, after `open_agent` has answered; only its failure is logged.
orvex_engine::Task<void> deliver(std::shared_ptr<env::AppsEnv> env, std::string agent, std::string brief,
                                 Value window_id) {
  Answer asked = co_await call_command(*env, agent, "ask",
                                       Value(Object{{"prompt", Value(std::move(brief))}, {"windowId", std::move(window_id)}}));
  if (!asked) ORVEX_LOG_WARN(kLogTarget, "dev.start: the brief did not reach {}: {}", agent, asked.error().message);
}

Value not_opened(std::string_view agent, std::string error) {
  return Value(Object{{"opened", Value(false)}, {"agent", Value(agent)}, {"error", Value(std::move(error))}});
}

}  // namespace

orvex_engine::Task<Value> open_agent(std::shared_ptr<env::AppsEnv> env, std::string agent, std::string package_id,
                                     fs::path folder, std::string brief) {
  std::error_code ec;
  if (!fs::is_regular_file(app_dir(agent) / "manifest.json", ec)) {
    co_return not_opened(agent, "the " + agent + " package is not installed");
  }
  // The agent program would ask in its terminal whether it may work in the folder: it is told
  // beforehand. The edits read and write small files.
  const std::string folder_text = orvex_json::path_text(folder);
  co_await orvex_engine::blocking([&agent, &folder_text] {
    claude_trust::before_launch(agent, folder_text, true);
    codex_trust::before_launch(agent, folder_text, true);
  });
  Answer opened = co_await open::open_as(std::nullopt, agent_role(package_id, folder),
                                         Value(Object{{"cwd", Value(orvex_json::path_text(folder))}}), *env, agent, "script");
  if (!opened) co_return not_opened(agent, std::move(opened.error().message));
  Value window_id = member_or_null(*opened, "windowId");
  if (orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global()) {
    orvex_engine::spawn(*engine, deliver(env, agent, brief, window_id));
  }
  Value address;
  if (window_id.is_string()) {
    if (auto of = env->agent_of_window(window_id.as_string())) address = Value(of->identity.name);
  }
  co_return Value(Object{{"opened", Value(true)},
                         {"agent", Value(agent)},
                         {"windowId", std::move(window_id)},
                         {"address", std::move(address)},
                         {"brief", Value(std::move(brief))}});
}

orvex_engine::Task<Result<Value>> start(std::shared_ptr<env::AppsEnv> env, StartArgs args) {
  auto resolved = co_await orvex_engine::blocking([&] { return resolve(args); });
  if (!resolved) co_return std::unexpected(std::move(resolved.error()));
  const std::string& id = resolved->id;
  CreateOptions options{.parent = args.parent,
                        .name = args.name,
                        .description = resolved->description,
                        .git = resolved->remote ? dev_git::GitChoice{dev_git::GitChoice::Remote{*resolved->remote}}
                                                : dev_git::GitChoice{dev_git::GitChoice::Init{}},
                        .link = true};
  auto created = co_await create(env, id, std::move(options));
  if (!created) co_return std::unexpected(std::move(created.error()));
  const Value* path = created->find("path");
  const fs::path folder = path != nullptr && path->is_string() ? fs::path(path->as_string()) : fs::path();
  const Value* linked_value = created->find("linked");
  const bool linked = linked_value != nullptr && linked_value->is_bool() && linked_value->as_bool();

  Value window;
  if (linked) {
    Answer opened = co_await open::open(*env, id);
    window = opened ? std::move(*opened) : Value(Object{{"error", Value(opened.error().message)}});
  } else {
    window = Value(Object{{"error", Value("not linked")}});
  }
  std::string brief = agent_brief(id, resolved->description, folder);
  Value agent = resolved->agent ? co_await open_agent(env, *resolved->agent, id, folder, std::move(brief))
                                : Value(Object{{"opened", Value(false)}, {"agent", Value("none")}});
  const std::string name = trimmed_text(args.name) ? *args.name : id;
  const Value git = member_or_null(*created, "git");
  std::string say = summary(name, folder, git, linked, window, agent);
  const std::string quoted = orvex_json::quoted(id);
  co_return Value(Object{{"ok", Value(linked)},
                         {"id", Value(id)},
                         {"name", Value(name)},
                         {"path", Value(orvex_json::path_text(folder))},
                         {"files", member_or_null(*created, "files")},
                         {"git", git},
                         {"linked", Value(linked)},
                         {"reload", member_or_null(*created, "reload")},
                         {"window", std::move(window)},
                         {"agent", std::move(agent)},
                         {"say", Value(std::move(say))},
                         {"next", Value(Array{Value("await wm.dev.inspect(" + quoted + ")"),
                                              Value("await wm.dev.errors(" + quoted + ")"),
                                              Value("await wm.dev.test(" + quoted + ")")})}});
}

}  // namespace orvex_apps::dev_start
