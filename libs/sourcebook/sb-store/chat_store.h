// A book's chats: conversations, the books they draw on, and their messages with citations.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "libs/platform/json/value.h"
#include "libs/sourcebook/sb-domain/model.h"
#include "libs/sourcebook/sb-store/error.h"

namespace sb_store {

// One conversation with its messages.
struct Conversation {
  std::string id;
  std::string title;
  std::string created_at;
  std::vector<sb_domain::model::ChatMessage> messages;
  std::optional<std::vector<std::string>> books;
  friend bool operator==(const Conversation&, const Conversation&) = default;
};

// A message with the conversation it belongs to and the question it answered.
struct FoundMessage {
  sb_domain::model::ChatMessage message;
  std::string conversation_id;
  std::string question;  // the latest earlier "user" message of the conversation; empty when none
};

class ChatStore {
 public:
  virtual ~ChatStore() = default;

  virtual Result<sb_domain::model::ConversationSummary> add_conversation(
      std::string_view title, const std::optional<std::vector<std::string>>& books) = 0;
  virtual Result<void> set_conversation_books(std::string_view id, const std::vector<std::string>& books) = 0;
  // Newest activity first.
  virtual Result<std::vector<sb_domain::model::ConversationSummary>> conversations() = 0;
  virtual Result<std::optional<Conversation>> conversation(std::string_view id) = 0;
  virtual Result<void> rename_conversation(std::string_view id, std::string_view title) = 0;
  virtual Result<void> delete_conversation(std::string_view id) = 0;
  // A JSON null usage is stored as an empty object. The conversation must exist.
  virtual Result<sb_domain::model::ChatMessage> add_message(std::string_view conversation_id, std::string_view role,
                                                            std::string_view content,
                                                            const std::vector<sb_domain::model::Citation>& citations,
                                                            const std::vector<std::string>& steps,
                                                            const std::vector<std::string>& pages,
                                                            const orvex_json::Value& usage) = 0;
  virtual Result<std::optional<FoundMessage>> message(std::string_view id) = 0;
  // Every conversation, oldest first, with its messages; `updated_at` is the creation time here.
  virtual Result<std::vector<std::pair<sb_domain::model::ConversationSummary, std::vector<sb_domain::model::ChatMessage>>>>
  all_messages() = 0;
};

}  // namespace sb_store
