// The desktop's memory engine on a real profile folder: the first start configures the new
// memory for the desktop, a configuration already bound to the desktop's provider and ready stays,
// any other is replaced, the default memory is the one opened, and a relative root or a second
// program on the same profile is refused with the runtime's texts.
#include "desktop/memory-engine/engine.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/memory-engine/desktop_config.h"
#include "libs/ai/memory-service/memory.h"
#include "libs/ai/memory-service/service.h"
#include "libs/ai/memory-service/tests/crash_fixture.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/files.h"
#include "libs/testing/no_stage_models.h"

namespace orvex_memory_engine {
namespace {

namespace fs = std::filesystem;
using memory_domain::config::MemoryConfig;
using memory_domain::config::ModelAccess;


class EngineOpen : public ::testing::Test {
 protected:
  fs::path root() const { return tmp_.path(); }

  std::expected<Engine, std::string> open() {
    return orvex_engine::block_on(engine_, Engine::open(root(), std::make_shared<orvex_testing::NoStageModels>()));
  }
  // Opens the profile, stores `config` as its default memory's configuration in its ledger and
  // metadata, unchecked, as an older build or a hand edit may have left it, and lets the profile go.
  std::string store_config(const MemoryConfig& config) {
    auto opened = open();
    EXPECT_TRUE(opened) << opened.error();
    if (!opened) return "";
    const auto& memory = *opened->memory;
    auto made = memory.commit(memory_domain::dag::payload::Config{config});
    EXPECT_TRUE(made) << made.error().to_string();
    {
      std::lock_guard lock(memory.inner()->meta_mu);
      memory.inner()->meta.config = config;
    }
    memory.save_meta();
    return memory.id();
  }
  MemoryConfig stored_config(const std::string& id) {
    auto opened = open();
    EXPECT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->memory->id(), id);
    return opened->memory->config();
  }

  orvex_testing::TempDir tmp_;
  orvex_engine::Engine engine_{2, 2};
};

TEST_F(EngineOpen, TheFirstStartStoresTheDesktopConfiguration) {
  auto opened = open();
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->memory->meta().name, "Personal");
  EXPECT_EQ(opened->memory->config(), desktop_config());
  auto catalogue = orvex_engine::block_on(engine_, opened->runtime->catalogue());
  ASSERT_TRUE(catalogue) << catalogue.error();
  EXPECT_EQ(catalogue->default_memory, opened->memory->id());
  ASSERT_EQ(catalogue->memories.size(), 1u);
  EXPECT_EQ(catalogue->memories[0].config, desktop_config());
}

TEST_F(EngineOpen, AReadyConfigurationOfTheDesktopsProviderStays) {
  MemoryConfig mine = desktop_config();
  mine.thresholds.observe_after_messages = 3;
  mine.observer = memory_domain::config::StageModel::create("lane:task", "high");
  const std::string id = store_config(mine);
  EXPECT_EQ(stored_config(id), mine);
}

TEST_F(EngineOpen, AConfigurationThatIsNotReadyIsReplaced) {
  struct Case {
    const char* what;
    MemoryConfig config;
  };
  MemoryConfig unconfigured = desktop_config();
  unconfigured.model_access = ModelAccess::Unconfigured;
  MemoryConfig blank = desktop_config();
  blank.reflector = memory_domain::config::StageModel::create("  ", "low");
  for (const Case& c : {Case{"model access unconfigured", unconfigured}, Case{"a blank stage model", blank},
                        Case{"the new memory's own", MemoryConfig::unconfigured()}}) {
    SCOPED_TRACE(c.what);
    const std::string id = store_config(c.config);
    EXPECT_EQ(stored_config(id), desktop_config());
  }
}

// The memory service loads a memory only with the provider it names and never moves a memory to
// another provider, so a memory bound to anything but the injected provider cannot be taken over.
TEST_F(EngineOpen, AMemoryBoundToAnotherProviderIsNotTakenOver) {
  MemoryConfig other = desktop_config();
  other.llm = "openai";
  store_config(other);
  auto opened = open();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "unknown LLM provider 'openai' (known: orvex)");
}

TEST_F(EngineOpen, TheDefaultMemoryIsOpenedWhateverIsSelected) {
  auto first = open();
  ASSERT_TRUE(first) << first.error();
  const std::string personal = first->memory->id();
  first = std::unexpected(std::string("closed"));
  // A second memory, made the selected one.
  {
    const orvex_clock::SystemClock clock;
    auto catalog = memory_storage::catalog::FsCatalog::create(root() / "memory_engine" / "store", clock);
    ASSERT_TRUE(catalog);
    memory_service::service::MemoryService service(
        *catalog, memory_service::providers::ProviderRegistry::with(memory_service::providers::ProviderRegistry::empty("t"),
                                                                    "orvex", nullptr),
        {root(), {}, {}}, root());
    auto meta = memory_domain::memory::MemoryMeta::create("prj_work", "Work", desktop_config());
    ASSERT_TRUE(service.create_from_meta(meta, orvex_json::Value(orvex_json::Object{}), false));
  }
  const fs::path selection = root() / "memory_engine" / "coordination" / "orvex_memory" / "selection.json";
  std::string text = orvex_testing::read_file(selection);
  const std::string from = "\"selected_memory\": \"" + personal + "\"";
  ASSERT_NE(text.find(from), std::string::npos) << text;
  text.replace(text.find(from), from.size(), "\"selected_memory\": \"prj_work\"");
  orvex_testing::write_file(selection, text);

  auto opened = open();
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->memory->id(), personal);
  auto catalogue = orvex_engine::block_on(engine_, opened->runtime->catalogue());
  ASSERT_TRUE(catalogue) << catalogue.error();
  EXPECT_EQ(catalogue->selected_memory, "prj_work");
}

TEST_F(EngineOpen, AnAttemptThatARunLeftUnfinishedIsInterruptedAtTheNextOpen) {
  std::string id;
  {
    auto opened = open();
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(memory_service::crash::bind(*opened->memory));  // attempt "a1", running
    id = opened->memory->id();
  }
  auto opened = open();
  ASSERT_TRUE(opened) << opened.error();
  auto view = opened->memory->state().read([](const auto& s) { return memory_service::memory::attempts::saved_view(s, "a1"); });
  ASSERT_TRUE(view) << view.error().to_string();
  EXPECT_EQ(view->state.captured.attempt.phase, orvexcode_message::attempt_record::Phase::Interrupted);
}

TEST_F(EngineOpen, ARelativeRootOrASecondProgramIsRefused) {
  auto relative = orvex_engine::block_on(engine_, Engine::open("relative/profile", std::make_shared<orvex_testing::NoStageModels>()));
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error(), "Choose an absolute Orvex profile");
  EXPECT_FALSE(fs::exists("relative"));

  auto opened = open();
  ASSERT_TRUE(opened) << opened.error();
  auto second = open();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "This Orvex memory profile already has a writer");
}

}  // namespace
}  // namespace orvex_memory_engine
