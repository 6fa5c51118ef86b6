// A desktop memory profile made for benchmarks: the runtime's "Personal" memory and as many more
// as asked, each holding one live conversation whose messages are stored as the chat's transcript
// record stores them (one text part carrying the chat's own value). They are committed to the
// ledger directly: `Memory::record` would also keep a snapshot of the whole state after each one.
// Nothing reaches a model. Header only.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/memory-engine/dag_record.h"
#include "desktop/memory-engine/desktop_config.h"
#include "desktop/memory-engine/engine.h"
#include "libs/ai/memory-service/conversations.h"
#include "libs/ai/memory-service/service.h"
#include "libs/ai/memory-storage/store.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/no_stage_models.h"

namespace orvex_bench::memory_profile {

namespace fs = std::filesystem;
namespace record = orvex_chat::chat::record;
using memory_service::memory::Memory;
using orvex_memory_engine::dag_record::DagRecord;


inline orvex_provider::Sources no_keys() {
  orvex_provider::Sources sources;
  sources.saved_keys = [] { return std::map<std::string, std::string>{}; };
  return sources;
}

// Message `index` of a conversation: the person's at even indices, the assistant's at odd ones.
inline record::Said said(std::uint64_t index) {
  record::Said s;
  const bool person = index % 2 == 0;
  s.stamp.role = person ? orvex_chat::chat::stamp::Role::User : orvex_chat::chat::stamp::Role::Assistant;
  s.stamp.actor = person ? orvex_chat::chat::stamp::Actor::Person : orvex_chat::chat::stamp::Actor::Assistant;
  s.stamp.trust = orvex_chat::chat::stamp::Trust::Host;
  const std::string text = "message " + std::to_string(index) + " about the river and the boats on it, one line";
  if (person) {
    s.message = rurodi_model::model::UserMessage{text};
  } else {
    s.message = rurodi_model::model::AssistantMessage{text, {}};
  }
  s.time = 1'700'000'000'000 + index;
  s.id = record::Uuid::new_v4();
  s.index = index;
  return s;
}

// Waits until no one holds the profile's writer lock (a transcript record's writer lets go of its
// memory once it has ended).
inline void until_free(const fs::path& root) {
  const fs::path lock =
      root / "memory_engine" / "coordination" / "session_writer" / "orvex-memory" / "desktop.running.lock";
  for (;;) {
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
      ::close(fd);
      if (free) return;
    }
    std::this_thread::yield();
  }
}

inline std::expected<orvex_memory_engine::Engine, std::string> open_engine(orvex_engine::Engine& engine,
                                                                            const fs::path& root) {
  return orvex_engine::block_on(engine, orvex_memory_engine::Engine::open(root, std::make_shared<orvex_testing::NoStageModels>()));
}

// The memory's live conversation with `messages` more messages.
inline void fill(orvex_engine::Engine& engine, const Memory& memory, int messages) {
  namespace external = memory_service::memory::external;
  namespace dag_record = orvex_memory_engine::dag_record;
  auto conversation = orvex_engine::block_on(engine, memory.live_conversation(Memory::ContinueOrNew{}));
  if (!conversation) throw std::runtime_error(conversation.error().to_string());
  const std::string id = conversation->id;
  const external::ReplyAuthor author{"orvex", "orvex", "fast-lane"};
  std::string parent;
  for (int i = 0; i < messages; ++i) {
    const record::Said entry = said(static_cast<std::uint64_t>(i));
    const bool user = i % 2 == 0;
    const std::string text = dag_record::text_of(entry.message);
    memory_domain::models::ChatRecord made =
        user ? external::user_text(id, author, text) : external::reply_text(id, parent, author, text);
    made = dag_record::with_meta(std::move(made), dag_record::audience(entry.stamp), dag_record::said_json(entry));
    if (user) parent = std::visit([](const auto& m) { return std::string(m.id); }, made.message);
    auto committed = memory.commit(memory_domain::dag::payload::CanonicalMessage{
        id, memory_domain::Box<memory_domain::models::ChatRecord>(std::move(made)), user});
    if (!committed) throw std::runtime_error(committed.error().to_string());
  }
  // The state as the program leaves it after a turn, so that a load reads it rather than folding
  // the whole ledger again.
  if (!orvex_engine::block_on(engine, memory.save_state())) throw std::runtime_error("the state was not saved");
}

// Makes the profile at `root` (the memory root) with `memories` memories of `messages` messages
// each, and answers the default memory's folder. Throws std::runtime_error when it cannot.
inline fs::path make(orvex_engine::Engine& engine, const fs::path& root, int memories, int messages) {
  fs::path default_folder;
  std::vector<std::string> extra;
  {
    auto opened = open_engine(engine, root);
    if (!opened) throw std::runtime_error(opened.error());
    default_folder = root / "memory_engine" / "store" / "memories" / opened->memory->id();
  }
  until_free(root);
  if (memories > 1) {
    const orvex_clock::SystemClock clock;
    auto catalog = memory_storage::catalog::FsCatalog::create(root / "memory_engine" / "store", clock);
    if (!catalog) throw std::runtime_error("the catalogue did not open");
    memory_service::service::MemoryService service(
        *catalog,
        memory_service::providers::ProviderRegistry::with(memory_service::providers::ProviderRegistry::empty("bench"),
                                                          "orvex", nullptr),
        {root, {}, {}}, root);
    for (int i = 1; i < memories; ++i) {
      const std::string id = "prj_bench" + std::to_string(i);
      auto meta = memory_domain::memory::MemoryMeta::create(id, "Bench " + std::to_string(i),
                                                            orvex_memory_engine::desktop_config());
      if (!service.create_from_meta(meta, orvex_json::Value(orvex_json::Object{}), false))
        throw std::runtime_error("a memory was not made");
      extra.push_back(id);
    }
  }
  {
    auto opened = open_engine(engine, root);
    if (!opened) throw std::runtime_error(opened.error());
    std::vector<dudo_memory_runtime::MemoryHandle> all{opened->memory};
    for (const std::string& id : extra) {
      auto got = orvex_engine::block_on(engine, opened->runtime->get(id));
      if (!got) throw std::runtime_error(got.error());
      all.push_back(*got);
    }
    for (const auto& memory : all) fill(engine, *memory, messages);
  }
  until_free(root);
  return default_folder;
}

}  // namespace orvex_bench::memory_profile
