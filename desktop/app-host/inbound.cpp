#include "desktop/app-host/inbound.h"
#include "libs/platform/v8/ops.h"

#include <expected>
#include <utility>

#include "desktop/app-host/env.h"
#include "desktop/wm-types/answer.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"

namespace orvex_app_host::inbound {

namespace {

namespace answer = orvex_wm_types::answer;

// "the command <name>", or "a <kind> request".
std::string named(const orvex_apps::running::AppRequest& request) {
  if (request.kind == "command" && request.name) return "the command " + *request.name;
  return "a " + request.kind + " request";
}

}  // namespace

std::optional<std::string> admit(const orvex_apps::running::AppRequest& request, orvex_apps::running::Pending& pending,
                                 std::size_t limit) {
  std::expected<std::string, std::size_t> text = answer::to_json_within(request.to_json(), limit);
  if (text) return std::move(*text);

  std::string message = named(request);
  message.append(" was ")
      .append(answer::size_label(text.error()))
      .append(" of JSON, more than the ")
      .append(answer::size_label(limit))
      .append(
          " a package can be handed in one request, so it was not delivered and did not run. Send less: pass a "
          "blob handle, an asset id or a file path rather than the bytes, or split the work into smaller calls.");
  ORVEX_LOG_WARN("orvex_app_host::inbound", "{}", message);

  // The framing of a coded op error, so that the caller's command fails with "too_large".
  std::string framed =
      env::coded(orvex_wm_types::error::ApiError(orvex_wm_types::error::code::too_large, message)).message;
  // A notification has no slot: it is dropped with nobody to tell.
  (void)pending.complete(request.id, std::unexpected(std::move(framed)));
  return std::nullopt;
}

std::string ai_result(const orvex_json::Value& value) {
  std::expected<std::string, std::size_t> text = answer::to_json_within(value, kLimit);
  if (text) return std::move(*text);

  std::string message = "app.ai.result answered with ";
  message.append(answer::size_label(text.error()))
      .append(" of JSON, more than the ")
      .append(answer::size_label(kLimit))
      .append(
          " a package can be handed in one answer. The job's result is kept; its media are blob handles, which "
          "app.blobs.read reads in pages with { offset, length }.");
  orvex_json::Object error{{"code", orvex_json::Value(orvex_wm_types::error::code::too_large)},
                           {"message", orvex_json::Value(std::move(message))}};
  return orvex_json::to_string(orvex_json::Value(orvex_json::Object{{"error", orvex_json::Value(std::move(error))}}));
}

}  // namespace orvex_app_host::inbound
