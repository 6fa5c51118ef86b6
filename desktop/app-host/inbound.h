// What crosses into a package isolate is bounded: a request whose JSON would pass 8 MiB is never
// handed to the package (its waiting caller learns why), and an AI job's answer that would pass it
// reaches the package as a "too_large" error value instead.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "desktop/apps/running.h"
#include "libs/platform/json/value.h"

namespace orvex_app_host::inbound {

// The most JSON a package is handed in one request or one AI answer (8 MiB).
inline constexpr std::size_t kLimit = 8'388'608;

// The request's JSON text when it is at most `limit` bytes. Otherwise nothing: the refusal is
// logged as a warning, and the waiting caller, when there is one, is answered the coded
// "too_large" error; the package never sees the request.
std::optional<std::string> admit(const orvex_apps::running::AppRequest& request, orvex_apps::running::Pending& pending,
                                 std::size_t limit);

// The JSON text of an AI job's answer, or, past 8 MiB, of {"error": {"code": "too_large",
// "message": ...}}: AI ops carry their failures as values.
std::string ai_result(const orvex_json::Value& value);

}  // namespace orvex_app_host::inbound
