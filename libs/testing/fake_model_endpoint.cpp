#include "libs/testing/fake_model_endpoint.h"

#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"

namespace orvex_testing {

namespace {

std::string quoted_json(std::string_view text) { return orvex_json::to_string(orvex_json::Value(text)); }

std::string delta_event(std::string_view model, std::string_view delta, std::string_view finish) {
  return sse_event(R"({"id":"chatcmpl-1","object":"chat.completion.chunk","model":)" + quoted_json(model) +
                   R"(,"choices":[{"index":0,"delta":)" + std::string(delta) + R"(,"finish_reason":)" +
                   std::string(finish) + "}]}");
}

std::string usage_event(std::string_view model) {
  return sse_event(R"({"id":"chatcmpl-1","object":"chat.completion.chunk","model":)" + quoted_json(model) +
                   R"(,"choices":[],"usage":{"prompt_tokens":40,"completion_tokens":8}})");
}

Reply with_gate(Reply reply, const std::optional<Gate>& gate) {
  if (gate) reply.steps.insert(reply.steps.begin(), Step::wait(*gate));
  return reply;
}

}  // namespace

FakeModelEndpoint::FakeModelEndpoint(ScriptedServer& server, std::string path) {
  server.answer("POST", path, [state = state_](const RecordedRequest& request) { return answer(*state, request); });
}

void FakeModelEndpoint::on_schema(std::string name, Handler text) {
  std::lock_guard lock(state_->mu);
  state_->handlers[std::move(name)] = std::move(text);
}

void FakeModelEndpoint::tool_round(std::string name, std::vector<Call> calls) {
  std::lock_guard lock(state_->mu);
  state_->rounds[std::move(name)].push_back(std::move(calls));
}

void FakeModelEndpoint::chat(std::string text) {
  std::lock_guard lock(state_->mu);
  state_->chat = std::move(text);
}

void FakeModelEndpoint::queue_chat(Reply reply) {
  std::lock_guard lock(state_->mu);
  state_->queued.push_back(std::move(reply));
}

void FakeModelEndpoint::hold(Gate gate) {
  std::lock_guard lock(state_->mu);
  state_->gate = std::move(gate);
}

void FakeModelEndpoint::set_model(std::string model) {
  std::lock_guard lock(state_->mu);
  state_->model = std::move(model);
}

Reply FakeModelEndpoint::text_reply(std::string_view model, std::string_view text) {
  return sse_reply({delta_event(model, R"({"role":"assistant","content":""})", "null"),
                    delta_event(model, R"({"content":)" + quoted_json(text) + "}", "null"),
                    delta_event(model, "{}", R"("stop")"), usage_event(model), sse_done()});
}

Reply FakeModelEndpoint::tool_reply(std::string_view model, const std::vector<Call>& calls) {
  std::vector<std::string> events;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    events.push_back(delta_event(model,
                                 R"({"tool_calls":[{"index":)" + std::to_string(i) + R"(,"id":"call_)" +
                                     std::to_string(i + 1) + R"(","type":"function","function":{"name":)" +
                                     quoted_json(calls[i].name) + R"(,"arguments":)" +
                                     quoted_json(calls[i].arguments) + "}}]}",
                                 "null"));
  }
  events.push_back(delta_event(model, "{}", R"("tool_calls")"));
  events.push_back(usage_event(model));
  events.push_back(sse_done());
  return sse_reply(std::move(events));
}

orvex_json::Value FakeModelEndpoint::input_of(const orvex_json::Value& body) {
  const orvex_json::Value* messages = body.find("messages");
  if (messages == nullptr || !messages->is_array()) return orvex_json::Value();
  for (auto it = messages->as_array().rbegin(); it != messages->as_array().rend(); ++it) {
    const orvex_json::Value* role = it->find("role");
    const orvex_json::Value* content = it->find("content");
    if (role == nullptr || !role->is_string() || role->as_string() != "user" || content == nullptr) continue;
    std::string text;
    if (content->is_string()) {
      text = content->as_string();
    } else if (content->is_array()) {
      for (const auto& part : content->as_array()) {
        if (const orvex_json::Value* t = part.find("text"); t != nullptr && t->is_string()) text += t->as_string();
      }
    }
    constexpr std::string_view kInput = "Input:\n";
    if (!text.starts_with(kInput)) return orvex_json::Value();
    auto value = orvex_json::read(std::string_view(text).substr(kInput.size()));
    return value ? std::move(*value) : orvex_json::Value();
  }
  return orvex_json::Value();
}

namespace {

// The schema name of a request body's response format.
std::optional<std::string> schema_in(const orvex_json::Value& body) {
  const orvex_json::Value* format = body.find("response_format");
  const orvex_json::Value* schema = format != nullptr ? format->find("json_schema") : nullptr;
  const orvex_json::Value* n = schema != nullptr ? schema->find("name") : nullptr;
  if (n == nullptr || !n->is_string()) return std::nullopt;
  return n->as_string();
}

}  // namespace

std::optional<std::string> FakeModelEndpoint::schema_of(const RecordedRequest& request) {
  auto body = request.json();
  return body ? schema_in(*body) : std::nullopt;
}

std::vector<RecordedRequest> FakeModelEndpoint::chat_requests(const ScriptedServer& server) {
  std::vector<RecordedRequest> chat;
  for (RecordedRequest& request : server.requests()) {
    if (!schema_of(request)) chat.push_back(std::move(request));
  }
  return chat;
}

Reply FakeModelEndpoint::answer(State& state, const RecordedRequest& request) {
  auto body = request.json();
  const std::optional<std::string> name = body ? schema_in(*body) : std::nullopt;
  std::unique_lock lock(state.mu);
  const std::string model = state.model;
  const std::optional<Gate> gate = state.gate;
  if (!name) {
    if (!state.queued.empty()) {
      Reply next = std::move(state.queued.front());
      state.queued.pop_front();
      return with_gate(std::move(next), gate);
    }
    if (!state.chat) return json_reply(404, R"({"error":"no scripted chat reply"})");
    return with_gate(text_reply(model, *state.chat), gate);
  }
  if (auto rounds = state.rounds.find(*name); rounds != state.rounds.end() && !rounds->second.empty()) {
    std::vector<Call> calls = std::move(rounds->second.front());
    rounds->second.erase(rounds->second.begin());
    return with_gate(tool_reply(model, calls), gate);
  }
  auto handler = state.handlers.find(*name);
  if (handler == state.handlers.end()) return json_reply(404, R"({"error":"no scripted reply for this schema"})");
  Handler make = handler->second;
  lock.unlock();
  return with_gate(text_reply(model, make(input_of(*body))), gate);
}

}  // namespace orvex_testing
