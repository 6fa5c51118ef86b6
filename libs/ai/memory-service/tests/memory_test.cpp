// The open memory on folders the real store wrote: migration, folding, the metadata brought in
// line with the ledger, the integrity check, configuration changes, charges, ownership and the
// author of new nodes.
#include "libs/ai/memory-service/memory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

// A cache whose ledger has gone, or whose migration stopped after its genesis, is migrated whole:
// no load folds the ledger over nothing and drops the messages the cache held.
TEST(MemoryLoad, ACacheWithoutItsLedgerKeepsItsMessages) {
  struct Row {
    const char* name;
    bool keep_genesis;  // dag.jsonl keeps its first node; else it is removed
  };
  for (const Row row : {Row{"the ledger removed", false}, Row{"a migration stopped after its genesis", true}}) {
    SCOPED_TRACE(row.name);
    Folder f;
    const MemoryState before = talked(f);
    ASSERT_GT(before.dag_folded, 1u);
    if (row.keep_genesis) {
      auto nodes = f.opened()->load_nodes();
      ASSERT_TRUE(nodes);
      ASSERT_TRUE(f.opened()->replace_nodes({nodes->front()}));
    } else {
      std::filesystem::remove(f.path / "dag.jsonl");
    }
    auto m = f.load();
    ASSERT_TRUE(m) << m.error().to_string();
    EXPECT_EQ(f.kinds(), (std::vector<std::string>{"genesis", "base"}));
    EXPECT_EQ(message_ids(m->state().snapshot()), (std::vector<std::string>{"u1", "u2"}));
    // Loaded again, from its new ledger, it still holds them.
    EXPECT_EQ(message_ids(f.loaded().state().snapshot()), (std::vector<std::string>{"u1", "u2"}));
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
