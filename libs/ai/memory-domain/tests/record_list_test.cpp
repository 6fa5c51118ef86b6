#include "libs/ai/memory-domain/record_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <ranges>
#include <string>
#include <vector>

#include "libs/ai/memory-domain/state.h"
#include "libs/platform/json/json.h"

namespace memory_domain {
namespace {

using List = RecordList<std::string>;

// Through appends, removals in place (one at a time, in runs, of slots already gone) and the
// compactions they bring, insertion and assignment, the list reads as a vector that had the same
// records erased: its size, every position both ways, iteration forwards and back, its ends, its
// equality and its JSON form.
TEST(RecordList, ReadsAsAVectorWithTheRecordsErased) {
  struct Case {
    const char* name;
    std::size_t appends;  // per round
    unsigned gone;        // one removal round takes one live record in this many (0: a run)
  };
  const Case cases[] = {
      {"a few records, most removed", 3, 2},
      {"sparse removals, no compaction", 50, 40},
      {"dense removals, compactions", 50, 2},
      {"runs from the middle", 100, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    List list;
    std::vector<std::string> model;
    std::mt19937_64 next(7);
    std::size_t made = 0;
    // The list, and a copy and a move of it: each reads as the vector (a copy that dropped the
    // marks of the dead slots would read them as live records).
    const auto reads_as_model = [&](const List& list) {
      ASSERT_EQ(list.size(), model.size());
      ASSERT_EQ(list.empty(), model.empty());
      ASSERT_EQ(std::vector<std::string>(list.begin(), list.end()), model);
      std::vector<std::string> back(list.rbegin(), list.rend());
      std::ranges::reverse(back);
      ASSERT_EQ(back, model);
      for (std::size_t i = 0; i < model.size(); ++i) {
        ASSERT_EQ(list[i], model[i]) << i;
        ASSERT_TRUE(list.alive(list.slot_of(i))) << i;
        ASSERT_EQ(list.position_of(list.slot_of(i)), i) << i;
      }
      if (!model.empty()) {
        ASSERT_EQ(list.front(), model.front());
        ASSERT_EQ(list.back(), model.back());
      }
      ASSERT_EQ(list, List(model));
      ASSERT_EQ(orvex_json::to_json(list), orvex_json::to_json(model));
      ASSERT_LE(list.dead(), list.size());
    };
    const auto check = [&] {
      reads_as_model(list);
      const List copied(list);
      EXPECT_EQ(copied.dead(), list.dead());
      reads_as_model(copied);
      List assigned;
      assigned = list;
      reads_as_model(assigned);
      List source(list);
      const List moved(std::move(source));
      reads_as_model(moved);
    };
    std::size_t compactions = 0;
    for (int round = 0; round < 10; ++round) {
      for (std::size_t i = 0; i < c.appends; ++i, ++made) {
        list.push_back("r" + std::to_string(made));
        model.push_back("r" + std::to_string(made));
      }
      check();
      // Slots of the live records to take out, with one already dead among them when there is one.
      std::vector<std::size_t> positions;
      if (c.gone == 0) {
        const std::size_t from = model.size() / 3;
        for (std::size_t i = from; i < std::min(model.size(), from + c.appends / 2); ++i) positions.push_back(i);
      } else {
        for (std::size_t i = 0; i < model.size(); ++i)
          if (next() % c.gone == 0) positions.push_back(i);
      }
      std::vector<std::size_t> slots;
      for (const std::size_t p : positions) slots.push_back(list.slot_of(p));
      for (std::size_t s = 0; s < list.slots(); ++s) {
        if (!list.alive(s)) {
          slots.push_back(s);
          break;
        }
      }
      std::ranges::sort(slots);
      for (auto it = positions.rbegin(); it != positions.rend(); ++it)
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(*it));
      // Slots keep naming their records until a compaction, which starts a new generation.
      const auto generation = list.generation();
      if (list.erase_slots(slots)) {
        ++compactions;
        EXPECT_NE(list.generation(), generation);
        EXPECT_EQ(list.dead(), 0u);
      } else {
        EXPECT_EQ(list.generation(), generation);
      }
      check();
    }
    if (c.gone == 2) EXPECT_GT(compactions, 0u);
    if (c.gone == 40) EXPECT_EQ(compactions, 0u);

    // Insertion, erasure as a vector's and assignment give a new generation, and read as the
    // vector does.
    const auto generation = list.generation();
    list.insert(std::next(list.begin()), "inserted");
    model.insert(std::next(model.begin()), "inserted");
    EXPECT_NE(list.generation(), generation);
    check();
    const auto inserted = list.generation();
    list.erase(std::next(list.begin(), 2));
    model.erase(std::next(model.begin(), 2));
    EXPECT_NE(list.generation(), inserted);
    check();
    List other = list;
    EXPECT_EQ(other.generation(), list.generation());
    other = List{"a", "b"};
    EXPECT_NE(other.generation(), list.generation());
    EXPECT_EQ(std::vector<std::string>(other.begin(), other.end()), (std::vector<std::string>{"a", "b"}));
  }
}

struct Record {
  std::string id;
  friend bool operator==(const Record&, const Record&) = default;
};

// A list moved from starts a generation of its own, so an index that had read it does not answer
// from its old slots once it is filled again, whether the move built a list or assigned one, and
// whether the list had dead slots.
TEST(RecordList, AMovedFromListIsANewGenerationForItsIndex) {
  struct Case {
    const char* name;
    bool assign;       // moved by assignment, else by construction
    bool dead_slots;   // a record taken out before the move
  };
  const Case cases[] = {
      {"moved into a new list", false, false},
      {"moved into a new list with a dead slot", false, true},
      {"assigned to another list", true, false},
      {"assigned to another list with a dead slot", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordList<Record> list{{"n0"}, {"n1"}, {"n2"}};
    if (c.dead_slots) list.erase_slots({1});
    state::IdIndex index;
    ASSERT_EQ(index.find(list, "n2"), 2u);
    const auto generation = list.generation();
    RecordList<Record> taken;
    if (c.assign) {
      taken = std::move(list);
    } else {
      RecordList<Record> built(std::move(list));
      taken = built;
    }
    EXPECT_NE(list.generation(), generation);
    // Filled again in another order: the index answers the new slots.
    for (const char* id : {"n2", "n0", "n1"}) list.push_back({id});
    EXPECT_EQ(index.find(list, "n0"), 1u);
    EXPECT_EQ(index.find(list, "n2"), 0u);
    EXPECT_EQ(index.find(list, "n1"), 2u);
    EXPECT_EQ(taken.size(), c.dead_slots ? 2u : 3u);
  }
}

TEST(RecordList, JsonRoundTrip) {
  List list{"a", "b", "c", "d"};
  list.erase_slots({1});
  const auto text = orvex_json::to_json(list);
  EXPECT_EQ(text, R"(["a","c","d"])");
  const auto read = orvex_json::from_text<List>(text);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, list);
  EXPECT_EQ(read->dead(), 0u);
}

}  // namespace
}  // namespace memory_domain
