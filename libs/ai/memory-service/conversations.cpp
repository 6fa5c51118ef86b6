// Conversations of an open memory and the external turns recorded into them. Every commit runs
// on the blocking pool: a commit waits for a synced append, which no engine worker may do.
#include "libs/ai/memory-service/conversations.h"

#include <exception>
#include <utility>

#include "libs/ai/memory-service/memory.h"
#include "libs/platform/json/json.h"
#include "libs/platform/text/white_space.h"

namespace memory_service::memory {

namespace {

namespace payload = memory_domain::dag::payload;
using memory_domain::models::Conversation;
using memory_domain::models::ConversationStatus;
using orvexcode_message::attempt_record::Phase;

template <class T>
std::expected<T, ServiceError> read_back(const orvex_json::Value& value) {
  auto read = orvex_json::from_value<T>(value);
  if (!read) return std::unexpected(ServiceError::internal("unexpected fold result: " + read.error().to_string()));
  return std::move(*read);
}

orvex_json::Value json_or_null(const auto& record) { return orvex_json::to_value(record); }

// Commits on the blocking pool; a failed task as the internal kind with the given text.
orvex_engine::Task<ServiceResult<memory_domain::dag::fold::Folded>> commit_blocking(Memory memory, payload::Payload p) {
  auto shared = std::make_shared<payload::Payload>(std::move(p));
  try {
    co_return co_await orvex_engine::blocking([memory, shared] { return memory.commit(std::move(*shared)); });
  } catch (const std::exception& e) {
    co_return std::unexpected(ServiceError::internal(std::string("Memory change task failed: ") + e.what()));
  }
}

}  // namespace

namespace chat {

std::expected<Conversation, ServiceError> parsed(const orvex_json::Value& value) { return read_back<Conversation>(value); }

orvex_json::Value merged(orvex_json::Value base, const orvex_json::Value& changes) {
  auto* object = base.if_object();
  const auto* added = changes.if_object();
  if (object == nullptr || added == nullptr) return base;
  for (const auto& [key, value] : added->members()) object->set(key, value);
  return base;
}

}  // namespace chat

namespace external {

memory_domain::models::ChatRecord user_text(std::string_view session_id, const ReplyAuthor& author, std::string_view text) {
  namespace sr = orvexcode_message::session_record;
  auto user = sr::UserMessage::create(session_id, author.agent, sr::ModelRef{author.provider_id, author.model_id});
  const std::string id = user.id;
  return {user, {sr::TextPart::create(session_id, id, text)}};
}

memory_domain::models::ChatRecord reply_text(std::string_view session_id, std::string_view parent_id,
                                             const ReplyAuthor& author, std::string_view text) {
  namespace sr = orvexcode_message::session_record;
  auto reply = sr::AssistantMessage::create(session_id, parent_id, author.agent, author.provider_id, author.model_id, "", "");
  reply.complete("stop");
  const std::string id = reply.id;
  return {reply, {sr::TextPart::create(session_id, id, text)}};
}

}  // namespace external

orvex_engine::Task<ServiceResult<void>> Memory::end_active(std::optional<std::string> keep) const {
  const Memory self = *this;
  const auto active = inner_->state.read([&](const auto& s) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& c : s.conversations) {
      if (c.status == ConversationStatus::Active && c.id != keep) out.emplace_back(c.id, c.title);
    }
    return out;
  });
  for (const auto& [id, title] : active) {
    auto ended = co_await commit_blocking(self, payload::ConversationChanged{id, {}, {}, {}, ConversationStatus::Ended});
    if (!ended) co_return std::unexpected(std::move(ended.error()));
  }
  for (const auto& [id, title] : active) {
    orvex_json::Object event;
    event.push_back("id", id);
    event.push_back("title", title);
    emit("conversation.ended", orvex_json::Value(std::move(event)));
  }
  if (!active.empty() && config().thresholds.consolidate_on_conversation_end) schedule_pipeline(true);
  co_return ServiceResult<void>{};
}

orvex_engine::Task<ServiceResult<Conversation>> Memory::start_conversation(std::optional<std::string> title) const {
  const Memory self = *this;
  const auto live = inner_->state.read([](const auto& s) {
    return std::count_if(s.conversations.begin(), s.conversations.end(), [](const auto& c) { return c.is_live(); });
  });
  std::string chosen = title && !orvex_text::trim(*title).empty() ? *title : "Chat " + std::to_string(live + 1);
  if (auto ended = co_await end_active(std::nullopt); !ended) co_return std::unexpected(std::move(ended.error()));
  auto started = co_await commit_blocking(self, payload::ConversationStarted{std::move(chosen), "live", {}, {}});
  if (!started) co_return std::unexpected(std::move(started.error()));
  auto conversation = chat::parsed(started->change);
  if (!conversation) co_return std::unexpected(std::move(conversation.error()));
  emit("conversation.started", json_or_null(*conversation));
  co_return std::move(*conversation);
}

orvex_engine::Task<ServiceResult<orvex_json::Value>> Memory::record(
    std::string conversation_id, std::vector<std::pair<memory_domain::models::ChatRecord, bool>> messages) const {
  const Memory self = *this;
  const auto title = inner_->state.read([&](const auto& s) -> std::optional<std::string> {
    const auto* c = s.conversation(std::string_view(conversation_id));
    if (c == nullptr || !c->is_live()) return std::nullopt;
    return c->title;
  });
  if (!title) co_return std::unexpected(ServiceError::bad_request(std::string(chat::kNeedsLive)));
  const bool answering = inner_->state.read([](const auto& s) {
    for (const auto& [id, attempt] : s.attempts) {
      const Phase phase = attempt.captured.attempt.phase;
      if (phase == Phase::Queued || phase == Phase::Running || phase == Phase::AwaitingApproval) return true;
    }
    return false;
  });
  if (answering) co_return std::unexpected(ServiceError::bad_request(std::string(chat::kAnswering)));

  using Recorded = std::vector<std::pair<memory_domain::models::Message, bool>>;
  auto shared = std::make_shared<std::vector<std::pair<memory_domain::models::ChatRecord, bool>>>(std::move(messages));
  ServiceResult<Recorded> recorded = Recorded{};
  try {
    recorded = co_await orvex_engine::blocking([self, shared, conversation_id]() -> ServiceResult<Recorded> {
      Recorded out;
      for (auto& [record, new_turn] : *shared) {
        auto folded = self.commit(payload::CanonicalMessage{
            conversation_id, memory_domain::Box<memory_domain::models::ChatRecord>(std::move(record)), new_turn});
        if (!folded) return std::unexpected(std::move(folded.error()));
        auto message = read_back<memory_domain::models::Message>(folded->change);
        if (!message) return std::unexpected(std::move(message.error()));
        out.emplace_back(std::move(*message), new_turn);
      }
      return out;
    });
  } catch (const std::exception&) {
    recorded = std::unexpected(ServiceError::internal("External turn task failed"));
  }
  if (!recorded) co_return std::unexpected(std::move(recorded.error()));

  std::uint64_t turn = 0;
  orvex_json::Array listed;
  for (const auto& [message, new_turn] : *recorded) {
    if (new_turn) inner_->events->set_turn(message.turn);
    turn = message.turn;
    auto json = json_or_null(message);
    emit("message.added", json);
    listed.push_back(std::move(json));
  }
  co_await snapshot("turn " + std::to_string(turn) + " \u00b7 " + *title);
  schedule_pipeline(false);
  if (config().short_term.enabled) schedule_turn_summaries(conversation_id);
  orvex_json::Object out;
  out.push_back("conversation_id", conversation_id);
  out.push_back("messages", orvex_json::Value(std::move(listed)));
  co_return orvex_json::Value(std::move(out));
}

orvex_engine::Task<ServiceResult<Conversation>> Memory::live_conversation(ConversationChoice choice) const {
  const Memory self = *this;
  if (std::holds_alternative<NewConversation>(choice)) co_return co_await start_conversation(std::nullopt);
  if (std::holds_alternative<ContinueOrNew>(choice)) {
    auto newest = inner_->state.read([](const auto& s) -> std::optional<Conversation> {
      for (auto it = s.conversations.rbegin(); it != s.conversations.rend(); ++it) {
        if (it->is_live() && !it->archived) return *it;
      }
      return std::nullopt;
    });
    if (newest) co_return std::move(*newest);
    co_return co_await start_conversation(std::nullopt);
  }
  const std::string id = std::get<GivenConversation>(choice).id;
  auto found = inner_->state.read([&](const auto& s) -> std::optional<Conversation> {
    if (const auto* c = s.conversation(std::string_view(id))) return *c;
    return std::nullopt;
  });
  if (!found) co_return std::unexpected(ServiceError::not_found("conversation " + id + " not found"));
  if (!found->is_live()) co_return std::unexpected(ServiceError::bad_request(std::string(chat::kReadOnly)));
  if (auto ended = co_await end_active(id); !ended) co_return std::unexpected(std::move(ended.error()));
  if (found->status == ConversationStatus::Ended) {
    auto reopened = co_await commit_blocking(self, payload::ConversationChanged{id, {}, {}, {}, ConversationStatus::Active});
    if (!reopened) co_return std::unexpected(std::move(reopened.error()));
    found->status = ConversationStatus::Active;
    emit("conversation.started", json_or_null(*found));
  }
  co_return std::move(*found);
}

}  // namespace memory_service::memory
