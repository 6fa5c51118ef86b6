// The media surface view adapter over the native views layer's test doubles (a trusted-view shell
// whose views are kept by the fake native views, pages played by a responder), a package folder in
// a temp directory and the real audit log in a temp HOME: what open asks of the native layer and
// in which order, what each failure is called, the click watch and presses of a package window,
// the audit records and the token broker.
#include "desktop/app-host/media_surface_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/app-host/media_surface/bridge.h"
#include "desktop/app-host/media_surface/watch.h"
#include "desktop/apps/media_surface_network.h"
#include "desktop/host/audit.h"
#include "desktop/native-views/tests/fake_trusted_shell.h"
#include "desktop/settings/store.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/text/white_space.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "libs/testing/files.h"
#include "libs/testing/watched_clock.h"

namespace orvex_app_host::media_surface::view_adapter {
namespace {

namespace nv = orvex_native_views;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;
using Answer = nv::EvalAnswer;

Answer value(orvex_json::Value v) { return Result<orvex_json::Value>(std::move(v)); }
Answer failed(std::string code, std::string message) {
  return Result<orvex_json::Value>(std::unexpected(ApiError(code, std::move(message))));
}

constexpr std::string_view kScript = "window.__orvexPlayer = 1;";

// A package "player" with its folder, an environment whose host has the application handle and the
// trusted-view shell, and a page the test plays through the fake views' responder.
class ViewAdapterTest : public ::testing::Test {
 protected:
  ViewAdapterTest() {
    ::setenv("HOME", home_.path().c_str(), 1);
    ::unsetenv(std::string(kAllowlistVariable).c_str());
    env_->fake_host->set_settings(settings_.get());
    env_->fake_host->set_app(std::make_shared<orvex_testing::RecordingApp>());
    slot_.set(shell_ptr_);
    env_->fake_host->put_state<TrustedShellSlot>(slot_);
    std::filesystem::create_directories(folder() / "surface");
    orvex_testing::write_file(folder() / "surface" / "player.js", kScript);
    spec_.start_url = " https://player.example.org/ ";
    spec_.script = "/surface/player.js";
    spec_.hosts = {"example.org"};
    shell_.fake.set_responder([this](const orvex_testing::FakeNativeViews::Evaluation& e) { return page(e); });
    orvex_testing::captured_log().take();
  }

  std::filesystem::path folder() const { return home_.path() / "packages" / "player"; }

  // The page: ready, the bridge and the script run, the bridge global there; `answers` overrides.
  std::optional<Answer> page(const orvex_testing::FakeNativeViews::Evaluation& e) {
    std::lock_guard lock(mu_);
    if (auto it = answers_.find(e.script); it != answers_.end()) return it->second;
    if (e.script == kStartReady || e.script == kBridgeReady) return value(orvex_json::Value(true));
    return value(orvex_json::Value());
  }
  void answer(std::string script, Answer a) {
    std::lock_guard lock(mu_);
    answers_[std::move(script)] = std::move(a);
  }

  std::shared_ptr<Host> host() { return real_host(env_, "player", "player@w1", spec_, folder(), Seams{.clock = clock_}); }

  template <class T>
  T run(orvex_engine::Task<T> task) {
    return orvex_engine::block_on(engine_, std::move(task));
  }
  Result<std::shared_ptr<Surface>> open(Host& h, std::string handle = "h1") { return run(h.open(std::move(handle))); }

  static nv::ViewSpec content_view(std::string_view window) {
    nv::ViewSpec spec;
    spec.label = "wm-content-" + std::string(window);
    return spec;
  }

  std::vector<std::string> scripts_run(const std::string& label) const {
    std::vector<std::string> out;
    for (const auto& e : shell_.fake.evaluations()) {
      if (e.label == label) out.push_back(e.script);
    }
    return out;
  }

  std::vector<std::string> info_lines() {
    std::vector<std::string> out;
    for (const auto& line : orvex_testing::captured_log().take()) {
      if (line.target == kLogTarget) out.push_back(line.text);
    }
    return out;
  }

  orvex_testing::SavedEnv saved_{"HOME", "ORVEX_MEDIA_SURFACE_ALLOWLIST"};
  orvex_testing::TempDir home_;
  orvex_engine::Engine engine_{2};
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings_ =
      orvex_settings::settings::SettingsStore::empty(home_.path() / ".orvex-desktop" / "settings.json");
  std::shared_ptr<orvex_testing::FakeAppHostEnv> env_ = orvex_testing::FakeAppHostEnv::make();
  std::shared_ptr<orvex_testing::WatchedClock> clock_ = std::make_shared<orvex_testing::WatchedClock>();
  std::shared_ptr<nv::testing_support::FakeTrustedShell> shell_ptr_ =
      std::make_shared<nv::testing_support::FakeTrustedShell>();
  nv::testing_support::FakeTrustedShell& shell_ = *shell_ptr_;
  TrustedShellSlot slot_;
  MediaSurfaceSpec spec_;
  std::mutex mu_;
  std::map<std::string, Answer> answers_;
  bool person_ = false;
};

TEST_F(ViewAdapterTest, OpenBuildsTheFencedViewNavigatesAndRunsBridgeThenScript) {
  auto h = host();
  Result<std::shared_ptr<Surface>> opened = open(*h);
  ASSERT_TRUE(opened) << opened.error().message;
  const std::string label = "wm-media-surface-h1";
  const std::optional<orvex_testing::FakeNativeViews::View> view = shell_.fake.view(label);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->url, "https://player.example.org/");
  EXPECT_EQ(view->frame, (nv::Rect{-2, -2, 1, 1}));
  EXPECT_FALSE(shell_.safari[label]);
  ASSERT_FALSE(shell_.rule_texts.empty());
  EXPECT_EQ(shell_.rule_texts.back().first, "orvex-media-surface-player");
  // The start page is tested before anything of the package runs in it; the bridge before the script.
  EXPECT_EQ(scripts_run(label), (std::vector<std::string>{std::string(kStartReady), std::string(bridge::script()),
                                                           std::string(kScript), std::string(kBridgeReady)}));
  for (const auto& e : shell_.fake.evaluations()) EXPECT_FALSE(e.world) << e.script;
  // The held media is lifted only on request, and the view goes with close.
  auto allowed = run((*opened)->allow_media());
  EXPECT_TRUE(allowed) << allowed.error();
  EXPECT_EQ(shell_.calls.back(), "media " + label + " allow");
  (*opened)->close();
  EXPECT_FALSE(shell_.fake.has(label));
}

TEST_F(ViewAdapterTest, TheSurfaceScriptIsReadOnlyInsideThePackageFolder) {
  std::filesystem::create_directories(home_.path() / "packages" / "other");
  orvex_testing::write_file(home_.path() / "packages" / "other" / "player.js", "1");
  orvex_testing::write_file(home_.path() / "outside.js", "1");
  std::filesystem::create_symlink(home_.path() / "outside.js", folder() / "surface" / "out.js");
  orvex_testing::write_file(folder() / "surface" / "bad.js", std::string("\xff\xfe", 2));
  struct Case {
    std::string script;
    bool found;
  } cases[] = {
      {"/surface/player.js", true},      {"surface/player.js", true},    {"  //surface/player.js\n", true},
      {"../other/player.js", false},     {"surface/out.js", false},      {"surface/missing.js", false},
      {"surface/../../other/player.js", false}, {"surface/bad.js", false}, {"", false},
  };
  for (const Case& c : cases) {
    spec_.script = c.script;
    auto h = host();
    Result<std::shared_ptr<Surface>> opened = open(*h, "s" + std::to_string(&c - cases));
    if (c.found) {
      EXPECT_TRUE(opened) << c.script << ": " << opened.error().message;
    } else {
      ASSERT_FALSE(opened) << c.script;
      EXPECT_EQ(opened.error().code, "not_found");
      const std::string trimmed(orvex_text::trim(c.script));
      EXPECT_EQ(opened.error().message, "the media surface script " + orvex_json::quoted(trimmed) + " is not in the package");
    }
  }
}

TEST_F(ViewAdapterTest, OnlyOffInLowerCaseTurnsOnLearningAndSaysWhichPackage) {
  struct Case {
    std::optional<std::string> variable;
    bool learning;
  } cases[] = {{std::nullopt, false}, {"OFF", false}, {"on", false}, {" off", false}, {"off", true}};
  for (const Case& c : cases) {
    if (c.variable) {
      ::setenv(std::string(kAllowlistVariable).c_str(), c.variable->c_str(), 1);
    } else {
      ::unsetenv(std::string(kAllowlistVariable).c_str());
    }
    shell_.rule_texts.clear();
    orvex_testing::captured_log().take();
    auto h = host();
    ASSERT_TRUE(open(*h, "l" + std::to_string(&c - cases))) << c.variable.value_or("(unset)");
    ASSERT_EQ(shell_.rule_texts.size(), 1u);
    EXPECT_EQ(shell_.rule_texts[0].first,
              c.learning ? "orvex-media-surface-player-learning" : "orvex-media-surface-player");
    EXPECT_EQ(shell_.rule_texts[0].second, c.learning ? nv::content_rules::learning_rules_json()
                                                      : nv::content_rules::rules_json({"example.org"}));
    const std::vector<std::string> warnings = orvex_testing::take_warnings();
    const bool warned = std::any_of(warnings.begin(), warnings.end(), [](const std::string& w) {
      return w.find("the network allowlist is off (ORVEX_MEDIA_SURFACE_ALLOWLIST=off)") != std::string::npos &&
             w.find("app player") != std::string::npos;
    });
    EXPECT_EQ(warned, c.learning) << testing::PrintToString(warnings);
    std::optional<orvex_json::Value> report = orvex_apps::media_surface_network::snapshot("player");
    ASSERT_TRUE(report);
    EXPECT_EQ(*report->string_at("allowlist"), c.learning ? "learning" : "enforced");
  }
}

TEST_F(ViewAdapterTest, WithoutAWorkbenchOpenFailsButTheNetworkRecordIsBegun) {
  orvex_apps::media_surface_network::lock()->erase("player");
  env_->fake_host->set_app(nullptr);
  auto h = host();
  Result<std::shared_ptr<Surface>> opened = open(*h);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, "unavailable");
  EXPECT_EQ(opened.error().message, "no workbench to open a media surface in");
  EXPECT_TRUE(orvex_apps::media_surface_network::snapshot("player"));
  EXPECT_TRUE(shell_.calls.empty());
}

TEST_F(ViewAdapterTest, AStartPageThatNeverPassesTimesOutAfterTwentySecondsAndTheViewIsClosed) {
  answer(std::string(kStartReady), value(orvex_json::Value(false)));
  auto h = host();
  orvex_engine::JoinHandle<Result<std::shared_ptr<Surface>>> opening = orvex_engine::spawn(engine_, h->open("t1"));
  ASSERT_TRUE(clock_->wait_for_alarm(std::chrono::milliseconds(200)));
  EXPECT_TRUE(shell_.fake.has("wm-media-surface-t1"));
  clock_->advance(std::chrono::seconds(21));
  Result<std::shared_ptr<Surface>> opened = opening.get();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, "timeout");
  EXPECT_EQ(opened.error().message, "the media surface's start page did not load");
  EXPECT_FALSE(shell_.fake.has("wm-media-surface-t1"));
  EXPECT_EQ(scripts_run("wm-media-surface-t1"), (std::vector<std::string>{std::string(kStartReady), std::string(kStartReady)}));
}

TEST_F(ViewAdapterTest, APageLoadThatFinishesBetweenTestsBringsTheNextTestForward) {
  const std::string label = "wm-media-surface-t2";
  const auto start_tests = [&] { return std::ranges::count(scripts_run(label), std::string(kStartReady)); };
  answer(std::string(kStartReady), value(orvex_json::Value(false)));
  auto h = host();
  orvex_engine::JoinHandle<Result<std::shared_ptr<Surface>>> opening = orvex_engine::spawn(engine_, h->open("t2"));
  ASSERT_TRUE(clock_->wait_for_alarm(std::chrono::milliseconds(200)));
  answer(std::string(kStartReady), value(orvex_json::Value(true)));
  shell_.fake.finish_load();
  // The clock stands still: only the load can bring the second test.
  const bool early = orvex_testing::eventually([&] { return start_tests() == 2; });
  if (!early) clock_->advance(std::chrono::milliseconds(200));
  Result<std::shared_ptr<Surface>> opened = opening.get();
  EXPECT_TRUE(early);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(start_tests(), 2);
  EXPECT_EQ(clock_->steady_now(), orvex_clock::SteadyTime{}) << "no step of the poll was waited out";
}

TEST_F(ViewAdapterTest, FailedStepsAfterTheViewIsBuiltCloseItWithTheirOwnError) {
  struct Case {
    std::string script;
    Answer given;
    std::string code;
    std::string message;
  } cases[] = {
      {std::string(kScript), failed("script_error", "TypeError: boom"), "surface_script",
       "the media surface script failed: TypeError: boom"},
      {std::string(bridge::script()), failed("script_error", "SyntaxError: x"), "surface_script",
       "the media surface bridge failed: SyntaxError: x"},
      {std::string(kScript), std::nullopt, "surface_script",
       "the media surface script failed: the media surface did not answer"},
      {std::string(kBridgeReady), value(orvex_json::Value(false)), "unavailable",
       "the media surface bridge did not start"},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard lock(mu_);
      answers_.clear();
    }
    answer(c.script, c.given);
    const std::string handle = "f" + std::to_string(&c - cases);
    auto h = host();
    Result<std::shared_ptr<Surface>> opened = open(*h, handle);
    ASSERT_FALSE(opened) << c.message;
    EXPECT_EQ(opened.error().code, c.code);
    EXPECT_EQ(opened.error().message, c.message);
    EXPECT_FALSE(shell_.fake.has("wm-media-surface-" + handle));
  }
}

TEST_F(ViewAdapterTest, ANativeRefusalIsTheAnswerAndABadStartAddressIsNamed) {
  shell_.media = false;
  auto h = host();
  Result<std::shared_ptr<Surface>> held = open(*h, "m1");
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().message, "this WebKit cannot hold a media surface silent until it is activated");
  EXPECT_FALSE(shell_.fake.has("wm-media-surface-m1"));
  shell_.media = true;
  spec_.start_url = "not a url";
  auto bad = host();
  Result<std::shared_ptr<Surface>> parsed = open(*bad, "m2");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().code, "invalid_args");
  EXPECT_TRUE(parsed.error().message.starts_with("media surface startUrl: ")) << parsed.error().message;
}

TEST_F(ViewAdapterTest, EvaluationsFindTheViewAgainAndNameWhatWentWrong) {
  auto h = host();
  Result<std::shared_ptr<Surface>> opened = open(*h);
  ASSERT_TRUE(opened);
  Surface& surface = **opened;
  answer("1 + 1", value(orvex_json::Value(2)));
  answer("throw 1", failed("script_error", "1"));
  answer("silent", std::nullopt);
  EXPECT_EQ(*run(surface.eval("1 + 1")), orvex_json::Value(2));
  EXPECT_EQ(run(surface.eval("throw 1")).error(), "1");
  EXPECT_EQ(run(surface.eval("silent")).error(), "the media surface did not answer");
  EXPECT_TRUE(run(surface.eval_as_gesture("1 + 1")));
  const std::vector<std::string> calls = shell_.fake.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "evaluate wm-media-surface-h1"), calls.end());
  surface.close();
  surface.close();
  EXPECT_EQ(run(surface.eval("1 + 1")).error(), "the media surface is gone");
  EXPECT_EQ(run(surface.eval_as_gesture("1 + 1")).error(), "the media surface is gone");
  EXPECT_EQ(run(surface.allow_media()).error(), "the media surface is gone");
}

TEST_F(ViewAdapterTest, WatchPutsInTheUserScriptOnceAndTellsWhatThePageHad) {
  auto h = host();
  EXPECT_FALSE(run(h->watch("w1")));
  EXPECT_EQ(info_lines(), (std::vector<std::string>{"media surface: no content webview wm-content-w1 yet to watch for window w1"}));
  ASSERT_TRUE(shell_.fake.add_child(content_view("w1")));
  answer(std::string(watch::script()), value(orvex_json::Value(false)));
  EXPECT_TRUE(run(h->watch("w1")));
  answer(std::string(watch::script()), value(orvex_json::Value(true)));
  EXPECT_TRUE(run(h->watch("w1")));
  answer(std::string(watch::script()), failed("script_error", "x"));
  EXPECT_TRUE(run(h->watch("w1")));
  EXPECT_EQ(info_lines(), (std::vector<std::string>{
                              "media surface: watching window w1 (webview wm-content-w1): user script added, page watched from now",
                              "media surface: watching window w1 (webview wm-content-w1): user script present, page already watched",
                              "media surface: watching window w1 (webview wm-content-w1): user script present, page not reachable"}));
  const auto view = shell_.fake.view("wm-content-w1");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->user_scripts, (std::vector<std::pair<std::string, std::string>>{
                                    {std::string(watch::kWorld), std::string(watch::script())}}));
  for (const auto& e : shell_.fake.evaluations()) EXPECT_EQ(e.world, std::string(watch::kWorld));
}

TEST_F(ViewAdapterTest, PressesTakeOnlyAPressThePersonMadeInThatWindow) {
  auto h = host();
  EXPECT_EQ(run(h->presses("w1", true)), std::nullopt);
  ASSERT_TRUE(shell_.fake.add_child(content_view("w1")));
  const std::string record = R"({"watching":true,"now":10000,"since":1000,"trusted":9000,"synthetic":0,"used":0,"taken":false})";
  answer(watch::presses_script(false), value(*orvex_json::read(record)));
  answer(watch::presses_script(true), value(*orvex_json::read(
                                          R"({"watching":true,"now":10000,"since":1000,"trusted":9000,"synthetic":0,"used":0,"taken":true})")));
  std::vector<std::string> asked;
  env_->on_person_acted = [&](std::string_view window, std::chrono::nanoseconds within) {
    asked.push_back(std::string(window) + " " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(within).count()));
    return person_;
  };
  // A press the page calls trusted but the input filter never saw from the person is a program's.
  person_ = false;
  std::optional<watch::Presses> posted = run(h->presses("w1", true));
  ASSERT_TRUE(posted);
  EXPECT_EQ(*posted, (watch::Presses{.watching = true, .now = 10000, .since = 1000, .trusted = 0, .synthetic = 9000,
                                     .used = 0, .taken = false}));
  EXPECT_EQ(scripts_run("wm-content-w1").back(), watch::presses_script(false));
  person_ = true;
  std::optional<watch::Presses> real = run(h->presses("w1", true));
  ASSERT_TRUE(real);
  EXPECT_TRUE(real->taken);
  EXPECT_EQ(real->trusted, 9000u);
  EXPECT_EQ(scripts_run("wm-content-w1").back(), watch::presses_script(true));
  EXPECT_EQ(asked, (std::vector<std::string>{"w1 5", "w1 5"}));
  // Answers that are not a record give none; missing members read as 0 and false.
  answer(watch::presses_script(false), value(orvex_json::Value("text")));
  EXPECT_EQ(run(h->presses("w1", false)), std::nullopt);
  answer(watch::presses_script(false), value(*orvex_json::read(R"({"watching":false})")));
  EXPECT_EQ(run(h->presses("w1", false)), watch::Presses{});
}

TEST_F(ViewAdapterTest, ATakeWithoutThePersonStillPutsTheRecordIntoAPageWithoutOne) {
  auto h = host();
  ASSERT_TRUE(shell_.fake.add_child(content_view("w1")));
  answer(watch::presses_script(false), value(*orvex_json::read(R"({"watching":false})")));
  answer(watch::presses_script(true), value(*orvex_json::read(R"({"watching":false})")));
  EXPECT_EQ(run(h->presses("w1", false)), watch::Presses{});
  EXPECT_EQ(scripts_run("wm-content-w1"), (std::vector<std::string>{watch::presses_script(false)}));
  EXPECT_EQ(run(h->presses("w1", true)), watch::Presses{});
  EXPECT_EQ(scripts_run("wm-content-w1"), (std::vector<std::string>{watch::presses_script(false), watch::presses_script(false),
                                                                     watch::presses_script(true)}));
}

TEST_F(ViewAdapterTest, WindowsAreThePackagesOwnAndMatchedExactly) {
  env_->on_windows_of_app = [](std::string_view id) {
    return id == "player" ? std::vector<std::string>{"w2", "w1"} : std::vector<std::string>{"x"};
  };
  auto h = host();
  EXPECT_EQ(h->windows(), (std::vector<std::string>{"w2", "w1"}));
  EXPECT_TRUE(h->window_open("w1"));
  EXPECT_FALSE(h->window_open("W1"));
  EXPECT_FALSE(h->window_open("w"));
  EXPECT_FALSE(h->window_open("x"));
}

TEST_F(ViewAdapterTest, AuditRecordsAreThePackagesWithTheNoteCutTo200Characters) {
  auto h = host();
  std::string detail;
  for (int i = 0; i < 150; ++i) detail += "é";  // two bytes each: the cut counts characters
  for (int i = 0; i < 150; ++i) detail += "x";
  h->audit("activate", "ok", detail);
  h->audit("close", "ended", "");
  std::vector<std::string> lines;
  {
    const std::string text = orvex_testing::read_file(home_.path() / ".orvex-desktop" / "audit.jsonl");
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
  }
  ASSERT_EQ(lines.size(), 2u);
  auto first = orvex_json::read(lines[0]);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first->string_at("kind"), "mediaSurface");
  EXPECT_EQ(*first->string_at("action"), "activate");
  EXPECT_EQ(*first->string_at("recorder"), "core");
  EXPECT_EQ(*first->string_at("source"), "player");
  EXPECT_EQ(*first->string_at("outcome"), "ok");
  std::string cut;
  for (int i = 0; i < 150; ++i) cut += "é";
  for (int i = 0; i < 50; ++i) cut += "x";
  EXPECT_EQ(*first->string_at("note"), cut);
  EXPECT_EQ(first->find("recipient"), nullptr);
  auto second = orvex_json::read(lines[1]);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->find("note"), nullptr);
  // A log that cannot be written is only logged.
  orvex_testing::captured_log().take();
  std::filesystem::remove(home_.path() / ".orvex-desktop" / "audit.jsonl");
  std::filesystem::create_directories(home_.path() / ".orvex-desktop" / "audit.jsonl");
  h->audit("open", "ok", "d");
  const std::vector<std::string> warnings = orvex_testing::take_warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with(std::string(kLogTarget) + ": media surface audit not written: ")) << warnings[0];
}

TEST_F(ViewAdapterTest, TokensOnlyForProvidersTheSurfaceListsAndTheManifestDeclares) {
  AppManifest manifest;
  manifest.id = "player";
  MediaSurfaceSpec surface;
  surface.oauth = {"music", "listed-only"};
  manifest.permissions.media_surface = surface;
  manifest.oauth["music"] = orvex_wm_types::manifest::OAuthProvider{};
  manifest.oauth["declared-only"] = orvex_wm_types::manifest::OAuthProvider{};
  auto tokens = std::make_shared<BrokerTokens>(manifest, env_);
  for (const std::string name : {"listed-only", "declared-only", "Music", "nothing"}) {
    Result<std::string> got = run(tokens->token(name));
    ASSERT_FALSE(got) << name;
    EXPECT_EQ(got.error().code, "denied");
    EXPECT_EQ(got.error().message,
              orvex_json::quoted(name) + " is not an approved oauth provider listed under permissions.mediaSurface.oauth");
  }
  // A listed, declared provider goes to the connection: without a stored token it is not connected.
  Result<std::string> music = run(tokens->token("music"));
  ASSERT_FALSE(music);
  EXPECT_EQ(music.error().code, "unauthorized");
  env_->on_secret_get = [](std::string_view ns, std::string_view key) -> std::optional<std::string> {
    if (ns == "oauth:player:music" && key == "tokens") return std::string(R"({"access_token":"tok-1"})");
    return std::nullopt;
  };
  Result<std::string> connected = run(tokens->token("music"));
  ASSERT_TRUE(connected) << connected.error().message;
  EXPECT_EQ(*connected, "tok-1");
}

}  // namespace
}  // namespace orvex_app_host::media_surface::view_adapter
