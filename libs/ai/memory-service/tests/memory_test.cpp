// The open memory on folders the real store wrote: migration, folding, the metadata brought in
// line with the ledger, the integrity check, configuration changes, charges, ownership and the
// author of new nodes.
#include "libs/ai/memory-service/memory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "libs/ai/memory-service/tests/crash_fixture.h"
#include "libs/ai/memory-service/tests/memory_fixture.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/env.h"

namespace memory_service::memory {
namespace {

using testing::commit;
using testing::Folder;
namespace payload = memory_domain::dag::payload;
using memory_domain::state::MemoryState;
using orvex_testing::read_file;
using orvex_testing::write_file;

ino_t inode(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_ino;
}

using crash::older_state;

TEST(MemoryLoad, AnEmptyLedgerWithoutACacheGetsGenesisBaseAndState) {
  Folder f;
  f.made();
  std::filesystem::remove(f.path / "state.json");
  auto m = f.loaded();
  EXPECT_EQ(f.kinds(), (std::vector<std::string>{"genesis", "base"}));
  EXPECT_TRUE(std::filesystem::exists(f.path / "state.json"));
  EXPECT_EQ(m.meta().name, "Mine");
}

TEST(MemoryLoad, OneGenesisAndAnUnfoldedCacheGetBaseOnly) {
  Folder f;
  { auto m = f.created(); }
  ASSERT_TRUE(f.opened()->save_state(older_state()));
  auto m = f.loaded();
  EXPECT_EQ(f.kinds(), (std::vector<std::string>{"genesis", "base"}));
  auto nodes = f.opened()->load_nodes();
  const auto* base = nodes->back().payload.get<payload::Base>();
  ASSERT_NE(base, nullptr);
  EXPECT_TRUE(base->state->node_of.empty());
  EXPECT_EQ(base->state->conversations.at(0).id, "conv_old");
  EXPECT_EQ(m.state().read([](const auto& s) { return s.conversations.size(); }), 1u);
  // The cache now holds the migrated state.
  auto cache = f.opened()->load_state();
  ASSERT_TRUE(cache && *cache);
  EXPECT_EQ(**cache, m.state().snapshot());
}

TEST(MemoryLoad, HistoryIgnoresTheCacheAndLogsWhatItFolded) {
  Folder f;
  {
    auto m = f.created();
    commit(m, payload::ConversationStarted{"Talk", "live", {}, {}});
  }
  ASSERT_TRUE(f.opened()->save_state(older_state()));
  auto& log = orvex_testing::captured_log();
  log.take();
  auto m = f.loaded();
  EXPECT_EQ(f.kinds(), (std::vector<std::string>{"genesis", "conversation_started"}));
  EXPECT_EQ(m.state().read([](const auto& s) { return s.conversations.at(0).title; }), "Talk");
  bool logged = false;
  for (const auto& line : log.take()) logged |= line.text == "folded 2 node(s) the state cache had not seen";
  EXPECT_TRUE(logged);
}

TEST(MemoryLoad, AnUnreadableCacheFailsWithFewNodesAndIsIgnoredWithMore) {
  struct Row {
    int extra_nodes;  // after the genesis; -1: no ledger at all
    bool loads;
  };
  for (const Row row : {Row{-1, false}, Row{0, false}, Row{1, true}}) {
    SCOPED_TRACE(row.extra_nodes);
    Folder f;
    if (row.extra_nodes < 0) {
      f.made();
    } else {
      auto m = f.created();
      for (int i = 0; i < row.extra_nodes; ++i) commit(m, payload::ConversationStarted{"Talk", "live", {}, {}});
    }
    write_file(f.path / "state.json", "{not a state");
    auto m = f.load();
    EXPECT_EQ(m.has_value(), row.loads);
    if (!m) {
      EXPECT_TRUE(m.error().is<error::service_error::Storage>());
      EXPECT_TRUE(m.error().to_string().starts_with("storage: ")) << m.error().to_string();
    }
  }
}

TEST(MemoryLoad, TheLedgerNamesTheMemory) {
  Folder f;
  {
    auto m = f.created();
    commit(m, payload::Renamed{"Renamed"});
  }
  // meta.json still holds the old name: it is rewritten.
  auto m = f.loaded();
  EXPECT_EQ(m.meta().name, "Renamed");
  EXPECT_EQ(f.opened()->load_meta()->name, "Renamed");
  // Now it agrees and is left as it is.
  const auto before = inode(f.path / "meta.json");
  (void)f.loaded();
  EXPECT_EQ(inode(f.path / "meta.json"), before);
}

TEST(MemoryLoad, AnUnknownParentFailsTheIntegrityCheck) {
  Folder f;
  {
    auto m = f.created();
    commit(m, payload::ConversationStarted{"Talk", "live", {}, {}});
  }
  auto nodes = f.opened()->load_nodes();
  ASSERT_TRUE(nodes);
  const std::vector<memory_domain::dag::node::Node> orphan{nodes->back()};
  ASSERT_TRUE(f.opened()->replace_nodes(orphan));
  const auto expected = memory_domain::dag::integrity::validate_nodes(orphan);
  ASSERT_FALSE(expected);
  auto m = f.load();
  ASSERT_FALSE(m);
  // The ledger's file is named as damaged: what the memory holds does not hold together.
  EXPECT_EQ(m.error(), ServiceError::storage(memory_storage::StorageError::corrupt(f.path / "dag.jsonl", expected.error())));
}

// A memory with a conversation and two messages with parts, its state cache written: the cache a
// ledger left behind.
MemoryState talked(Folder& f) {
  namespace dt = memory_domain::dag::testing;
  auto m = f.created();
  commit(m, payload::ConversationStarted{"Talk", "live", {}, {}});
  const std::string conv = m.state().read([](const auto& s) { return s.conversations.back().id; });
  for (const char* id : {"u1", "u2"}) commit(m, memory_domain::dag::attempt::canonical(dt::user_message(id, conv), true));
  auto state = m.state().snapshot();
  EXPECT_TRUE(f.opened()->save_state(state));
  return state;
}

std::vector<std::string> message_ids(const MemoryState& s) {
  std::vector<std::string> out;
  for (const auto& message : s.messages) out.push_back(message.id);
  return out;
}

// The files set aside in a memory's folder under the name `name` starts with.
std::vector<std::filesystem::path> set_aside(const std::filesystem::path& folder, const std::string& name) {
  std::vector<std::filesystem::path> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().native().starts_with(name + ".set-aside-")) out.push_back(entry.path());
  return out;
}

// A cache whose ledger has gone, or holds fewer nodes than the cache says it folded (a migration
// stopped after its genesis, a file cut short at a line or in the middle of one), is migrated
// whole: no load folds the short ledger over nothing and drops the messages the cache held, the
// short ledger is set aside as it was with a warning, and the next save writes the fuller state.
TEST(MemoryLoad, ACacheWithoutItsLedgerKeepsItsMessages) {
  enum class Cut : std::uint8_t { Removed, Genesis, Lines, HalfTheBytes };
  struct Row {
    const char* name;
    Cut cut;
  };
  for (const Row row : {Row{"the ledger removed", Cut::Removed}, Row{"a migration stopped after its genesis", Cut::Genesis},
                        Row{"the ledger cut to its first lines", Cut::Lines},
                        Row{"the ledger cut at half its bytes", Cut::HalfTheBytes}}) {
    SCOPED_TRACE(row.name);
    Folder f;
    const MemoryState before = talked(f);
    ASSERT_GT(before.dag_folded, 3u);
    const std::filesystem::path ledger = f.path / "dag.jsonl";
    const std::string whole = read_file(ledger);
    std::string cut;
    switch (row.cut) {
      case Cut::Removed: std::filesystem::remove(ledger); break;
      case Cut::Genesis: cut = whole.substr(0, whole.find('\n') + 1); break;
      case Cut::Lines: {
        std::size_t end = 0;
        for (int line = 0; line < 2; ++line) end = whole.find('\n', end) + 1;
        cut = whole.substr(0, end);
        break;
      }
      case Cut::HalfTheBytes: cut = whole.substr(0, whole.size() / 2); break;
    }
    if (row.cut != Cut::Removed) write_file(ledger, cut);
    orvex_testing::captured_log().take();
    auto m = f.load();
    const auto lines = orvex_testing::captured_log().take();
    const auto said = [&lines](const std::string& text) {
      return std::ranges::count_if(lines, [&](const auto& line) { return line.text.find(text) != std::string::npos; });
    };
    ASSERT_TRUE(m) << m.error().to_string();
    EXPECT_EQ(f.kinds(), (std::vector<std::string>{"genesis", "base"}));
    EXPECT_EQ(message_ids(m->state().snapshot()), (std::vector<std::string>{"u1", "u2"}));
    const auto kept = set_aside(f.path, "dag.jsonl");
    if (row.cut == Cut::Removed) {
      EXPECT_TRUE(kept.empty());
    } else {
      ASSERT_EQ(kept.size(), 1u);
      // What the ledger held when it was opened, a torn last line included; the cut is said.
      EXPECT_EQ(read_file(kept[0]), cut);
      EXPECT_EQ(said("trimmed torn final line"), row.cut == Cut::HalfTheBytes ? 1 : 0);
    }
    EXPECT_EQ(said("but the state had folded " + std::to_string(before.dag_folded)), 1);
    // Loaded again, from its new ledger, it still holds them, and its cache is the fuller state.
    EXPECT_EQ(message_ids(f.loaded().state().snapshot()), (std::vector<std::string>{"u1", "u2"}));
    auto cache = f.opened()->load_state();
    ASSERT_TRUE(cache && *cache);
    EXPECT_EQ(message_ids(**cache), (std::vector<std::string>{"u1", "u2"}));
    EXPECT_EQ(set_aside(f.path, "dag.jsonl").size(), kept.size());
  }
}

// An event log that opening set aside is filled again with the events of the ledger's fold, and
// the memory opens with every message its ledger holds.
TEST(MemoryLoad, ADamagedEventLogIsFilledAgainFromTheLedger) {
  struct Row {
    const char* name;
    std::string appended;  // to the event log as the memory wrote it
  };
  for (const Row& row : {Row{"a line that is no event", "{\"type\":\"x\"}\n"}, Row{"garbage", "[{\n[{"}}) {
    SCOPED_TRACE(row.name);
    Folder f;
    talked(f);
    const std::filesystem::path log_file = f.path / "events.jsonl";
    write_file(log_file, (std::filesystem::exists(log_file) ? read_file(log_file) : std::string()) + row.appended);
    const std::string damaged = read_file(log_file);
    auto m = f.load();
    ASSERT_TRUE(m) << m.error().to_string();
    EXPECT_EQ(message_ids(m->state().snapshot()), (std::vector<std::string>{"u1", "u2"}));
    const auto kept = set_aside(f.path, "events.jsonl");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept[0]), damaged);
    // The log reads whole again and numbers on: what the fold raises, then what the memory says.
    m->emit("after.load", orvex_json::Value(orvex_json::Object{}));
    const std::string rebuilt = read_file(log_file);
    std::size_t events = 0;
    for (std::size_t at = 0; at < rebuilt.size(); at = rebuilt.find('\n', at) + 1) {
      auto event = orvex_json::from_text<memory_domain::events::Event>(rebuilt.substr(at, rebuilt.find('\n', at) - at));
      ASSERT_TRUE(event) << rebuilt;
      EXPECT_EQ(event->seq, ++events);
    }
    EXPECT_GT(events, 0u);
    EXPECT_NE(rebuilt.find("\"type\":\"after.load\""), std::string::npos);
  }
}

// A migration whose base is refused fails the load and leaves the state cache byte for byte, and
// so does every load after it until the cache is mended.
TEST(MemoryLoad, ARefusedMigrationLeavesTheCacheAsItWas) {
  Folder f;
  MemoryState edited = talked(f);
  edited.messages[0].content = "edited by hand";
  ASSERT_TRUE(f.opened()->save_state(edited));
  std::filesystem::remove(f.path / "dag.jsonl");
  const std::string cache = read_file(f.path / "state.json");
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load);
    auto m = f.load();
    ASSERT_FALSE(m);
    EXPECT_NE(m.error().to_string().find("Base projection does not match its canonical record"), std::string::npos)
        << m.error().to_string();
    EXPECT_EQ(read_file(f.path / "state.json"), cache);
  }
}

// A ledger damaged in its middle, or whose last line was written twice, costs at most the lines
// that do not read: every other node folds, a line that does not read is moved out of the ledger
// into a file beside it (said in the log) and the memory goes on from where it stood; a node
// written twice reads as one. Metadata that names another id is read as its folder's memory.
TEST(MemoryLoad, ADamagedOrRepeatedLedgerLineCostsOnlyThatLine) {
  namespace dt = memory_domain::dag::testing;
  enum class Damage { garbage_in_the_middle, last_line_twice, meta_names_another };
  for (const Damage damage : {Damage::garbage_in_the_middle, Damage::last_line_twice, Damage::meta_names_another}) {
    SCOPED_TRACE(static_cast<int>(damage));
    Folder f;
    {
      auto m = f.created();
      commit(m, payload::ConversationStarted{"Talk", "live", {}, {}});
      const std::string conv = m.state().read([](const auto& s) { return s.conversations.back().id; });
      for (const char* id : {"u1", "u2", "u3", "u4"})
        commit(m, memory_domain::dag::attempt::canonical(dt::user_message(id, conv), true));
      ASSERT_TRUE(f.opened()->save_state(m.state().snapshot()));
    }
    const std::string whole = read_file(f.path / "dag.jsonl");
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < whole.size();) {
      const std::size_t end = whole.find('\n', at) + 1;
      lines.push_back(whole.substr(at, end - at));
      at = end;
    }
    ASSERT_EQ(lines.size(), 6u);
    std::string damaged;
    const std::string garbage = "{\"id\":\"not a node\n";
    switch (damage) {
      case Damage::garbage_in_the_middle:
        for (std::size_t i = 0; i < lines.size(); ++i) damaged += i == 3 ? garbage : lines[i];
        break;
      case Damage::last_line_twice: damaged = whole + lines.back(); break;
      case Damage::meta_names_another: {
        damaged = whole;
        std::string meta = read_file(f.path / "meta.json");
        const std::size_t at = meta.find("\"mem1\"");
        ASSERT_NE(at, std::string::npos) << meta;
        write_file(f.path / "meta.json", meta.replace(at, 6, "\"other\""));
        break;
      }
    }
    write_file(f.path / "dag.jsonl", damaged);
    orvex_testing::captured_log().take();
    auto m = f.loaded();
    std::string logged;
    for (const auto& line : orvex_testing::captured_log().take()) logged += line.text + "\n";
    EXPECT_EQ(m.id(), "mem1");
    const std::vector<std::string> ids = m.state().read([](const MemoryState& s) { return message_ids(s); });
    const std::vector<std::filesystem::path> kept = set_aside(f.path, "dag.jsonl");
    if (damage == Damage::garbage_in_the_middle) {
      EXPECT_EQ(ids, (std::vector<std::string>{"u1", "u3", "u4"}));
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_EQ(read_file(kept[0]), garbage);
      EXPECT_EQ(read_file(f.path / "dag.jsonl").find("not a node"), std::string::npos);
      EXPECT_NE(logged.find("line 4 of the ledger"), std::string::npos) << logged;
    } else {
      EXPECT_EQ(ids, (std::vector<std::string>{"u1", "u2", "u3", "u4"}));
      EXPECT_TRUE(kept.empty());
    }
    // What comes next is kept after what stood, and the next load reads it all again.
    commit(m, payload::Renamed{"Again"});
    auto again = f.loaded();
    EXPECT_EQ(again.meta().name, "Again");
    EXPECT_EQ(again.state().read([](const MemoryState& s) { return message_ids(s); }), ids);
    EXPECT_EQ(set_aside(f.path, "dag.jsonl").size(), kept.size());
  }
}

TEST(MemoryConfigChange, RefusesOrCommitsAndAnnounces) {
  Folder f;
  auto m = f.created();
  m.save_meta();
  auto receiver = m.events()->subscribe();
  const std::string meta_before = read_file(f.path / "meta.json");

  auto other = m.config();
  other.llm = "elsewhere";
  auto invalid = m.config();
  invalid.short_term.max_message_chars = 10;
  for (const auto& [config, message] : {std::pair{other, std::string(kProviderFixed)},
                                        std::pair{invalid, *invalid.validate()}}) {
    auto changed = f.wait(m.set_config(config));
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), ServiceError::bad_request(message));
    EXPECT_EQ(f.kinds(), std::vector<std::string>{"genesis"});
    EXPECT_EQ(read_file(f.path / "meta.json"), meta_before);
  }

  const auto before = inode(f.path / "meta.json");
  auto same = f.wait(m.set_config(m.config()));
  ASSERT_TRUE(same) << same.error().to_string();
  EXPECT_EQ(f.kinds(), (std::vector<std::string>{"genesis", "config"}));
  EXPECT_NE(inode(f.path / "meta.json"), before);
  auto event = receiver.try_recv();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->type, "config.changed");
  ASSERT_EQ(event->payload.members().size(), 2u);
  EXPECT_EQ(event->payload.members()[0].first, "before");
  EXPECT_EQ(event->payload.members()[1].first, "after");
  EXPECT_EQ(orvex_json::to_string(*event->payload.find("before")), orvex_json::to_string(*event->payload.find("after")));
}

TEST(MemoryCharges, NothingToBookCommitsNothing) {
  Folder f;
  auto m = f.created();
  m.apply_charges({});
  EXPECT_EQ(f.kinds(), std::vector<std::string>{"genesis"});
  commit(m, payload::ConversationStarted{"Talk", "live", {}, {}});
  const std::string conv = m.state().read([](const auto& s) { return s.conversations.at(0).id; });
  commit(m, payload::Message{conv, memory_domain::models::Speaker::User, "hi", {}, true});
  const std::string msg = m.state().read([](const auto& s) { return s.messages.at(0).id; });
  m.apply_charges({{msg, "observer", 120, 30, 1}, {msg, "observer", 5, 5, 2}});
  EXPECT_EQ(f.kinds().back(), "message_notes");
  const auto usage = m.state().read([](const auto& s) { return *s.messages.at(0).usage->find("observer"); });
  EXPECT_EQ(usage, (memory_domain::models::TokenUsage{3, 125, 35}));
}

TEST(MemoryOwnership, OnlyTheOneHandleTakesAnOwner) {
  Folder f;
  auto attached = Memory::with_lifetime_owner(f.created(), std::make_shared<int>(1));
  ASSERT_TRUE(attached) << attached.error().to_string();
  const Memory second = *attached;
  auto refused = Memory::with_lifetime_owner(*attached, std::make_shared<int>(2));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ServiceError::internal(std::string(kPublished)));
}

TEST(MemoryAuthor, TheFirstNamedDeviceThatIsNotBlank) {
  struct Row {
    const char* device;
    const char* host;
    const char* computer;
    const char* author;
  };
  const std::vector<Row> rows = {
      {nullptr, nullptr, nullptr, "local"},
      {"  ", "\t", " ", "local"},
      {nullptr, "  desk  ", "other", "  desk  "},
      {"poc", "desk", nullptr, "poc"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.author);
    orvex_testing::SavedEnv saved({"MEMORY_POC_DEVICE", "HOSTNAME", "COMPUTERNAME"});
    orvex_testing::put_env("MEMORY_POC_DEVICE", row.device);
    orvex_testing::put_env("HOSTNAME", row.host);
    orvex_testing::put_env("COMPUTERNAME", row.computer);
    Folder f;
    (void)f.created();
    auto nodes = f.opened()->load_nodes();
    ASSERT_TRUE(nodes);
    EXPECT_EQ(nodes->at(0).author, row.author);
  }
}

}  // namespace
}  // namespace memory_service::memory
