// The token budget: what each phase removes, in which order, and what never goes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "libs/ai/memory-pipeline/budget.h"

namespace memory_pipeline::budget {
namespace {

using context::ContextSection;
using memory_domain::models::Message;
using memory_domain::models::Speaker;

Message msg(std::string content, bool observed, Speaker role = Speaker::User) {
  Message m;
  m.id = "m" + content;
  m.content = std::move(content);
  m.observed = observed;
  m.role = role;
  return m;
}

std::vector<std::string> contents(const std::vector<Message>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.content);
  return out;
}

struct Case {
  const char* name;
  std::vector<ContextSection> sections;
  std::vector<Message> messages;
  std::uint64_t instruction;
  std::uint64_t budget;
  std::uint64_t keep;
  // expected
  std::vector<ContextSection> sections_after;
  std::vector<std::string> messages_after;
  Fitted fitted;
};

TEST(Budget, PhasesAsTheTableSays) {
  const std::vector<Case> cases = {
      {"budget 0 changes nothing",
       {{"wiki_index", "abcd", {}}},
       {msg("abcdefgh", true), msg("x", false)},
       5,
       0,
       0,
       {{"wiki_index", "abcd", {}}},
       {"abcdefgh", "x"},
       {{}, 0, 5 + 9 + 2 + 1, 0, 0}},
      {"an empty section costs 8 and goes at its first cut",
       {{"other_conversations", "", {}}},
       {},
       0,
       1,
       0,
       {},
       {},
       {{"other_conversations"}, 1, 0, 0, 0}},
      {"the observed assistant message goes although the context fits",
       {},
       {msg("a", true, Speaker::Assistant), msg("u", false), msg("v", false)},
       0,
       1000,
       1,
       {},
       {"u", "v"},
       {{}, 1000, 2, 1, 0}},
      {"other conversations give way line by line before the reflections",
       {{"reflections", "dddd\neeee", {"r1", "r2"}}, {"other_conversations", "aaaa\nbbbb\ncccc", {"o1", "o2", "o3"}}},
       {},
       0,
       9,
       0,
       {{"reflections", "eeee", {"r2"}}},
       {},
       {{"other_conversations", "reflections"}, 9, 9, 0, 0}},
      {"one cut of two pages removes the last page and its id",
       {{"wiki_pages", "page one\n\npage two", {"a", "b"}}},
       {},
       0,
       10,
       0,
       {{"wiki_pages", "page one", {"a"}}},
       {},
       {{"wiki_pages"}, 10, 10, 0, 0}},
      {"six messages, keep 4, the first two observed",
       {{"pinned_pages", std::string(400, 'p'), {"p"}}},
       {msg("1111", true), msg("2222", true, Speaker::Assistant), msg("3333", false), msg("4444", false),
        msg("5555", false), msg("6666", false)},
       0,
       3,
       4,
       {},
       {"3333", "4444", "5555", "6666"},
       {{"pinned_pages"}, 3, 4, 2, 0}},
      {"six messages, keep 4, the first unobserved goes only at the end",
       {{"pinned_pages", std::string(400, 'p'), {"p"}}},
       {msg("1111", false), msg("2222", true, Speaker::Assistant), msg("3333", false), msg("4444", false),
        msg("5555", false), msg("6666", false)},
       0,
       3,
       4,
       {},
       {"3333", "4444", "5555", "6666"},
       {{"pinned_pages"}, 3, 4, 1, 1}},
      {"the last keep messages survive any budget",
       {{"wiki_index", "a\nb", {}}},
       {msg("one", false), msg("two", true), msg("three", false), msg("four", false)},
       7,
       1,
       2,
       {},
       {"three", "four"},
       {{"wiki_index"}, 1, 7 + 2 + 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sections = c.sections;
    auto messages = c.messages;
    const Fitted fitted = fit(sections, messages, c.instruction, c.budget, c.keep);
    EXPECT_EQ(sections, c.sections_after);
    EXPECT_EQ(contents(messages), c.messages_after);
    EXPECT_EQ(fitted, c.fitted);
  }
}

TEST(Budget, GeneratedContextsReportTheirTotalAndKeepTheLastMessages) {
  static constexpr const char* kKeys[] = {"other_conversations", "recalled_turns", "wiki_index", "reflections",
                                          "observations",        "wiki_folders",   "wiki_pages", "this_conversation",
                                          "viewer_notes",        "pinned_pages",   "unknown"};
  std::mt19937 random(7);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const auto text = [&] {
    std::string t;
    const std::size_t pieces = 1 + pick(5);
    for (std::size_t i = 0; i < pieces; ++i) {
      if (i > 0) t += pick(2) == 0 ? "\n" : "\n\n";
      if (pick(2) == 0) {
        t += std::string(pick(60), 'a');
      } else {
        for (std::size_t n = pick(30); n > 0; --n) t += "é";
      }
    }
    return t;
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<ContextSection> sections;
    for (std::size_t i = pick(8); i > 0; --i) sections.push_back({kKeys[pick(std::size(kKeys))], text(), {}});
    std::vector<Message> messages;
    for (std::size_t i = pick(9); i > 0; --i)
      messages.push_back(msg(text(), pick(2) == 0, pick(2) == 0 ? Speaker::User : Speaker::Assistant));
    const std::uint64_t keep = pick(5);
    const std::uint64_t budget = pick(200);
    const std::uint64_t instruction = pick(50);
    const std::size_t kept = std::min<std::size_t>(keep, messages.size());
    const auto all = contents(messages);
    const std::vector<std::string> last(all.end() - static_cast<std::ptrdiff_t>(kept), all.end());
    const std::size_t before = messages.size();
    const Fitted fitted = fit(sections, messages, instruction, budget, keep);

    std::uint64_t total = instruction;
    for (const auto& s : sections) total += section_cost(s);
    for (const auto& m : messages) total += estimate(m.content);
    EXPECT_EQ(fitted.tokens, total);
    EXPECT_EQ(fitted.dropped_observed + fitted.dropped_unobserved, before - messages.size());
    ASSERT_GE(messages.size(), kept);
    const auto now = contents(messages);
    EXPECT_EQ(std::vector<std::string>(now.end() - static_cast<std::ptrdiff_t>(kept), now.end()), last);
  }
}

TEST(Budget, EstimatesCountCharactersNotBytes) {
  EXPECT_EQ(estimate(""), 0u);
  EXPECT_EQ(estimate("abcd"), 1u);
  EXPECT_EQ(estimate("abcde"), 2u);
  EXPECT_EQ(estimate("éééé"), 1u);  // eight bytes, four characters
  EXPECT_EQ(section_cost({"k", "", {}}), 8u);
}

}  // namespace
}  // namespace memory_pipeline::budget
