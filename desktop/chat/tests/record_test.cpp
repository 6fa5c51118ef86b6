#include "desktop/chat/record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "libs/platform/json/json.h"

namespace orvex_chat::chat::record {
namespace {

using rurodi_model::model::UserMessage;

Uuid id(std::uint8_t n) {
  Uuid::Bytes bytes{};
  bytes[15] = n;
  return Uuid(bytes);
}

Said said(std::uint64_t index, std::vector<Uuid> calls = {}) {
  return Said{std::move(calls), stamp::Stamp::person(stamp::Surface::Chat),
              UserMessage{"message " + std::to_string(index)}, 1000 + index, id(static_cast<std::uint8_t>(100 + index)),
              index};
}

Call call(std::uint8_t n, std::optional<std::uint64_t> at = std::nullopt) {
  Call c;
  c.at = at;
  c.name = "run " + std::to_string(n);
  c.input = "1 + " + std::to_string(n);
  c.stamp = stamp::Stamp::runtime(std::nullopt);
  c.id = id(n);
  c.started = 5000;
  return c;
}

Call finished(Call c, Outcome outcome) {
  c.finished = Finished{false, 0, std::move(outcome), std::nullopt};
  return c;
}

std::vector<std::uint64_t> indices(const std::vector<Said>& list) {
  std::vector<std::uint64_t> out;
  for (const Said& s : list) out.push_back(s.index);
  return out;
}

std::vector<Uuid> ids(const std::vector<Call>& list) {
  std::vector<Uuid> out;
  for (const Call& c : list) out.push_back(c.id);
  return out;
}

// Ranges of said messages are clamped to what is held and empty unless from < to.
TEST(InMemoryTest, MessagesAreReadByClampedRange) {
  InMemory archive;
  for (std::uint64_t i = 0; i < 5; ++i) archive.append(said(i));
  EXPECT_EQ(archive.len(), 5u);
  struct Case {
    std::uint64_t from, to;
    std::vector<std::uint64_t> expected;
  } cases[] = {
      {0, 5, {0, 1, 2, 3, 4}}, {1, 3, {1, 2}}, {3, 99, {3, 4}}, {5, 9, {}}, {7, 9, {}}, {3, 3, {}}, {4, 2, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(indices(archive.messages(c.from, c.to)), c.expected) << c.from << ".." << c.to;
  EXPECT_EQ(archive.messages(2, 3).front(), said(2));
}

// A said entry gives the calls it names their `at`; calls are then read by the range of `at`,
// and those without one are the waiting calls.
TEST(InMemoryTest, SaidEntryClaimsItsCalls) {
  InMemory archive;
  archive.append(said(0));
  archive.append(CallBegun{call(1)});
  archive.append(CallBegun{call(2)});
  archive.append(CallBegun{call(3)});
  archive.append(said(1, {id(1), id(3), id(9)}));
  archive.append(said(2, {id(2)}));
  archive.append(CallBegun{call(4)});
  EXPECT_EQ(ids(archive.calls(0, 2)), (std::vector{id(1), id(3)}));
  EXPECT_EQ(ids(archive.calls(2, 3)), std::vector{id(2)});
  EXPECT_EQ(ids(archive.calls(0, 9)), (std::vector{id(1), id(2), id(3)}));
  EXPECT_TRUE(archive.calls(3, 9).empty());
  EXPECT_EQ(ids(archive.waiting_calls()), std::vector{id(4)});
  EXPECT_EQ(archive.calls(1, 2).front().at, 1u);
}

// Finishing: a running call gets its outcome; a call of a cleared conversation is updated where
// it was moved; a call never begun is added as it is. Clearing empties the messages and moves
// every call aside; results are still found there.
TEST(InMemoryTest, FinishingAndClearing) {
  InMemory archive;
  archive.append(said(0));
  archive.append(CallBegun{call(1)});
  archive.append(said(1, {id(1)}));
  archive.append(CallBegun{call(2)});  // still open when cleared
  archive.append(CallFinished{finished(call(1, 1), Outcome::value(orvex_json::Value(7)))});
  EXPECT_EQ(archive.call_result(id(1)), Outcome::value(orvex_json::Value(7)));
  EXPECT_EQ(archive.call_result(id(2)), std::nullopt);  // not finished
  EXPECT_EQ(archive.call_result(id(9)), std::nullopt);  // not known

  archive.append(Cleared{});
  EXPECT_EQ(archive.len(), 0u);
  EXPECT_TRUE(archive.messages(0, 9).empty());
  EXPECT_TRUE(archive.waiting_calls().empty());
  EXPECT_TRUE(archive.calls(0, 9).empty());
  EXPECT_EQ(archive.call_result(id(1)), Outcome::value(orvex_json::Value(7)));

  archive.append(CallFinished{finished(call(2), Outcome::failed("boom"))});
  archive.append(CallFinished{finished(call(5, 0), Outcome::value(orvex_json::Value("late")))});
  EXPECT_EQ(archive.call_result(id(2)), Outcome::failed("boom"));
  EXPECT_EQ(archive.call_result(id(5)), Outcome::value(orvex_json::Value("late")));
  const InMemory::State state = archive.state();
  EXPECT_EQ(ids(state.cleared), (std::vector{id(1), id(2)}));
  EXPECT_EQ(ids(state.calls), std::vector{id(5)});
  EXPECT_EQ(ids(archive.calls(0, 1)), std::vector{id(5)});

  // The new conversation counts from 0 again; an id found in both lists answers the cleared one.
  archive.append(said(0));
  EXPECT_EQ(archive.len(), 1u);
  archive.append(CallBegun{call(1)});
  EXPECT_EQ(archive.call_result(id(1)), Outcome::value(orvex_json::Value(7)));
  EXPECT_EQ(archive.observed_upto(), std::nullopt);
  EXPECT_EQ(archive.problem(), std::nullopt);
  EXPECT_TRUE(archive.flush());
}

// An id may be begun more than once: a said entry claims every call of that id, a finish and a
// lookup find the first one, also after clearing moved them aside, and the calls of the next
// conversation with that id are claimed again without touching the cleared ones.
TEST(InMemoryTest, AnIdHeldTwiceIsClaimedEverywhereAndFinishedInItsFirstPlace) {
  InMemory archive;
  archive.append(CallBegun{call(1)});
  archive.append(CallBegun{call(2)});
  archive.append(CallBegun{call(1)});
  archive.append(said(0, {id(1)}));
  const auto places = [](const std::vector<Call>& list) {
    std::vector<std::optional<std::uint64_t>> out;
    for (const Call& c : list) out.push_back(c.at);
    return out;
  };
  EXPECT_EQ(places(archive.state().calls), (std::vector<std::optional<std::uint64_t>>{0, std::nullopt, 0}));
  archive.append(CallFinished{finished(call(1), Outcome::value(orvex_json::Value(1)))});
  archive.append(CallFinished{finished(call(1), Outcome::value(orvex_json::Value(2)))});
  const InMemory::State held = archive.state();
  EXPECT_EQ(held.calls[0].finished->outcome, Outcome::value(orvex_json::Value(2)));
  EXPECT_FALSE(held.calls[2].finished.has_value());
  EXPECT_EQ(archive.call_result(id(1)), Outcome::value(orvex_json::Value(2)));

  archive.append(Cleared{});
  archive.append(CallBegun{call(2)});
  archive.append(said(0, {id(2)}));
  archive.append(CallFinished{finished(call(2), Outcome::failed("first place"))});
  const InMemory::State after = archive.state();
  EXPECT_EQ(ids(after.cleared), (std::vector{id(1), id(2), id(1)}));
  EXPECT_EQ(after.cleared[1].finished->outcome, Outcome::failed("first place"));
  EXPECT_EQ(places(after.cleared), (std::vector<std::optional<std::uint64_t>>{0, std::nullopt, 0}));
  EXPECT_EQ(places(after.calls), (std::vector<std::optional<std::uint64_t>>{0}));
  EXPECT_FALSE(after.calls[0].finished.has_value());
  EXPECT_EQ(ids(archive.calls(0, 1)), std::vector{id(2)});
}

// Outcomes above 2048 bytes are cut for keeping, on a character boundary.
TEST(HeldOutcomeTest, CutsLongOutcomes) {
  const std::string long_text(4998, 'x');            // "…" as a JSON string: 5000 bytes
  const std::string accented = std::string(2047, 'a') + "é";  // the cut falls inside "é"
  struct Case {
    const char* name;
    Outcome outcome;
    Held expected;
  } cases[] = {
      {"none", Outcome::none(), Held{Outcome::none(), false, 0}},
      {"short value", Outcome::value(orvex_json::Value(orvex_json::Object{{"a", 1}})),
       Held{Outcome::value(orvex_json::Value(orvex_json::Object{{"a", 1}})), false, 7}},
      {"5000-byte value", Outcome::value(orvex_json::Value(long_text)),
       Held{Outcome::value(orvex_json::Value("\"" + std::string(2047, 'x'))), true, 5000}},
      {"value of exactly 2048 bytes", Outcome::value(orvex_json::Value(std::string(2046, 'y'))),
       Held{Outcome::value(orvex_json::Value(std::string(2046, 'y'))), false, 2048}},
      {"100-byte failure", Outcome::failed(std::string(100, 'e')), Held{Outcome::failed(std::string(100, 'e')), false, 100}},
      {"long failure", Outcome::failed(accented + "tail"), Held{Outcome::failed(std::string(2047, 'a')), true, 2053}},
  };
  for (const Case& c : cases) EXPECT_EQ(held_outcome(c.outcome), c.expected) << c.name;
  // The held value of the 5000-byte outcome is itself a 2048-byte JSON string.
  const Held held = held_outcome(Outcome::value(orvex_json::Value(long_text)));
  ASSERT_NE(held.outcome.value_if(), nullptr);
  EXPECT_EQ(held.outcome.value_if()->as_string().size(), 2048u);
}

}  // namespace
}  // namespace orvex_chat::chat::record
