// Real SIGKILLs at the points a child reports: a migration cut after its "genesis" or after its
// "base" is finished by the next load, and a journalled call cut in flight is left interrupted and
// never repeated.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "libs/ai/memory-service/stage_work.h"
#include "libs/ai/memory-service/tests/crash_fixture.h"
#include "libs/ai/memory-service/tests/learning_fixture.h"
#include "libs/ai/memory-service/tests/memory_fixture.h"
#include "libs/ai/memory-storage/catalog.h"
#include "libs/platform/clock/clock.h"
#include "libs/testing/eventually.h"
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

TEST(MemoryCrash, LearningKilledAtItsPointsLosesAndRepeatsNothing) {
  testing::background_engine();
  for (const char* point : {"observations", "reflecting", "snapshot"}) {
    SCOPED_TRACE(point);
    orvex_testing::TempDir dir;
    std::vector<std::string> recorded;
    {
      orvex_testing::ReportingChild child(MEMORY_SERVICE_CRASH_HELPER, {"learn", dir.path().string(), point});
      for (;;) {
        auto line = child.read_line();
        ASSERT_TRUE(line) << "the child ended before " << point;
        if (*line == std::string("at ") + point) break;
        std::istringstream words(*line);
        std::string word;
        words >> word;
        while (words >> word) recorded.push_back(word);
      }
      child.kill_now();
    }
    orvex_testing::ScriptedServer server;
    orvex_testing::FakeModelEndpoint endpoint(server);
    learning::script(endpoint);
    orvex_clock::SystemClock clock;
    auto catalog = memory_storage::catalog::FsCatalog::create(dir.path(), clock);
    ASSERT_TRUE(catalog);
    service::MemoryService service(*catalog, learning::registry(server), {dir.path() / "imports", {}, {}}, dir.path());
    auto m = service.get("mem1");  // the load checks the ledger whole
    ASSERT_TRUE(m) << m.error().to_string();
    const auto check = [&] {
      m->state().read([&](const auto& s) {
        for (const auto& id : recorded) {
          EXPECT_EQ(std::count_if(s.messages.begin(), s.messages.end(), [&](const auto& msg) { return msg.id == id; }), 1)
              << id;
        }
        std::set<std::string> observed;
        for (const auto& o : s.observations) {
          for (const auto& id : o.source_message_ids) EXPECT_TRUE(observed.insert(id).second) << "observed twice: " << id;
        }
      });
    };
    check();
    m->resume();
    ASSERT_TRUE(orvex_testing::eventually([&] {
      std::scoped_lock lock(m->inner()->background_mu, m->inner()->summaries_mu);
      return !m->inner()->background.worker && !m->inner()->background.requested && !m->inner()->summaries.worker;
    }));
    check();
    m->state().read([&](const auto& s) {
      EXPECT_LT(s.unobserved_in(std::nullopt).size(), 4u);
      // As far as an uninterrupted run gets: six observations are reflected and promoted.
      if (s.observations.size() >= 6) {
        EXPECT_NE(s.wiki.page("people/mira-holt"), nullptr);
        EXPECT_TRUE(s.pending_reflections_in(std::nullopt).empty());
      }
    });
  }
}

}  // namespace
}  // namespace memory_service
