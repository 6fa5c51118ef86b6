// The HTTP side of the command port: one request per connection.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <malloc.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <fmt/format.h>

#include "desktop/app-host/hook_tokens.h"
#include "desktop/app-host/hooks.h"
#include "desktop/agents/env.h"
#include "desktop/mcp-server/lib.h"
#include "desktop/mcp-server/route.h"
#include "desktop/shell/server/connection.h"
#include "desktop/wm-types/caller.h"
#include "libs/platform/json/read.h"

namespace orvex_desktop::http {
namespace {

using orvex_json::Object;
using orvex_json::Value;

Answer invalid_token() { return Answer{401, Object{{"error", "invalid token"}}}; }

Answer no_route(const std::string& path) { return Answer{404, Object{{"error", "no route " + path}}}; }

// The package host's environment the program keeps, or null.
std::shared_ptr<orvex_app_host::env::AppHostEnv> app_host_env(orvex_host::host::Host& host) {
  auto* held = orvex_host::host::state<std::shared_ptr<orvex_app_host::env::AppHostEnv>>(host);
  return held != nullptr ? *held : nullptr;
}

// The package a hook path or an MCP route names (the route's first segment), if any.
std::optional<std::string> key_of(std::string_view path) {
  if (std::optional<std::string_view> package = orvex_app_host::hooks::app_of_path(path)) return std::string(*package);
  if (std::optional<orvex_mcp_server::Route> mcp = orvex_mcp_server::route_of_path(path)) return std::move(mcp->first);
  return std::nullopt;
}

// Hands a post to the hook of `package`; the window the query names, when it names one.
orvex_engine::Task<Answer> fire(const Head& head, Value body, orvex_host::host::Host& host, std::string package) {
  std::shared_ptr<orvex_app_host::env::AppHostEnv> env = app_host_env(host);
  // Without a package host no package runs.
  if (!env) co_return Answer{200, Object{{"delivered", false}, {"reason", "not running"}}};
  std::optional<std::string> window;
  if (const std::optional<std::string_view> named = param(head.query, "window")) window = std::string(*named);
  orvex_app_host::hooks::Fired fired =
      co_await orvex_app_host::hooks::fired(std::move(body), std::move(env), std::move(package), std::move(window));
  co_return Answer{fired.status, std::move(fired.body)};
}

// One message of the MCP server, on the route the path names. A host that keeps no MCP server
// (a test's) has no such route.
orvex_engine::Task<Answer> mcp(const Head& head, Value body, orvex_host::host::Host& host,
                               orvex_mcp_server::Sender sender) {
  std::optional<orvex_mcp_server::Route> route = orvex_mcp_server::route_of_path(head.path);
  auto* agents = dynamic_cast<orvex_agents::env::AgentsHost*>(&host);
  std::shared_ptr<orvex_mcp_server::env::McpHost> server =
      agents != nullptr ? std::dynamic_pointer_cast<orvex_mcp_server::env::McpHost>(agents->agents_arc()) : nullptr;
  if (!route || !server) co_return no_route(head.path);
  auto [status, answer] =
      co_await orvex_mcp_server::serve(std::move(server), std::move(body), std::move(route->first), std::move(route->second),
                                       sender);
  co_return Answer{status, std::move(answer)};
}

// The port of this machine the connection came in on; 0 when the socket cannot tell.
std::uint16_t local_port(TcpStream& stream) {
  boost::system::error_code no_port;
  return stream.local_endpoint(no_port).port();
}

// The large-body permit of a request whose body is large, into `held`; the connection is busy
// from its turn on.
orvex_engine::Task<void> turn_of(const Head& head, const ws::Serving& serving, ws::Seat& seat,
                                 std::optional<orvex_engine::Semaphore::Permit>& held) {
  co_await large_body_permit(head, serving.large_bodies, held);
  if (held) (void)serving.hold(seat);
}

// `route` over a body its caller keeps: what a route takes over is moved out of it, the rest is
// let go of by the caller.
orvex_engine::Task<Answer> route_kept(const Head& head, Value& body, orvex_host::host::Host& host, Authority authority) {
  if (authority.package) {
    // A hook token opens its own package's hook path and MCP routes, nothing else.
    if (is_mcp_path(head.path)) {
      if (key_of(head.path) != authority.package) co_return invalid_token();
      co_return co_await mcp(head, std::move(body), host, orvex_mcp_server::Sender::PackageHook);
    }
    if (head.path != orvex_app_host::hooks::path_for(*authority.package)) co_return invalid_token();
    co_return co_await fire(head, std::move(body), host, std::move(*authority.package));
  }
  if (head.path == "/command") {
    const Value* cmd = body.find("cmd");
    if (cmd == nullptr || !cmd->is_string() || cmd->as_string().empty()) {
      co_return Answer{400, Object{{"ok", false}, {"error", "no cmd"}}};
    }
    std::string name = cmd->as_string();
    // A missing "args" is an empty object; a null given stays null.
    // The args are taken over, not copied: a large body's can be millions of values.
    Value* given = body.as_object().find("args");
    Value args = given != nullptr ? std::move(*given) : Value(Object{});
    auto result = co_await host.dispatch_as(orvex_wm_types::caller::Caller::External{}, std::move(name), std::move(args));
    if (result) co_return Answer{200, Object{{"ok", true}, {"result", std::move(*result)}}};
    co_return Answer{200, Object{{"ok", false},
                                 {"error", Object{{"code", result.error().code}, {"message", result.error().message}}}}};
  }
  if (is_mcp_path(head.path)) co_return co_await mcp(head, std::move(body), host, orvex_mcp_server::Sender::CommandPort);
  if (const std::optional<std::string_view> package = orvex_app_host::hooks::app_of_path(head.path)) {
    co_return co_await fire(head, std::move(body), host, std::string(*package));
  }
  co_return no_route(head.path);
}

}  // namespace

orvex_engine::Task<Answer> route(const Head& head, Value body, orvex_host::host::Host& host, Authority authority) {
  co_return co_await route_kept(head, body, host, std::move(authority));
}

std::optional<Answer> check_token(const Head& head, std::string_view token) {
  // The token comes from the "authorization" header only; none offered is the empty token.
  const std::string_view offered = head.token ? std::string_view(*head.token) : std::string_view();
  if (token_matches(offered, token)) return std::nullopt;
  fmt::print(stderr, "[orvex-desktop] refused {} {}: {}\n", head.method, head.path,
             offered.empty() ? "no token offered" : "the token is not one we minted");
  return invalid_token();
}

std::expected<Authority, Answer> authorise(const Head& head, std::string_view token, orvex_host::host::Host& host) {
  if (head.token && !head.token->empty()) {
    if (const std::optional<std::string> key = key_of(head.path)) {
      const std::shared_ptr<orvex_app_host::env::AppHostEnv> env = app_host_env(host);
      if (env && env->hook_tokens().matches(*key, *head.token)) return Authority{.package = *key};
    }
  }
  if (std::optional<Answer> refusal = check_token(head, token)) return std::unexpected(std::move(*refusal));
  return Authority{};
}

orvex_engine::Task<void> large_body_permit(const Head& head, orvex_engine::Semaphore& large_bodies,
                                           std::optional<orvex_engine::Semaphore::Permit>& held) {
  if (head.content_length > kInlineBodyBytes) held.emplace(co_await large_bodies.acquire());
}

orvex_engine::Task<Answer> answer_request(Request request, orvex_host::host::Host& host,
                                          orvex_engine::Semaphore& large_bodies, Authority authority,
                                          std::optional<orvex_engine::Semaphore::Permit> held) {
  const Head& head = request.head;
  if (head.method != "POST") co_return Answer{405, Object{{"error", head.method + " is not accepted here"}}};

  Value body;  // an empty body is null
  const bool large = request.body.size() > kInlineBodyBytes;
  if (!request.body.empty()) {
    auto read = [](std::string_view text) { return orvex_json::read(text); };
    auto parsed = co_await read_body(std::move(request.body), large_bodies, std::move(read), std::move(held));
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
  if (!large) co_return co_await route(head, std::move(body), host, std::move(authority));
  // What the route leaves of a large body is let go of on the blocking pool too: freeing millions
  // of values is work of its own. It waits for no permit, so that no body is held for its turn.
  // The pieces the reader grew its arrays through stay with the allocator of whichever
  // blocking thread read them, each thread's its own; they are handed back to the system once the
  // body has gone, or every thread that ever read a large body keeps its largest.
  Answer answer = co_await route_kept(head, body, host, std::move(authority));
  co_await orvex_engine::blocking([left = std::move(body)]() mutable {
    left = Value();
    ::malloc_trim(0);
  });
  co_return answer;
}

orvex_engine::Task<std::expected<void, std::string>> serve(TcpStream& stream, const ws::Serving& serving,
                                                           ws::Seat& seat, std::string first) {
  // A head without a token that opens its path is refused before its body is read, and its
  // connection stays one that may be closed to make room; with one the connection is held from now
  // on, and what the token opens goes with the request to its route.
  Authority authority;
  HeadCheck check = [&serving, &seat, &authority, &stream](const Head& head) -> std::optional<Answer> {
    std::expected<Authority, Answer> authorised = authorise(head, serving.token, *serving.env.host);
    if (!authorised) return std::move(authorised.error());
    // A page elsewhere whose name was made to point at this machine reaches no MCP route. The
    // port it was reached on is asked of the socket only here: a command needs no system call
    // for it.
    if (is_mcp_path(head.path) && !orvex_mcp_server::from_this_machine(head.host, head.origin, local_port(stream))) {
      return Answer{403, rpc_error(std::nullopt, "the MCP endpoint answers clients on this machine only",
                                   Object{{"code", "forbidden_host"}})};
    }
    authority = std::move(*authorised);
    // A large body waits for its turn apart from the busy connections: a crowd of them leaves the
    // places of small requests free, and is bounded on its own.
    if (head.content_length > kInlineBodyBytes) {
      if (!serving.wait_turn(seat)) {
        return Answer{503, Object{{"error", "too many large requests waiting for their turn; try again shortly"}}};
      }
      return std::nullopt;
    }
    (void)serving.hold(seat);  // when it was closed already, the body's reads end at once
    return std::nullopt;
  };
  // A large body waits for its permit before it is read, so that the bodies waiting their turn
  // wait unread, in their senders' sockets, not as text here; with its turn it is busy.
  std::optional<orvex_engine::Semaphore::Permit> permit;
  BodyGate gate = [&serving, &seat, &permit](const Head& head) { return turn_of(head, serving, seat, permit); };
  ReadOutcome outcome =
      co_await read_request(stream, serving.env.limits.read, std::move(check), std::move(first), std::move(gate));
  if (serving.evicted(seat)) co_return std::expected<void, std::string>();
  if (auto* refused = std::get_if<Refused>(&outcome)) {
    co_return co_await respond_lingering(stream, refused->answer.status, std::move(refused->answer.body));
  }
  std::optional<Answer> answer = early_answer(outcome);
  if (answer) {
    permit.reset();  // a body that did not arrive whole gives up its turn before it is answered
  } else {
    answer = co_await answer_request(std::get<Request>(std::move(outcome)), *serving.env.host, serving.large_bodies,
                                    std::move(authority), std::move(permit));
  }
  co_return co_await respond(stream, answer->status, std::move(answer->body));
}

}  // namespace orvex_desktop::http
