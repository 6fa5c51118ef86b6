#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "libs/sourcebook/sb-store/tests/book_fixture.h"

namespace sb_store::testing {
namespace {

using sb_domain::model::ChatMessage;
using sb_domain::model::Citation;

class ChatStoreTest : public BookTest {
 protected:
  std::string start(std::string_view title, std::optional<std::vector<std::string>> books = std::nullopt) {
    auto c = store_->add_conversation(title, books);
    EXPECT_TRUE(c.has_value()) << c.error().to_string();
    return c ? c->id : "";
  }
  ChatMessage say(const std::string& conversation, std::string_view role, std::string_view content,
                  orvex_json::Value usage = orvex_json::Value()) {
    auto m = store_->add_message(conversation, role, content, {}, {}, {}, usage);
    EXPECT_TRUE(m.has_value()) << m.error().to_string();
    return m.value_or(ChatMessage{});
  }
  void stamp(std::string_view table, std::string_view id, std::string_view time) {
    shell("UPDATE " + std::string(table) + " SET created_at = '" + std::string(time) + "' WHERE id = '" +
          std::string(id) + "';");
  }
};

TEST_F(ChatStoreTest, ListsByLatestActivityAndKeepsBooksApart) {
  const auto older = start("Older", std::vector<std::string>{"b1"});
  const auto newer = start("Newer");
  const auto answered = say(older, "user", "hi");
  stamp("conversations", older, "2025-01-01T10:00:00+00:00");
  stamp("conversations", newer, "2025-01-01T10:05:00+00:00");
  stamp("messages", answered.id, "2025-01-01T10:06:00+00:00");
  auto listed = store_->conversations();
  ASSERT_TRUE(listed.has_value()) << listed.error().to_string();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, older);
  EXPECT_EQ((*listed)[0].updated_at, "2025-01-01T10:06:00+00:00");
  EXPECT_EQ((*listed)[0].books, (std::vector<std::string>{"b1"}));
  EXPECT_EQ((*listed)[1].id, newer);
  EXPECT_EQ((*listed)[1].updated_at, "2025-01-01T10:05:00+00:00");
  EXPECT_EQ((*listed)[1].books, std::nullopt);

  // Books absent, unreadable and empty are told apart.
  shell("UPDATE conversations SET books = 'not json' WHERE id = '" + older + "';");
  EXPECT_EQ(store_->conversation(older).value()->books, std::nullopt);
  ASSERT_TRUE(store_->set_conversation_books(older, {}).has_value());
  EXPECT_EQ(shell("SELECT books FROM conversations WHERE id = '" + older + "';"), "[]\n");
  EXPECT_EQ(store_->conversation(older).value()->books, std::vector<std::string>{});
  ASSERT_TRUE(store_->rename_conversation(older, "  Renamed ").has_value());
  EXPECT_EQ(store_->conversation(older).value()->title, "  Renamed ");
  EXPECT_TRUE(store_->rename_conversation("conv_missing", "x").has_value());
  EXPECT_TRUE(store_->set_conversation_books("conv_missing", {"b"}).has_value());
  EXPECT_EQ(store_->conversation("conv_missing").value(), std::nullopt);
}

TEST_F(ChatStoreTest, MessagesKeepTheirListsAndFindTheirQuestion) {
  const auto chat = start("Chat");
  const auto other = start("Other");
  const auto first = say(chat, "user", "What is light?");
  const auto answer = say(chat, "assistant", "A wave.");
  say(other, "user", "Elsewhere");
  const auto second = say(chat, "user", "And sound?");
  const auto again = say(chat, "assistant", "Also a wave.", orvex_json::from_text<orvex_json::Value>(R"({"in":3})").value());
  EXPECT_TRUE(first.id.starts_with("msg_"));
  EXPECT_EQ(answer.usage, orvex_json::Value(orvex_json::Object()));
  EXPECT_EQ(shell("SELECT citations, steps, pages, usage FROM messages WHERE id = '" + answer.id + "';"),
            "[]|[]|[]|{}\n");

  const struct {
    std::string id;
    std::string question;
  } cases[] = {{first.id, ""}, {answer.id, "What is light?"}, {second.id, "What is light?"}, {again.id, "And sound?"}};
  for (const auto& c : cases) {
    auto found = store_->message(c.id);
    ASSERT_TRUE(found.has_value() && found->has_value()) << c.id;
    EXPECT_EQ((*found)->conversation_id, chat);
    EXPECT_EQ((*found)->question, c.question) << c.id;
    EXPECT_EQ((*found)->message.id, c.id);
  }
  EXPECT_EQ(store_->message("msg_missing").value(), std::nullopt);

  // Messages of one second come back in the order they were added.
  shell("UPDATE messages SET created_at = '2025-01-01T10:00:00+00:00';");
  auto conversation = store_->conversation(chat).value().value();
  std::vector<std::string> contents;
  for (const auto& m : conversation.messages) contents.push_back(m.content);
  EXPECT_EQ(contents, (std::vector<std::string>{"What is light?", "A wave.", "And sound?", "Also a wave."}));
  EXPECT_EQ(conversation.messages.back().usage, again.usage);

  // Damaged lists read as empty ones, a damaged usage as an empty object.
  shell("UPDATE messages SET citations = '{\"n\":1}', steps = '[1]', pages = 'x', usage = 'nope' WHERE id = '" +
        again.id + "';");
  const auto damaged = store_->message(again.id).value().value().message;
  EXPECT_TRUE(damaged.citations.empty() && damaged.steps.empty() && damaged.pages.empty());
  EXPECT_EQ(damaged.usage, orvex_json::Value(orvex_json::Object()));
  EXPECT_EQ(damaged.annotation, std::nullopt);

  ASSERT_TRUE(store_->delete_conversation(chat).has_value());
  EXPECT_EQ(store_->message(answer.id).value(), std::nullopt);
  EXPECT_EQ(shell("SELECT count(*) FROM messages;"), "1\n");
  EXPECT_TRUE(store_->delete_conversation(chat).has_value());
}

TEST_F(ChatStoreTest, CitationsRoundTripAndAMessageNeedsItsConversation) {
  const auto chat = start("Chat");
  Citation c;
  c.n = 1;
  c.chunk_id = "src_a:0";
  c.source_id = "src_a";
  c.kind = sb_domain::model::Kind::Pdf;
  c.book_id = "b1";
  auto added = store_->add_message(chat, "assistant", "See [1].", {c}, {"searched"}, {"topic/x"}, orvex_json::Value());
  ASSERT_TRUE(added.has_value()) << added.error().to_string();
  const auto read = store_->message(added->id).value().value().message;
  EXPECT_EQ(read, *added);

  auto orphan = store_->add_message("conv_missing", "user", "x", {}, {}, {}, orvex_json::Value());
  ASSERT_FALSE(orphan.has_value());
  EXPECT_EQ(orphan.error().to_string(), "database error: FOREIGN KEY constraint failed");
}

TEST_F(ChatStoreTest, AllMessagesOldestFirstWithCreationAsUpdate) {
  const auto a = start("A");
  const auto b = start("B");
  stamp("conversations", a, "2025-01-02T00:00:00+00:00");
  stamp("conversations", b, "2025-01-01T00:00:00+00:00");
  say(a, "user", "one");
  say(a, "assistant", "two");
  auto all = store_->all_messages();
  ASSERT_TRUE(all.has_value()) << all.error().to_string();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].first.id, b);
  EXPECT_TRUE((*all)[0].second.empty());
  EXPECT_EQ((*all)[1].first.id, a);
  EXPECT_EQ((*all)[1].first.updated_at, (*all)[1].first.created_at);
  ASSERT_EQ((*all)[1].second.size(), 2u);
  EXPECT_EQ((*all)[1].second[0].content, "one");
}

}  // namespace
}  // namespace sb_store::testing
