#include "libs/execution/rurodi-task-store/rules/rules.h"

#include <gtest/gtest.h>

#include "libs/testing/json.h"

namespace rurodi_task_rules {
namespace {

using orvex_testing::json;

TEST(RequiredString, AnswersTheStringMemberAndRefusesEverythingElse) {
  struct Case {
    const char* arguments;
    const char* key;
    std::expected<std::string, std::string> want;
  };
  const Case cases[] = {
      {R"({"question":"Which file?","scope":"run"})", "question", "Which file?"},
      {R"({"question":""})", "question", ""},
      {R"({"question":7})", "question", std::unexpected("question must be a string")},
      {R"({"question":null})", "question", std::unexpected("question must be a string")},
      {R"({"other":"x"})", "question", std::unexpected("question must be a string")},
      {R"(["question"])", "question", std::unexpected("question must be a string")},
      {R"("question")", "question", std::unexpected("question must be a string")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(inputs::required_string(json(c.arguments), c.key), c.want) << c.arguments;
  }
}

TEST(TodoId, ReadsTheUuidOrSaysWhatIsWrong) {
  auto id = policy::todo_id(json(R"({"todo_id":"67E55044-10B1-426F-9247-BB680E5FE0C8"})"));
  ASSERT_TRUE(id.has_value()) << id.error();
  EXPECT_EQ(id->to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8");

  EXPECT_EQ(policy::todo_id(json(R"({"todo_id":42})")).error(), "todo_id must be a string");
  EXPECT_EQ(policy::todo_id(json(R"({})")).error(), "todo_id must be a string");
  // The parse failure comes after the rule's own words, as its cause.
  const std::string not_uuid = policy::todo_id(json(R"({"todo_id":"todo-1"})")).error();
  EXPECT_EQ(not_uuid, "todo_id must be a UUID: " + orvex_hash::Uuid::parse("todo-1").error());
}

TEST(AuthorityRank, RanksExactWordsOnly) {
  struct Case {
    const char* authority;
    std::uint8_t rank;
  };
  const Case cases[] = {{"user", 3}, {"system", 2}, {"agent", 1}, {"User", 1}, {"SYSTEM", 1}, {"", 1}, {"user ", 1}};
  for (const Case& c : cases) EXPECT_EQ(context_rules::authority_rank(c.authority), c.rank) << c.authority;
}

TEST(RequiredChildSource, PrefixesTheSlot) {
  EXPECT_EQ(policy::required_child_source("review"), "rurodi:required-child:review");
  EXPECT_EQ(policy::required_child_source(""), "rurodi:required-child:");
}

}  // namespace
}  // namespace rurodi_task_rules
