#include "libs/protocol/types/orvexcode-message/session_record.h"

#include <chrono>
#include <utility>

#include "libs/protocol/types/orvexcode-protocol/identity.h"

namespace orvexcode_message::session_record {

namespace {

const orvex_clock::Clock& system_clock() {
  static const orvex_clock::SystemClock clock;
  return clock;
}

}  // namespace

std::int64_t epoch_ms(const orvex_clock::Clock& clock) {
  // floor, not duration_cast: a time before the epoch still rounds down.
  return std::chrono::floor<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
}

MessageTime MessageTime::now() { return now(system_clock()); }
MessageTime MessageTime::now(const orvex_clock::Clock& clock) { return MessageTime{epoch_ms(clock)}; }

UserMessage UserMessage::create(std::string_view session_id, std::string_view agent, ModelRef model) {
  return create(session_id, agent, std::move(model), system_clock());
}

UserMessage UserMessage::create(std::string_view session_id, std::string_view agent, ModelRef model,
                                const orvex_clock::Clock& clock) {
  UserMessage m;
  m.id = orvexcode_protocol::identity::Identifier::ascending(orvexcode_protocol::identity::Kind::Message, clock);
  m.session_id = session_id;
  m.time = MessageTime::now(clock);
  m.agent = agent;
  m.model = std::move(model);
  return m;
}

AssistantMessage AssistantMessage::create(std::string_view session_id, std::string_view parent_id,
                                          std::string_view agent, std::string_view provider_id,
                                          std::string_view model_id, std::string_view cwd, std::string_view root) {
  return create(session_id, parent_id, agent, provider_id, model_id, cwd, root, system_clock());
}

AssistantMessage AssistantMessage::create(std::string_view session_id, std::string_view parent_id,
                                          std::string_view agent, std::string_view provider_id,
                                          std::string_view model_id, std::string_view cwd, std::string_view root,
                                          const orvex_clock::Clock& clock) {
  AssistantMessage m;
  m.id = orvexcode_protocol::identity::Identifier::ascending(orvexcode_protocol::identity::Kind::Message, clock);
  m.session_id = session_id;
  m.time.created = epoch_ms(clock);
  m.parent_id = parent_id;
  m.model_id = model_id;
  m.provider_id = provider_id;
  m.agent = agent;
  m.path = PathContext{std::string(cwd), std::string(root)};
  return m;
}

void AssistantMessage::complete(std::string finish_reason) { complete(std::move(finish_reason), system_clock()); }

void AssistantMessage::complete(std::string finish_reason, const orvex_clock::Clock& clock) {
  time.completed = epoch_ms(clock);
  finish = std::move(finish_reason);
}

}  // namespace orvexcode_message::session_record
