// The memory commands at the core, with no memory booted: the request context each caller gets
// (the carried origin, the system's live-chat wake, the console, public mode), the names the
// dispatcher gives the memory engine, and the task agents' memory port.
#include <algorithm>
#include "desktop/shell/core/memory_commands.h"

#include <gtest/gtest.h>

#include "desktop/chat-lanes/registry.h"
#include "desktop/chat-lanes/task_memory.h"
#include "desktop/consent/gates.h"
#include "desktop/host/secrets.h"
#include "desktop/settings/store.h"
#include "desktop/shell/core/core.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/json.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"

namespace orvex_desktop::memory_commands {
namespace {

namespace wires = orvex_memory_engine::wires;
using orvex_desktop_permissions::provenance::Origin;
using orvex_wm_types::caller::Caller;

class MemoryCommandsCore : public ::testing::Test {
 protected:
  MemoryCommandsCore() {
    setenv("VAVOVEZ_ER_SETTINGS", settings_path().c_str(), 1);
    setenv("DOZAVUZ_IZ_ERIZE_RE", (dir_.path() / "tasks.sqlite").c_str(), 1);
    orvex_engine::Engine::install(engine_);
    core_ = api::Core::new_arc_with_secrets(
        orvex_settings::settings::SettingsStore::empty(settings_path()),
        std::shared_ptr<orvex_host::secrets::Secrets>(
            new orvex_host::secrets::Secrets(dir_.path() / "profile" / "secrets.json", std::nullopt, nullptr)));
  }
  ~MemoryCommandsCore() override {
    core_.reset();
    engine_.shutdown();
  }
  std::filesystem::path settings_path() const { return dir_.path() / "profile" / "settings.json"; }
  wires::Ctx context_with(const Caller& caller, std::optional<Origin> origin) {
    auto in_task = [](std::shared_ptr<api::Core> core, Caller c) -> orvex_engine::Task<wires::Ctx> {
      co_return context(*core, c);
    };
    return orvex_engine::block_on(engine_, orvex_consent::gates::carrying(std::move(origin), in_task(core_, caller)));
  }
  orvex_host::host::DispatchResult run(Caller caller, std::string name, orvex_json::Value args) {
    return orvex_engine::block_on(engine_, api::Core::dispatch_as(core_, std::move(caller), std::move(name), std::move(args)));
  }

  orvex_testing::SavedEnv env_{"VAVOVEZ_ER_SETTINGS", "DOZAVUZ_IZ_ERIZE_RE"};
  orvex_testing::TempDir dir_{"orvex-memory-commands-core"};
  orvex_engine::Engine engine_{2};
  std::shared_ptr<api::Core> core_;
};

TEST_F(MemoryCommandsCore, TheContextFollowsTheCallerTheWakeAndPublicMode) {
  const Origin viewer = Origin::public_chat("twitch", "@ann", "m1");
  core_->wake_state().set_in_live_turn(true);
  const struct {
    std::string_view name;
    Caller caller;
    std::optional<Origin> origin;
    wires::Reader reader;
    bool console;
  } cases[] = {
      {"the console", Caller::Console{}, std::nullopt, wires::Person{}, true},
      {"the system in a live turn", Caller::System{}, std::nullopt, wires::Viewers{}, false},
      {"a task in a live turn", Caller::Task{"t1"}, std::nullopt, wires::Person{}, false},
      {"a package", Caller::Package{"notes"}, std::nullopt, wires::Person{}, false},
      {"the system carrying a viewer's line", Caller::System{}, viewer, wires::Viewers{{"@ann"}}, false},
      {"the console carrying a mail", Caller::Console{}, Origin::mail("gmail", "e1"), wires::Outside{}, true},
  };
  for (const auto& c : cases) {
    const wires::Ctx ctx = context_with(c.caller, c.origin);
    EXPECT_EQ(ctx.reader, c.reader) << c.name;
    EXPECT_EQ(ctx.is_console, c.console) << c.name;
    EXPECT_FALSE(ctx.public_mode) << c.name;
  }
  core_->wake_state().set_in_live_turn(false);
  EXPECT_EQ(context_with(Caller::System{}, std::nullopt).reader, wires::Reader(wires::Person{}));
  ASSERT_TRUE(run(Caller::Console{}, "system.setPublicMode", orvex_json::read(R"({"on":true})").value()));
  EXPECT_TRUE(context_with(Caller::Console{}, std::nullopt).public_mode);
}

TEST_F(MemoryCommandsCore, TheDispatcherRoutesTheMemoryNamesAndGatesThemFirst) {
  EXPECT_TRUE((std::ranges::count(names(), std::string_view("memory.notes")) == 1));
  EXPECT_TRUE((std::ranges::count(names(), std::string_view("wiki.read")) == 1));
  EXPECT_TRUE((std::ranges::count(names(), std::string_view("sourcebook.books")) == 1));
  EXPECT_EQ(std::ranges::count(names(), std::string_view("memory.recall")), 0);
  // A live turn's read is refused before the memory is looked for; the console hears it is closed.
  core_->wake_state().set_in_live_turn(true);
  const auto viewers = run(Caller::System{}, "wiki.read", orvex_json::Value("not arguments"));
  ASSERT_FALSE(viewers);
  EXPECT_EQ(viewers.error().code, "forbidden");
  EXPECT_TRUE(viewers.error().message.starts_with("wiki.read is not for a viewer's request")) << viewers.error();
  const auto closed = run(Caller::Console{}, "wiki.read", orvex_json::read(R"({"page":"me"})").value());
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), orvex_wm_types::error::ApiError("unavailable", "Orvex's memory is not open; the log says why"));
  // The person's three are refused by the consent gate for anyone else.
  const auto forget = run(Caller::Package{"notes"}, "memory.forget", orvex_json::read(R"({"claim":"cl_1"})").value());
  ASSERT_FALSE(forget);
  EXPECT_EQ(forget.error().code, "consent_is_the_persons") << forget.error();
}

TEST_F(MemoryCommandsCore, WithoutAMemoryATaskHearsOfItOnlyWhenItHasAScope) {
  Port port(*core_);
  EXPECT_FALSE(port.live());
  orvex_chat_lanes::lanes::registry::Registry registry(std::make_shared<orvex_clock::SystemClock>());
  const auto viewer_task = registry.create("t1", "Play the song.", 1, false, Origin::public_chat("twitch", "@v", "m1"));
  const auto person_task =
      registry.create("t2", "Sort the files.", 1, false, Origin::host(orvex_desktop_permissions::provenance::Surface::Console));
  const auto viewer_block = orvex_chat_lanes::lanes::task_memory::block(port, *viewer_task);
  ASSERT_TRUE(viewer_block);
  EXPECT_EQ(*viewer_block->string_at("scope"), "viewers");
  EXPECT_EQ(orvex_json::to_string(*viewer_block->find("tools")), "[]");
  EXPECT_FALSE(orvex_chat_lanes::lanes::task_memory::block(port, *person_task));
  EXPECT_EQ(port.scope_of(Origin::public_chat("twitch", "@v", "m1")), R"({"viewers":["@v"],"publicMode":true})");
}

}  // namespace
}  // namespace orvex_desktop::memory_commands
