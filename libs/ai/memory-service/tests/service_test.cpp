// The memory service over the real catalogue: loading once and keeping, not-found and unknown
// providers, creation with its one announcement, and the provider registry.
#include "libs/ai/memory-service/service.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "libs/ai/memory-llm/traced.h"
#include "libs/ai/memory-service/tests/memory_fixture.h"
#include "libs/platform/clock/clock.h"

namespace memory_service::service {
namespace {

using testing::GatedProvider;

// The real catalogue; the calls that reach it are counted.
class CountingCatalog final : public memory_storage::MemoryCatalog {
 public:
  explicit CountingCatalog(std::shared_ptr<memory_storage::MemoryCatalog> real) : real_(std::move(real)) {}
  mutable std::atomic<int> calls{0};
  template <class T>
  using Result = memory_storage::Result<T>;
  Result<std::vector<std::string>> list_ids() const override {
    ++calls;
    return real_->list_ids();
  }
  Result<std::shared_ptr<memory_storage::MemoryStore>> open(std::string_view id) override {
    ++calls;
    return real_->open(id);
  }
  Result<std::shared_ptr<memory_storage::MemoryStore>> create(std::string_view id, const memory_storage::MemoryMeta& m) override {
    ++calls;
    return real_->create(id, m);
  }
  Result<std::shared_ptr<memory_storage::MemoryStore>> create_reserved(std::string_view id,
                                                                       const memory_storage::MemoryMeta& m) override {
    ++calls;
    return real_->create_reserved(id, m);
  }
  Result<std::string> trash(std::string_view id) override { return real_->trash(id); }
  Result<void> purge(std::string_view id) override { return real_->purge(id); }
  Result<std::string> set_aside(std::string_view id) override { return real_->set_aside(id); }
  void close() override { real_->close(); }
  std::filesystem::path uploads_dir() const override { return real_->uploads_dir(); }

 private:
  std::shared_ptr<memory_storage::MemoryCatalog> real_;
};

struct Profile {
  orvex_testing::TempDir dir;
  orvex_clock::SystemClock clock;
  std::shared_ptr<CountingCatalog> catalog =
      std::make_shared<CountingCatalog>(*memory_storage::catalog::FsCatalog::create(dir.path(), clock));
  std::shared_ptr<orvex_testing::FakeLlmProvider> llm = std::make_shared<orvex_testing::FakeLlmProvider>();
  MemoryService service{catalog, providers::ProviderRegistry::with(providers::ProviderRegistry::empty("test"), "orvex", llm),
                        {dir.path() / "imports", {}, {}}, dir.path()};

  memory_domain::memory::MemoryMeta meta(std::string id, std::string llm_name = "orvex") const {
    auto m = memory_domain::memory::MemoryMeta::create(std::move(id), "Mine", {});
    m.config.llm = std::move(llm_name);
    return m;
  }
};

TEST(MemoryService, LoadsOnceAndKeeps) {
  Profile p;
  auto created = p.service.create_reserved(p.meta("m1"));
  ASSERT_TRUE(created) << created.error().to_string();
  MemoryService other{p.catalog, providers::ProviderRegistry::with(providers::ProviderRegistry::empty("t"), "orvex", p.llm),
                      {p.dir.path(), {}, {}}, p.dir.path()};
  auto first = other.get("m1");
  ASSERT_TRUE(first) << first.error().to_string();
  const int calls = p.catalog->calls.load();
  auto second = other.get("m1");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->inner().get(), first->inner().get());
  EXPECT_EQ(p.catalog->calls.load(), calls);
  auto ids = other.memory_ids();
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, std::vector<std::string>{"m1"});
}

TEST(MemoryService, NotFoundAndUnknownProviders) {
  Profile p;
  std::filesystem::create_directories(p.dir.path() / "memories" / "ghost");  // no meta.json: not listed
  auto ghost = p.service.get("ghost");
  ASSERT_FALSE(ghost);
  EXPECT_EQ(ghost.error(), memory::ServiceError::not_found("memory ghost not found"));

  auto refused = p.service.create_reserved(p.meta("m2", "elsewhere"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), memory::ServiceError::bad_request("unknown LLM provider 'elsewhere' (known: orvex)"));

  // A stored memory naming a provider this service lacks: refused, and nothing is kept.
  ASSERT_TRUE(p.service.create_reserved(p.meta("m3")));
  MemoryService bare{p.catalog, providers::ProviderRegistry::empty("none"), {p.dir.path(), {}, {}}, p.dir.path()};
  for (int i = 0; i < 2; ++i) {
    auto unknown = bare.get("m3");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), memory::ServiceError::bad_request("unknown LLM provider 'orvex' (known: )"));
  }
}

// A damaged file of a listed memory that the memory cannot rebuild fails its first load with the
// storage error that names the file, never as a memory that is not there; a damaged import queue
// costs only itself: the memory loads with an empty queue and the file is kept aside; so do ledger
// lines that do not read, kept beside the ledger, the memory going on from its state.
TEST(MemoryService, ADamagedFileIsNamedAndNotTakenForAMissingMemory) {
  struct Row {
    const char* file;
    const char* content;
    bool rebuilt;
  };
  for (const Row row : {Row{"queue.json", "[{not json", true}, Row{"queue.json", R"([{"id":1}])", true},
                        Row{"snapshots.index.jsonl", "not json\n{}\n", true},
                        Row{"dag.jsonl", "not json\n{}\n", true}, Row{"state.json", "{\"turn\":", false}}) {
    SCOPED_TRACE(std::string(row.file) + " holding " + row.content);
    Profile p;
    ASSERT_TRUE(p.service.create_reserved(p.meta("m1")));
    const auto damaged = p.dir.path() / "memories" / "m1" / row.file;
    std::ofstream(damaged, std::ios::trunc) << row.content;
    // Another service, as at the next start: nothing of the memory is open yet.
    MemoryService next{*memory_storage::catalog::FsCatalog::create(p.dir.path(), p.clock),
                       providers::ProviderRegistry::with(providers::ProviderRegistry::empty("t"), "orvex", p.llm),
                       {p.dir.path() / "imports", {}, {}}, p.dir.path()};
    auto got = next.get("m1");
    if (row.rebuilt) {
      ASSERT_TRUE(got) << got.error().to_string();
      auto listed = next.set_aside_entries();
      ASSERT_TRUE(listed);
      ASSERT_EQ(listed->size(), 1u);
      EXPECT_EQ((*listed)[0].memory, "m1");
      EXPECT_EQ((*listed)[0].what, row.file);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is<error::service_error::Storage>()) << got.error().to_string();
    const std::string text = got.error().to_string();
    EXPECT_TRUE(text.starts_with("storage: corrupt data in ")) << text;
    EXPECT_NE(text.find(damaged.string()), std::string::npos) << text;
  }
}

TEST(MemoryService, CreationAnnouncesOnce) {
  Profile p;
  auto created = p.service.create_from_meta(p.meta("m1"), orvex_json::read(R"({"source":"test","name":"Other"})").value(),
                                            true);
  ASSERT_TRUE(created) << created.error().to_string();
  auto events = p.catalog->open("m1").value()->load_events();
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ(events->at(0).type, "memory.created");
  std::vector<std::string> keys;
  for (const auto& [key, value] : events->at(0).payload.members()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "config", "source"}));
  EXPECT_EQ(events->at(0).payload.find("name")->as_string(), "Other");
  auto again = p.service.get("m1");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->inner().get(), created->inner().get());
}

TEST(ProviderRegistry, TheLastUnderOneNameWinsAndEveryEntryIsTraced) {
  orvex_engine::Engine engine(1);
  auto first = std::make_shared<orvex_testing::FakeLlmProvider>();
  auto second = GatedProvider::make();
  auto registry = providers::ProviderRegistry::with(
      providers::ProviderRegistry::with(providers::ProviderRegistry::empty("r"), "orvex", first), "orvex", second);
  auto got = registry.get("orvex");
  ASSERT_TRUE(got);
  EXPECT_NE(dynamic_cast<memory_llm::traced::TracedProvider*>(got->get()), nullptr);
  EXPECT_EQ(orvex_json::to_string(orvex_engine::block_on(engine, (*got)->status())), "\"gated status\"");
}

}  // namespace
}  // namespace memory_service::service
