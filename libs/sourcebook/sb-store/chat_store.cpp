// The book chats of a book database.
#include "libs/sourcebook/sb-domain/text.h"
#include "libs/sourcebook/sb-store/rows.h"
#include "libs/sourcebook/sb-store/sqlite.h"

namespace sb_store::sqlite {
namespace {

using orvex_sqlite::Connection;
using orvex_sqlite::Statement;
using sb_domain::model::ChatMessage;
using sb_domain::model::Citation;
using sb_domain::model::ConversationSummary;
using Books = std::optional<std::vector<std::string>>;

// NULL, or text that is not a JSON array of strings, is no book list.
Books books_of(const std::optional<std::string>& text) { return json_col<Books>(text, std::nullopt); }

enum MessageColumn : std::size_t { kId, kRole, kContent, kCreatedAt, kCitations, kSteps, kPages, kUsage, kMessageColumns };
constexpr std::array<std::string_view, kMessageColumns> kMessageNames{"id", "role", "content", "created_at",
                                                                      "citations", "steps", "pages", "usage"};

orvex_sqlite::Result<ChatMessage> message_of(const Statement& row, const std::array<int, kMessageColumns>& at) {
  ChatMessage m;
  for (auto [column, out] : {std::pair{kId, &m.id}, std::pair{kRole, &m.role}, std::pair{kContent, &m.content},
                             std::pair{kCreatedAt, &m.created_at}}) {
    auto v = rows::read_at<std::string>(row, at[column]);
    if (!v) return std::unexpected(v.error());
    *out = std::move(*v);
  }
  std::array<std::optional<std::string>, 4> json;
  for (std::size_t i = 0; i < json.size(); ++i) {
    auto v = rows::read_at<std::optional<std::string>>(row, at[kCitations + i]);
    if (!v) return std::unexpected(v.error());
    json[i] = std::move(*v);
  }
  m.citations = json_col<std::vector<Citation>>(json[0], {});
  m.steps = json_col<std::vector<std::string>>(json[1], {});
  m.pages = json_col<std::vector<std::string>>(json[2], {});
  m.usage = json_col<orvex_json::Value>(json[3], orvex_json::Object());
  if (m.usage.is_null()) m.usage = orvex_json::Object();
  return m;
}

// The messages of one conversation by time, then by insertion.
Result<std::vector<ChatMessage>> messages_of(Connection& conn, std::string_view conversation_id) {
  return rows::rows_of<ChatMessage>(conn, "SELECT * FROM messages WHERE conversation_id = ?1 ORDER BY created_at, rowid",
                                    kMessageNames, message_of, conversation_id);
}

enum ConversationColumn : std::size_t { kConvId, kTitle, kConvCreatedAt, kBooks, kLast, kConversationColumns };
constexpr std::array<std::string_view, kConversationColumns> kConversationNames{"id", "title", "created_at", "books",
                                                                                "last"};

orvex_sqlite::Result<ConversationSummary> summary_of(const Statement& row,
                                                     const std::array<int, kConversationColumns>& at) {
  ConversationSummary c;
  for (auto [column, out] : {std::pair{kConvId, &c.id}, std::pair{kTitle, &c.title}, std::pair{kConvCreatedAt, &c.created_at}}) {
    auto v = rows::read_at<std::string>(row, at[column]);
    if (!v) return std::unexpected(v.error());
    *out = std::move(*v);
  }
  auto books = rows::read_at<std::optional<std::string>>(row, at[kBooks]);
  auto last = rows::read_at<std::optional<std::string>>(row, at[kLast]);
  if (!books) return std::unexpected(books.error());
  if (!last) return std::unexpected(last.error());
  c.books = books_of(*books);
  c.updated_at = last->value_or(c.created_at);
  return c;
}

}  // namespace

Result<ConversationSummary> SqliteStorage::add_conversation(std::string_view title, const Books& books) {
  ConversationSummary c{sb_domain::new_id("conv"), std::string(title), sb_domain::now(), {}, books};
  c.updated_at = c.created_at;
  std::optional<std::string> books_text;
  if (books) {
    auto text = json_text(*books);
    if (!text) return std::unexpected(text.error());
    books_text = std::move(*text);
  }
  auto added = with_connection([&](Connection& conn) {
    return rows::exec(conn, "INSERT INTO conversations (id, title, created_at, books) VALUES (?1,?2,?3,?4)", c.id,
                      c.title, c.created_at, books_text);
  });
  if (!added) return std::unexpected(added.error());
  return c;
}

Result<void> SqliteStorage::set_conversation_books(std::string_view id, const std::vector<std::string>& books) {
  auto text = json_text(books);
  if (!text) return std::unexpected(text.error());
  auto set = with_connection(
      [&](Connection& conn) { return rows::exec(conn, "UPDATE conversations SET books = ?1 WHERE id = ?2", *text, id); });
  if (!set) return std::unexpected(set.error());
  return {};
}

Result<std::vector<ConversationSummary>> SqliteStorage::conversations() {
  return with_connection([&](Connection& conn) {
    return rows::rows_of<ConversationSummary>(
        conn,
        "SELECT c.id, c.title, c.created_at, c.books, "
        "(SELECT MAX(m.created_at) FROM messages m WHERE m.conversation_id = c.id) AS last "
        "FROM conversations c ORDER BY COALESCE(last, c.created_at) DESC",
        kConversationNames, summary_of);
  });
}

Result<std::optional<Conversation>> SqliteStorage::conversation(std::string_view id) {
  return with_connection([&](Connection& conn) -> Result<std::optional<Conversation>> {
    auto row = rows::first_of(rows::rows_of<ConversationSummary>(
        conn, "SELECT id, title, created_at, books FROM conversations WHERE id = ?1", kConversationNames, summary_of, id));
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<Conversation>();
    auto messages = messages_of(conn, id);
    if (!messages) return std::unexpected(messages.error());
    return Conversation{(*row)->id, (*row)->title, (*row)->created_at, std::move(*messages), (*row)->books};
  });
}

Result<void> SqliteStorage::rename_conversation(std::string_view id, std::string_view title) {
  auto renamed = with_connection(
      [&](Connection& conn) { return rows::exec(conn, "UPDATE conversations SET title = ?1 WHERE id = ?2", title, id); });
  if (!renamed) return std::unexpected(renamed.error());
  return {};
}

Result<void> SqliteStorage::delete_conversation(std::string_view id) {
  return with_connection([&](Connection& conn) {
    return in_transaction(conn, [&](Connection& c) -> Result<void> {
      if (auto done = rows::exec(c, "DELETE FROM messages WHERE conversation_id = ?1", id); !done)
        return std::unexpected(done.error());
      if (auto done = rows::exec(c, "DELETE FROM conversations WHERE id = ?1", id); !done)
        return std::unexpected(done.error());
      return {};
    });
  });
}

Result<ChatMessage> SqliteStorage::add_message(std::string_view conversation_id, std::string_view role,
                                               std::string_view content, const std::vector<Citation>& citations,
                                               const std::vector<std::string>& steps,
                                               const std::vector<std::string>& pages, const orvex_json::Value& usage) {
  ChatMessage m;
  m.id = sb_domain::new_id("msg");
  m.role = std::string(role);
  m.content = std::string(content);
  m.created_at = sb_domain::now();
  m.citations = citations;
  m.steps = steps;
  m.pages = pages;
  m.usage = usage.is_null() ? orvex_json::Value(orvex_json::Object()) : usage;
  auto citations_text = json_text(m.citations);
  auto steps_text = json_text(m.steps);
  auto pages_text = json_text(m.pages);
  auto usage_text = json_text(m.usage);
  for (const auto* text : {&citations_text, &steps_text, &pages_text, &usage_text}) {
    if (!*text) return std::unexpected(text->error());
  }
  auto added = with_connection([&](Connection& conn) {
    return rows::exec(conn,
                      "INSERT INTO messages (id, conversation_id, role, content, citations, steps, pages, usage, "
                      "created_at) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)",
                      m.id, conversation_id, m.role, m.content, *citations_text, *steps_text, *pages_text, *usage_text,
                      m.created_at);
  });
  if (!added) return std::unexpected(added.error());
  return m;
}

Result<std::optional<FoundMessage>> SqliteStorage::message(std::string_view id) {
  return with_connection([&](Connection& conn) -> Result<std::optional<FoundMessage>> {
    struct Row {
      ChatMessage message;
      std::int64_t rowid = 0;
      std::string conversation_id;
    };
    constexpr std::array<std::string_view, kMessageColumns + 2> names{
        "id", "role", "content", "created_at", "citations", "steps", "pages", "usage", "rowid_", "conversation_id"};
    auto row = rows::first_of(rows::rows_of<Row>(
        conn, "SELECT rowid AS rowid_, * FROM messages WHERE id = ?1", names,
        [](const Statement& r, const std::array<int, kMessageColumns + 2>& at) -> orvex_sqlite::Result<Row> {
          std::array<int, kMessageColumns> message_at;
          std::copy_n(at.begin(), kMessageColumns, message_at.begin());
          auto message = message_of(r, message_at);
          if (!message) return std::unexpected(message.error());
          auto rowid = r.get<std::int64_t>(at[kMessageColumns]);
          if (!rowid) return std::unexpected(rowid.error());
          auto conversation_id = r.get<std::string>(at[kMessageColumns + 1]);
          if (!conversation_id) return std::unexpected(conversation_id.error());
          return Row{std::move(*message), *rowid, std::move(*conversation_id)};
        },
        id));
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<FoundMessage>();
    auto question = rows::scalar<std::string>(
        conn,
        "SELECT content FROM messages WHERE conversation_id = ?1 AND role = 'user' AND rowid < ?2 "
        "ORDER BY rowid DESC LIMIT 1",
        (*row)->conversation_id, (*row)->rowid);
    if (!question) return std::unexpected(question.error());
    return FoundMessage{std::move((*row)->message), std::move((*row)->conversation_id), question->value_or("")};
  });
}

Result<std::vector<std::pair<ConversationSummary, std::vector<ChatMessage>>>> SqliteStorage::all_messages() {
  using Listing = std::vector<std::pair<ConversationSummary, std::vector<ChatMessage>>>;
  return with_connection([&](Connection& conn) -> Result<Listing> {
    auto summaries = rows::rows_of<ConversationSummary>(
        conn, "SELECT id, title, created_at, books FROM conversations ORDER BY created_at, rowid", kConversationNames,
        summary_of);
    if (!summaries) return std::unexpected(summaries.error());
    Listing out;
    out.reserve(summaries->size());
    for (ConversationSummary& summary : *summaries) {
      auto messages = messages_of(conn, summary.id);
      if (!messages) return std::unexpected(messages.error());
      out.emplace_back(std::move(summary), std::move(*messages));
    }
    return out;
  });
}

}  // namespace sb_store::sqlite
