#include "desktop/consent/gate.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "desktop/wm-types/effect.h"
#include "libs/testing/files.h"

namespace {

namespace fs = std::filesystem;
using namespace orvex_policy::permissions::consent_gate;
using orvex_wm_types::caller::Caller;

const Caller kConsole = Caller::Console{};
const Caller kSystem = Caller::System{};
const Caller kPackage = Caller::Package{"acme"};
const Caller kAgent = Caller::Agent{"acme", "scout"};
const Caller kTask = Caller::Task{"t1"};
const Caller kExternal = Caller::External{};

std::string consent_message(std::string_view command, std::string_view who) {
  return std::string(command) +
         " changes what the person has consented to, so only the person answers it, on the card or in Settings; " +
         std::string(who) + " cannot. A caller that could would be granting itself what it asked for.";
}

// The refusal of a person-only command that changes no consent.
std::string run_message(std::string_view command, std::string_view who) {
  return std::string(command) + " is the person's to run, at the console or in Settings; " + std::string(who) +
         " cannot.";
}

// The person-only commands that change no consent: their refusal says what they are.
constexpr std::string_view kRunByThePerson[] = {
    "memory.decide",       "memory.forget",          "memory.rename",       "memory.restore",
    "system.checkForUpdates", "system.factoryReset", "system.installUpdate",   "system.testCrash",    "voice.audioEndpoint",
    "voice.cancelModelInstall", "voice.installModels", "voice.removeModels", "workspace.trash",
};

bool run_by_the_person(std::string_view name) {
  return std::find(std::begin(kRunByThePerson), std::end(kRunByThePerson), name) != std::end(kRunByThePerson);
}

// The message a refused person-only command answers.
std::string person_only_message(std::string_view command, std::string_view who) {
  return run_by_the_person(command) ? run_message(command, who) : consent_message(command, who);
}

std::string settings_message(std::string_view command, std::string_view who) {
  return std::string(command) +
         " changes where the person's conversation goes or how the assistant behaves, so only the person changes "
         "it, in Settings or by asking the assistant; " +
         std::string(who) + " cannot.";
}

// ---------------------------------------------------------------------------------------------
// The two lists.

TEST(ConsentGateListsTest, EveryNameIsABuiltInCommandOnExactlyOneList) {
  EXPECT_EQ(person_only_commands().size(), 40u);
  // The on-device speech models are installed, stopped and removed by the person, in Settings.
  EXPECT_TRUE(is_person_only("voice.installModels"));
  EXPECT_TRUE(is_person_only("voice.cancelModelInstall"));
  EXPECT_TRUE(is_person_only("voice.removeModels"));
  for (const auto name : kRunByThePerson) EXPECT_TRUE(is_person_only(name)) << name;
  EXPECT_EQ(person_settings().size(), 21u);
  // Whoever sets the voice key chooses where the person's speech is sent.
  EXPECT_TRUE(is_person_setting("voice.saveKey"));
  EXPECT_TRUE(is_person_setting("voice.clearKey"));
  for (const auto name : person_only_commands()) {
    EXPECT_TRUE(orvex_wm_types::effect::of(name).has_value()) << name;
    EXPECT_TRUE(is_person_only(name)) << name;
    EXPECT_FALSE(is_person_setting(name)) << name;
  }
  for (const auto name : person_settings()) {
    EXPECT_TRUE(orvex_wm_types::effect::of(name).has_value()) << name;
    EXPECT_TRUE(is_person_setting(name)) << name;
    EXPECT_FALSE(is_person_only(name)) << name;
  }
  // The person's pronunciations are their host's alone, on neither list.
  EXPECT_EQ(std::vector<std::string_view>(host_only_commands().begin(), host_only_commands().end()),
            (std::vector<std::string_view>{"voice.forgetPronunciation", "voice.lexicon", "voice.pronounce",
                                           "voice.pronunciation"}));
  for (const auto name : host_only_commands()) {
    EXPECT_TRUE(orvex_wm_types::effect::of(name).has_value()) << name;
    EXPECT_TRUE(is_host_only(name)) << name;
    EXPECT_FALSE(is_person_only(name)) << name;
    EXPECT_FALSE(is_person_setting(name)) << name;
  }
}

TEST(ConsentGateListsTest, NamesMatchExactlyAndCaseSensitively) {
  for (const std::string_view name :
       {"Security.resolve", "security.resolve ", " security.resolve", "security.Resolve", "security.resolv",
        "security.resolvee", "Chat.setInstructions", "chat.setinstructions", "", "window.list"}) {
    EXPECT_FALSE(is_person_only(name)) << name;
    EXPECT_FALSE(is_person_setting(name)) << name;
    for (const Caller& caller : {kSystem, kPackage, kAgent, kTask, kExternal}) {
      EXPECT_EQ(check(caller, name, false), std::nullopt) << name;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// check.

struct CallerCase {
  const Caller* caller;
  const char* who;
  // Whether the caller may send a command of each list, with the test route off and on.
  bool may_send_person_only;
  bool may_send_person_only_on_route;
  bool may_change_person_settings;
  bool may_change_person_settings_on_route;
  bool may_send_host_only;
};

constexpr bool kYes = true;
constexpr bool kNo = false;
const CallerCase kCallers[] = {
    {&kConsole, "the console", kYes, kYes, kYes, kYes, kYes},
    {&kSystem, "the assistant", kNo, kNo, kYes, kYes, kNo},
    {&kPackage, "the package acme", kNo, kNo, kNo, kNo, kNo},
    {&kAgent, "the agent scout", kNo, kNo, kNo, kNo, kNo},
    {&kTask, "task t1", kNo, kNo, kNo, kNo, kNo},
    {&kExternal, "a command-port client", kNo, kYes, kNo, kYes, kYes},
};

TEST(ConsentGateCheckTest, WhoNamesEachCaller) {
  for (const auto& c : kCallers) EXPECT_EQ(who(*c.caller), c.who);
}

// Person-only commands are the console's (and the test route's) alone; person settings are the
// console's, the assistant's and the test route's; the host's own commands are the console's and
// the command port's, with or without the route.
TEST(ConsentGateCheckTest, EachListRefusesEveryOtherCaller) {
  struct List {
    std::span<const std::string_view> names;
    const char* code;
    std::string (*message)(std::string_view, std::string_view);
    bool CallerCase::*allowed_off;
    bool CallerCase::*allowed_on;
  };
  const List lists[] = {
      {person_only_commands(), "consent_is_the_persons", person_only_message, &CallerCase::may_send_person_only,
       &CallerCase::may_send_person_only_on_route},
      {person_settings(), "settings_are_the_persons", settings_message, &CallerCase::may_change_person_settings,
       &CallerCase::may_change_person_settings_on_route},
      {host_only_commands(), "consent_is_the_persons", run_message, &CallerCase::may_send_host_only,
       &CallerCase::may_send_host_only},
  };
  for (const auto& list : lists) {
    for (const auto name : list.names) {
      for (const auto& c : kCallers) {
        for (const bool route : {false, true}) {
          const bool allowed = c.*(route ? list.allowed_on : list.allowed_off);
          const auto expected = allowed ? std::nullopt : std::optional(ApiError(list.code, list.message(name, c.who)));
          EXPECT_EQ(check(*c.caller, name, route), expected) << name << " from " << c.who << ", route " << route;
        }
      }
    }
  }
}

TEST(ConsentGateCheckTest, RefusalTextsReadInFull) {
  EXPECT_EQ(check(kPackage, "security.resolve", false),
            ApiError("consent_is_the_persons",
                     "security.resolve changes what the person has consented to, so only the person answers it, on "
                     "the card or in Settings; the package acme cannot. A caller that could would be granting "
                     "itself what it asked for."));
  EXPECT_EQ(check(kTask, "chat.setInstructions", false),
            ApiError("settings_are_the_persons",
                     "chat.setInstructions changes where the person's conversation goes or how the assistant "
                     "behaves, so only the person changes it, in Settings or by asking the assistant; task t1 "
                     "cannot."));
  EXPECT_EQ(check(kSystem, "permissions.approve", false)->message,
            consent_message("permissions.approve", "the assistant"));
  // A script never reaches the host's own commands, whoever runs it.
  EXPECT_EQ(check_script("voice.pronounce"),
            ApiError("consent_is_the_persons",
                     "voice.pronounce is the person's to run, at the console or in Settings; a script cannot."));
  EXPECT_EQ(check_script("voice.status"), std::nullopt);
  EXPECT_EQ(check_script("system.factoryReset"), std::nullopt) << "the dispatcher's gate judges it by its caller";
  // A person-only command that changes no consent does not say it does.
  EXPECT_EQ(check(kExternal, "system.factoryReset", false),
            ApiError("consent_is_the_persons",
                     "system.factoryReset is the person's to run, at the console or in Settings; a command-port "
                     "client cannot."));
}

// ---------------------------------------------------------------------------------------------
// check_page_input.

TEST(ConsentGatePageInputTest, SyntheticInputAnswersNothingOfEitherList) {
  const std::string tail =
      " came from Orvex's own page right after input Orvex posted, with none of the person's: a permission or a "
      "setting is changed only by the person's own click or key, never by Orvex's synthetic input. Ask the person "
      "to answer it.";
  std::vector<std::string_view> gated(person_only_commands().begin(), person_only_commands().end());
  gated.insert(gated.end(), person_settings().begin(), person_settings().end());
  for (const auto name : gated) {
    EXPECT_EQ(check_page_input(name, true), ApiError("not_the_persons_answer", std::string(name) + tail)) << name;
    EXPECT_EQ(check_page_input(name, false), std::nullopt) << name;
  }
  EXPECT_EQ(check_page_input("window.list", true), std::nullopt);
  EXPECT_EQ(check_page_input("Ask.answer", true), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// The isolated test route: real folders, real links, the process's own environment.

// Sets environment variables for one test and puts the old values back afterwards.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }
  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A scratch layout that the route accepts: a real home, a scratch HOME and a marked profile that
// holds the settings file; each case then takes away one condition.
class RouteTree {
 public:
  RouteTree() {
    fs::create_directories(real());
    fs::create_directories(home());
    use_profile(dir_.path() / "scratch" / "profile");
    env_.set(kRouteVariable, "1");
    env_.set("HOME", home().string());
  }

  fs::path real() const { return dir_.path() / "real"; }
  fs::path home() const { return dir_.path() / "scratch" / "home"; }
  fs::path root() const { return dir_.path(); }
  const fs::path& profile() const { return profile_; }
  ScopedEnv& env() { return env_; }

  // Makes `folder` (with a marker) the folder of the settings file.
  void use_profile(const fs::path& folder, bool mark = true) {
    fs::create_directories(folder);
    if (mark) orvex_testing::write_file(folder / kMarkerName, "");
    use_settings_at(folder / "settings.json");
  }
  void use_settings_at(const fs::path& settings) {
    profile_ = settings.parent_path();
    env_.set("VAVOVEZ_ER_SETTINGS", settings.string());
  }

  std::optional<std::string_view> decision() { return decide(probe(real())); }

 private:
  orvex_testing::TempDir dir_{"orvex-gate"};
  ScopedEnv env_;
  fs::path profile_;
};

TEST(ConsentGateRouteTest, AScratchProfileOpensTheRoute) {
  RouteTree tree;
  const RouteFacts facts = probe(tree.real());
  EXPECT_EQ(facts.env, "1");
  EXPECT_EQ(facts.profile, fs::canonical(tree.profile()));
  EXPECT_EQ(facts.home, fs::canonical(tree.home()));
  EXPECT_EQ(facts.real_home, fs::canonical(tree.real()));
  EXPECT_TRUE(facts.marker);
  EXPECT_TRUE(facts.program.has_value());
  EXPECT_EQ(decide(facts), std::nullopt);
}

TEST(ConsentGateRouteTest, EachMissingConditionAloneKeepsTheRouteShut) {
  constexpr std::string_view kNotOne = "ORVEX_ISOLATED_TEST_ROUTE is not 1";
  constexpr std::string_view kReal = "the profile is the person's real one";
  constexpr std::string_view kHome = "HOME is the real home folder";
  constexpr std::string_view kMarker = "the profile has no isolated-test-profile marker";
  struct Case {
    const char* name;
    std::function<void(RouteTree&)> change;
    std::string_view reason;
  };
  const Case cases[] = {
      {"variable unset", [](RouteTree& t) { t.env().unset(kRouteVariable); }, kNotOne},
      {"variable true", [](RouteTree& t) { t.env().set(kRouteVariable, "true"); }, kNotOne},
      {"variable 01", [](RouteTree& t) { t.env().set(kRouteVariable, "01"); }, kNotOne},
      {"variable 1 and a space", [](RouteTree& t) { t.env().set(kRouteVariable, "1 "); }, kNotOne},
      {"variable empty", [](RouteTree& t) { t.env().set(kRouteVariable, ""); }, kNotOne},
      {"variable not UTF-8", [](RouteTree& t) { t.env().set(kRouteVariable, "1\xff"); }, kNotOne},
      {"profile folder missing",
       [](RouteTree& t) { t.use_settings_at(t.root() / "nowhere" / "settings.json"); }, "the profile is unknown"},
      {"profile is the real per-user folder", [](RouteTree& t) { t.use_profile(t.real() / ".orvex-desktop"); },
       kReal},
      {"profile inside the real per-user folder",
       [](RouteTree& t) { t.use_profile(t.real() / ".orvex-desktop" / "nested"); }, kReal},
      {"profile is the real home", [](RouteTree& t) { t.use_profile(t.real()); }, kReal},
      {"profile is above the real home", [](RouteTree& t) { t.use_profile(t.root()); }, kReal},
      {"profile is the root folder", [](RouteTree& t) { t.use_settings_at("/settings.json"); }, kReal},
      {"profile reached through a link into the real per-user folder",
       [](RouteTree& t) {
         t.use_profile(t.real() / ".orvex-desktop");
         fs::create_directory_symlink(t.real() / ".orvex-desktop", t.root() / "scratch" / "alias");
         t.use_settings_at(t.root() / "scratch" / "alias" / "settings.json");
       },
       kReal},
      {"real per-user folder is a link to the profile",
       [](RouteTree& t) { fs::create_directory_symlink(t.profile(), t.real() / ".orvex-desktop"); }, kReal},
      {"HOME is the real home", [](RouteTree& t) { t.env().set("HOME", t.real().string()); }, kHome},
      {"HOME links to the real home",
       [](RouteTree& t) {
         fs::create_directory_symlink(t.real(), t.root() / "home-link");
         t.env().set("HOME", (t.root() / "home-link").string());
       },
       kHome},
      {"HOME unset", [](RouteTree& t) { t.env().unset("HOME"); }, kHome},
      {"HOME missing", [](RouteTree& t) { t.env().set("HOME", (t.root() / "gone").string()); }, kHome},
      {"marker missing", [](RouteTree& t) { fs::remove(t.profile() / kMarkerName); }, kMarker},
      {"marker is a folder",
       [](RouteTree& t) {
         fs::remove(t.profile() / kMarkerName);
         fs::create_directory(t.profile() / kMarkerName);
       },
       kMarker},
      {"marker is a link to a regular file",
       [](RouteTree& t) {
         fs::remove(t.profile() / kMarkerName);
         orvex_testing::write_file(t.root() / "elsewhere", "");
         fs::create_symlink(t.root() / "elsewhere", t.profile() / kMarkerName);
       },
       kMarker},
      {"marker is a dangling link",
       [](RouteTree& t) {
         fs::remove(t.profile() / kMarkerName);
         fs::create_symlink(t.root() / "gone", t.profile() / kMarkerName);
       },
       kMarker},
  };
  for (const auto& c : cases) {
    RouteTree tree;
    ASSERT_EQ(tree.decision(), std::nullopt) << c.name;
    c.change(tree);
    EXPECT_EQ(tree.decision(), c.reason) << c.name;
  }
}

TEST(ConsentGateRouteTest, AnUnknownRealHomeKeepsTheRouteShut) {
  RouteTree tree;
  EXPECT_EQ(decide(probe(std::nullopt)), "the real home folder is unknown");
  EXPECT_EQ(decide(probe(tree.root() / "gone")), "the real home folder is unknown");
}

TEST(ConsentGateRouteTest, InstalledBuildsKeepTheRouteShut) {
  const RouteFacts good{.env = "1",
                        .profile = fs::path("/srv/scratch/profile"),
                        .home = fs::path("/srv/scratch/home"),
                        .real_home = fs::path("/home/someone"),
                        .program = fs::path("/srv/build/bin/orvex-desktop"),
                        .marker = true,
                        .real_per_user = std::nullopt};
  ASSERT_EQ(decide(good), std::nullopt);
  struct Case {
    std::optional<fs::path> program;
    std::optional<std::string_view> reason;
  };
  constexpr std::string_view kInstalled = "this is an installed build";
  const Case cases[] = {
      {fs::path("/usr/bin/orvex-desktop"), kInstalled},
      {fs::path("/usr/local/bin/orvex-desktop"), kInstalled},
      {fs::path("/usr/lib/orvex/orvex-desktop"), kInstalled},
      {fs::path("/opt/orvex/orvex-desktop"), kInstalled},
      {fs::path("/home/someone/.local/bin/orvex-desktop"), kInstalled},
      {fs::path("/usr-dev/orvex-desktop"), std::nullopt},
      {fs::path("/optional/orvex-desktop"), std::nullopt},
      {fs::path("/home/someone/.localised/orvex-desktop"), std::nullopt},
      {fs::path("/home/someone/src/build/orvex-desktop"), std::nullopt},
      {std::nullopt, "the binary's path is unknown"},
  };
  for (const auto& c : cases) {
    RouteFacts facts = good;
    facts.program = c.program;
    EXPECT_EQ(decide(facts), c.reason) << facts.program.value_or("(none)");
  }
}

TEST(ConsentGateRouteTest, RealHomeComesFromTheUserRecordNotHome) {
  ScopedEnv env;
  orvex_testing::TempDir dir;
  env.set("HOME", dir.path().string());
  const auto with_scratch_home = real_home_folder();
  env.unset("HOME");
  const auto without_home = real_home_folder();
  ASSERT_TRUE(with_scratch_home.has_value());
  EXPECT_EQ(with_scratch_home, without_home);
  EXPECT_NE(*with_scratch_home, dir.path());
}

// The route is one cell for the whole process, so these run in a fresh process of their own.
class ConsentGateRouteCellDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ConsentGateRouteCellDeathTest, SettledRouteOnStaysOn) {
  EXPECT_EXIT(
      {
        if (test_route_on()) std::_Exit(1);
        if (!check_now(kExternal, "ask.answer")) std::_Exit(2);  // empty reads as off
        RouteTree tree;
        if (!settle_route()) std::_Exit(3);
        install(false);
        if (!test_route_on()) std::_Exit(4);
        if (check_now(kExternal, "ask.answer") || check_now(kExternal, "providers.select")) std::_Exit(5);
        if (!check_now(kTask, "ask.answer")) std::_Exit(6);  // the route never widens other callers
        if (!stands_for_the_person(kExternal) || !stands_for_the_person(kConsole) || stands_for_the_person(kTask)) {
          std::_Exit(7);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ConsentGateRouteCellDeathTest, SettledRouteOffStaysOff) {
  EXPECT_EXIT(
      {
        RouteTree tree;
        tree.env().unset(kRouteVariable);
        if (settle_route()) std::_Exit(1);
        install(true);
        if (test_route_on()) std::_Exit(2);
        if (!check_now(kExternal, "ask.answer") || !check_now(kExternal, "providers.select")) std::_Exit(3);
        if (check_now(kConsole, "ask.answer")) std::_Exit(4);
        if (stands_for_the_person(kExternal) || !stands_for_the_person(kConsole)) std::_Exit(5);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
