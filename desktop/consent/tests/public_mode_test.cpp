#include "desktop/consent/public_mode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/host/events.h"
#include "desktop/settings/privacy.h"
#include "desktop/settings/store.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/json.h"
#include "desktop/consent/testing/fake_workbench.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"

namespace {

namespace privacy = orvex_consent::privacy;
using orvex_desktop_model::WindowKind;
using orvex_settings::privacy::PrivacySettings;
using orvex_settings::settings::Settings;
using orvex_settings::settings::SettingsStore;
using orvex_testing::FakeWorkbench;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

constexpr std::string_view kAllCategories =
    R"(["secrets","emails","phones","urls","financial","accountIds","names","addresses","customers","notes"])";

PrivacySettings section(bool on, std::string strictness = "standard",
                        std::vector<std::string> categories = orvex_settings::privacy::default_categories(),
                        std::uint32_t reveal_seconds = 10) {
  PrivacySettings out;
  out.public_mode = on;
  out.strictness = std::move(strictness);
  out.categories = std::move(categories);
  out.reveal_seconds = reveal_seconds;
  return out;
}

using orvex_testing::json;

// A real settings store in a temp folder behind a recording workbench, and a listener on its bus.
class PublicMode : public ::testing::Test {
 protected:
  PublicMode() { wb_.fake_host().set_settings(store_.get()); }

  // Stores `privacy` as the person's section and forgets what that told anyone.
  void start_with(const PrivacySettings& privacy) {
    ASSERT_TRUE(store_->update([&](Settings& s) { s.privacy = privacy; }));
    events();
  }
  PrivacySettings stored() const { return store_->get()->privacy; }
  // The privacy section as the settings file holds it; empty when there is no file.
  std::string file_section() const {
    auto text = orvex_fs::read_file(store_->path());
    if (!text) return "";
    const orvex_json::Value whole = json(*text);
    const orvex_json::Value* section = whole.find("privacy");
    return section == nullptr ? "" : orvex_json::to_string(*section);
  }
  // The events published since the last call, as their JSON texts.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    while (auto got = events_.try_recv()) out.push_back(got->to_json());
    return out;
  }
  Result<orvex_json::Value> set(const Caller& caller, std::string_view args) {
    return privacy::commands::set_public_mode(wb_, caller, json(args));
  }

  orvex_testing::TempDir dir_{"orvex-public-mode"};
  std::shared_ptr<SettingsStore> store_ = SettingsStore::empty(dir_.path() / "profile" / "settings.json");
  FakeWorkbench wb_;
  orvex_host::events::EventBus::Receiver events_ = wb_.bus().subscribe();
};

const Caller kConsole = Caller::Console{};
const Caller kAgent = Caller::Task{"t1"};
constexpr std::string_view kRelaxRefusal =
    "only the person at the keyboard can relax public mode (⇧⌘H, the palette, or Settings ▸ Privacy)";

TEST_F(PublicMode, EmptyChangeTogglesAndAnAgentCanSwitchOnButNotOff) {
  wb_.add_window("w-notes", WindowKind::App);
  wb_.add_window("w-mail", WindowKind::App);
  wb_.add_window("w-shell", WindowKind::Terminal);

  ASSERT_TRUE(set(kAgent, "{}"));
  EXPECT_TRUE(stored().public_mode);
  EXPECT_EQ(file_section(), std::string(R"({"publicMode":true,"strictness":"standard","categories":)") +
                                std::string(kAllCategories) + R"(,"revealSeconds":10})");
  const std::string mode = std::string(R"({"on":true,"strictness":"standard","categories":)") +
                           std::string(kAllCategories) + R"(,"revealSeconds":10})";
  EXPECT_EQ(events(), std::vector<std::string>{R"({"event":"privacy.changed","mode":)" + mode + "}"});
  ASSERT_EQ(wb_.notices().size(), 1u);
  EXPECT_EQ(wb_.notices()[0].topic, "publicMode");
  EXPECT_EQ(orvex_json::to_string(wb_.notices()[0].payload), mode);
  const std::string script = privacy::page_script(stored().mode());
  EXPECT_EQ(wb_.evals(), (std::vector<FakeWorkbench::Eval>{{"w-mail", script}, {"w-notes", script}}));
  EXPECT_EQ(wb_.activity_replays(), 1u);
  EXPECT_EQ(wb_.state_pushes(), 1u);

  // Switching it off again shows more: only the person may.
  const std::string before = file_section();
  auto refused = set(kAgent, "null");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ApiError("forbidden", kRelaxRefusal));
  EXPECT_TRUE(stored().public_mode);
  EXPECT_EQ(file_section(), before);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(wb_.notices().size(), 1u);
  EXPECT_EQ(wb_.state_pushes(), 1u);

  auto off = set(kConsole, "{}");
  ASSERT_TRUE(off);
  EXPECT_EQ(*off->find("on"), orvex_json::Value(false));
  EXPECT_FALSE(stored().public_mode);
  EXPECT_EQ(events().size(), 1u);
}

// Whether a change relaxes public mode is judged on the effective modes before and after; only the
// console may relax it, anyone may tighten it.
TEST_F(PublicMode, OnlyTheConsoleMayRelax) {
  struct Row {
    std::string_view name;
    PrivacySettings before;
    std::string_view change;
    bool agent_may;
  };
  const std::vector<Row> rows = {
      {"switches on", section(false), R"({"on":true})", true},
      {"adds a category", section(true, "standard", {"emails"}), R"({"categories":["emails","phones"]})", true},
      {"reorders categories", section(true, "standard", {"notes", "emails"}), R"({"categories":["emails","notes"]})",
       true},
      {"raises strictness", section(true), R"({"strictness":"strict"})", true},
      {"shortens the reveal", section(true), R"({"revealSeconds":5})", true},
      {"asks a longer reveal than the cap already gives", section(true, "standard", {"emails"}, 500),
       R"({"revealSeconds":300})", true},
      {"switches off", section(true), R"({"on":false})", false},
      {"drops a category", section(true), R"({"categories":["emails"]})", false},
      {"drops a category while off", section(false), R"({"categories":["emails"]})", false},
      {"lowers strictness", section(true, "strict"), R"({"strictness":"standard"})", false},
      {"lengthens the reveal", section(true), R"({"revealSeconds":11})", false},
      {"tightens one thing and relaxes another", section(true, "standard", {"emails"}),
       R"({"strictness":"strict","revealSeconds":60})", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const Caller& caller : {kAgent, Caller(Caller::Package{"notes"}), Caller(Caller::External{}), kConsole}) {
      SCOPED_TRACE(caller.address());
      start_with(row.before);
      const bool may = row.agent_may || caller == kConsole;
      auto answer = set(caller, row.change);
      if (may) {
        EXPECT_TRUE(answer) << answer.error();
        EXPECT_NE(stored(), row.before);
      } else {
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), ApiError("forbidden", kRelaxRefusal));
        EXPECT_EQ(stored(), row.before);
        EXPECT_TRUE(events().empty());
      }
    }
  }
}

// What each key stores, and how a bad one is refused (checked in key order, nothing stored).
TEST_F(PublicMode, ArgumentsAreCheckedAndNormalisedBeforeAnythingIsStored) {
  struct Row {
    std::string_view change;
    PrivacySettings stored;  // when accepted
    std::optional<ApiError> error;
  };
  const std::string ids = "secrets, emails, phones, urls, financial, accountIds, names, addresses, customers, notes";
  const std::vector<Row> rows = {
      {R"({"strictness":" Strict "})", section(false, "strict"), std::nullopt},
      {R"({"strictness":" very strict"})", {},
       ApiError("invalid_args", R"(strictness must be "standard" or "strict", not " very strict")")},
      {R"({"strictness":"a\"b\\\n"})", {},
       ApiError("invalid_args", R"(strictness must be "standard" or "strict", not "a\"b\\\n")")},
      {R"({"categories":["Emails","emails"," notes "]})", section(false, "standard", {"emails", "notes"}),
       std::nullopt},
      {R"({"categories":[]})", section(false, "standard", {}), std::nullopt},
      {R"({"categories":["emails","Planets "]})", {},
       ApiError("invalid_args", R"(unknown category "Planets "; one of )" + ids)},
      {R"({"strictness":"loose","categories":["planets"]})", {},
       ApiError("invalid_args", R"(strictness must be "standard" or "strict", not "loose")")},
      {R"({"revealSeconds":0})", section(false, "standard", orvex_settings::privacy::default_categories(), 1),
       std::nullopt},
      {R"({"revealSeconds":500})", section(false, "standard", orvex_settings::privacy::default_categories(), 120),
       std::nullopt},
      {R"({"on":true,"revealSeconds":120})",
       section(true, "standard", orvex_settings::privacy::default_categories(), 120), std::nullopt},
      {R"({"on":"yes"})", {}, ApiError("invalid_args", R"(invalid type: string "yes", expected a boolean)")},
      {R"({"revealSeconds":-1})", {}, ApiError("invalid_args", "invalid value: integer `-1`, expected u32")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.change);
    // A fresh store with no file yet: a refused change must leave none behind.
    std::filesystem::remove(store_->path());
    store_ = SettingsStore::empty(store_->path());
    wb_.fake_host().set_settings(store_.get());
    events();
    auto answer = set(kConsole, row.change);
    if (row.error) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), *row.error);
      EXPECT_EQ(stored(), PrivacySettings{});
      EXPECT_FALSE(std::filesystem::exists(store_->path()));
      EXPECT_TRUE(events().empty());
    } else {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(stored(), row.stored);
      EXPECT_EQ(file_section(), orvex_json::to_json(row.stored));
    }
  }
}

TEST_F(PublicMode, SettingTheSameValuesAgainSavesAndTellsNothing) {
  start_with(section(true, "strict", {"emails"}, 30));
  std::filesystem::remove(store_->path());

  for (std::string_view change :
       {R"({"on":true})", R"({"strictness":"strict","categories":["emails","Emails"],"revealSeconds":30})"}) {
    SCOPED_TRACE(change);
    auto answer = set(kAgent, change);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, privacy::status(wb_));
  }
  EXPECT_FALSE(std::filesystem::exists(store_->path()));
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(wb_.notices().empty());
  EXPECT_EQ(wb_.state_pushes(), 0u);
}

TEST_F(PublicMode, AFailedSaveIsTheStoresErrorAndTellsNobody) {
  // The settings folder cannot be made: a file holds its name.
  orvex_testing::write_file(dir_.path() / "blocked", "not a folder");
  store_ = SettingsStore::empty(dir_.path() / "blocked" / "settings.json");
  wb_.fake_host().set_settings(store_.get());

  auto answer = set(kConsole, "{}");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, "internal");
  EXPECT_FALSE(stored().public_mode);
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(wb_.notices().empty());
  EXPECT_EQ(wb_.state_pushes(), 0u);
}

TEST_F(PublicMode, StatusIsTheEffectiveModeThenTheCategoriesOnOffer) {
  start_with(section(true, " STRICT", {"notes", "Emails", "planets", "emails"}, 0));
  const std::string expected =
      R"({"on":true,"strictness":"strict","categories":["emails","notes"],"revealSeconds":1,"available":[)"
      R"({"id":"secrets","label":"Keys, tokens and passwords"},)"
      R"({"id":"emails","label":"Email addresses"},)"
      R"({"id":"phones","label":"Phone numbers"},)"
      R"({"id":"urls","label":"Private links and IP addresses"},)"
      R"({"id":"financial","label":"Card numbers, IBANs and amounts"},)"
      R"j({"id":"accountIds","label":"Account and order numbers (strict)"},)j"
      R"({"id":"names","label":"People's names"},)"
      R"({"id":"addresses","label":"Postal addresses"},)"
      R"({"id":"customers","label":"Customer and lead data"},)"
      R"({"id":"notes","label":"Internal notes"}]})";
  auto answer = privacy::commands::public_mode(wb_, kAgent, orvex_json::Value());
  ASSERT_TRUE(answer);
  EXPECT_EQ(orvex_json::to_string(*answer), expected);
  EXPECT_EQ(privacy::current(wb_), stored().mode());
}

TEST_F(PublicMode, PagesGetTheModeAsAStringLiteralForTheirHook) {
  start_with(section(true, "strict", {"emails"}, 30));
  const std::string script =
      R"js(window.__wmPublicMode&&window.__wmPublicMode(JSON.parse()js"
      R"js("{\"on\":true,\"strictness\":\"strict\",\"categories\":[\"emails\"],\"revealSeconds\":30}")))js";
  EXPECT_EQ(privacy::page_script(stored().mode()), script);

  privacy::deliver_to_window(wb_, "w-notes");
  EXPECT_EQ(wb_.evals(), (std::vector<FakeWorkbench::Eval>{{"w-notes", script}}));

  // A new window gets the mode whether it is on or off.
  EXPECT_EQ(privacy::initial_json(wb_), R"({"on":true,"strictness":"strict","categories":["emails"],"revealSeconds":30})");
  start_with(section(false, "standard", {}));
  EXPECT_EQ(privacy::initial_json(wb_), R"({"on":false,"strictness":"standard","categories":[],"revealSeconds":10})");
}

TEST_F(PublicMode, ARevealIsAnnouncedForTheModesRevealTimeOnlyWhileOn) {
  start_with(section(false));
  EXPECT_EQ(privacy::revealed(wb_, "notes"), json(R"({"revealed":false})"));
  EXPECT_TRUE(events().empty());

  start_with(section(true, "standard", {"emails"}, 500));
  EXPECT_EQ(privacy::revealed(wb_, "notes"), json(R"({"revealed":true,"seconds":120})"));
  EXPECT_EQ(events(), std::vector<std::string>{R"({"event":"privacy.revealed","appId":"notes","seconds":120})"});
  // Revealing changes nothing stored: what is shown next is hidden again.
  EXPECT_TRUE(stored().public_mode);
  EXPECT_EQ(privacy::for_display(wb_, "write to ada@example.com"), "write to [email hidden]");
}

TEST_F(PublicMode, WindowTitlesAndPackageTextsAreHiddenOnlyWhileOn) {
  orvex_desktop_model::UiState state;
  state.windows.resize(2);
  state.windows[0].id = "w-1";
  state.windows[0].title = "Mail from ada@example.com";
  state.windows[0].url = "mailto:ada@example.com";
  state.windows[1].id = "w-2";
  state.focused = "w-1";
  const std::string shown = orvex_json::to_json(state);

  start_with(section(false));
  EXPECT_EQ(orvex_json::to_json(privacy::state_for_display(wb_, state)), shown);
  EXPECT_EQ(privacy::for_display(wb_, "write to ada@example.com"), "write to ada@example.com");

  start_with(section(true));
  orvex_desktop_model::UiState hidden = privacy::state_for_display(wb_, state);
  EXPECT_EQ(hidden.windows[0].title, "Mail from [email hidden]");
  EXPECT_EQ(hidden.windows[1].title, std::nullopt);
  hidden.windows[0].title = state.windows[0].title;
  EXPECT_EQ(orvex_json::to_json(hidden), shown);  // nothing but the title changed

  // With the category not chosen, its data stays on screen.
  start_with(section(true, "standard", {"phones"}));
  EXPECT_EQ(privacy::for_display(wb_, "write to ada@example.com"), "write to ada@example.com");
}

}  // namespace
