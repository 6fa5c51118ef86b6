#include "desktop/codemode/run_ctx.h"

#include <utility>

namespace orvex_codemode_host::codemode {

bool Logs::append(std::string line) {
  std::lock_guard lock(mu_);
  if (lines_.size() >= kMaxLines) return false;
  lines_.push_back(std::move(line));
  return true;
}

std::vector<std::string> Logs::lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

void ResultSlot::set(Report report) {
  std::lock_guard lock(mu_);
  report_ = std::move(report);
}

std::optional<Report> ResultSlot::take() {
  std::lock_guard lock(mu_);
  return std::exchange(report_, std::nullopt);
}

std::optional<orvex_json::Value> ResultSlot::value() const {
  std::lock_guard lock(mu_);
  if (!report_) return std::nullopt;
  const orvex_json::Value* value = std::get_if<orvex_json::Value>(&*report_);
  if (value == nullptr) return std::nullopt;
  return *value;
}

RunCtx RunCtx::for_script(std::optional<orvex_telemetry::trace::TraceCtx> trace, std::string job_id,
                          orvex_wm_types::caller::Caller caller, std::shared_ptr<orvex_host::host::Host> host,
                          std::uint64_t person_turn) {
  RunCtx ctx;
  ctx.trace = std::move(trace);
  ctx.job_id = std::move(job_id);
  ctx.caller = std::move(caller);
  ctx.host = std::move(host);
  ctx.person_turn = person_turn;
  return ctx;
}

RunCtx run_ctx_for_app(std::string_view package_id, std::string console_key,
                       std::shared_ptr<orvex_host::host::Host> host, std::shared_ptr<hooks::AppConsole> console) {
  RunCtx ctx;
  ctx.job_id = "app:" + std::string(package_id);
  ctx.app_console = AppConsoleRef{std::move(console_key), std::move(console)};
  ctx.caller = orvex_wm_types::caller::Caller::Package{std::string(package_id)};
  ctx.host = std::move(host);
  return ctx;
}

}  // namespace orvex_codemode_host::codemode
