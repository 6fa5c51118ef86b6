#include "desktop/apps/config.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "desktop/apps/lookup.h"
#include "desktop/apps/reconfigure.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/fs/os_error.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"

namespace orvex_apps::store {

namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
namespace code = orvex_wm_types::error::code;

// The declared settings that need a restart when they change, in name order.
std::vector<std::string> restart_fields(const AppManifest& manifest) {
  std::vector<std::string> out;
  for (const auto& [name, field] : manifest.config) {
    if (manifest.config_needs_restart(name)) out.push_back(name);
  }
  return out;
}

// The values as an answer shows them: a field declared secret whose saved value (in `saved`) is
// not null reads "(set)". The package's own isolate gets the real values; no answer does.
Object shown(const AppManifest& manifest, Object values, const Object& saved) {
  for (auto& [name, value] : values) {
    const auto declared = manifest.config.find(name);
    if (declared == manifest.config.end() || !declared->second.secret) continue;
    if (const Value* kept = saved.find(name); kept != nullptr && !kept->is_null()) value = Value("(set)");
  }
  return values;
}

Object description(const AppManifest& manifest) {
  const Object stored = config_values(manifest.id);
  Object effective = reconfigure::in_force(manifest, stored);
  return Object{{"id", Value(manifest.id)},
                {"fields", orvex_json::to_value(manifest.config)},
                {"values", Value(shown(manifest, stored, stored))},
                {"effective", Value(shown(manifest, std::move(effective), stored))},
                {"restartFields", orvex_json::to_value(restart_fields(manifest))}};
}

// One lock per package for the read, plan and write of a save, so that two saves at once cannot
// lose each other's values: the second reads what the first wrote. Never held across an await.
std::shared_ptr<std::mutex> save_lock(const std::string& package_id) {
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> locks;
  std::lock_guard lock(mu);
  std::shared_ptr<std::mutex>& slot = locks[package_id];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

// Writes the saved values over the package's config file, whole or not at all.
std::expected<void, ApiError> save(const std::string& package_id, const Object& values) {
  std::error_code error;
  std::filesystem::create_directories(config_dir(), error);
  if (error) return std::unexpected(ApiError(code::internal, "mkdir config: " + orvex_fs::os_error_text(error)));
  const std::filesystem::path file = config_path(package_id);
  auto written = orvex_fs::write_file_atomic(file, orvex_json::to_pretty_string(Value(values)));
  if (written) return {};
  const std::string why = orvex_fs::os_error_text(written.error().error);
  if (written.error().step == orvex_fs::ReplaceStep::rename) {
    return std::unexpected(ApiError(code::internal, "rename config: " + why));
  }
  return std::unexpected(ApiError(code::internal, "write " + file.string() + ": " + why));
}

}  // namespace

std::filesystem::path config_dir() {
  if (const char* set = std::getenv("VAVOVEZ_ER_CONFIG_DIR"); set != nullptr && *set != '\0') return set;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : ".") / ".orvex-desktop" / "config";
}

std::filesystem::path config_path(std::string_view package_id) {
  return config_dir() / (std::string(package_id) + ".json");
}

Object config_values(std::string_view package_id) {
  // A package's settings are a few values of its manifest's fields; a larger file is kept aside,
  // so that the next save, which starts from these values, loses nothing of it.
  constexpr std::size_t kConfigBytes = std::size_t{8} << 20;
  const std::filesystem::path file = config_path(package_id);
  auto within = orvex_fs::read_within(file, kConfigBytes);
  if (!within) return {};
  if (within->kept_aside) {
    ORVEX_LOG_WARN("orvex_apps::config", "config: {} is over {} bytes; kept it as {}", file.string(), kConfigBytes,
                   within->kept_aside->string());
  }
  if (!within->text) return {};
  const std::optional<std::string>& text = within->text;
  auto read = orvex_json::read(*text);
  if (!read || !read->is_object()) return {};
  return std::move(read->as_object());
}

Answer describe_config(std::string_view package_id) {
  auto manifest = load_installed(package_id);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  return Value(description(*manifest));
}

Answer describe_config_live(env::AppsEnv& env, std::string_view package_id) {
  auto manifest = load_installed(package_id);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  Object out = description(*manifest);
  out.push_back("windows", Value(static_cast<std::uint64_t>(reconfigure::open_windows(env, package_id))));
  out.push_back("running", Value(running_anywhere(env, package_id)));
  return Value(std::move(out));
}

orvex_engine::Task<Answer> configure(env::AppsEnv& env, std::string package_id, Object values, bool restart) {
  const std::shared_ptr<env::AppsEnv> held = env.env_arc();
  auto manifest = load_installed(package_id);
  if (!manifest) co_return std::unexpected(std::move(manifest.error()));
  std::expected<reconfigure::Change, ApiError> change;
  {
    const std::shared_ptr<std::mutex> lock = save_lock(package_id);
    std::lock_guard saving(*lock);
    change = reconfigure::plan(*manifest, config_values(package_id), values);
    if (!change) co_return std::unexpected(std::move(change.error()));
    if (auto saved = save(package_id, change->values); !saved) co_return std::unexpected(std::move(saved.error()));
  }
  Value settled = co_await reconfigure::settle(*held, package_id, std::move(*change), restart);
  Object answer{{"id", Value(package_id)}};
  for (auto& [key, value] : settled.as_object()) {
    if (key == "values" && value.is_object()) {
      const Object saved = value.as_object();
      value = Value(shown(*manifest, saved, saved));
    }
    answer.push_back(std::move(key), std::move(value));
  }
  co_return Value(std::move(answer));
}

}  // namespace orvex_apps::store
