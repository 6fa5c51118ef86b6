// The process the crash tests kill, at the point it names on standard output and then waits at:
//
//   migrate <folder> <kind>   loads a memory that has only a cached state, and stops for good
//                             right after the node of that kind is stored: "stored <kind>"
//   journal <folder>          creates a memory with an account binding and makes one journalled
//                             stage call, whose model never answers: "calling"
//   learn <root> <point>      creates the memory "mem1" in the profile <root> through the service
//                             over the real model binding on a stand-in of its own, and records
//                             turns ("recorded <id> <id>" after each) while the background work
//                             learns; it stops for good at the point: "observations" (right after
//                             the observer's change is stored), "reflecting" (while the stand-in
//                             holds the reflector's answer) or "snapshot" (before a snapshot is
//                             written), reporting "at <point>"
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "libs/ai/memory-service/stage_work.h"
#include "libs/ai/memory-service/tests/crash_fixture.h"
#include "libs/ai/memory-service/tests/forwarding_store.h"
#include "libs/ai/memory-service/tests/learning_fixture.h"
#include "libs/ai/memory-service/conversations.h"
#include "libs/ai/memory-storage/catalog.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/fake_llm_provider.h"
#include "libs/testing/reporting_child.h"

namespace {

using namespace memory_service;
using orvex_testing::report_progress;

[[noreturn]] void stay() {
  for (;;) ::pause();
}

int fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 1;
}

// The real store, stopping after the node of the named kind is stored.
class StoppingStore final : public memory_service::testing::ForwardingStore {
 public:
  StoppingStore(std::shared_ptr<memory_storage::MemoryStore> real, std::string kind)
      : ForwardingStore(std::move(real)), kind_(std::move(kind)) {}
  Result<void> append_node(const memory_storage::Node& node) override {
    auto appended = real_->append_node(node);
    if (appended && node.payload.name() == kind_) {
      report_progress("stored " + kind_);
      stay();
    }
    return appended;
  }

 private:
  std::string kind_;
};

// A memory-bound model that reports the call and never answers.
class SilentModel final : public orvex_testing::FakeLlmProvider {
 public:
  std::shared_ptr<memory_llm::LlmProvider> for_memory(memory_llm::MemoryScope) override { return self.lock(); }
  orvex_engine::Task<memory_llm::Result<memory_llm::LlmResponse>> complete_streaming_checked(
      const memory_llm::LlmRequest&, memory_llm::stream_observer::StreamObserver&) override {
    report_progress("calling");
    stay();
    co_return std::unexpected(memory_llm::LlmError::other("unreachable"));
  }
  std::weak_ptr<SilentModel> self;
};

// The real store, stopping for good at the point.
class LearningStore final : public memory_service::testing::ForwardingStore {
 public:
  LearningStore(std::shared_ptr<memory_storage::MemoryStore> real, std::string point)
      : ForwardingStore(std::move(real)), point_(std::move(point)) {}
  Result<void> append_node(const memory_storage::Node& node) override {
    auto appended = real_->append_node(node);
    if (appended && point_ == "observations" && node.payload.name() == "observations") stop();
    return appended;
  }
  Result<memory_storage::SnapshotRecord> append_snapshot(memory_storage::SnapshotRecord r, std::string_view s) override {
    if (point_ == "snapshot" && r.index >= 12) stop();
    return real_->append_snapshot(std::move(r), s);
  }
  void stop() const {
    report_progress("at " + point_);
    stay();
  }

 private:
  std::string point_;
};

// The real catalogue, handing out learning stores.
class LearningCatalog final : public memory_storage::MemoryCatalog {
 public:
  LearningCatalog(std::shared_ptr<memory_storage::MemoryCatalog> real, std::string point)
      : real_(std::move(real)), point_(std::move(point)) {}
  memory_storage::Result<std::vector<std::string>> list_ids() const override { return real_->list_ids(); }
  memory_storage::Result<std::shared_ptr<memory_storage::MemoryStore>> open(std::string_view id) override {
    return wrap(real_->open(id));
  }
  memory_storage::Result<std::shared_ptr<memory_storage::MemoryStore>> create(std::string_view id,
                                                                              const memory_storage::MemoryMeta& m) override {
    return wrap(real_->create(id, m));
  }
  memory_storage::Result<std::shared_ptr<memory_storage::MemoryStore>> create_reserved(
      std::string_view id, const memory_storage::MemoryMeta& m) override {
    return wrap(real_->create_reserved(id, m));
  }
  memory_storage::Result<std::string> trash(std::string_view id) override { return real_->trash(id); }
  memory_storage::Result<void> purge(std::string_view id) override { return real_->purge(id); }
  memory_storage::Result<std::string> set_aside(std::string_view id) override { return real_->set_aside(id); }
  void close() override { real_->close(); }
  std::filesystem::path uploads_dir() const override { return real_->uploads_dir(); }

 private:
  memory_storage::Result<std::shared_ptr<memory_storage::MemoryStore>> wrap(
      memory_storage::Result<std::shared_ptr<memory_storage::MemoryStore>> store) const {
    if (!store) return store;
    return std::make_shared<LearningStore>(std::move(*store), point_);
  }
  std::shared_ptr<memory_storage::MemoryCatalog> real_;
  std::string point_;
};

int learn(const std::filesystem::path& root, const std::string& point) {
  orvex_engine::Engine background(2);
  orvex_engine::Engine::install(background);
  orvex_testing::ScriptedServer server;
  orvex_testing::FakeModelEndpoint endpoint(server);
  learning::script(endpoint, [point] {
    if (point != "reflecting") return;
    report_progress("at reflecting");
    stay();
  });
  orvex_clock::SystemClock clock;
  auto real = memory_storage::catalog::FsCatalog::create(root, clock);
  if (!real) return fail(real.error().display());
  service::MemoryService service(std::make_shared<LearningCatalog>(*real, point), learning::registry(server),
                                 {root / "imports", {}, {}}, root);
  auto m = service.create_reserved(learning::meta("mem1"));
  if (!m) return fail(m.error().to_string());
  orvex_engine::Engine engine(2);
  auto conversation = orvex_engine::block_on(engine, m->start_conversation(std::nullopt));
  if (!conversation) return fail(conversation.error().to_string());
  const memory::external::ReplyAuthor author{"agent", "orvex", "fake-model"};
  for (int turn = 1; turn <= 40; ++turn) {
    auto question = memory::external::user_text(conversation->id, author, "My sister Mira Holt visits, day " + std::to_string(turn));
    const std::string qid(std::get<orvexcode_message::session_record::UserMessage>(question.message).id);
    auto answer = memory::external::reply_text(conversation->id, qid, author, "How nice");
    auto done = orvex_engine::block_on(engine, m->record(conversation->id, {{question, true}, {answer, false}}));
    if (!done) return fail(done.error().to_string());
    std::string line = "recorded";
    for (const auto& message : done->find("messages")->as_array()) line += " " + *message.string_at("id");
    report_progress(line);
  }
  stay();
}

int migrate(const std::filesystem::path& folder, const std::string& kind) {
  auto store = memory_storage::store::FsMemoryStore::open(folder);
  if (!store) return fail(store.error().display());
  auto m = memory::Memory::load(std::make_shared<StoppingStore>(*store, kind),
                                std::make_shared<orvex_testing::FakeLlmProvider>());
  if (!m) return fail(m.error().to_string());
  return 0;
}

int journal(const std::filesystem::path& folder) {
  auto store = memory_storage::store::FsMemoryStore::create(
      folder, memory_domain::memory::MemoryMeta::create(folder.filename().string(), "Mine", {}));
  if (!store) return fail(store.error().display());
  auto model = std::make_shared<SilentModel>();
  model->self = model;
  auto m = memory::Memory::create(*store, model, memory_domain::memory::MemoryMeta::create(folder.filename().string(), "Mine", {}));
  if (!m) return fail(m.error().to_string());
  auto scope = crash::bind(*m);
  if (!scope) return fail(scope.error());
  orvex_engine::Engine engine(2);
  auto journalled = memory::stage_work::journal(*m, model->for_memory(*scope), m->config(), *scope);
  const auto request = crash::stage_request(m->config(), "first");
  orvex_testing::LoggingObserver observer;
  (void)orvex_engine::block_on(engine, journalled->complete_streaming_checked(request, observer));
  return fail("the model answered");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "migrate") return migrate(argv[2], argv[3]);
  if (argc == 3 && std::string(argv[1]) == "journal") return journal(argv[2]);
  if (argc == 4 && std::string(argv[1]) == "learn") return learn(argv[2], argv[3]);
  return fail("usage: migrate <folder> <kind> | journal <folder>");
}
