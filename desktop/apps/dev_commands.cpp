#include "desktop/apps/dev_commands.h"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "desktop/apps/dev.h"
#include "desktop/apps/dev_commit.h"
#include "desktop/apps/dev_docs.h"
#include "desktop/apps/dev_fork.h"
#include "desktop/apps/dev_inspect.h"
#include "desktop/apps/dev_kit.h"
#include "desktop/apps/dev_link.h"
#include "desktop/apps/dev_test.h"
#include "desktop/apps/dev_open.h"
#include "desktop/apps/dev_start.h"
#include "desktop/apps/lookup.h"
#include "desktop/apps/publish.h"
#include "desktop/wm-types/args.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/codec.h"

namespace orvex_apps::dev_commands {
namespace {

namespace code = orvex_wm_types::error::code;
namespace app_args = orvex_wm_types::args::app;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
using Answer = std::expected<Value, ApiError>;

bool among(std::string_view name, std::span<const std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

ApiError needs_app_id(std::string_view name) {
  return ApiError(code::invalid_args, std::string(name) + " needs an appId");
}

std::expected<app_args::Target, ApiError> target_of(Value args) {
  return orvex_wm_types::error::parse<app_args::Target>(std::move(args));
}

// `dev_open::resolve` of the path, then the fork of that folder.
orvex_engine::Task<Answer> fork_at(std::shared_ptr<env::AppsEnv> env, std::string path, std::optional<std::string> id,
                                   std::optional<std::string> name) {
  auto folder = co_await orvex_engine::blocking([&path] { return dev_open::resolve(path); });
  if (!folder) co_return std::unexpected(std::move(folder.error()));
  co_return co_await dev_fork::fork(std::move(env), std::move(*folder), std::move(id), std::move(name));
}

// {"appId", "errors"}: the package's errors, forgotten afterwards when `clear` is set. An
// environment without an error ring has recorded none.
Answer errors(env::AppsEnv& env, const Args& args) {
  dev::ErrorLog* log = env.app_errors();
  if (args.app_id.empty()) return std::unexpected(needs_app_id("app.errors"));
  std::vector<dev::AppError> recent;
  if (log != nullptr) recent = log->recent(args.app_id);
  if (log != nullptr && args.clear) log->clear(args.app_id);
  return Value(Object{{"appId", Value(args.app_id)}, {"errors", orvex_json::to_value(recent)}});
}

}  // namespace

bool is_verb(std::string_view name) { return among(name, kVerbs); }

orvex_engine::Task<Answer> command(env::AppsEnv& env, std::string name, Value args, publish::Asker asker) {
  const std::shared_ptr<env::AppsEnv> held = env.env_arc();
  if (name == "app.devCommit") {
    auto commit = orvex_wm_types::error::parse<app_args::CommitArgs>(std::move(args));
    if (!commit) co_return std::unexpected(std::move(commit.error()));
    co_return co_await orvex_engine::blocking([given = std::move(*commit)] { return dev_commit::command(given); });
  }
  if (name == "app.devFork") {
    auto target = target_of(std::move(args));
    if (!target) co_return std::unexpected(std::move(target.error()));
    co_return co_await fork_at(held, std::move(target->path), std::move(target->id), std::move(target->name));
  }
  if (name == "app.unlink") {
    auto target = target_of(std::move(args));
    if (!target) co_return std::unexpected(std::move(target.error()));
    co_return co_await dev_fork::unlink(held, std::move(target->app_id));
  }
  if (name == "app.devPlan" || name == "app.devStart") {
    auto start = orvex_wm_types::error::parse<app_args::StartArgs>(std::move(args));
    if (!start) co_return std::unexpected(std::move(start.error()));
    if (name == "app.devStart") co_return co_await dev_start::start(held, std::move(*start));
    co_return co_await orvex_engine::blocking([&held, &start] { return dev_start::plan(*held, *start); });
  }
  if (name == "app.devOpen") {
    auto open = orvex_wm_types::error::parse<app_args::OpenArgs>(std::move(args));
    if (!open) co_return std::unexpected(std::move(open.error()));
    co_return co_await dev_open::open(held, std::move(*open));
  }
  if (name == "app.devDiscover") {
    auto target = target_of(std::move(args));
    if (!target) co_return std::unexpected(std::move(target.error()));
    co_return co_await orvex_engine::blocking([path = std::move(target->path)]() -> Answer {
      auto folder = dev_open::resolve(path);
      if (!folder) return std::unexpected(std::move(folder.error()));
      return dev_open::discover(*folder);
    });
  }
  auto decoded = orvex_wm_types::error::parse<Args>(std::move(args));
  if (!decoded) co_return std::unexpected(std::move(decoded.error()));
  const Args& given = *decoded;
  if (name == "app.reload") {
    if (given.app_id.empty()) co_return std::unexpected(needs_app_id(name));
    if (given.report) co_return co_await dev::reload_report(*held, given.app_id, "requested");
    co_return co_await dev::reload(*held, given.app_id, "requested");
  }
  if (name == "app.errors") co_return errors(*held, given);
  if (name == "app.create") {
    // The git choice is read before the id is required: a wrong choice is the answer either way.
    auto git = dev_git::GitChoice::from_arg(given.git ? &*given.git : nullptr);
    if (!git) co_return std::unexpected(std::move(git.error()));
    dev_start::CreateOptions options{
        .parent = given.parent, .name = given.name, .description = given.description, .git = std::move(*git), .link = given.link};
    if (given.app_id.empty()) co_return std::unexpected(needs_app_id(name));
    co_return co_await dev_start::create(held, given.app_id, std::move(options));
  }
  if (name == "app.inspect") {
    if (given.app_id.empty()) co_return std::unexpected(needs_app_id(name));
    co_return co_await dev::inspect(*held, given.app_id, given.deep);
  }
  if (name == "app.link") {
    if (given.path.empty()) co_return std::unexpected(ApiError(code::invalid_args, "link needs a path"));
    if (given.fork) co_return co_await fork_at(held, given.path, given.id, given.name);
    co_return co_await orvex_engine::blocking([&held, &given] { return dev::link(*held, given.path); });
  }
  if (name == "app.publish") {
    if (given.path.empty()) co_return std::unexpected(ApiError(code::invalid_args, "publish needs the package's path"));
    std::string folder = shellexpand_tilde(given.path);
    co_return co_await publish::submit(std::move(folder), given.registry, asker);
  }
  if (name == "app.publishKey") {
    // The credentials file is changed under a lock that spans processes: off the engine's workers.
    co_return co_await orvex_engine::blocking([key = given.key] { return publish::save_key(key); });
  }
  if (name == "app.openSource") {
    if (given.app_id.empty()) co_return std::unexpected(needs_app_id(name));
    co_return co_await dev_fork::open_source(held, given.app_id, given.root);
  }
  if (name == "app.devDocs") co_return dev_docs::command(given.topic, given.offset);
  if (name == "app.devKit") {
    // The kit's files are read and written on the blocking pool.
    auto write_kit = [path = given.path] { return dev_kit::kit(path); };
    co_return co_await orvex_engine::blocking(std::move(write_kit));
  }
  if (name == "app.devTest") {
    if (given.app_id.empty()) co_return std::unexpected(needs_app_id(name));
    co_return co_await dev_test::test_with(given.app_id);
  }
  co_return std::unexpected(ApiError(code::not_found, name + " is not a developer-mode command"));
}

}  // namespace orvex_apps::dev_commands
