#include "desktop/mcp-server/package_tools.h"

#include <utility>

#include "desktop/consent/askable.h"
#include "desktop/mcp-server/package_cards.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/path.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/text/white_space.h"

namespace orvex_mcp_server::package_tools {

namespace {

namespace fs = std::filesystem;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;
using package_scope::Place;
using package_scope::Scope;

constexpr std::string_view kPackageRule =
    "A coding agent may only work on packages whose source is inside its workspace folder or a folder the person "
    "approved for it. Work inside your workspace, or call package_link on the folder to ask the person to approve it.";

constexpr std::string_view kFolderExcludes =
    "Only this folder, and only until Orvex quits; revoke it in Settings ▸ Permissions. ";

// The scope is read off the engine's workers: it resolves the workspace's folders on disk.
orvex_engine::Task<Scope> scope_of(std::shared_ptr<env::McpHost> host, const Caller& caller) {
  co_return co_await orvex_engine::blocking([&] { return Scope::of(*host, caller); });
}

orvex_engine::Task<std::expected<fs::path, std::string>> resolved(std::string written) {
  co_return co_await orvex_engine::blocking([&] { return package_scope::canonical(written); });
}

package_cards::Ask ask(std::shared_ptr<env::McpHost> host, const Scope& scope, std::string subject, std::string title,
                       std::string command, std::string reason) {
  return package_cards::Ask{.subject = std::move(subject),
                            .title = std::move(title),
                            .command = std::move(command),
                            .reason = std::move(reason),
                            .host = std::move(host),
                            .scope = scope};
}

// Copies the argument when it is there and not null.
void copy_present(Object& into, const Value& arguments, std::string_view key) {
  const Value* given = arguments.find(key);
  if (given != nullptr && !given->is_null()) into.set(std::string(key), *given);
}

std::string in_folder(std::string_view id, const fs::path& folder) {
  return std::string(id) + " in " + orvex_json::path_text(folder);
}

orvex_engine::Task<Answer> docs(std::shared_ptr<env::McpHost> host, Caller caller, const Value& arguments) {
  const Value* given = arguments.find("offset");
  const std::uint64_t offset = given != nullptr ? given->to_u64().value_or(0) : 0;
  Object args{{"offset", Value(offset)}};
  if (std::string topic = text(arguments, "topic"); !topic.empty()) args.set("topic", Value(std::move(topic)));
  co_return co_await run(std::move(host), std::move(caller), "app.devDocs", Value(std::move(args)));
}

orvex_engine::Task<Answer> create(std::shared_ptr<env::McpHost> host, Caller caller, Scope scope, std::string reason,
                                  const Value& arguments) {
  auto id = id_of(arguments);
  if (!id) co_return std::unexpected(std::move(id.error()));
  fs::path parent;
  if (std::string written = text(arguments, "parent"); !written.empty()) {
    auto found = co_await resolved(std::move(written));
    if (!found) co_return std::unexpected(std::move(found.error()));
    parent = std::move(*found);
  } else if (!scope.roots.empty()) {
    parent = scope.roots.front();
  } else {
    co_return std::unexpected("your window belongs to no workspace, so there is no folder to create the package in. " +
                              std::string(kPackageRule));
  }
  if (auto inside = folder_in_scope(*host, scope, "app.create", parent); !inside) {
    co_return std::unexpected(std::move(inside.error()));
  }
  const fs::path folder = parent / *id;
  auto approved = co_await package_cards::approve(ask(host, scope, in_folder(*id, folder),
                                                      "Create the package “" + *id + "” in " + orvex_json::path_text(folder),
                                                      "app.create", std::move(reason)));
  if (!approved) co_return std::unexpected(std::move(approved.error()));
  const Value* link = arguments.find("link");
  Object args{{"appId", Value(*id)},
              {"parent", Value(orvex_json::path_text(parent))},
              {"link", Value(link != nullptr && link->is_bool() ? link->as_bool() : true)}};
  for (std::string_view key : {"git", "name", "description"}) copy_present(args, arguments, key);
  co_return co_await run(std::move(host), std::move(caller), "app.create", Value(std::move(args)));
}

orvex_engine::Task<Answer> link(std::shared_ptr<env::McpHost> host, Caller caller, Scope scope, std::string reason,
                                const Value& arguments) {
  auto path = co_await resolved(text(arguments, "path"));
  if (!path) co_return std::unexpected(std::move(path.error()));
  const std::string shown = orvex_json::path_text(*path);
  if (scope.in_workspace(*path) || scope.in_approved(*host, *path)) {
    auto approved = co_await package_cards::approve(
        ask(host, scope, shown, "Link the package in " + shown, "app.link", std::move(reason)));
    if (!approved) co_return std::unexpected(std::move(approved.error()));
  } else {
    auto card = package_cards::card(scope, std::string(package_scope::kFolderGrant), shown, reason,
                                    "Let " + scope.agent + " link and work on the package in this folder, outside its workspace",
                                    std::string(kFolderExcludes) + std::string(package_cards::kNoPermissions),
                                    {orvex_desktop_permissions::PermissionScope::Session});
    auto approved = co_await package_cards::ask_person(host, scope, std::move(card), true);
    if (!approved) co_return std::unexpected(std::move(approved.error()));
  }
  co_return co_await run(std::move(host), std::move(caller), "app.link", Value(Object{{"path", Value(shown)}}));
}

orvex_engine::Task<Answer> reload(std::shared_ptr<env::McpHost> host, Caller caller, Scope scope, std::string reason,
                                  const Value& arguments) {
  auto id = id_of(arguments);
  if (!id) co_return std::unexpected(std::move(id.error()));
  auto found = co_await package(host, caller, scope, "app.reload", *id);
  if (!found) co_return std::unexpected(std::move(found.error()));
  if (found->place == Place::Approved) {
    auto approved = co_await package_cards::approve(
        ask(host, scope, in_folder(*id, found->folder), "Reload the package “" + *id + "”", "app.reload", std::move(reason)));
    if (!approved) co_return std::unexpected(std::move(approved.error()));
  }
  co_return co_await run(std::move(host), std::move(caller), "app.reload",
                         Value(Object{{"appId", Value(*id)}, {"report", Value(true)}}));
}

// The tools that name a linked package by id and run one command on it with {"appId"}.
orvex_engine::Task<Answer> on_package(std::shared_ptr<env::McpHost> host, Caller caller, Scope scope,
                                      std::string_view tool, const Value& arguments) {
  auto id = id_of(arguments);
  if (!id) co_return std::unexpected(std::move(id.error()));
  const std::string command = tool == "package_inspect" || tool == "package_logs" ? "app.inspect"
                              : tool == "package_errors"                          ? "app.errors"
                              : tool == "package_test"                            ? "app.devTest"
                                                                                  : "app.requestApproval";
  auto found = co_await package(host, caller, scope, command, *id);
  if (!found) co_return std::unexpected(std::move(found.error()));
  if (tool == "package_inspect") co_return std::move(found->inspect);
  if (tool == "package_logs") co_return logs_of(*id, found->inspect);
  Object args{{"appId", Value(*id)}};
  if (tool == "package_errors") {
    const Value* clear = arguments.find("clear");
    args.set("clear", Value(clear != nullptr && clear->is_bool() && clear->as_bool()));
  }
  co_return co_await run(std::move(host), std::move(caller), command, Value(std::move(args)));
}

orvex_engine::Task<Answer> kit(std::shared_ptr<env::McpHost> host, Caller caller, Scope scope, std::string reason,
                               const Value& arguments) {
  auto path = co_await resolved(text(arguments, "path"));
  if (!path) co_return std::unexpected(std::move(path.error()));
  if (auto inside = folder_in_scope(*host, scope, "app.devKit", *path); !inside) {
    co_return std::unexpected(std::move(inside.error()));
  }
  const std::string shown = orvex_json::path_text(*path);
  auto approved = co_await package_cards::approve(
      ask(host, scope, shown, "Refresh the package kit in " + shown, "app.devKit", std::move(reason)));
  if (!approved) co_return std::unexpected(std::move(approved.error()));
  co_return co_await run(std::move(host), std::move(caller), "app.devKit", Value(Object{{"path", Value(shown)}}));
}

}  // namespace

std::string text(const Value& arguments, std::string_view key) {
  const std::string* given = arguments.string_at(key);
  return given != nullptr ? std::string(orvex_text::trim(*given)) : std::string();
}

std::expected<std::string, std::string> id_of(const Value& arguments) {
  std::string id = text(arguments, "id");
  if (id.empty()) return std::unexpected("this tool needs the package `id` (the id in its manifest.json)");
  return id;
}

std::expected<void, std::string> folder_in_scope(env::McpHost& host, const Scope& scope, std::string_view command,
                                                 const fs::path& folder) {
  if (scope.in_workspace(folder) || scope.in_approved(host, folder)) return {};
  std::string refusal = scope.refusal(folder);
  package_cards::record_refusal(host, scope, command, orvex_json::path_text(folder));
  return std::unexpected(std::move(refusal));
}

Value logs_of(std::string_view id, const Value& inspect) {
  Array instances;
  if (const Value* listed = inspect.find("instances"); listed != nullptr && listed->is_array()) {
    for (const Value& element : listed->as_array()) {
      const Value* instance = element.find("instance");
      const Value* logs = element.find("logs");
      instances.push_back(Value(Object{{"instance", instance != nullptr ? *instance : Value()},
                                       {"logs", logs != nullptr ? *logs : Value(Array{})}}));
    }
  }
  const bool running = !instances.empty();
  return Value(Object{{"appId", Value(std::string(id))},
                      {"instances", Value(std::move(instances))},
                      {"note", running ? Value()
                                       : Value("Not running, so there is no log: open it or call one of its commands.")}});
}

orvex_engine::Task<Answer> run(std::shared_ptr<env::McpHost> host, Caller caller, std::string command, Value arguments) {
  auto answer = co_await host->dispatch_as(std::move(caller), std::move(command), std::move(arguments));
  if (!answer) co_return std::unexpected(std::move(answer.error().message));
  co_return std::move(*answer);
}

orvex_engine::Task<std::expected<Package, std::string>> package(std::shared_ptr<env::McpHost> host, Caller caller,
                                                                Scope scope, std::string command, std::string id) {
  auto inspected = co_await run(host, std::move(caller), "app.inspect", Value(Object{{"appId", Value(id)}}));
  if (!inspected) co_return std::unexpected(std::move(inspected.error()));
  const std::string* source = inspected->string_at("source");
  const Value* linked = inspected->find("linked");
  if (source == nullptr || linked == nullptr || !linked->is_bool() || !linked->as_bool()) {
    package_cards::record_refusal(*host, scope, command, id);
    co_return std::unexpected(id + " is not linked from a folder, so it is not a package you are developing. " +
                              std::string(kPackageRule));
  }
  auto folder = co_await resolved(*source);
  if (!folder) co_return std::unexpected(std::move(folder.error()));
  auto place = scope.place(*host, *folder);
  if (!place) {
    package_cards::record_refusal(*host, scope, command, in_folder(id, *folder));
    co_return std::unexpected(std::move(place.error()));
  }
  co_return Package{.folder = std::move(*folder), .inspect = std::move(*inspected), .place = *place};
}

orvex_engine::Task<Answer> commit(std::shared_ptr<env::McpHost> host, Caller caller, Scope scope, Value arguments) {
  if (!orvex_policy::agent_lane::agent_may_write_in_folder("app.devCommit")) {
    co_return std::unexpected("app.devCommit is not a coding agent's");
  }
  const std::string message = text(arguments, "message");
  if (message.empty()) co_return std::unexpected("package_commit needs a `message` saying what changed");
  const std::string id = text(arguments, "id");
  std::string path = text(arguments, "path");
  if (!id.empty() && !path.empty()) co_return std::unexpected("package_commit takes `id` or `path`, not both");
  fs::path folder;
  if (!id.empty()) {
    auto found = co_await package(host, caller, scope, "app.devCommit", id);
    if (!found) co_return std::unexpected(std::move(found.error()));
    folder = std::move(found->folder);
  } else if (!path.empty()) {
    auto found = co_await resolved(std::move(path));
    if (!found) co_return std::unexpected(std::move(found.error()));
    if (auto inside = folder_in_scope(*host, scope, "app.devCommit", *found); !inside) {
      co_return std::unexpected(std::move(inside.error()));
    }
    folder = std::move(*found);
  } else {
    co_return std::unexpected("package_commit needs the package: its `id`, or the absolute `path` of its folder");
  }
  Object args{{"path", Value(orvex_json::path_text(folder))}, {"message", Value(message)}};
  copy_present(args, arguments, "paths");
  co_return co_await run(std::move(host), std::move(caller), "app.devCommit", Value(std::move(args)));
}

orvex_engine::Task<Answer> call(std::shared_ptr<env::McpHost> host, Caller caller, std::string name, Value arguments) {
  Scope scope = co_await scope_of(host, caller);
  std::string reason = text(arguments, "reason");
  if (name == "package_docs") co_return co_await docs(std::move(host), std::move(caller), arguments);
  if (name == "package_create") co_return co_await create(std::move(host), std::move(caller), std::move(scope), std::move(reason), arguments);
  if (name == "package_link") co_return co_await link(std::move(host), std::move(caller), std::move(scope), std::move(reason), arguments);
  if (name == "package_reload") co_return co_await reload(std::move(host), std::move(caller), std::move(scope), std::move(reason), arguments);
  if (name == "package_inspect" || name == "package_errors" || name == "package_logs" || name == "package_test" ||
      name == "package_request_approval") {
    co_return co_await on_package(std::move(host), std::move(caller), std::move(scope), name, arguments);
  }
  if (name == "package_commit") co_return co_await commit(std::move(host), std::move(caller), std::move(scope), std::move(arguments));
  if (name == "package_kit") co_return co_await kit(std::move(host), std::move(caller), std::move(scope), std::move(reason), arguments);
  co_return std::unexpected("no tool " + orvex_json::quoted(name));
}

}  // namespace orvex_mcp_server::package_tools
