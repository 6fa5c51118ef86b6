#include "desktop/codemode/run_ctx.h"

#include <utility>

#include "desktop/wm-types/answer.h"

namespace orvex_codemode_host::codemode {

namespace {

std::string dropped_note(std::size_t lines, std::size_t bytes) {
  std::string note = "… " + std::to_string(lines) + (lines == 1 ? " more line (" : " more lines (");
  note += orvex_wm_types::answer::size_label(bytes);
  note += lines == 1 ? ") was dropped: " : ") were dropped: ";
  note += "a run's console keeps at most " + std::to_string(Logs::kMaxLines) + " lines and " +
          orvex_wm_types::answer::size_label(Logs::kMaxBytes);
  return note;
}

}  // namespace

bool Logs::append(std::string line) {
  std::lock_guard lock(mu_);
  if (dropped_ > 0 || lines_.size() >= kMaxLines || line.size() > kMaxBytes - kNoteBytes - bytes_) {
    ++dropped_;
    dropped_bytes_ += line.size();
    return false;
  }
  bytes_ += line.size();
  lines_.push_back(std::move(line));
  return true;
}

std::vector<std::string> Logs::lines() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  out.reserve(lines_.size() + 1);
  out.insert(out.end(), lines_.begin(), lines_.end());
  if (dropped_ > 0) out.push_back(dropped_note(dropped_, dropped_bytes_));
  return out;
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
