#include "desktop/apps/dev.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "desktop/apps/dev_loop.h"
#include "desktop/apps/lookup.h"
#include "desktop/apps/open.h"
#include "desktop/shared/model/event.h"

namespace orvex_apps::dev {
namespace {

// Whole milliseconds since the Unix epoch; 0 for a time before it.
std::uint64_t unix_ms(orvex_clock::WallTime at) {
  const auto since = at.time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace

ErrorLog::ErrorLog(std::shared_ptr<const orvex_clock::Clock> clock) : clock_(std::move(clock)) {}

void ErrorLog::record(std::string_view id, std::string_view phase, std::string_view message) {
  AppError error{.at_ms = unix_ms(clock_->now()), .phase = std::string(phase), .message = std::string(message)};
  std::lock_guard lock(mu_);
  auto found = errors_.find(id);
  if (found == errors_.end()) found = errors_.emplace(std::string(id), std::vector<AppError>{}).first;
  std::vector<AppError>& list = found->second;
  if (list.size() >= kPerPackage) list.erase(list.begin());
  list.push_back(std::move(error));
}

std::vector<AppError> ErrorLog::recent(std::string_view id) const {
  std::lock_guard lock(mu_);
  const auto found = errors_.find(id);
  return found == errors_.end() ? std::vector<AppError>{} : found->second;
}

void ErrorLog::clear(std::string_view id) {
  std::lock_guard lock(mu_);
  if (const auto found = errors_.find(id); found != errors_.end()) errors_.erase(found);
}

LogLog::LogLog(std::shared_ptr<const orvex_clock::Clock> clock) : clock_(std::move(clock)) {}

void LogLog::record(std::string_view key, std::string_view stream, std::string_view message) {
  LogLine line{.at_ms = unix_ms(clock_->now()), .stream = std::string(stream), .message = std::string(message)};
  std::lock_guard lock(mu_);
  auto found = lines_.find(key);
  if (found == lines_.end()) found = lines_.emplace(std::string(key), std::deque<LogLine>{}).first;
  std::deque<LogLine>& queue = found->second;
  if (queue.size() >= kPerInstance) queue.pop_front();
  queue.push_back(std::move(line));
}

std::vector<LogLine> LogLog::recent(std::string_view key) const {
  std::lock_guard lock(mu_);
  const auto found = lines_.find(key);
  if (found == lines_.end()) return {};
  return {found->second.begin(), found->second.end()};
}

void report(env::AppsEnv& env, std::string_view id, std::string_view phase, std::string_view message) {
  if (ErrorLog* errors = env.app_errors()) errors->record(id, phase, message);
  env.bus().emit(orvex_desktop_model::events::AppError{
      .app_id = std::string(id), .phase = std::string(phase), .message = std::string(message)});
  std::string line = "[orvex-desktop] app ";
  line.append(id).append(" ").append(phase).append(": ").append(message).append("\n");
  std::fwrite(line.data(), 1, line.size(), stderr);
}

orvex_engine::Task<std::expected<orvex_json::Value, orvex_wm_types::error::ApiError>> reload(env::AppsEnv& env,
                                                                                            std::string package_id,
                                                                                            std::string reason) {
  const std::shared_ptr<env::AppsEnv> held = env.env_arc();
  const dev_loop::ReloadReport report = co_await dev_loop::reload(*held, package_id, std::move(reason));
  if (!report.ok) co_return std::unexpected(report.to_error());
  orvex_json::Value answer = report.to_value();
  answer.as_object().push_back("reloaded", orvex_json::Value(std::move(package_id)));
  co_return answer;
}

orvex_engine::Task<orvex_json::Value> reload_report(env::AppsEnv& env, std::string package_id, std::string reason) {
  const std::shared_ptr<env::AppsEnv> held = env.env_arc();
  const dev_loop::ReloadReport report = co_await dev_loop::reload(*held, std::move(package_id), std::move(reason));
  co_return report.to_value();
}

bool reannounce(env::AppsEnv& env, std::string_view package_id, std::string_view window_id) {
  const std::shared_ptr<running::RunningApp> instance = instance_for_window(env, package_id, window_id);
  if (!instance) return false;
  return instance->notify("open", open::open_payload(env, package_id, window_id, "restore", std::nullopt));
}

}  // namespace orvex_apps::dev
