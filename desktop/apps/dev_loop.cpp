#include "desktop/apps/dev_loop.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "desktop/apps/dev.h"
#include "desktop/apps/lifecycle.h"
#include "desktop/apps/lookup.h"
#include "desktop/apps/registry.h"
#include "desktop/settings/store.h"
#include "desktop/shared/model/event.h"
#include "desktop/telemetry/perf_recorder.h"
#include "libs/platform/engine/race.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/write.h"

namespace orvex_apps::env {
// Every environment shares the one state of the process.
dev_loop::DevState* AppsEnv::dev_state() { return &dev_loop::state(); }
}  // namespace orvex_apps::env

namespace orvex_apps::dev_loop {
namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::manifest::AppManifest;
using Done = std::expected<void, ApiError>;

Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

Value texts(const std::vector<std::string>& list) {
  Array out;
  out.reserve(list.size());
  for (const std::string& text : list) out.emplace_back(text);
  return Value(std::move(out));
}

std::uint64_t whole_ms(std::chrono::nanoseconds elapsed) {
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The unsigned 32-bit number the digits make; none for no digits or a value past the range.
std::optional<std::uint32_t> number(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// The run of digits at the start of `text`.
std::string_view digits_at(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && is_digit(text[n])) ++n;
  return text.substr(0, n);
}

// "<line>" then one character and "<column>" at the start of `text`: the line (none when it does
// not read) and the column when it reads.
std::optional<std::pair<std::uint32_t, std::optional<std::uint32_t>>> position_at(std::string_view text) {
  const std::string_view line_digits = digits_at(text);
  const std::optional<std::uint32_t> line = number(line_digits);
  if (!line) return std::nullopt;
  std::string_view rest = text.substr(line_digits.size());
  std::optional<std::uint32_t> column;
  if (!rest.empty()) column = number(digits_at(rest.substr(1)));
  return std::pair{*line, column};
}

// A path as the transpiler names a module, made relative to the package folder.
std::string cleaned(std::string_view path) {
  while (path.starts_with("file://")) path.remove_prefix(7);
  if (const std::size_t apps = path.find("/apps/"); apps != std::string_view::npos) {
    path.remove_prefix(apps + 6);
    if (const std::size_t slash = path.find('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  }
  return std::string(path);
}

bool starts_path(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '"' || c == '\'' ||
         c == '(' || c == '<';
}

// A word of the reader's position: an optional "+" and digits.
std::optional<std::uint32_t> word_number(std::string_view word) {
  if (word.starts_with('+')) word.remove_prefix(1);
  return number(word);
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
    std::size_t end = at;
    while (end < text.size() && !(text[end] == ' ' || text[end] == '\t' || text[end] == '\n' || text[end] == '\r')) {
      ++end;
    }
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

// Ids written as a list: ["a", "b"].
std::string quoted_list(const std::vector<std::string>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ", ";
    orvex_json::append_quoted(out, ids[i]);
  }
  return out + "]";
}

// A spawn bounded by `limit` on `clock`: past it, the start is given up (its isolate stopped) and
// the answer is "timeout".
orvex_engine::Task<env::AppsEnv::Spawned> bounded_spawn(std::shared_ptr<env::AppsEnv> env,
                                                        std::shared_ptr<const orvex_clock::Clock> clock,
                                                        std::chrono::nanoseconds limit, AppManifest manifest,
                                                        std::filesystem::path folder,
                                                        std::optional<orvex_desktop_model::Workspace> workspace,
                                                        std::string key) {
  const std::string id = manifest.id;
  orvex_engine::Race<env::AppsEnv::Spawned> race(*clock);
  race.add(env->spawn(std::move(manifest), std::move(folder), std::move(workspace), std::move(key)));
  auto first = co_await race.next(orvex_clock::deadline_after(*clock, limit));
  if (first) co_return std::move(first->value);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  co_return std::unexpected(
      ApiError(code::timeout, id + " did not finish starting within " + std::to_string(seconds) + " s"));
}

}  // namespace

// ---- the report ----

Value Location::to_value() const {
  Object out{{"file", Value(file)}, {"line", Value(line)}};
  if (column) out.push_back("column", Value(*column));
  if (transpiled) out.push_back("transpiled", Value(true));
  return Value(std::move(out));
}

Value Stage::to_value() const {
  Object out{{"name", Value(name)}, {"ok", Value(ok)}, {"ms", Value(ms)}};
  if (code) out.push_back("code", Value(*code));
  if (error) out.push_back("error", Value(*error));
  if (location) out.push_back("location", location->to_value());
  return Value(std::move(out));
}

Value ReloadReport::to_value() const {
  Array stage_list;
  for (const Stage& one : stages) stage_list.push_back(one.to_value());
  return Value(Object{{"appId", Value(app_id)},
                      {"ok", Value(ok)},
                      {"reason", Value(reason)},
                      {"atMs", Value(at_ms)},
                      {"totalMs", Value(total_ms)},
                      {"version", text_or_null(version)},
                      {"attemptedVersion", text_or_null(attempted_version)},
                      {"keptPrevious", Value(kept_previous)},
                      {"stages", Value(std::move(stage_list))},
                      {"windows", texts(windows)},
                      {"instances", texts(instances)},
                      {"permissions", permissions ? *permissions : Value()}});
}

ApiError ReloadReport::to_error() const {
  const auto failed = std::find_if(stages.begin(), stages.end(), [](const Stage& one) { return !one.ok; });
  if (failed == stages.end()) return ApiError(code::internal, "reload reported failure with no failed stage");
  std::string message = "reload of " + app_id + " failed in " + failed->name;
  if (failed->location) {
    message += " at " + failed->location->file + ":" + std::to_string(failed->location->line);
    if (failed->location->column) message += ":" + std::to_string(*failed->location->column);
  }
  message += ": " + failed->error.value_or("");
  if (kept_previous) message += "; the previous version keeps running";
  return ApiError(failed->code.value_or("reload_failed"), std::move(message));
}

// ---- the state ----

DevState::DevState() : clock_(std::make_shared<orvex_clock::SystemClock>()) {}

std::shared_ptr<orvex_engine::AsyncMutex> DevState::lock_for(std::string_view package_id) {
  std::lock_guard lock(locks_mu_);
  auto found = locks_.find(package_id);
  if (found == locks_.end()) {
    found = locks_.emplace(std::string(package_id), std::make_shared<orvex_engine::AsyncMutex>()).first;
  }
  return found->second;
}

void DevState::remember(const ReloadReport& report) {
  Value value = report.to_value();
  std::lock_guard lock(last_mu_);
  last_.insert_or_assign(report.app_id, std::move(value));
}

std::optional<Value> DevState::last(std::string_view package_id) const {
  std::lock_guard lock(last_mu_);
  const auto found = last_.find(package_id);
  if (found == last_.end()) return std::nullopt;
  return found->second;
}

bool DevState::begin_watch(std::string_view package_id) {
  std::lock_guard lock(watches_mu_);
  return watches_.emplace(package_id).second;
}

void DevState::end_watch(std::string_view package_id) {
  std::lock_guard lock(watches_mu_);
  if (const auto found = watches_.find(package_id); found != watches_.end()) watches_.erase(found);
}

std::shared_ptr<const orvex_clock::Clock> DevState::clock() const {
  std::lock_guard lock(timing_mu_);
  return clock_;
}

std::chrono::nanoseconds DevState::start_limit() const {
  std::lock_guard lock(timing_mu_);
  return start_limit_;
}

void DevState::set_timing(std::shared_ptr<const orvex_clock::Clock> clock, std::chrono::nanoseconds start_limit) {
  std::lock_guard lock(timing_mu_);
  clock_ = std::move(clock);
  start_limit_ = start_limit;
}

DevState& state() {
  static DevState* const one = new DevState();  // lives as long as the process: reloads may end at exit
  return *one;
}

// ---- the parts ----

std::uint64_t now_ms(const orvex_clock::Clock& clock) { return whole_ms(clock.now().time_since_epoch()); }

std::optional<std::string> running_version(env::AppsEnv& env, std::string_view package_id) {
  const std::string prefix = std::string(package_id) + "@";
  for (const auto& [key, instance] : env.apps().entries()) {
    if (key.starts_with(prefix)) return instance->manifest().version;
  }
  return std::nullopt;
}

Value permission_report(env::AppsEnv& env, const AppManifest& manifest) {
  const std::vector<registry::PermEntry> asks = registry::permission_entries(manifest);
  std::vector<std::string> stored;
  const auto settings = env.host().settings().get();
  if (const auto found = settings->approved_permissions.find(manifest.id); found != settings->approved_permissions.end()) {
    stored = found->second;
  }
  const std::vector<std::string> approved = registry::keys_from_stored(manifest, stored);
  const auto entry = [](const registry::PermEntry& one) {
    return Value(Object{{"key", Value(one.key)}, {"line", Value(one.line)}});
  };
  Array asked;
  Array stripped;
  for (const registry::PermEntry& one : asks) {
    asked.push_back(entry(one));
    if (std::find(approved.begin(), approved.end(), one.key) == approved.end()) stripped.push_back(entry(one));
  }
  Value approve = stripped.empty() ? Value() : Value("await wm.dev.requestApproval(" + orvex_json::quoted(manifest.id) + ")");
  return Value(Object{{"asks", Value(std::move(asked))},
                      {"approved", texts(approved)},
                      {"stripped", Value(std::move(stripped))},
                      {"approve", std::move(approve)}});
}

std::optional<Location> locate(std::string_view message, std::string_view default_file) {
  // 1. A position in the transpiled main script.
  constexpr std::string_view kMain = "<wm:app-main>:";
  if (const std::size_t at = message.find(kMain); at != std::string_view::npos) {
    if (auto position = position_at(message.substr(at + kMain.size()))) {
      return Location{.file = std::string(default_file), .line = position->first, .column = position->second,
                      .transpiled = true};
    }
  }
  // 2. A position in a source file the message names.
  for (const std::string_view suffix : {".ts:", ".js:", ".json:", ".html:"}) {
    for (std::size_t at = message.find(suffix); at != std::string_view::npos; at = message.find(suffix, at + 1)) {
      const std::size_t after = at + suffix.size();
      auto position = position_at(message.substr(after));
      if (!position) continue;
      std::size_t begin = at;
      while (begin > 0 && !starts_path(message[begin - 1])) --begin;
      return Location{.file = cleaned(message.substr(begin, after - 1 - begin)), .line = position->first,
                      .column = position->second, .transpiled = false};
    }
  }
  // 3. The JSON reader's "at line <n> column <m>".
  constexpr std::string_view kAtLine = "at line ";
  if (const std::size_t at = message.find(kAtLine); at != std::string_view::npos) {
    const std::vector<std::string_view> parts = words(message.substr(at + kAtLine.size()));
    if (parts.empty()) return std::nullopt;
    std::string_view first = parts[0];
    while (first.ends_with(',')) first.remove_suffix(1);
    const std::optional<std::uint32_t> line = word_number(first);
    if (!line) return std::nullopt;
    std::optional<std::uint32_t> column;
    if (parts.size() >= 3 && parts[1] == "column") {
      std::string_view third = parts[2];
      while (!third.empty() && !is_digit(third.back())) third.remove_suffix(1);
      column = word_number(third);
    }
    return Location{.file = std::string(default_file), .line = *line, .column = column, .transpiled = false};
  }
  return std::nullopt;
}

std::vector<Target> targets(env::AppsEnv& env, const AppManifest& manifest, const std::vector<std::string>& window_ids) {
  std::vector<Target> out{{key_for(env, manifest), std::nullopt}};
  if (manifest.is_global()) return out;
  for (const std::string& window_id : window_ids) {
    std::optional<std::string> workspace = env.workspace_of_window(window_id);
    if (!workspace) continue;
    std::string key = manifest.id + "@" + *workspace;
    if (std::any_of(out.begin(), out.end(), [&](const Target& t) { return t.first == key; })) continue;
    out.emplace_back(std::move(key), std::move(workspace));
  }
  return out;
}

Stage stage(const orvex_clock::Clock& clock, std::string_view name, orvex_clock::SteadyTime started, const Done& result,
            std::string_view default_file) {
  const std::chrono::nanoseconds took = clock.steady_now() - started;
  orvex_telemetry::perf::record("dev.reload." + std::string(name), took);
  Stage out;
  out.name = std::string(name);
  out.ok = result.has_value();
  out.ms = whole_ms(took);
  if (!result) {
    out.code = result.error().code;
    out.error = result.error().message;
    out.location = locate(result.error().message, default_file);
  }
  return out;
}

// ---- the reload ----

orvex_engine::Task<ReloadReport> reload(env::AppsEnv& env, std::string package_id, std::string reason) {
  std::filesystem::path folder = app_dir(package_id);
  co_return co_await reload_at(env, std::move(folder), std::move(package_id), std::move(reason));
}

orvex_engine::Task<ReloadReport> reload_at(env::AppsEnv& env, std::filesystem::path folder, std::string package_id,
                                           std::string reason) {
  const std::shared_ptr<env::AppsEnv> held = env.env_arc();
  DevState& dev = *held->dev_state();
  const std::shared_ptr<orvex_engine::AsyncMutex> lock = dev.lock_for(package_id);
  orvex_engine::AsyncMutex::Guard guard = co_await lock->lock();

  const std::shared_ptr<const orvex_clock::Clock> clock = dev.clock();
  const orvex_clock::SteadyTime began = clock->steady_now();
  const orvex_clock::SteadyTime blobs_before = held->blobs().clock().steady_now();
  ReloadReport report;
  report.app_id = package_id;
  report.reason = std::move(reason);
  report.at_ms = now_ms(*clock);
  report.version = running_version(*held, package_id);
  report.windows = dev::app_windows(*held, package_id, [](const orvex_desktop_model::WindowInfo& w) { return w.id; });

  const auto finish = [&]() {
    report.total_ms = whole_ms(clock->steady_now() - began);
    if (!report.ok) {
      report.kept_previous = !report.stages.empty() && report.stages.back().name != "announce" && report.version;
      const ApiError error = report.to_error();
      dev::report(*held, package_id, "reload:" + (report.stages.empty() ? std::string() : report.stages.back().name),
                  error.message);
    }
    dev.remember(report);
  };

  // Validate.
  orvex_clock::SteadyTime at = clock->steady_now();
  auto loaded = AppManifest::load(folder);
  Done validated;
  if (!loaded) {
    validated = std::unexpected(std::move(loaded.error()));
  } else if (loaded->id != package_id) {
    validated = std::unexpected(ApiError(code::invalid_args, "manifest.json says id " + orvex_json::quoted(loaded->id) +
                                                                 ", but this is " + orvex_json::quoted(package_id)));
  } else {
    validated = loaded->api_compatible();
  }
  report.stages.push_back(stage(*clock, "validate", at, validated, "manifest.json"));
  if (!validated) {
    finish();
    co_return report;
  }
  const AppManifest& manifest = *loaded;
  report.attempted_version = manifest.version;
  report.permissions = permission_report(*held, manifest);

  // Transpile.
  at = clock->steady_now();
  const Done transpiled = held->check_entry(manifest, folder);
  report.stages.push_back(stage(*clock, "transpile", at, transpiled, manifest.entry));
  if (!transpiled) {
    finish();
    co_return report;
  }

  // Start, beside the instances that run.
  at = clock->steady_now();
  const std::chrono::nanoseconds limit = dev.start_limit();
  std::vector<std::pair<std::string, std::shared_ptr<running::RunningApp>>> started;
  Done start_result;
  for (const auto& [key, workspace_id] : targets(*held, manifest, report.windows)) {
    std::optional<orvex_desktop_model::Workspace> workspace;
    if (workspace_id) {
      if (auto found = held->enriched_workspace(*workspace_id)) workspace = std::move(*found);
    } else {
      workspace = held->workspace_for_app();
    }
    env::AppsEnv::Spawned spawned =
        co_await bounded_spawn(held, clock, limit, manifest, folder, std::move(workspace), key);
    if (!spawned) {
      start_result = std::unexpected(std::move(spawned.error()));
      break;
    }
    started.emplace_back(key, std::move(*spawned));
  }
  report.stages.push_back(stage(*clock, "start", at, start_result, manifest.entry));
  if (!start_result) {
    for (auto& [key, instance] : started) (void)co_await retire(std::chrono::nanoseconds::zero(), *held, package_id, instance);
    finish();
    co_return report;
  }
  const std::vector<std::shared_ptr<running::RunningApp>> old = held->apps().swap_package(package_id, started);
  for (const std::shared_ptr<running::RunningApp>& instance : old) {
    (void)co_await retire(kRetireGrace, *held, package_id, instance);
  }
  held->blobs().drop_owner_before("app:" + package_id, blobs_before);
  for (const auto& [key, instance] : started) report.instances.push_back(key);
  report.version = manifest.version;

  // Announce.
  at = clock->steady_now();
  std::vector<std::string> unserved;
  for (const std::string& window_id : report.windows) {
    if (!dev::reannounce(*held, package_id, window_id)) unserved.push_back(window_id);
  }
  if (!report.windows.empty()) (void)co_await held->deliver_pending(package_id);
  for (const std::string& window_id : report.windows) held->reload_content(window_id);
  Done announced;
  if (!unserved.empty()) {
    announced = std::unexpected(ApiError(code::not_running, "no isolate serves window(s) " + quoted_list(unserved)));
  }
  report.stages.push_back(stage(*clock, "announce", at, announced, manifest.entry));
  if (announced) {
    report.ok = true;
    held->bus().emit(orvex_desktop_model::events::AppReloaded{.app_id = package_id, .reason = report.reason});
  }
  finish();
  co_return report;
}

}  // namespace orvex_apps::dev_loop
