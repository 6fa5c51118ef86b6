// The small functions around a memory's conversations and external turns: reading a fold's
// conversation back, merging keys into an event's JSON, and building the two messages of an
// external turn.
#pragma once

#include <string>
#include <string_view>

#include "libs/ai/memory-domain/models.h"
#include "libs/ai/memory-service/error.h"
#include "libs/platform/json/value.h"

namespace memory_service::memory::chat {

inline constexpr std::string_view kNeedsLive = "External turns need a live conversation";
inline constexpr std::string_view kAnswering = "This memory is answering another turn; record after it finishes";
inline constexpr std::string_view kReadOnly = "imported conversations are read-only; start a new chat instead";

// The fold's result read as a conversation.
std::expected<memory_domain::models::Conversation, error::ServiceError> parsed(const orvex_json::Value& value);
// The base with every key of the changes written into it (in place, or appended); the base as it
// is when either is no object.
orvex_json::Value merged(orvex_json::Value base, const orvex_json::Value& changes);

}  // namespace memory_service::memory::chat

namespace memory_service::memory::external {

struct ReplyAuthor {
  std::string agent;
  std::string provider_id;
  std::string model_id;
};

// The person's message of an external turn, with one text part.
memory_domain::models::ChatRecord user_text(std::string_view session_id, const ReplyAuthor& author,
                                            std::string_view text);
// The reply, completed with "stop", with one text part.
memory_domain::models::ChatRecord reply_text(std::string_view session_id, std::string_view parent_id,
                                             const ReplyAuthor& author, std::string_view text);

}  // namespace memory_service::memory::external
