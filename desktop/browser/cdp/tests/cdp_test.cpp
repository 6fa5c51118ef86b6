// The headless page against the real Chromium of this machine and pages from nginx on 127.0.0.1.
// Each test has a temp folder of its own for the browser's profile and screenshots.
#include "desktop/browser/cdp/cdp.h"
#include "desktop/browser/cdp/launch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/write.h"
#include "libs/platform/process/spawn.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/nginx.h"
#include "libs/testing/scripted_server.h"
#include "libs/testing/sockets.h"

namespace orvex_browser::cdp {
namespace {

using namespace std::chrono_literals;
using orvex_json::Value;

bool group_gone(pid_t group) { return ::kill(-group, 0) != 0 && errno == ESRCH; }

class CdpTest : public ::testing::Test {
 protected:
  CdpTest() : page_(Cdp::create(Options{.temp = tmp_.path()})) {}
  ~CdpTest() override {
    orvex_engine::block_on(engine_, page_->shutdown());
  }

  template <class T>
  T run(orvex_engine::Task<T> task) {
    return orvex_engine::block_on(engine_, std::move(task));
  }
  // The call's value, with a test failure when it failed.
  Value ok(orvex_engine::Task<Result<Value>> task) {
    Result<Value> answer = run(std::move(task));
    EXPECT_TRUE(answer) << answer.error().message;
    return answer ? std::move(*answer) : Value();
  }
  // "code: message" of a call that must fail.
  std::string refusal(orvex_engine::Task<Result<Value>> task) {
    Result<Value> answer = run(std::move(task));
    if (answer) return "answered " + orvex_json::to_string(*answer);
    return answer.error().code + ": " + answer.error().message;
  }
  Value eval(std::string script) { return ok(page_->eval_js(std::move(script), person())); }

  static Access person() { return Access{.reach = {.person = true, .named = {}}}; }

  orvex_testing::TempDir tmp_;
  orvex_engine::Engine engine_{2};
  std::shared_ptr<Cdp> page_;
};

TEST_F(CdpTest, TheFirstContentStartsTheBrowserOnABlankPageInAPrivateProfile) {
  EXPECT_FALSE(page_->browser_pid());
  const Value content = ok(page_->content());
  EXPECT_EQ(orvex_json::to_string(content), R"({"content":"<html><head></head><body></body></html>"})");
  EXPECT_TRUE(page_->browser_pid());

  std::vector<std::filesystem::path> profiles;
  for (const auto& entry : std::filesystem::directory_iterator(tmp_.path())) {
    if (entry.path().filename().string().starts_with("orvex-desktop-cdp-")) profiles.push_back(entry.path());
  }
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0].filename().string().size(),
            std::string("orvex-desktop-cdp-").size() + std::to_string(::getpid()).size() + 1 + 36);
  struct stat st {};
  ASSERT_EQ(::stat(profiles[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The page's viewport is the one asked for.
  EXPECT_EQ(orvex_json::to_string(eval("[innerWidth, innerHeight]")), R"({"value":[800,600]})");
}

// What scripts give: a value as JSON, a function called, a promise awaited, nothing as null, a
// throw as the page's exception.
TEST_F(CdpTest, ScriptsAnswerTheirValueOrWhatTheyThrew) {
  struct Case {
    std::string script;
    std::string answer;  // the value as JSON, or "!" + the error's start
  };
  const Case cases[] = {
      {"1+1", "2"},
      {"() => 3", "3"},
      {"async () => { await new Promise((r) => setTimeout(r, 10)); return 'later'; };", R"("later")"},
      {"function () { return {a: [1, null]}; } // done", R"({"a":[1,null]})"},
      {"x => typeof x", R"("undefined")"},
      {"(function () { return 7; })()", "7"},
      {"Promise.resolve('kept')", R"("kept")"},
      {"void 0", "null"},
      {"document.title = 'x'; undefined", "null"},
      {"throw new Error('boom')", "!cdp_error: evaluate failed: Error: boom"},
      {"Promise.reject(new TypeError('nope'))", "!cdp_error: evaluate failed: TypeError: nope"},
      {"this is not a script", "!cdp_error: evaluate failed: SyntaxError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Result<Value> answer = run(page_->eval_js(c.script, person()));
    if (c.answer.starts_with("!")) {
      ASSERT_FALSE(answer) << orvex_json::to_string(*answer);
      EXPECT_TRUE((answer.error().code + ": " + answer.error().message).starts_with(c.answer.substr(1)))
          << answer.error().message;
    } else {
      ASSERT_TRUE(answer) << answer.error().message;
      EXPECT_EQ(orvex_json::to_string(*answer), R"({"value":)" + c.answer + "}");
    }
  }
}

TEST(ReadsAsFunction, FunctionsAndArrowsButNotCallsOrExpressions) {
  const std::pair<std::string_view, bool> cases[] = {
      {"function f() {}", true},  {"  async function () {}", true}, {"async () => 1", true},
      {"(a, b) => a", true},      {"x=>x", true},                   {"async x => x", true},
      {"1+1", false},             {"functional()", false},          {"(function () {})()", false},
      {"(1 + 2)", false},         {"a >= b", false},                {"", false},
      {"9 => x", false},          {"asyncFn()", false},
  };
  for (const auto& [script, function] : cases) EXPECT_EQ(reads_as_function(script), function) << script;
}

TEST_F(CdpTest, QueriesGiveAtMostFiftyNodesWithTextCutAndSelectorsEmbeddedAsText) {
  orvex_testing::Nginx nginx;
  std::string items;
  for (int i = 0; i < 70; ++i) items += "<li class=item data-n=" + std::to_string(i) + ">item " + std::to_string(i) + "</li>";
  const std::string long_text(3000, 'x');
  orvex_testing::write_file(nginx.root() / "list.html",
                            "<!doctype html><html><body><ul>" + items + "</ul><p id=long>" + long_text +
                                "</p><p data-q='a&quot;b\\c' id=odd>odd</p></body></html>");
  const Value went = ok(page_->go_to(nginx.url("/list.html"), person()));
  EXPECT_EQ(orvex_json::to_string(went), R"({"url":")" + nginx.url("/list.html") + R"("})");

  const Value nodes = ok(page_->query_dom("li.item"));
  ASSERT_TRUE(nodes.find("nodes") && nodes.find("nodes")->is_array());
  const orvex_json::Array& list = nodes.find("nodes")->as_array();
  ASSERT_EQ(list.size(), 50u);
  EXPECT_EQ(orvex_json::to_string(list[49]), R"({"tag":"li","text":"item 49","attrs":{"class":"item","data-n":"49"}})");

  const Value cut = ok(page_->query_dom("#long"));
  EXPECT_EQ(cut.find("nodes")->as_array()[0].string_at("text")->size(), 2000u);

  // A selector with quotes and a backslash is text to querySelectorAll, not part of the script.
  const Value odd = ok(page_->query_dom(R"([data-q="a\"b\\c"])"));
  ASSERT_EQ(odd.find("nodes")->as_array().size(), 1u) << orvex_json::to_string(odd);
  EXPECT_EQ(*odd.find("nodes")->as_array()[0].find("attrs")->string_at("id"), "odd");
  EXPECT_NE(refusal(page_->query_dom("')); throw 1; ('")).find("'')); throw 1; ('' is not a valid selector"),
            std::string::npos);

  EXPECT_EQ(orvex_json::to_string(ok(page_->query_dom("nothing-matches"))), R"({"nodes":[]})");
  EXPECT_TRUE(refusal(page_->query_dom("[[")).starts_with("cdp_error: queryDom failed: SyntaxError"));

  const Value content = ok(page_->content());
  EXPECT_TRUE(content.string_at("content")->starts_with("<!DOCTYPE html><html><head></head><body><ul><li"));
}

// Two navigations at once: the second starts only once the first page has loaded (its body sent
// slowly by nginx), so nginx finishes the slow page first.
TEST_F(CdpTest, TwoGotosAtOnceRunOneAfterTheOther) {
  orvex_testing::Nginx nginx(orvex_testing::Nginx::Options{.limit_rate = 8000});
  orvex_testing::write_file(nginx.root() / "slow.html", "<!doctype html><p>" + std::string(16000, 's') + "</p>");
  orvex_testing::write_file(nginx.root() / "fast.html", "<!doctype html><p>fast</p>");
  (void)ok(page_->content());

  auto slow = orvex_engine::spawn(engine_, page_->go_to(nginx.url("/slow.html"), person()));
  // The slow page takes two seconds; the second call comes while it loads.
  std::this_thread::sleep_for(500ms);
  auto fast = orvex_engine::spawn(engine_, page_->go_to(nginx.url("/fast.html"), person()));
  const Result<Value> fast_went = fast.get();
  const Result<Value> slow_went = slow.get();
  ASSERT_TRUE(slow_went && fast_went);
  // The first call reads the page's address outside the lock, so it may already see the second
  // page; the last call sees its own.
  EXPECT_EQ(*fast_went->string_at("url"), nginx.url("/fast.html"));
  std::vector<std::string> pages;
  for (const std::string& line : nginx.access_log()) {
    if (line.find(".html") != std::string::npos) pages.push_back(line.substr(0, line.find(' ', 4)));
  }
  EXPECT_EQ(pages, (std::vector<std::string>{"GET /slow.html", "GET /fast.html"}));
}

// The first page shows the browser's error page for an address it cannot reach; once the page
// exists, going there fails with the browser's error.
TEST_F(CdpTest, AnUnreachableAddressFailsOnlyOnceThePageExists) {
  // Bound and not listening: a connection there is refused.
  const orvex_testing::LoopbackSocket taken;
  const std::string nowhere = taken.url("/");
  const Value first = ok(page_->go_to(nowhere, person()));
  EXPECT_TRUE(first.find("url") != nullptr) << orvex_json::to_string(first);
  EXPECT_EQ(refusal(page_->go_to(nowhere, person())), "cdp_error: goto failed: net::ERR_CONNECTION_REFUSED");
  // Through the proxy's tunnel, whose failure the browser reports as such.
  std::string secure = nowhere;
  secure.replace(0, 4, "https");
  EXPECT_EQ(refusal(page_->go_to(secure, person())), "cdp_error: goto failed: net::ERR_TUNNEL_CONNECTION_FAILED");
  // A name that does not resolve, which the proxy looks up.
  EXPECT_EQ(refusal(page_->go_to("http://nowhere.invalid/", person())), "cdp_error: goto failed: net::ERR_NAME_NOT_RESOLVED");
}

// Each screenshot is a new PNG file of the 800 × 600 viewport in the private "orvex-desktop"
// folder, and its data URL carries the same image.
TEST_F(CdpTest, EveryScreenshotIsANewPngFile) {
  (void)eval("document.body.style.background = 'rgb(255, 0, 0)'");
  const Result<Screenshot> first = run(page_->screenshot());
  const Result<Screenshot> second = run(page_->screenshot());
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->path, second->path);
  EXPECT_EQ(first->path.parent_path(), tmp_.path() / "orvex-desktop");
  EXPECT_TRUE(first->path.filename().string().starts_with("cdp-") && first->path.extension() == ".png");
  struct stat st {};
  ASSERT_EQ(::stat(first->path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const Screenshot* shot : {&*first, &*second}) {
    const auto identified = orvex_process::run_collecting(
        orvex_process::Spawn{.program = "identify", .search_path = true, .args = {"-format", "%m %w %h", shot->path.string()}},
        20s);
    ASSERT_TRUE(identified && identified->status);
    EXPECT_EQ(identified->out, "PNG 800 600");
  }
  EXPECT_TRUE(first->data_url.starts_with("data:image/png;base64,iVBORw0KGgo"));
}

// The screenshot folder must be this user's own: a link planted where it goes is refused.
TEST_F(CdpTest, AScreenshotFolderThatIsALinkIsRefused) {
  std::filesystem::create_directory(tmp_.path() / "elsewhere");
  std::filesystem::create_directory_symlink(tmp_.path() / "elsewhere", tmp_.path() / "orvex-desktop");
  const Result<Screenshot> shot = run(page_->screenshot());
  ASSERT_FALSE(shot);
  EXPECT_EQ(shot.error().code, "internal");
  EXPECT_TRUE(shot.error().message.starts_with("screenshot dir: ")) << shot.error().message;
  EXPECT_TRUE(std::filesystem::is_empty(tmp_.path() / "elsewhere"));
}

// Without any browser every call says so, and tries again: once one is there, the next call has it.
TEST(CdpConfigTest, WithoutABrowserEachCallFailsAndTheNextTriesAgain) {
  orvex_testing::TempDir tmp;
  auto chrome = std::make_shared<std::string>((tmp.path() / "missing").string());
  auto mu = std::make_shared<std::mutex>();
  Options options{.temp = tmp.path(), .debian_chromium = (tmp.path() / "no-chromium").string()};
  options.environment = [chrome, mu](std::string_view name) -> std::optional<std::string> {
    const std::lock_guard lock(*mu);
    if (name == "CHROME") return *chrome;
    if (name == "PATH") return "/nonexistent";
    return std::nullopt;
  };
  const std::shared_ptr<Cdp> page = Cdp::create(options);
  orvex_engine::Engine engine(2);
  for (int i = 0; i < 2; ++i) {
    const Result<Value> answer = orvex_engine::block_on(engine, page->content());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, "cdp_error");
    EXPECT_EQ(answer.error().message, "browser config: Could not auto detect a chrome executable");
  }
  {
    const std::lock_guard lock(*mu);
    *chrome = std::string(kDebianChromium);
  }
  EXPECT_TRUE(orvex_engine::block_on(engine, page->content()));
  orvex_engine::block_on(engine, page->shutdown());
}

TEST(FindExecutable, ChromeThenTheNamesOnPathInOrderThenDebiansChromium) {
  orvex_testing::TempDir tmp;
  const auto program = [&](const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    orvex_testing::write_file(path, "#!/bin/sh\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  };
  const std::filesystem::path a = tmp.path() / "a";
  const std::filesystem::path b = tmp.path() / "b";
  program(a / "chromium");
  program(b / "google-chrome-stable");
  std::filesystem::create_directories(a / "chrome");  // a folder is no program
  program(tmp.path() / "debian");
  program(tmp.path() / "given");
  const std::string path = a.string() + ":" + b.string();
  struct Case {
    std::optional<std::string> chrome;
    std::string path;
    std::string debian;
    std::string found;  // empty: none
  };
  const Case cases[] = {
      {(tmp.path() / "given").string(), path, "", (tmp.path() / "given").string()},
      {(tmp.path() / "missing").string(), path, "", (b / "google-chrome-stable").string()},
      {std::nullopt, a.string(), "", (a / "chromium").string()},
      {std::nullopt, "/nonexistent", (tmp.path() / "debian").string(), (tmp.path() / "debian").string()},
      {std::nullopt, "", (tmp.path() / "nothing").string(), ""},
  };
  for (const Case& c : cases) {
    const Environment environment = [&](std::string_view name) -> std::optional<std::string> {
      if (name == "CHROME") return c.chrome;
      if (name == "PATH") return c.path;
      return std::nullopt;
    };
    const std::expected<std::string, std::string> found = find_executable(environment, c.debian);
    if (c.found.empty()) {
      EXPECT_EQ(found ? "found " + *found : found.error(), kNotFound);
    } else {
      EXPECT_EQ(found ? *found : "error: " + found.error(), c.found);
    }
  }
}

TEST(LaunchConfig, HeadlessUnlessTheHeadVariableIsSetAtAllAndNoSandboxOnlyForRoot) {
  const std::pair<std::optional<std::string>, bool> cases[] = {{std::nullopt, true}, {"", false}, {"0", false}, {"1", false}};
  for (const auto& [head, headless] : cases) {
    const Environment environment = [&](std::string_view name) -> std::optional<std::string> {
      return name == "VAVOVEZ_ER_CDP_HEAD" ? head : std::nullopt;
    };
    EXPECT_EQ(launch_config(environment, "/p", false).headless, headless) << head.value_or("(unset)");
  }
  const Environment none = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_TRUE(launch_config(none, "/p", true).no_sandbox);
  EXPECT_FALSE(launch_config(none, "/p", false).no_sandbox);
}

TEST(LaunchArgs, ThePipeTheProfileAndThePagesSwitchesInOrder) {
  const std::vector<std::string> headless = launch_args({.profile = "/tmp/p", .headless = true, .no_sandbox = false});
  EXPECT_EQ(headless, (std::vector<std::string>{"--remote-debugging-pipe", "--user-data-dir=/tmp/p", "--no-first-run",
                                                "--disable-quic", "--disable-background-networking",
                                                "--disable-component-update", "--disable-sync", "--disable-gpu",
                                                "--disable-dev-shm-usage", "--disable-extensions",
                                                "--force-color-profile=srgb", "--hide-scrollbars",
                                                "--window-size=1280,800", "--headless"}));
  const std::vector<std::string> headed = launch_args({.profile = "/tmp/p", .headless = false, .no_sandbox = true});
  EXPECT_EQ(std::ranges::count(headed, "--headless"), 0);
  EXPECT_EQ(headed.back(), "--no-sandbox");
  const std::vector<std::string> proxied =
      launch_args({.profile = "/tmp/p", .headless = true, .no_sandbox = false, .proxy = "http://127.0.0.1:9"});
  EXPECT_EQ(std::vector<std::string>(proxied.end() - 2, proxied.end()),
            (std::vector<std::string>{"--proxy-server=http://127.0.0.1:9", "--proxy-bypass-list=<-loopback>"}));
  EXPECT_EQ(std::ranges::count_if(headed, [](const std::string& a) { return a.starts_with("--remote-debugging-port"); }), 0);
}

// A browser that was killed is noticed: its process group is gone, and the next call starts a new
// browser with a new profile. Shutting down closes the browser and nothing starts afterwards.
TEST_F(CdpTest, AKilledBrowserIsStartedAgainAndShutdownEndsIt) {
  (void)ok(page_->content());
  const std::optional<pid_t> first = page_->browser_pid();
  ASSERT_TRUE(first);
  ASSERT_EQ(::kill(*first, SIGKILL), 0);
  ASSERT_TRUE(orvex_testing::eventually([&] { return !page_->browser_pid() && group_gone(*first); }));

  EXPECT_EQ(orvex_json::to_string(ok(page_->content())), R"({"content":"<html><head></head><body></body></html>"})");
  const std::optional<pid_t> second = page_->browser_pid();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  // The killed browser's profile went once it was reaped; the new one has its own.
  const auto profiles = [&] {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(tmp_.path())) {
      n += entry.path().filename().string().starts_with("orvex-desktop-cdp-") ? 1 : 0;
    }
    return n;
  };
  EXPECT_EQ(profiles(), 1);

  run(page_->shutdown());
  // What the browser started dies with it (once the system has reaped it), and its profile too.
  EXPECT_TRUE(orvex_testing::eventually([&] { return group_gone(*second); }));
  EXPECT_EQ(profiles(), 0);
  EXPECT_FALSE(page_->browser_pid());
  EXPECT_EQ(refusal(page_->content()), "cdp_error: chromium launch failed: the program is ending");
}

// A run's profile is its own: the profiles that runs killed earlier left behind go when a browser
// starts; one of a run still going, one of another name and one that is a link stay.
TEST(CdpProfiles, ProfilesOfEndedRunsAreSweptAtTheStartAndOnlyThose) {
  orvex_testing::TempDir tmp;
  const pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const std::string uuid = "0b9e6c1e-8f2a-4c35-9d3e-1f6a2b7c8d9e";
  struct Case {
    std::string name;
    bool swept;
  };
  const Case cases[] = {
      {"orvex-desktop-cdp-" + std::to_string(ended) + "-" + uuid, true},
      {"orvex-desktop-cdp-" + std::to_string(::getppid()) + "-" + uuid, false},  // its run goes on
      {"orvex-desktop-cdp-" + uuid, false},                                      // no run named
      {"orvex-desktop-cdp-" + std::to_string(ended) + "-short", false},
      {"someone-else-" + std::to_string(ended) + "-" + uuid, false},
  };
  for (const Case& c : cases) {
    std::filesystem::create_directories(tmp.path() / c.name / "Default");
    orvex_testing::write_file(tmp.path() / c.name / "Default" / "Cookies", "cookies");
  }
  const std::filesystem::path kept = tmp.path() / "kept";
  std::filesystem::create_directories(kept);
  const std::string linked = "orvex-desktop-cdp-" + std::to_string(ended) + "-" + uuid.substr(0, 35) + "f";
  std::filesystem::create_directory_symlink(kept, tmp.path() / linked);

  EXPECT_EQ(sweep_profiles(tmp.path()), 1u);
  for (const Case& c : cases) EXPECT_EQ(std::filesystem::exists(tmp.path() / c.name), !c.swept) << c.name;
  EXPECT_TRUE(std::filesystem::is_symlink(tmp.path() / linked));
  EXPECT_TRUE(std::filesystem::exists(kept));
}

// A page whose renderer crashed is replaced by a new blank page in the same browser.
TEST_F(CdpTest, ACrashedPageIsReplacedInTheSameBrowser) {
  (void)eval("document.title = 'before'");
  const std::optional<pid_t> browser = page_->browser_pid();
  Result<std::shared_ptr<Page>> page = run(page_->ensure_page(std::nullopt));
  ASSERT_TRUE(page);
  // The crash is not answered: the renderer is gone before it could be.
  (void)run((*page)->connection->call("Page.crash", Value(orvex_json::Object{}), (*page)->session, 2s));
  ASSERT_TRUE(orvex_testing::eventually([&] { return (*page)->gone->load(); }));
  EXPECT_EQ(orvex_json::to_string(eval("document.title")), R"({"value":""})");
  EXPECT_EQ(page_->browser_pid(), browser);
}

// Requests are checked for whoever last made the page go somewhere or run a script: a page of a
// host the run's policy names loads, its picture from another address of this machine does not;
// for the person it does. No page reads this machine's files, and downloads are refused.
TEST_F(CdpTest, RequestsPassTheAddressRuleOfTheLastCallerAndNoFileOrDownload) {
  orvex_testing::Nginx site;
  orvex_testing::Nginx other(orvex_testing::Nginx::Options{.address = "127.0.0.2"});
  orvex_testing::write_file(other.root() / "pic.png", "not really");
  orvex_testing::write_file(other.root() / "file.bin", std::string(1000, 'b'));
  orvex_testing::write_file(site.root() / "page.html",
                            "<!doctype html><title>page</title><img src='" + other.url("/pic.png") + "'>" +
                                "<a id=get download href='" + other.url("/file.bin") + "'>get</a>");
  const auto pictures = [&] {
    return std::ranges::count_if(other.access_log(), [](const std::string& line) { return line.starts_with("GET /pic.png"); });
  };

  // Downloads would go to the home folder's Downloads: here, this test's own.
  ::setenv("HOME", (tmp_.path() / "home").c_str(), 1);
  const Access task{.reach = {.person = false, .named = {"127.0.0.1"}}};
  const Value went = ok(page_->go_to(site.url("/page.html"), task));
  EXPECT_EQ(*went.string_at("url"), site.url("/page.html"));
  EXPECT_EQ(pictures(), 0);
  // A host that is not named is refused to that caller, the page's own address included.
  EXPECT_EQ(refusal(page_->go_to(other.url("/pic.png"), task)), "cdp_error: goto failed: net::ERR_BLOCKED_BY_CLIENT");

  (void)ok(page_->go_to(site.url("/page.html"), person()));
  EXPECT_TRUE(orvex_testing::eventually([&] { return pictures() == 1; }));

  // A download starts from a click and is refused; nothing is written anywhere of this test's.
  (void)eval("document.getElementById('get').click()");
  std::this_thread::sleep_for(1s);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp_.path())) {
    EXPECT_NE(entry.path().filename().string(), "file.bin") << entry.path();
  }

  // A page cannot go to a file of this machine, whoever asked.
  (void)eval("location.href = 'file:///etc/passwd'");
  std::this_thread::sleep_for(1s);
  const Value content = ok(page_->content());
  EXPECT_EQ(content.string_at("content")->find("root:"), std::string::npos);
}

// A WebSocket is not a request the page pauses: it goes through the browser's proxy, which judges
// it by the same rule for the same caller. To an address the caller may not reach it never
// connects; for the person it does.
TEST_F(CdpTest, WebSocketsPassTheAddressRuleThroughTheProxy) {
  orvex_testing::Nginx site;
  orvex_testing::write_file(site.root() / "page.html", "<!doctype html><title>page</title>");
  orvex_testing::ScriptedServer sockets;
  const std::string page = "http://localhost:" + std::to_string(site.port()) + "/page.html";
  const std::string opening = "new Promise((done) => { const w = new WebSocket('ws://127.0.0.1:" +
                              std::to_string(sockets.port()) +
                              "/'); w.onopen = () => done('open'); w.onerror = () => done('error'); })";

  const Access task{.reach = {.person = false, .named = {"localhost"}}};
  (void)ok(page_->go_to(page, task));
  EXPECT_EQ(orvex_json::to_string(ok(page_->eval_js(opening, task))), R"({"value":"error"})");
  EXPECT_EQ(sockets.connections(), 0u);

  (void)ok(page_->go_to(page, person()));
  (void)ok(page_->eval_js(opening, person()));
  EXPECT_TRUE(orvex_testing::eventually([&] { return sockets.connections() >= 1; }));
}

// Answers a name's first lookup with a public address and every later one with this machine's,
// as a name whose owner rebinds it between two lookups does.
class RebindingResolver final : public orvex_windows::urls::Resolver {
 public:
  std::expected<std::vector<orvex_windows::urls::IpAddress>, std::string> resolve(std::string_view,
                                                                                 std::uint16_t) override {
    if (lookups_.fetch_add(1) == 0) return std::vector{orvex_windows::urls::IpAddress::v4(93, 184, 216, 34)};
    return std::vector{orvex_windows::urls::IpAddress::v4(127, 0, 0, 1)};
  }
  std::size_t lookups() const { return lookups_.load(); }

 private:
  std::atomic<std::size_t> lookups_{0};
};

// The address rule sees a public address for the name, the browser would then meet this machine's:
// its connection goes through the proxy, which looks the name up again and refuses this machine to
// a caller other than the person, so a server here sees nothing and the navigation fails as
// blocked. The name is this machine's own, which the system resolves to a loopback address itself.
TEST_F(CdpTest, ANameReboundToThisMachineReachesNothingHere) {
  std::array<char, 256> name{};
  ASSERT_EQ(::gethostname(name.data(), name.size() - 1), 0);
  const std::string host(name.data());
  const auto local = orvex_windows::urls::SystemResolver().resolve(host, 80);
  if (!local || std::ranges::none_of(*local, [](const orvex_windows::urls::IpAddress& a) {
        return orvex_windows::urls::class_ip(a) == orvex_windows::urls::HostClass::ThisMachine;
      })) {
    GTEST_SKIP() << "this machine's name " << host << " does not resolve to a loopback address here";
  }
  orvex_testing::ScriptedServer server;
  auto resolver = std::make_shared<RebindingResolver>();
  const Access task{.reach = {.person = false, .named = {}}, .resolver = resolver};
  (void)ok(page_->go_to("about:blank", person()));
  EXPECT_EQ(refusal(page_->go_to("http://" + host + ":" + std::to_string(server.port()) + "/", task)),
            "cdp_error: goto failed: net::ERR_BLOCKED_BY_CLIENT");
  EXPECT_GE(resolver->lookups(), 2u);
  EXPECT_EQ(server.connections(), 0u);
}

}  // namespace
}  // namespace orvex_browser::cdp
