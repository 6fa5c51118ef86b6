// Real SIGKILLs at the points a child reports: a migration cut after its "genesis" or after its
// "base" is finished by the next load, and a journalled call cut in flight is left interrupted and
// never repeated.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "libs/ai/memory-service/stage_work.h"
#include "libs/ai/memory-service/tests/crash_fixture.h"
#include "libs/ai/memory-service/tests/memory_fixture.h"
#include "libs/testing/reporting_child.h"

namespace memory_service {
namespace {

using orvexcode_message::attempt_record::Phase;
using testing::Folder;

// The state with what differs between two runs of the same migration (node ids) left out.
std::string without_node_ids(memory_domain::state::MemoryState state) {
  state.node_of = {};
  return state.to_text();
}

// A memory that has only its cached state.
void plant(Folder& f, const memory_domain::state::MemoryState& cached) {
  auto store = f.made();
  ASSERT_TRUE(store->save_state(cached));
}

TEST(MemoryCrash, AMigrationCutShortIsFinishedByTheNextLoad) {
  const auto cached = crash::older_state();
  Folder reference;
  plant(reference, cached);
  const std::string expected = without_node_ids(reference.loaded().state().snapshot());

  for (const char* kind : {"genesis", "base"}) {
    SCOPED_TRACE(kind);
    Folder f;
    plant(f, cached);
    {
      orvex_testing::ReportingChild child(MEMORY_SERVICE_CRASH_HELPER, {"migrate", f.path.string(), kind});
      ASSERT_TRUE(child.wait_for_line(std::string("stored ") + kind));
      child.kill_now();
    }
    auto m = f.loaded();
    const auto kinds = f.kinds();
    EXPECT_EQ(kinds, (std::vector<std::string>{"genesis", "base"}));
    auto nodes = f.opened()->load_nodes();
    ASSERT_TRUE(nodes);
    EXPECT_TRUE(memory_domain::dag::integrity::validate_nodes(*nodes));
    EXPECT_EQ(without_node_ids(m.state().snapshot()), expected);
  }
}

TEST(MemoryCrash, AJournalledCallKilledInFlightIsInterruptedAndNotRepeated) {
  Folder f;
  {
    orvex_testing::ReportingChild child(MEMORY_SERVICE_CRASH_HELPER, {"journal", f.path.string()});
    ASSERT_TRUE(child.wait_for_line("calling"));
    child.kill_now();
  }
  auto model = testing::GatedProvider::make();
  auto m = memory::Memory::load(f.opened(), model);
  ASSERT_TRUE(m) << m.error().to_string();
  const auto works = m->state().read([](const auto& s) {
    std::vector<memory_domain::dag::stage_work::StageWorkState> out;
    for (const auto& [id, w] : s.stage_work) out.push_back(w);
    return out;
  });
  ASSERT_EQ(works.size(), 1u);
  EXPECT_EQ(works[0].phase, Phase::Interrupted);
  EXPECT_EQ(works[0].error, std::string(memory::kProcessStopped));

  const memory_llm::MemoryScope scope{m->id(), m->state().read([](const auto& s) { return s.memory_binding; })};
  auto journalled = memory::stage_work::journal(*m, model, m->config(), scope);
  const auto request = crash::stage_request(m->config(), "first");
  orvex_testing::LoggingObserver observer;
  auto again = f.wait(journalled->complete_streaming_checked(request, observer));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), memory_llm::LlmError::rejected(std::string(memory::stage_work::kNotRepeated)));
  EXPECT_EQ(model->calls(), 0u);
}

}  // namespace
}  // namespace memory_service
