// The command port's WebSocket messages: one request per message, one reply per request.
#pragma once

#include <optional>
#include <string>

#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_desktop_protocol::ws {

// The wire form of a command error.
struct ApiErrorBody {
  std::string code;
  std::string message;

  // From a command error (anything with a code and a message).
  template <class Error>
  static ApiErrorBody from(const Error& e) {
    return {e.code, e.message};
  }

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<ApiErrorBody>("ApiErrorBody", field("code", &ApiErrorBody::code),
                                            field("message", &ApiErrorBody::message));
  }
  friend bool operator==(const ApiErrorBody&, const ApiErrorBody&) = default;
};

// One command from a client: {"id", "cmd", "args"}, or the same three as an array.
struct WsRequest {
  std::string id;
  std::string command;
  std::optional<orvex_json::Value> arguments;  // absent when the client sent none

  static auto json_record() {
    using orvex_json::field;
    using S = WsRequest;
    return orvex_json::record<S>("WsRequest", field("id", &S::id), field("cmd", &S::command),
                                 field("args", &S::arguments));
  }
};

// The reply to one request.
struct WsResponse {
  std::string id;
  bool ok = false;
  std::optional<orvex_json::Value> result;  // present, null included, when the command succeeded
  std::optional<ApiErrorBody> error;

  static WsResponse success(std::string id, orvex_json::Value result) { return {std::move(id), true, std::move(result), {}}; }
  template <class Error>
  static WsResponse failure(std::string id, const Error& e) {
    return {std::move(id), false, std::nullopt, ApiErrorBody::from(e)};
  }
  // The reply to a text that does not read as a request.
  static WsResponse invalid_request(std::string decoder_message) {
    return {"", false, std::nullopt, ApiErrorBody{"invalid_request", std::move(decoder_message)}};
  }

  static auto json_record() {
    using orvex_json::field;
    using S = WsResponse;
    return orvex_json::record<S>("WsResponse", field("id", &S::id), field("ok", &S::ok), field("result", &S::result),
                                 field("error", &S::error));
  }
};

}  // namespace orvex_desktop_protocol::ws
