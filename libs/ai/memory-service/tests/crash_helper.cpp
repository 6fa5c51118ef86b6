// The process the crash tests kill, at the point it names on standard output and then waits at:
//
//   migrate <folder> <kind>   loads a memory that has only a cached state, and stops for good
//                             right after the node of that kind is stored: "stored <kind>"
//   journal <folder>          creates a memory with an account binding and makes one journalled
//                             stage call, whose model never answers: "calling"
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "libs/ai/memory-service/stage_work.h"
#include "libs/ai/memory-service/tests/crash_fixture.h"
#include "libs/ai/memory-service/tests/forwarding_store.h"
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
  return fail("usage: migrate <folder> <kind> | journal <folder>");
}
