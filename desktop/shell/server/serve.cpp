// The HTTP side of the command port: one request per connection.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "desktop/shell/server/connection.h"
#include "desktop/wm-types/caller.h"
#include "libs/platform/json/read.h"

namespace orvex_desktop::http {
namespace {

using orvex_json::Object;
using orvex_json::Value;

// What this build answers on paths whose service it does not have yet.
Answer not_built(std::string_view message) { return Answer{503, Object{{"error", message}}}; }

}  // namespace

orvex_engine::Task<Answer> route(const Head& head, Value body, orvex_host::host::Host& host) {
  if (head.path == "/command") {
    const Value* cmd = body.find("cmd");
    if (cmd == nullptr || !cmd->is_string() || cmd->as_string().empty()) {
      co_return Answer{400, Object{{"ok", false}, {"error", "no cmd"}}};
    }
    std::string name = cmd->as_string();
    // A missing "args" is an empty object; a null given stays null.
    const Value* given = body.find("args");
    Value args = given != nullptr ? *given : Value(Object{});
    auto result = co_await host.dispatch_as(orvex_wm_types::caller::Caller::External{}, std::move(name), std::move(args));
    if (result) co_return Answer{200, Object{{"ok", true}, {"result", std::move(*result)}}};
    co_return Answer{200, Object{{"ok", false},
                                 {"error", Object{{"code", result.error().code}, {"message", result.error().message}}}}};
  }
  if (is_mcp_path(head.path)) co_return not_built("the MCP server is not part of this build yet");
  if (is_hook_path(head.path)) co_return not_built("package hooks are not part of this build yet");
  co_return Answer{404, Object{{"error", "no route " + head.path}}};
}

std::optional<Answer> check_token(const Head& head, std::string_view token) {
  // The token comes from the "authorization" header only; none offered is the empty token.
  const std::string_view offered = head.token ? std::string_view(*head.token) : std::string_view();
  if (token_matches(offered, token)) return std::nullopt;
  fmt::print(stderr, "[orvex-desktop] refused {} {}: {}\n", head.method, head.path,
             offered.empty() ? "no token offered" : "the token is not one we minted");
  return Answer{401, Object{{"error", "invalid token"}}};
}

orvex_engine::Task<Answer> answer_request(Request request, orvex_host::host::Host& host) {
  const Head& head = request.head;
  if (head.method != "POST") co_return Answer{405, Object{{"error", head.method + " is not accepted here"}}};

  Value body;  // an empty body is null
  if (!request.body.empty()) {
    auto parsed = orvex_json::read(request.body);
    if (!parsed) {
      const std::string message = parsed.error().to_string();
      if (is_mcp_path(head.path)) {
        co_return Answer{400, rpc_error(std::nullopt, "the request body is not JSON: " + message,
                                        Object{{"code", "invalid_json"}})};
      }
      co_return Answer{400, Object{{"error", "body must be JSON: " + message}}};
    }
    body = std::move(*parsed);
  }
  co_return co_await route(head, std::move(body), host);
}

orvex_engine::Task<std::expected<void, std::string>> serve(TcpStream& stream, const ws::Serving& serving,
                                                           ws::Seat& seat) {
  // A head without the token is refused before its body is read, and its connection stays one
  // that may be closed to make room; with the token the connection is held from now on.
  HeadCheck check = [&serving, &seat](const Head& head) -> std::optional<Answer> {
    if (std::optional<Answer> refusal = check_token(head, serving.token)) return refusal;
    (void)serving.hold(seat);  // when it was closed already, the body's reads end at once
    return std::nullopt;
  };
  ReadOutcome outcome = co_await read_request(stream, serving.env.limits.read, std::move(check));
  if (serving.evicted(seat)) co_return std::expected<void, std::string>();
  if (auto* refused = std::get_if<Refused>(&outcome)) {
    co_return co_await respond_lingering(stream, refused->answer.status, std::move(refused->answer.body));
  }
  std::optional<Answer> answer = early_answer(outcome);
  if (!answer) answer = co_await answer_request(std::get<Request>(std::move(outcome)), *serving.env.host);
  co_return co_await respond(stream, answer->status, std::move(answer->body));
}

}  // namespace orvex_desktop::http
