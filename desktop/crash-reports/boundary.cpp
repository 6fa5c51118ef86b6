#include "desktop/crash-reports/boundary.h"

#include <mutex>

#include "desktop/crash-reports/crash_repository.h"

namespace orvex_crash_reports::boundary {

namespace {

// The process-wide panic hook. Replaced rarely (at install, by tests); each panic copies the
// pointer under the lock and calls the hook without it, so a hook may replace the hook.
std::mutex hook_mu;
std::shared_ptr<const PanicHook> hook;  // guarded by hook_mu

// The written-report slot's content; `detail::slot_full` says whether it holds one, so that the
// success path of a boundary reads one plain thread-local flag and nothing else.
thread_local std::optional<report::CrashSummary> slot;

}  // namespace

namespace detail {

constinit thread_local bool slot_full = false;

void drop_written() noexcept {
  slot.reset();
  slot_full = false;
}

Contained caught(std::string_view what, const std::exception_ptr& payload, const std::source_location& where) {
  run_hook(PanicInfo{payload, where});
  return settle(what, payload);
}

Contained polled_after_finish(std::string_view what) {
  return Contained{std::string(what), "polled after it finished", std::nullopt};
}

}  // namespace detail

std::string Contained::sentence() const {
  std::string out = what;
  out.append(" crashed and was contained: ").append(message);
  if (report) out.append(" (crash report ").append(report->id).append(")");
  return out;
}

std::shared_ptr<const PanicHook> set_hook(PanicHook next) {
  auto made = next ? std::make_shared<const PanicHook>(std::move(next)) : nullptr;
  std::lock_guard lock(hook_mu);
  return std::exchange(hook, std::move(made));
}

std::shared_ptr<const PanicHook> take_hook() {
  std::lock_guard lock(hook_mu);
  return std::exchange(hook, nullptr);
}

void run_hook(const PanicInfo& info) noexcept {
  std::shared_ptr<const PanicHook> current;
  {
    std::lock_guard lock(hook_mu);
    current = hook;
  }
  if (current == nullptr) return;
  try {
    (*current)(info);
  } catch (...) {  // NOLINT(bugprone-empty-catch): a failing hook must not turn one panic into two
  }
}

std::optional<report::CrashSummary> take_written() noexcept {
  if (!detail::slot_full) return std::nullopt;
  detail::slot_full = false;
  return std::exchange(slot, std::nullopt);
}

void note_written(report::CrashSummary summary) noexcept {
  slot = std::move(summary);
  detail::slot_full = true;
}

std::optional<std::string> panic_text(const std::exception_ptr& payload) {
  if (!payload) return std::nullopt;
  try {
    std::rethrow_exception(payload);
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (const char* text) {
    if (text != nullptr) return std::string(text);
  } catch (const std::string& text) {
    return text;
  } catch (...) {  // NOLINT(bugprone-empty-catch): any other payload carries no text
  }
  return std::nullopt;
}

std::string panic_message(const std::exception_ptr& payload) {
  return panic_text(payload).value_or("panicked with a payload that is not a string");
}

Contained settle(std::string_view what, const std::exception_ptr& payload) {
  std::optional<report::CrashSummary> written = take_written();
  if (written) {
    // A report that cannot be annotated keeps its summary: the sentence still names it.
    (void)crash_repository::annotate_at(written->file_path, "contained", what);
  }
  return Contained{std::string(what), panic_message(payload), std::move(written)};
}

}  // namespace orvex_crash_reports::boundary
