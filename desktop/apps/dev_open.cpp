#include "desktop/apps/dev_open.h"

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

#include "desktop/apps/dev_fork.h"
#include "desktop/apps/dev_git.h"
#include "desktop/apps/dev_link.h"
#include "desktop/apps/dev_start.h"
#include "desktop/apps/git_urls.h"
#include "desktop/apps/lookup.h"
#include "desktop/apps/open.h"
#include "desktop/apps/registry/catalogue.h"
#include "desktop/apps/store.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/os_error.h"
#include "libs/platform/json/path.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/white_space.h"

namespace orvex_apps::dev_open {
namespace {

namespace fs = std::filesystem;
namespace code = orvex_wm_types::error::code;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;


std::string text_or(const Value& value, std::string_view key, std::string_view otherwise) {
  const std::string* found = value.string_at(key);
  return found != nullptr ? *found : std::string(otherwise);
}

bool true_at(const Value& value, std::string_view key) {
  const Value* found = value.find(key);
  return found != nullptr && found->is_bool() && found->as_bool();
}

Value member_or_null(const Value& value, std::string_view key) { return value.find(key) ? *value.find(key) : Value(); }

bool same_folder(const fs::path& a, const fs::path& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

Value package_entry(const AppManifest& manifest, const fs::path& root, const fs::path& folder,
                    const std::set<std::string, std::less<>>& bundled) {
  const std::optional<fs::path> linked_from = dev::source_of(manifest.id);
  return Value(Object{{"id", Value(manifest.id)},
                      {"name", Value(manifest.name.value_or(manifest.id))},
                      {"version", manifest.version ? Value(*manifest.version) : Value()},
                      {"path", Value(orvex_json::path_text(folder))},
                      {"relPath", Value(rel(root, folder))},
                      {"linked", Value(linked_from && same_folder(*linked_from, folder))},
                      {"linkedFrom", linked_from ? Value(orvex_json::path_text(*linked_from)) : Value()},
                      {"bundled", Value(bundled.contains(manifest.id))}});
}

// The sub-folders the walk enters, sorted by name.
std::vector<fs::path> sub_folders(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_error;
    if (it->symlink_status(type_error).type() != fs::file_type::directory || type_error) continue;
    std::string name = it->path().filename().native();
    if (name.starts_with('.') || name == "target" || name == "node_modules" || !orvex_json::valid_utf8(name)) continue;
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  std::vector<fs::path> folders;
  folders.reserve(names.size());
  for (const std::string& name : names) folders.push_back(folder / name);
  return folders;
}

}  // namespace

std::string rel(const fs::path& root, const fs::path& folder) {
  auto [at_root, at_folder] = std::mismatch(root.begin(), root.end(), folder.begin(), folder.end());
  // A trailing separator of the root is an empty last component.
  if (at_root != root.end() && !(std::next(at_root) == root.end() && at_root->empty())) return ".";
  fs::path rest;
  for (; at_folder != folder.end(); ++at_folder) rest /= *at_folder;
  const std::string text = orvex_json::path_text(rest);
  return text.empty() ? "." : text;
}

std::set<std::string, std::less<>> bundled_ids() {
  std::set<std::string, std::less<>> ids;
  for (const auto& entry : registry::built_in_entries()) ids.insert(entry.id);
  return ids;
}

Value discover(const fs::path& root) {
  const std::set<std::string, std::less<>> bundled = bundled_ids();
  Array packages;
  Array invalid;
  std::deque<std::pair<fs::path, std::size_t>> queue{{root, 0}};
  std::size_t visited = 0;
  while (!queue.empty() && visited < kWalkFolders) {
    auto [folder, depth] = std::move(queue.front());
    queue.pop_front();
    std::error_code ec;
    if (fs::is_regular_file(folder / "manifest.json", ec)) {
      auto manifest = AppManifest::load(folder);
      if (manifest) {
        packages.push_back(package_entry(*manifest, root, folder, bundled));
      } else {
        invalid.emplace_back(Object{{"relPath", Value(rel(root, folder))}, {"error", Value(manifest.error().message)}});
      }
    }
    if (depth < kWalkDepth) {
      for (fs::path& below : sub_folders(folder)) queue.emplace_back(std::move(below), depth + 1);
    }
    ++visited;
  }
  return Value(Object{{"root", Value(orvex_json::path_text(root))},
                      {"packages", Value(std::move(packages))},
                      {"invalid", Value(std::move(invalid))},
                      {"truncated", Value(!queue.empty())}});
}

std::string repo_name(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  const std::size_t cut = url.find_last_of("/:");
  std::string_view name = cut == std::string_view::npos ? url : url.substr(cut + 1);
  if (name.ends_with(".git")) name.remove_suffix(4);
  if (name.empty() || name.starts_with('.')) return "repository";
  return std::string(name);
}

Result<Clone> clone_or_reuse(env::AppsEnv& env, std::string_view url, const std::optional<std::string>& into) {
  const std::string_view wanted = into ? orvex_text::trim(*into) : std::string_view();
  const fs::path destination = !wanted.empty() ? fs::path(shellexpand_tilde(wanted))
                                               : dev::scaffold_parent(env, std::nullopt) / repo_name(url);
  std::error_code ec;
  const fs::file_status status = fs::status(destination, ec);
  const bool empty_folder = fs::is_directory(status) && fs::is_empty(destination, ec) && !ec;
  if (fs::exists(status) && !empty_folder) {
    const fs::path own = fs::canonical(destination, ec);
    const dev_git::GitAnswer top = dev_git::git(destination, {"rev-parse", "--show-toplevel"});
    std::error_code top_error;
    const fs::path tree = top ? fs::canonical(*top, top_error) : fs::path();
    if (top && !top_error && !ec && same_folder(tree, own)) {
      const dev_git::GitAnswer origin = dev_git::git(destination, {"remote", "get-url", "origin"});
      if (origin && *origin == url) return Clone{own, false};
    }
    return std::unexpected(ApiError(code::conflict, orvex_json::path_text(destination) + " already exists and is not a clone of " +
                                                        std::string(url) + "; pass `into` to clone somewhere else"));
  }
  const fs::path parent = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(ApiError(code::internal, "mkdir " + orvex_json::path_text(parent) + ": " + orvex_fs::os_error_text(ec)));
  // A full clone, with the installs' clean configuration and nothing in the URL read as an option.
  const auto cloned = store::run_clone(url, destination, {}, store::kGitLimit);
  if (!cloned || cloned->cut || cloned->exit_code != 0) {
    std::string why = !cloned        ? "git did not run: " + cloned.error()
                      : cloned->cut  ? "git clone did not finish in time"
                                     : "git clone: " + std::string(orvex_text::trim(cloned->err));
    return std::unexpected(ApiError(code::internal, "clone: " + why));
  }
  const fs::path folder = fs::canonical(destination, ec);
  if (ec) return std::unexpected(ApiError(code::internal, orvex_json::path_text(destination) + ": " + orvex_fs::os_error_text(ec)));
  return Clone{folder, true};
}

std::string names(const Array& packages) {
  std::string out;
  for (const Value& entry : packages) {
    if (!out.empty()) out += ", ";
    out += text_or(entry, "id", "?") + " (" + text_or(entry, "relPath", "?") + ")";
  }
  return out;
}

Result<Value> choose(const Array& packages, std::string_view wanted, const fs::path& root) {
  std::string_view clean = orvex_text::trim(wanted);
  while (clean.starts_with("./")) clean.remove_prefix(2);
  while (clean.ends_with('/')) clean.remove_suffix(1);
  for (const Value& entry : packages) {
    const Value* rel_path = entry.find("relPath");
    const Value* id = entry.find("id");
    if ((rel_path != nullptr && rel_path->is_string() && rel_path->as_string() == clean) ||
        (id != nullptr && id->is_string() && id->as_string() == clean)) {
      return entry;
    }
  }
  return std::unexpected(ApiError(code::not_found, "no package " + std::string(clean) + " in " + orvex_json::path_text(root) +
                                                       "; found " + names(packages)));
}

std::string open_summary(std::string_view id, std::string_view folder, const Value& clone, const Value& link,
                         const Value& window, const Value& agent) {
  std::string say;
  const Value* state = clone.find("state");
  if (state != nullptr && state->is_string() && state->as_string() == "cloned") {
    say = "I cloned " + text_or(clone, "url", "") + " and opened " + std::string(id) + " in " + std::string(folder) + ".";
  } else if (state != nullptr && state->is_string()) {
    say = "I opened " + std::string(id) + " in the clone already at " + std::string(folder) + ".";
  } else {
    say = "I opened " + std::string(id) + " in " + std::string(folder) + ".";
  }
  if (true_at(link, "linked")) {
    const Value* window_id = window.find("windowId");
    say += window_id != nullptr && window_id->is_string() ? " It is linked and its window is open; every save reloads it."
                                                          : " It is linked, so every save reloads it.";
  } else if (const Value* error = link.find("error"); error != nullptr && error->is_string()) {
    say += " It is not linked: " + error->as_string() + ".";
  } else {
    say += " It is not linked.";
  }
  if (const Value* warning = link.find("warning"); warning != nullptr && warning->is_string()) {
    say += " " + warning->as_string();
  }
  const Value* opened = agent.find("opened");
  if (opened != nullptr && opened->is_bool()) {
    const Value* name = agent.find("agent");
    if (opened->as_bool() && name != nullptr && name->is_string()) {
      say += " " + name->as_string() + " is working on it in that folder and will report back.";
    } else if (!opened->as_bool()) {
      say += " The coding agent did not open: " + text_or(agent, "error", "unknown") + ".";
    }
  }
  return say;
}

orvex_engine::Task<Result<Value>> open(std::shared_ptr<env::AppsEnv> env, OpenArgs args) {
  std::optional<std::string> agent;
  if (args.agent) {
    auto chosen = dev_start::agent_choice(args.agent);
    if (!chosen) co_return std::unexpected(std::move(chosen.error()));
    agent = std::move(*chosen);
  }
  const std::string source(orvex_text::trim(args.source));
  if (source.empty()) co_return std::unexpected(ApiError(code::invalid_args, "open needs a folder or a git URL"));

  auto found = co_await orvex_engine::blocking([&]() -> Result<std::pair<Value, fs::path>> {
    if (is_git_url(source)) {
      auto clone = clone_or_reuse(*env, source, args.into);
      if (!clone) return std::unexpected(std::move(clone.error()));
      return std::pair{Value(Object{{"url", Value(source)}, {"state", Value(clone->cloned ? "cloned" : "reused")}}),
                       std::move(clone->folder)};
    }
    auto folder = resolve(source);
    if (!folder) return std::unexpected(std::move(folder.error()));
    return std::pair{Value(), std::move(*folder)};
  });
  if (!found) co_return std::unexpected(std::move(found.error()));
  auto& [clone, root] = *found;
  Value discovered = co_await orvex_engine::blocking([&root] { return discover(root); });
  Array packages = std::move(discovered.as_object().find("packages")->as_array());

  Value chosen;
  if (args.path && !orvex_text::trim(*args.path).empty()) {
    auto picked = choose(packages, *args.path, root);
    if (!picked) co_return std::unexpected(std::move(picked.error()));
    chosen = std::move(*picked);
  } else if (packages.empty()) {
    co_return std::unexpected(ApiError(code::not_found, "no package (a manifest.json that loads) below " + orvex_json::path_text(root)));
  } else if (packages.size() > 1) {
    std::string say = "I found " + std::to_string(packages.size()) + " packages in " + orvex_json::path_text(root) + ": " +
                      names(packages) + ". Which one should I open?";
    co_return Value(Object{{"ok", Value(false)},
                           {"choose", Value(true)},
                           {"root", Value(orvex_json::path_text(root))},
                           {"clone", std::move(clone)},
                           {"packages", Value(std::move(packages))},
                           {"say", Value(std::move(say))}});
  } else {
    chosen = packages.front();
  }
  const Value* path_value = chosen.find("path");
  const Value* id_value = chosen.find("id");
  const bool named = path_value != nullptr && path_value->is_string() && id_value != nullptr && id_value->is_string();
  const std::string folder = named ? path_value->as_string() : std::string();
  std::string id = named ? id_value->as_string() : std::string();

  Object answer{{"root", Value(orvex_json::path_text(root))},
                {"clone", clone},
                {"packages", Value(std::move(packages))},
                {"package", chosen}};
  Value link;
  if (args.fork) {
    auto forked = co_await dev_fork::fork(env, fs::path(folder), args.id, args.name);
    if (!forked) co_return std::unexpected(std::move(forked.error()));
    answer.push_back("fork", *forked);
    if (const std::string* new_id = forked->string_at("id")) id = *new_id;
    link = std::move(*forked);
  } else if (args.link.value_or(true)) {
    link = co_await link_and_reload(env, fs::path(folder), id);
  } else {
    link = Value(Object{{"linked", Value(false)}});
  }
  const bool linked = true_at(link, "linked");
  Value window;
  if (linked) {
    Answer opened = co_await open::open(*env, id);
    window = opened ? std::move(*opened) : Value(Object{{"error", Value(opened.error().message)}});
  }
  Value agent_answer;
  if (agent) {
    const std::string brief = args.brief ? *args.brief : "extend " + id + " as the person asks";
    std::string instructions = dev_start::agent_brief(id, brief, folder);
    agent_answer = co_await dev_start::open_agent(env, *agent, id, folder, std::move(instructions));
  }
  std::string say = open_summary(id, folder, clone, link, window, agent_answer);
  answer.push_back("ok", Value(linked || args.link == std::optional<bool>(false)));
  answer.push_back("id", Value(id));
  answer.push_back("path", member_or_null(chosen, "path"));
  answer.push_back("linked", Value(linked));
  answer.push_back("warning", member_or_null(link, "warning"));
  answer.push_back("reload", member_or_null(link, "reload"));
  answer.push_back("window", std::move(window));
  answer.push_back("agent", std::move(agent_answer));
  answer.push_back("say", Value(std::move(say)));
  co_return Value(std::move(answer));
}

}  // namespace orvex_apps::dev_open
