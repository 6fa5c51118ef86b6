#pragma once
// An OpenAI-compatible chat-completions stand-in on a scripted server, for tests of the memory's
// model calls. Every POST to its path is answered as a server-sent event stream:
//
//   orvex_testing::ScriptedServer server;
//   orvex_testing::FakeModelEndpoint endpoint(server);              // POST /v1/chat/completions
//   endpoint.on_schema("observations", [](const orvex_json::Value& input) {
//     return R"({"observations":[]})";                               // may echo ids of `input`
//   });
//   endpoint.tool_round("reflections", {{"read_page", R"({"slug":"me"})"}});  // once, first
//   endpoint.chat("<say>Hello.</say><stop/>");                       // requests without a schema
//
// A request's reply is chosen by its response_format.json_schema.name: a queued tool round of
// that name first (tool calls and finish reason "tool_calls"), else the text its handler makes
// from the request's input (the JSON after "Input:\n" in the last user message; null when there
// is none). A request without a schema takes the next queued chat reply, else gets the chat text.
// A name with nothing scripted is answered 404, so the memory's stage requests never take what a
// test scripted for the chat. `hold` makes every later reply wait at a gate before its first byte.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "libs/platform/json/value.h"
#include "libs/testing/scripted_server.h"

namespace orvex_testing {

class FakeModelEndpoint {
 public:
  using Handler = std::function<std::string(const orvex_json::Value& input)>;
  struct Call {
    std::string name;
    std::string arguments;  // JSON text
  };

  explicit FakeModelEndpoint(ScriptedServer& server, std::string path = "/v1/chat/completions");

  void on_schema(std::string name, Handler text);
  void tool_round(std::string name, std::vector<Call> calls);
  void chat(std::string text);
  // Served once to a request without a schema, in the order queued, before the chat text.
  void queue_chat(Reply reply);
  void hold(Gate gate);
  // The model name every reply reports.
  void set_model(std::string model);

  // The stream of one text reply, and of one tool round (ids "call_1", "call_2", ...).
  static Reply text_reply(std::string_view model, std::string_view text);
  static Reply tool_reply(std::string_view model, const std::vector<Call>& calls);

  // The input of a request: the JSON after "Input:\n" in its last user message, or null.
  static orvex_json::Value input_of(const orvex_json::Value& body);
  // The schema name a request's response format names; none for a chat request.
  static std::optional<std::string> schema_of(const RecordedRequest& request);
  // The requests the server has read that name no schema (the chat's, not the memory's), in order.
  static std::vector<RecordedRequest> chat_requests(const ScriptedServer& server);

 private:
  // Shared with the server's answer, which may outlive this object on a connection's thread.
  struct State {
    std::mutex mu;
    std::map<std::string, Handler, std::less<>> handlers;
    std::map<std::string, std::vector<std::vector<Call>>, std::less<>> rounds;
    std::optional<std::string> chat;
    std::deque<Reply> queued;
    std::optional<Gate> gate;
    std::string model = "fake-model";
  };
  static Reply answer(State& state, const RecordedRequest& request);

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace orvex_testing
