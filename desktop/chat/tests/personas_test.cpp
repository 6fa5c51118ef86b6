#include "desktop/chat/personas.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "desktop/chat/tests/settings_probe.h"
#include "desktop/host/events.h"
#include "desktop/settings/settings.h"
#include "desktop/settings/store.h"
#include "libs/platform/clock/clock.h"
#include "libs/testing/captured_log.h"
#include "desktop/chat/testing/fake_chat_core.h"
#include "libs/testing/files.h"

namespace orvex_chat::chat::personas {
namespace {

using orvex_chat::testing::chat_changes;
using orvex_settings::personas::Persona;
using orvex_testing::FakeChatCore;

const std::vector<Persona> kShipped = orvex_settings::personas::defaults();

Persona shipped(std::string_view id) {
  for (const Persona& p : kShipped) {
    if (p.id == id) return p;
  }
  throw std::invalid_argument("no built-in persona " + std::string(id));
}

const Earlier& earlier(std::string_view id) {
  for (const Earlier& e : earlier_shipped()) {
    if (e.id == id) return e;
  }
  throw std::invalid_argument("nothing earlier for " + std::string(id));
}

// ---- refresh_shipped ----------------------------------------------------------------------------

struct RefreshCase {
  std::string name;
  std::function<std::vector<Persona>()> stored;
  std::function<std::vector<Persona>()> refreshed;  // empty: the list stays as stored
};
void PrintTo(const RefreshCase& c, std::ostream* os) { *os << c.name; }

class RefreshTest : public ::testing::TestWithParam<RefreshCase> {};

TEST_P(RefreshTest, KeepsWhatThePersonWrote) {
  std::vector<Persona> list = GetParam().stored();
  refresh_shipped(list);
  EXPECT_EQ(list, GetParam().refreshed ? GetParam().refreshed() : GetParam().stored());
}

INSTANTIATE_TEST_SUITE_P(Personas, RefreshTest,
                         ::testing::Values(RefreshCase{"current_values_stay", [] { return kShipped; }, {}},
                                           RefreshCase{"earlier_texts_and_voices_become_current",
                                                       [] {
                                                         Persona ruza = shipped("ruza");
                                                         ruza.prompt = earlier("ruza").prompts[0];
                                                         ruza.voice = earlier("ruza").voices[0];
                                                         ruza.local_voice = earlier("ruza").local_voices[0];
                                                         return std::vector<Persona>{ruza};
                                                       },
                                                       [] { return std::vector<Persona>{shipped("ruza")}; }},
                                           RefreshCase{"rewritten_text_kept_untouched_voice_refreshed",
                                                       [] {
                                                         Persona duda = shipped("duda");
                                                         duda.prompt = "You are Duda, and you are mine.";
                                                         duda.voice = earlier("duda").voices[0];
                                                         duda.local_voice = "my_voice";
                                                         return std::vector<Persona>{duda};
                                                       },
                                                       [] {
                                                         Persona duda = shipped("duda");
                                                         duda.prompt = "You are Duda, and you are mine.";
                                                         duda.local_voice = "my_voice";
                                                         return std::vector<Persona>{duda};
                                                       }},
                                           RefreshCase{"another_personas_earlier_text_is_the_persons_own",
                                                       [] {
                                                         Persona deze = shipped("zudo");
                                                         deze.prompt = earlier("ruza").prompts[0];
                                                         return std::vector<Persona>{deze};
                                                       },
                                                       {}},
                                           RefreshCase{"blank_delivery_takes_shipped_delivery_and_speed",
                                                       [] {
                                                         Persona deze = shipped("zudo");
                                                         deze.delivery = " \n ";
                                                         deze.speed = 1.5F;
                                                         return std::vector<Persona>{deze};
                                                       },
                                                       [] { return std::vector<Persona>{shipped("zudo")}; }},
                                           RefreshCase{"written_delivery_keeps_its_speed",
                                                       [] {
                                                         Persona deze = shipped("zudo");
                                                         deze.delivery = "Loud.";
                                                         deze.speed = 1.5F;
                                                         return std::vector<Persona>{deze};
                                                       },
                                                       {}},
                                           RefreshCase{"names_ids_and_heard_as_stay",
                                                       [] {
                                                         Persona ruza = shipped("ruza");
                                                         ruza.name = "Rosa";
                                                         ruza.heard_as = {"Rosie"};
                                                         ruza.prompt = earlier("ruza").prompts[0];
                                                         return std::vector<Persona>{ruza};
                                                       },
                                                       [] {
                                                         Persona ruza = shipped("ruza");
                                                         ruza.name = "Rosa";
                                                         ruza.heard_as = {"Rosie"};
                                                         return std::vector<Persona>{ruza};
                                                       }},
                                           RefreshCase{"older_id_refreshed_as_the_persona_and_kept",
                                                       [] {
                                                         Persona deze = shipped("zudo");
                                                         deze.id = "deze";
                                                         deze.prompt = earlier("zudo").prompts[0];
                                                         deze.voice = earlier("zudo").voices[0];
                                                         deze.local_voice = "my_voice";
                                                         deze.delivery = "";
                                                         deze.speed = 1.5F;
                                                         return std::vector<Persona>{shipped("ruza"), deze};
                                                       },
                                                       [] {
                                                         Persona deze = shipped("zudo");
                                                         deze.id = "deze";
                                                         deze.local_voice = "my_voice";
                                                         return std::vector<Persona>{shipped("ruza"), deze};
                                                       }},
                                           RefreshCase{"older_id_beside_the_current_one_is_the_persons_own",
                                                       [] {
                                                         Persona copy = shipped("zudo");
                                                         copy.id = "deze";
                                                         copy.name = "Deze Two";
                                                         copy.prompt = earlier("zudo").prompts[0];
                                                         copy.delivery = "";
                                                         return std::vector<Persona>{shipped("zudo"), copy};
                                                       },
                                                       {}},
                                           RefreshCase{"added_persona_untouched",
                                                       [] {
                                                         Persona mine = shipped("ruza");
                                                         mine.id = "ruza-2";
                                                         mine.name = "Ruza Two";
                                                         mine.prompt = earlier("ruza").prompts[0];
                                                         mine.delivery = "";
                                                         return std::vector<Persona>{mine, shipped("duda")};
                                                       },
                                                       {}}),
                         [](const auto& info) { return info.param.name; });

// Every value listed as shipped earlier refreshes to the persona's current one.
TEST(PersonasRefresh, EveryEarlierValueIsRecognised) {
  for (const Earlier& e : earlier_shipped()) {
    const Persona current = shipped(e.id);
    auto check = [&](std::span<const std::string_view> values, std::string Persona::*field) {
      for (std::string_view value : values) {
        Persona stored = current;
        stored.*field = std::string(value);
        std::vector<Persona> list{stored};
        refresh_shipped(list);
        EXPECT_EQ(list[0], current) << e.id << ": " << value;
      }
    };
    check(e.prompts, &Persona::prompt);
    check(e.voices, &Persona::voice);
    check(e.local_voices, &Persona::local_voice);
  }
}

// ---- switch_by_name -----------------------------------------------------------------------------

class SwitchTest : public ::testing::Test {
 protected:
  void SetUp() override { orvex_testing::captured_log().take(); }

  std::string active() const { return core_->settings().get()->prompt.behavior.active_persona; }
  std::filesystem::path file() const { return core_->settings().path(); }

  orvex_clock::ManualClock clock_;
  std::shared_ptr<FakeChatCore> core_ = FakeChatCore::make(clock_);
};

TEST_F(SwitchTest, BringsTheNamedSideForwardLogsAndAnnounces) {
  auto events = core_->bus().subscribe();

  EXPECT_EQ(switch_by_name(*core_, "  deze "), "Deze");

  EXPECT_EQ(active(), "zudo");
  EXPECT_EQ(chat_changes(events), 1u);
  const auto lines = orvex_testing::captured_log().take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, orvex_log::Level::info);
  EXPECT_EQ(lines[0].target, "orvex_chat::chat::personas");
  EXPECT_EQ(lines[0].text, "persona: now Deze (zudo)");
  EXPECT_NE(orvex_testing::read_file(file()).find(R"("activePersona": "zudo")"), std::string::npos);
}

struct NoSwitch {
  std::string name;
  std::string spoken;
  bool locked;
  bool unsavable;
  bool saved;  // whether the settings file was written all the same
};
void PrintTo(const NoSwitch& c, std::ostream* os) { *os << c.name; }

class NoSwitchTest : public SwitchTest, public ::testing::WithParamInterface<NoSwitch> {};

TEST_P(NoSwitchTest, AnswersNoneAndAnnouncesNothing) {
  const NoSwitch& c = GetParam();
  if (c.locked) {
    ASSERT_TRUE(core_->settings().update([](auto& s) { s.prompt.behavior.lock_persona = true; }));
  }
  // A folder with something in it where the settings file goes: no save can replace it.
  if (c.unsavable) orvex_testing::write_file(file() / "keep", "x");
  const std::string before = active();
  orvex_testing::captured_log().take();
  auto events = core_->bus().subscribe();

  EXPECT_EQ(switch_by_name(*core_, c.spoken), std::nullopt);

  EXPECT_EQ(active(), before);
  EXPECT_EQ(chat_changes(events), 0u);
  EXPECT_TRUE(orvex_testing::captured_log().take().empty());
  EXPECT_EQ(std::filesystem::is_regular_file(file()), c.saved);
}

INSTANTIATE_TEST_SUITE_P(Personas, NoSwitchTest,
                         ::testing::Values(NoSwitch{"already_at_the_front", "RUZA", false, false, true},
                                           NoSwitch{"locked", "Duda", true, false, true},
                                           NoSwitch{"nobody_of_that_name", "Vidir", false, false, true},
                                           NoSwitch{"unsavable", "Duda", false, true, false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace orvex_chat::chat::personas
