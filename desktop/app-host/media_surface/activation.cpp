#include "desktop/app-host/media_surface/activation.h"

#include <fmt/format.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/app-host/media_surface/bridge.h"
#include "desktop/app-host/media_surface/watch.h"
#include "libs/platform/log/log.h"

namespace orvex_app_host::media_surface {
namespace {

namespace code = orvex_wm_types::error::code;
using orvex_engine::Task;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;
using watch::Presses;
using watch::Refusal;

constexpr std::string_view kGestureRequired = "gesture_required";

// "<n> ms ago", or "none" for a press that never happened.
std::string ago(std::uint64_t at, std::uint64_t age) {
  return at == 0 ? std::string("none") : fmt::format("{} ms ago", age);
}

// The refusal the owner window's own record gives.
Refusal refusal_of(const Presses& record) {
  using Reason = Refusal::Reason;
  if (!record.watching) return Refusal{.reason = Reason::not_watching, .clicked = {}, .age_ms = 0};
  const bool script_pressed_last = record.synthetic != 0 &&
                                   record.synthetic_age() < static_cast<std::uint64_t>(watch::kFresh.count()) &&
                                   !(record.trusted != 0 && record.synthetic < record.trusted);
  if (script_pressed_last) return Refusal{.reason = Reason::synthetic, .clicked = {}, .age_ms = 0};
  if (record.trusted == 0) return Refusal{.reason = Reason::no_click, .clicked = {}, .age_ms = 0};
  if (record.used < record.trusted) {
    return Refusal{.reason = Reason::expired, .clicked = {}, .age_ms = record.trusted_age()};
  }
  return Refusal{.reason = Reason::already_used, .clicked = {}, .age_ms = 0};
}

Task<Result<Value>> granted(std::shared_ptr<Session> session, const Presses& record) {
  std::expected<void, std::string> allowed = co_await session->surface->allow_media();
  if (!allowed) {
    co_return std::unexpected(ApiError(code::unavailable, "the surface could not be allowed to play: " + allowed.error()));
  }
  // The value (how many handlers ran) is not used.
  Surface::Evaluated ran = co_await session->surface->eval_as_gesture(std::string(bridge::kActivate));
  if (!ran) co_return std::unexpected(ApiError(code::unavailable, "the surface did not answer: " + ran.error()));
  session->locked([](Session::Fields& fields) {
    fields.activated = true;
    fields.gesture_refused.reset();
  });
  ORVEX_LOG_INFO(kLogTarget, "media surface {}: activated from a real click in window {}, {} ms before",
                 session->handle, session->window, record.trusted_age());
  session->host->audit("activate", "activated", session->handle);
  co_return Value(Object{{"ok", true}});
}

Task<Result<Value>> refused(std::shared_ptr<Session> session, const Presses& record) {
  Refusal refusal = refusal_of(record);
  if (refusal.reason == Refusal::Reason::not_watching) {
    const bool watching = co_await session->host->watch(session->window);
    session->locked([watching](Session::Fields& fields) { fields.watching = watching; });
  } else {
    // The fresh press may have been made in another of the package's windows.
    const std::vector<std::string> windows = session->host->windows();
    for (const std::string& other : windows) {
      if (other == session->window) continue;
      std::optional<Presses> elsewhere = co_await session->host->presses(other, false);
      if (elsewhere && elsewhere->watching && elsewhere->fresh()) {
        refusal = Refusal{.reason = Refusal::Reason::wrong_window, .clicked = other, .age_ms = 0};
        break;
      }
    }
  }
  const std::string_view reason = refusal.name();
  std::string message = refusal.message(session->window);
  ORVEX_LOG_WARN(kLogTarget,
                 "media surface {}: activation refused in window {}: {} (real press {}, script press {}, watched for "
                 "{} ms)",
                 session->handle, session->window, reason, ago(record.trusted, record.trusted_age()),
                 ago(record.synthetic, record.synthetic_age()), record.watched_for());
  session->locked([&](Session::Fields& fields) {
    Object kept;
    kept.push_back("reason", std::string(reason));
    kept.push_back("message", message);
    fields.gesture_refused = Value(std::move(kept));
  });
  session->host->audit("activate", "gesture_required", session->handle + " " + std::string(reason));
  co_return std::unexpected(ApiError(kGestureRequired, std::move(message)));
}

}  // namespace

Task<Result<Value>> activate(std::shared_ptr<Session> session) {
  if (Result<void> open = session->closed(); !open) co_return std::unexpected(std::move(open.error()));
  std::optional<Presses> record = co_await session->host->presses(session->window, true);
  if (!record) {
    co_return std::unexpected(ApiError(code::unavailable, "the surface's window could not be asked about the click"));
  }
  if (record->watching && record->taken) co_return co_await granted(std::move(session), *record);
  co_return co_await refused(std::move(session), *record);
}

}  // namespace orvex_app_host::media_surface
