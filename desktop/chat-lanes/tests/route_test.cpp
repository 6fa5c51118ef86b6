#include "desktop/chat-lanes/route.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/chat-lanes/registry.h"
#include "desktop/chat-lanes/route_jobs.h"
#include "desktop/chat/core.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/json/json.h"
#include "libs/platform/text/sorted_table.h"
#include "desktop/chat/testing/fake_chat_core.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/json.h"

namespace {

namespace route = orvex_chat_lanes::lanes::route;
namespace jobs = orvex_chat_lanes::lanes::route::jobs;
namespace registry = orvex_chat_lanes::lanes::registry;
using orvex_chat::core::KnownPackage;
using orvex_wm_types::manifest::AppManifest;
using route::Plan;

// A manifest from its JSON text through the manifest decoder and its checks; the members every
// valid manifest needs are filled in.
AppManifest manifest(std::string_view members) {
  const std::pair<const char*, const char*> needed[] = {
      {"icon", "i.svg"}, {"version", "1.0.0"}, {"description", "a package"}};
  orvex_json::Value value = orvex_testing::json(members);
  for (const auto& [key, text] : needed) {
    if (value.find(key) == nullptr) value.as_object().push_back(key, std::string(text));
  }
  auto parsed = AppManifest::parse(orvex_json::to_string(value));
  EXPECT_TRUE(parsed) << members << ": " << (parsed ? std::string() : parsed.error().message);
  return parsed.value_or(AppManifest{});
}

// The installed packages the routing tests choose among.
const char* const kTunebox = R"({"id":"com-orvex-tunebox","name":"Tunebox",
  "description":"Your music library and playlists",
  "commands":{"playTrack":{"help":"Play a track from the library."},"queue":{}}})";
const char* const kTracker = R"({"id":"dev-tracker","name":"Tracker","description":"Work items for teams",
  "provider":{"label":"Tracker"},"commands":{"createItem":{"help":"Create an item"}}})";
const char* const kDocs = R"({"id":"org-docs","name":"Docs","description":"Documents",
  "commands":{"openDocument":{},"readDocument":{}}})";

std::vector<route::Candidate> installed(std::initializer_list<const char*> manifests) {
  std::vector<route::Candidate> out;
  for (const char* m : manifests) out.push_back(route::Candidate::installed(manifest(m)));
  return out;
}

std::string json_text(const Plan& plan) { return orvex_json::to_string(plan.to_json()); }

// ---------------------------------------------------------------------------------------------
// Words.

TEST(RouteWords, LowerCasedRunsOfLettersAndDigitsMadeSingular) {
  const struct {
    std::string_view text;
    std::vector<std::string> words;
  } cases[] = {
      {"Issues, CLASS; bus-stops", {"issue", "class", "bus", "stop"}},
      {"  mp3s & 2024 Études\u2014news ", {"mp3", "2024", "étude", "new"}},
      {"", {}},
      {"...", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(route::words(c.text), c.words) << c.text;
}

TEST(RouteWords, SingularDropsOneSOfLongWordsOnly) {
  const struct {
    std::string_view word, singular;
  } cases[] = {
      {"issues", "issue"}, {"class", "class"}, {"bus", "bus"}, {"gas", "gas"},
      {"news", "new"},     {"boss", "boss"},   {"s", "s"},     {"ñus", "ñus"},
      {"ñuss", "ñuss"},    {"añus", "añu"},    {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(route::singular(c.word), c.singular) << c.word;
}

TEST(RouteJobs, WordTablesAreSortedAndComplete) {
  EXPECT_EQ(std::size(jobs::kStopWords), 134u);
  EXPECT_EQ(std::size(jobs::kActionWords), 30u);
  EXPECT_TRUE(orvex_text::strictly_sorted(jobs::kStopWords));
  EXPECT_TRUE(orvex_text::strictly_sorted(jobs::kActionWords));
  for (std::string_view word : jobs::kStopWords) EXPECT_TRUE(jobs::is_stop(word)) << word;
  for (std::string_view word : jobs::kActionWords) {
    EXPECT_TRUE(jobs::is_action(word)) << word;
    EXPECT_FALSE(jobs::is_stop(word)) << word;
  }
  // Singular forms stand in the list, since words are made singular before they are compared.
  for (std::string_view word : {"thi", "doe", "a", "your"}) EXPECT_TRUE(jobs::is_stop(word)) << word;
  for (std::string_view word : {"this ", "issue", "music", "Thi", ""}) EXPECT_FALSE(jobs::is_stop(word)) << word;
}

TEST(RouteJobs, IndexWordsMapSynonymsAndDropNoise) {
  EXPECT_EQ(jobs::index_words("Email the bug tickets, 42 photos and a song to x y 7b please"),
            (std::vector<std::string>{"mail", "issue", "issue", "image", "music", "7b"}));
}

// ---------------------------------------------------------------------------------------------
// Job indexes.

TEST(RouteJobs, AddHalvesActionWordsAndKeepsTheLargerWeight) {
  jobs::Index index;
  index.add("video", 1);
  index.add("video", 0.5);
  index.add("play", 2);
  index.add("play", 1);
  index.add("image", 0.5);
  index.add("image", 2);
  EXPECT_EQ(index.weights, (std::map<std::string, double, std::less<>>{{"image", 2}, {"play", 1}, {"video", 1}}));
}

TEST(RouteJobs, IndexOfAManifest) {
  const jobs::Index index = jobs::Index::of_manifest(manifest(R"json({"id":"x-cal","name":"Team Planner",
    "description":"Plans the week",
    "scheduleProvider":{},
    "commands":{
      "listEvents":{"help":"List upcoming events (by day)"},
      "syncNow":{"help":"Sync calendars. Slow"},
      "exportAll":{"help":"Export one two three four five six seven eight nine ten eleven twelve thirteen"},
      "dash":{"help":"Archive \u2014 old entries"}}})json"));
  const std::map<std::string, double, std::less<>> weights = {
      {"team", 2},     {"planner", 2},  {"plan", 1},         {"week", 1},       {"calendar", 2},
      {"meeting", 2},  {"event", 2},    {"schedule", 2},     {"appointment", 2}, {"list", 0.5},
      {"upcoming", 0.5}, {"sync", 1},   {"export", 1},       {"two", 0.5},
      {"three", 0.5},  {"four", 0.5},   {"five", 0.5},       {"six", 0.5},      {"seven", 0.5},
      {"eight", 0.5},  {"nine", 0.5},   {"ten", 0.5},        {"eleven", 0.5},
      {"dash", 1},     {"archive", 0.5},
  };
  EXPECT_EQ(index.weights, weights);
}

TEST(RouteJobs, WorkItemProvidersAnswerToIssueAndBacklog) {
  const jobs::Index index = jobs::Index::of_manifest(manifest(kTracker));
  EXPECT_EQ(index.weights.at("issue"), 2);
  EXPECT_EQ(index.weights.at("backlog"), 2);
  EXPECT_FALSE(index.weights.contains("ticket"));
}

jobs::Index index_of(std::initializer_list<std::pair<const char*, double>> words) {
  jobs::Index index;
  for (const auto& [word, weight] : words) index.add(word, weight);
  return index;
}

TEST(RouteJobs, FindScoresSharedWordsApartAndKeepsThoseNearTheTop) {
  const struct {
    const char* name;
    std::string_view text;
    std::vector<jobs::Index> indexes;
    std::vector<std::size_t> found;
  } cases[] = {
      {"one", "cut a film", {index_of({{"video", 2}}), index_of({{"image", 2}})}, {0}},
      // Shared by both: each gets half; the second still scores at least 0.4 times the first.
      {"a second near the top", "video", {index_of({{"video", 1}}), index_of({{"video", 2}})}, {1, 0}},
      {"a second far below", "video editor",
       {index_of({{"video", 1}}), index_of({{"video", 2}, {"editor", 2}})}, {1}},
      // 0.4 times the top exactly still counts.
      {"at the floor", "video image", {index_of({{"video", 4}}), index_of({{"video", 4}, {"image", 3}})}, {1, 0}},
      {"equal scores keep their order", "video", {index_of({{"video", 1}}), index_of({{"video", 1}})}, {0, 1}},
      {"too light to take part", "video", {index_of({{"video", 0.5}})}, {}},
      // open and read weigh 1 together, but action words alone find nothing.
      {"action words only", "open and read it", {index_of({{"open", 2}, {"read", 2}, {"document", 1}})}, {}},
      {"an action word with another", "open the document",
       {index_of({{"open", 2}, {"document", 0.5}})}, {0}},
      {"a word repeated counts once", "video video video", {index_of({{"video", 0.5}})}, {}},
      {"nothing to find", "the of and", {index_of({{"video", 2}})}, {}},
      {"no indexes", "video", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const jobs::Index*> indexes;
    for (const jobs::Index& index : c.indexes) indexes.push_back(&index);
    EXPECT_EQ(jobs::find(c.text, indexes), c.found);
  }
}

// ---------------------------------------------------------------------------------------------
// Candidates.

TEST(RouteCandidate, InstalledAndKnown) {
  const route::Candidate tunebox = route::Candidate::installed(manifest(kTunebox));
  EXPECT_EQ(tunebox.id, "com-orvex-tunebox");
  EXPECT_EQ(tunebox.name, "Tunebox");
  EXPECT_EQ(tunebox.commands, (std::vector<std::string>{"playTrack", "queue"}));
  EXPECT_EQ(tunebox.index, jobs::Index::of_manifest(manifest(kTunebox)));

  EXPECT_EQ(route::Candidate::installed(manifest(R"({"id":"x-nameless"})")).name, "x-nameless");

  const route::Candidate known = route::Candidate::known(KnownPackage{"x-cut", "Video Cutter", "Cuts clips"});
  EXPECT_EQ(known.name, "Video Cutter");
  EXPECT_TRUE(known.commands.empty());
  EXPECT_EQ(known.index.weights,
            (std::map<std::string, double, std::less<>>{{"cut", 1}, {"cutter", 2}, {"video", 2}}));
}

TEST(RouteCandidate, KeysLeaveOutSharedWords) {
  const struct {
    route::Candidate candidate;
    std::vector<std::string> keys;
  } cases[] = {
      {{.id = "com-orvex-issue-tracker", .name = "Issue Tracker App", .commands = {}, .index = {}},
       {"com", "orvex", "tracker"}},
      {{.id = "notes", .name = "The Notes of Work", .commands = {}, .index = {}}, {}},
      {{.id = "b2", .name = "Chat Studio B2 Agents", .commands = {}, .index = {}}, {"b2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.candidate.keys(), c.keys) << c.candidate.id;
}

// ---------------------------------------------------------------------------------------------
// Finding by job and deciding.

TEST(RouteByJob, OneSeveralInScoreOrderOrNone) {
  // Sorted by id, "a-video" comes first, but "z-video" scores higher.
  const std::vector<route::Candidate> candidates = {
      route::Candidate::known(KnownPackage{"z-video", "Video Editor", "Edits video and film"}),
      route::Candidate::known(KnownPackage{"a-video", "Clip Viewer", "Video"}),
      route::Candidate::known(KnownPackage{"m-image", "Pictures", ""}),
  };
  EXPECT_EQ(std::get<route::Ambiguous>(route::by_job("edit a movie", candidates)).packages,
            (std::vector<std::string>{"z-video", "a-video"}));
  const route::JobMatch one = route::by_job("crop this photo", candidates);
  ASSERT_TRUE(std::holds_alternative<const route::Candidate*>(one));
  EXPECT_EQ(std::get<const route::Candidate*>(one), &candidates[2]);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(route::by_job("open and read it", candidates)));
}

TEST(RouteDecide, InstalledPackages) {
  const auto packages = installed({kTunebox, kTracker, kDocs});
  const struct {
    const char* name;
    std::string_view text;
    Plan plan;
  } cases[] = {
      {"asked for Safari, with a music package there", "Play the song Hey Jude in Safari", Plan{route::BrowserAsked{}}},
      {"asked for the browser", "Look up the lyrics USING THE BROWSER", Plan{route::BrowserAsked{}}},
      {"a song without the browser", "play the song Hey Jude",
       Plan{route::UsePackage{.package = "com-orvex-tunebox", .commands = {"playTrack", "queue"}, .by = route::By::job}}},
      {"by name", "queue something on tunebox",
       Plan{route::UsePackage{.package = "com-orvex-tunebox", .commands = {"playTrack", "queue"}, .by = route::By::name}}},
      {"a ticket for the backlog", "Add a ticket to the backlog",
       Plan{route::UsePackage{.package = "dev-tracker", .commands = {"createItem"}, .by = route::By::job}}},
      {"action and stop words only", "open and read it", Plan{route::NoPackage{}}},
      {"nothing fits", "book a flight to Lisbon", Plan{route::NoPackage{}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Plan plan = route::decide(c.text, packages, {});
    EXPECT_EQ(plan, c.plan) << json_text(plan);
  }
}

TEST(RouteDecide, ByNameMostKeysThenSmallestId) {
  const std::vector<route::Candidate> packages = {
      {.id = "z-red", .name = "Red Fox", .commands = {}, .index = {}},
      {.id = "b-red", .name = "Red", .commands = {}, .index = {}},
      {.id = "a-blue", .name = "Blue", .commands = {}, .index = {}},
  };
  const auto picked = [&](std::string_view text) {
    return std::get<route::UsePackage>(route::decide(text, packages, {}).kind).package;
  };
  EXPECT_EQ(picked("the red fox"), "z-red");
  EXPECT_EQ(picked("red"), "b-red");
  EXPECT_EQ(picked("blue or red"), "a-blue");
}

TEST(RouteDecide, UsePackageNamesItsFirstEightCommands) {
  const route::Candidate many = route::Candidate::installed(manifest(R"({"id":"x-many","name":"Many","commands":{
    "c1":{},"c2":{},"c3":{},"c4":{},"c5":{},"c6":{},"c7":{},"c8":{},"c9":{}}})"));
  const Plan plan = route::decide("many", std::span(&many, 1), {});
  EXPECT_EQ(std::get<route::UsePackage>(plan.kind).commands,
            (std::vector<std::string>{"c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8"}));
}

TEST(RouteDecide, TiesAreAmbiguousHighestScoreFirst) {
  const auto packages = installed({
      R"({"id":"a-shorts","name":"Shorts","description":"Short video"})",
      R"({"id":"b-cinema","name":"Movie House","description":"Watch films"})",
  });
  // In order of id a-shorts comes first; b-cinema holds video twice as heavy.
  EXPECT_EQ(json_text(route::decide("trim the film", packages, {})),
            R"({"via":"browser","reason":"ambiguous","packages":["b-cinema","a-shorts"]})");
}

TEST(RouteDecide, KnownPackagesAreOfferedOnlyWhenNotInstalled) {
  const std::vector<route::Candidate> known = {
      route::Candidate::known(KnownPackage{"x-cut", "Video Cutter", "Cuts clips"}),
      route::Candidate::known(KnownPackage{"x-sheets", "Sheets", "Spreadsheets"}),
  };
  const struct {
    const char* name;
    std::string_view text;
    std::vector<route::Candidate> installed;
    std::string plan;
  } cases[] = {
      {"by job", "trim this film", {}, R"({"via":"install","package":"x-cut","by":"job"})"},
      {"by name", "a new sheets file", {}, R"({"via":"install","package":"x-sheets","by":"name"})"},
      {"installed already, under its own index", "trim this film", installed({R"({"id":"x-cut","name":"Other"})"}),
       R"({"via":"browser","reason":"noPackage"})"},
      {"an installed package fits first", "trim this film",
       installed({R"({"id":"y-box","name":"Movie Box"})"}), R"({"via":"package","package":"y-box","by":"job"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_text(route::decide(c.text, c.installed, known)), c.plan);
  }
  EXPECT_EQ(route::decide("trim this film", {}, known),
            (Plan{route::InstallPackage{.package = "x-cut", .name = "Video Cutter", .by = route::By::job}}));
  EXPECT_EQ(route::install(known[1]),
            (Plan{route::InstallPackage{.package = "x-sheets", .name = "Sheets", .by = route::By::job}}));
}

TEST(RoutePlanFor, ReadsTheInstalledAndKnownPackages) {
  auto core = orvex_testing::FakeChatCore::make();
  auto apps = std::make_shared<orvex_testing::FakeAppsPort>();
  apps->on_dispatch([](orvex_host::host::Host&, const orvex_wm_types::caller::Caller&, std::string_view verb,
                       orvex_json::Value) -> orvex_host::ports::Dispatched {
    if (verb != "registry.builtInEntries") return std::nullopt;
    return orvex_host::ports::Dispatched(orvex_testing::json(R"([
      {"id":"dev-tracker","name":"Tracker","description":"Issues and bugs"},
      {"id":"x-cut","name":"Video Cutter","description":"Cuts clips"}])"));
  });
  core->fake_host().set_apps(apps);

  EXPECT_EQ(json_text(route::plan_for(*core, "file a bug")), R"({"via":"install","package":"dev-tracker","by":"job"})");
  core->set_installed_apps({manifest(R"({"id":"dev-tracker","name":"Planner","description":"Boards"})")});
  EXPECT_EQ(json_text(route::plan_for(*core, "file a bug")), R"({"via":"browser","reason":"noPackage"})");
  EXPECT_EQ(json_text(route::plan_for(*core, "cut the film")), R"({"via":"install","package":"x-cut","by":"name"})");
}

// ---------------------------------------------------------------------------------------------
// The plan's rule, its JSON and its outcome.

TEST(RoutePlan, RulesAndJson) {
  const struct {
    Plan plan;
    std::optional<std::string> rule;
    std::string json;
  } cases[] = {
      {Plan{route::UsePackage{.package = "dev-tracker", .commands = {"createItem", "listItems"}, .by = route::By::name}},
       "route: the installed `dev-tracker` package fits this (createItem, listItems). If it does the action, use "
       "wm.apps.dev-tracker.<command>, not the browser; use the browser only if its call fails, and say which run "
       "failed.",
       R"({"via":"package","package":"dev-tracker","by":"name"})"},
      {Plan{route::InstallPackage{.package = "x-cut", .name = "Video Cutter", .by = route::By::job}},
       "route: nothing installed fits this, but the `x-cut` package (Video Cutter) may. If it would do the action, "
       "do not use the browser for it; list \"install Video Cutter\" in notDone so the person is offered it, unless "
       "they asked for the browser.",
       R"({"via":"install","package":"x-cut","by":"job"})"},
      {Plan{route::BrowserAsked{}}, "route: the person asked for the browser; use wm.browser (playbook:browser-use).",
       R"({"via":"browser","reason":"asked"})"},
      {Plan{route::Ambiguous{{"b", "a"}}}, std::nullopt, R"({"via":"browser","reason":"ambiguous","packages":["b","a"]})"},
      {Plan{route::NoPackage{}}, std::nullopt, R"({"via":"browser","reason":"noPackage"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.plan.rule(), c.rule) << c.json;
    EXPECT_EQ(json_text(c.plan), c.json);
  }
}

registry::Step ran(std::string source, std::optional<std::string_view> record = std::nullopt) {
  registry::Step step;
  step.run = registry::StepRun{.label = "r1", .source = std::move(source), .run_id = std::nullopt};
  if (record) step.result = orvex_testing::json(*record);
  return step;
}

TEST(RouteOutcome, WhatTheScriptsUsedAndWhy) {
  const Plan use{route::UsePackage{.package = "dev-tracker", .commands = {"createItem"}, .by = route::By::job}};
  const Plan tied{route::Ambiguous{{"b-cinema", "a.clips"}}};
  registry::Step talk;  // a step that ran no script
  talk.reply = "wm.browser.open() is what I would call";
  const char* const kOk = R"({"ok":true,"result":1})";
  const char* const kFailed = R"({"ok":false,"error":"boom"})";
  const struct {
    const char* name;
    const Plan& plan;
    std::vector<registry::Step> steps;
    std::string used;
    std::string reason;
  } cases[] = {
      {"package then page", use,
       {ran("await wm.apps.dev-tracker.createItem({})", kOk), ran("await wm.browser.open('https://x.test')", kOk)},
       "both", R"("unexplained")"},
      {"failed package then page", use,
       {ran("await wm.apps.dev-tracker.createItem({})", kFailed), ran("await wm.computer.click(1, 2)")},
       "both", R"("packageFailed")"},
      {"package only", use, {ran("wm.apps.dev-tracker.createItem({})", kFailed)}, "package", "null"},
      {"another package is not this one", use,
       {ran("wm.apps.dev-trackers.createItem({})", kFailed), ran("wm.browser.open()")}, "browser",
       R"("unexplained")"},
      {"neither", use, {talk, ran("wm.windows.list()")}, "neither", "null"},
      {"ambiguous, browser used", tied, {ran("wm.browser.open()")}, "browser", R"("ambiguous")"},
      {"ambiguous, browser not used", tied, {ran("wm.apps.b-cinema.play()")}, "neither", "null"},
      {"install", Plan{route::InstallPackage{.package = "x", .name = "X", .by = route::By::name}},
       {ran("wm.browser.open()")}, "browser", R"("notInstalled")"},
      {"asked", Plan{route::BrowserAsked{}}, {ran("wm.computer.type('x')")}, "browser", R"("asked")"},
      {"no package", Plan{route::NoPackage{}}, {ran("wm.browser.open()")}, "browser", R"("noPackage")"},
      {"no steps", Plan{route::NoPackage{}}, {}, "neither", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(orvex_json::to_string(route::outcome(c.plan, c.steps)),
              R"({"plan":)" + json_text(c.plan) + R"(,"used":")" + c.used + R"(","browserReason":)" + c.reason + "}");
  }
}

}  // namespace
