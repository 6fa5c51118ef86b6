// The navigation policy of agent-owned browser windows on a real registry, a real engine and its
// blocking pool, with a scripted resolver whose answers take time on the registry's manual clock:
// which windows are restricted, what is held, resolved, issued again, refused and traced, and how
// long a verdict stands.
#include "desktop/windows/opening.h"
#include "desktop/windows/owned_nav.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/host/loopback.h"
#include "desktop/windows/tests/fixture.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/value.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"

namespace orvex_windows::owned_nav {
namespace {

using namespace std::chrono_literals;
using orvex_desktop_model::WindowKind;
using orvex_testing::eventually;
using urls::IpAddress;

constexpr std::string_view kTail = ", which an agent's browser window never opens";
// A fresh verdict that allows (not the absence of a verdict).
const std::optional<Verdict> kAllowed{std::in_place};
using Checked = std::expected<std::string, ApiError>;

// A resolver that answers what the test scripted, each answer after its delay on the manual clock
// (the lookup blocks its thread until the clock gets there, or until `release`).
class ScriptedResolver final : public urls::Resolver {
 public:
  struct Answer {
    std::expected<std::vector<IpAddress>, std::string> found;
    std::chrono::seconds delay{0};
  };

  explicit ScriptedResolver(std::shared_ptr<orvex_clock::ManualClock> clock) : clock_(std::move(clock)) {}

  void script(std::string host, Answer answer) {
    std::lock_guard lock(gate_->mu);
    answers_.insert_or_assign(std::move(host), std::move(answer));
  }
  std::size_t lookups(std::string_view host) const {
    std::lock_guard lock(gate_->mu);
    const auto it = counts_.find(std::string(host));
    return it == counts_.end() ? 0 : it->second;
  }
  // Ends every wait at once.
  void release() {
    {
      std::lock_guard lock(gate_->mu);
      gate_->released = true;
    }
    gate_->cv.notify_all();
  }

  std::expected<std::vector<IpAddress>, std::string> resolve(std::string_view host, std::uint16_t) override {
    Answer answer{std::unexpected(std::string("no such name")), 0s};
    {
      std::lock_guard lock(gate_->mu);
      ++counts_[std::string(host)];
      if (auto it = answers_.find(std::string(host)); it != answers_.end()) answer = it->second;
    }
    if (answer.delay > 0s) {
      auto due = std::make_shared<bool>(false);
      clock_->call_at(clock_->steady_now() + answer.delay, [gate = gate_, due] {
        {
          std::lock_guard lock(gate->mu);
          *due = true;
        }
        gate->cv.notify_all();
      });
      std::unique_lock lock(gate_->mu);
      gate_->cv.wait(lock, [&] { return *due || gate_->released; });
    }
    return answer.found;
  }

 private:
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
  };
  std::shared_ptr<orvex_clock::ManualClock> clock_;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  std::map<std::string, Answer> answers_;     // guarded by gate_->mu
  std::map<std::string, std::size_t> counts_;  // guarded by gate_->mu
};

IpAddress ip(std::string_view text) { return IpAddress::parse(text).value(); }

// The registry host with an engine of its own, the scripted resolver registered, an empty verdict
// map, and agent window p1 with its content view.
struct NavFixture {
  testing::Fixture f;
  orvex_engine::Engine engine{2, 2};
  std::shared_ptr<ScriptedResolver> names = std::make_shared<ScriptedResolver>(f.clock);
  std::shared_ptr<urls::Resolver> resolver = names;

  NavFixture() {
    orvex_engine::Engine::install(engine);
    f.host->put_state(resolver);
    with_verdicts([](Verdicts& verdicts) { verdicts.clear(); });
    window("p1", "agent:scout");
    orvex_testing::captured_log().take();
  }
  ~NavFixture() {
    names->release();
    engine.shutdown();
    orvex_engine::Engine::install(testing::parked_engine());
  }
  NavFixture(const NavFixture&) = delete;
  NavFixture& operator=(const NavFixture&) = delete;

  // A browser window with its content view; `host_id` makes it a tab of that window.
  void window(std::string id, std::optional<std::string> owner, std::optional<std::string> host_id = std::nullopt) {
    {
      auto state = f.registry->lock();
      orvex_desktop_model::WindowInfo w;
      w.id = id;
      w.kind = WindowKind::Browser;
      w.owner = owner;
      w.host_id = std::move(host_id);
      state->windows.push_back(std::move(w));
    }
    // As opening records it.
    if (owner) ASSERT_TRUE(orvex_windows::opening::record_owner(*f.host, *owner, id).has_value());
    orvex_native_views::ViewSpec spec;
    spec.label = windows::content_label(id);
    spec.url = "about:blank";
    if (!f.fake_views->add_child(spec)) throw std::runtime_error("the fake views refused " + spec.label);
  }

  std::string page(std::string_view id) const { return f.fake_views->view(windows::content_label(id))->url; }
  std::vector<std::string> native(std::string_view prefix) const {
    std::vector<std::string> out;
    for (std::string& call : f.fake_views->calls()) {
      if (call.starts_with(prefix)) out.push_back(std::move(call));
    }
    return out;
  }
  std::vector<std::string> traces() const { return f.recording->calls_starting("trace "); }
  std::optional<Verdict> verdict(std::string_view name) {
    return with_verdicts([&](const Verdicts& v) { return v.fresh(name, f.clock->steady_now()); });
  }
  // The lines this policy logged since the last call.
  static std::vector<std::string> logged() {
    std::vector<std::string> out;
    for (auto& line : orvex_testing::captured_log().take()) {
      if (line.target == kLogTarget) out.push_back(line.text);
    }
    return out;
  }
};

std::string refusal_trace(std::string_view id, std::string_view url, std::string_view code) {
  return "trace windows navigation_refused {\"windowId\":\"" + std::string(id) + "\",\"url\":\"" + std::string(url) +
         "\",\"code\":\"" + std::string(code) + "\"}";
}

TEST(OwnedNav, OnlyAgentOwnedWindowsAreRestricted) {
  NavFixture n;
  n.window("p2", std::nullopt);
  n.window("p3", "p9");  // owned by a package window
  n.window("p4", "agent:");
  n.window("p5", std::nullopt, "p1");  // a tab of the agent's window
  n.window("p6", "agent:scout", "p2");  // a tab that is the agent's, in the person's window
  const std::shared_ptr<orvex_host::hooks::WindowHooks> policy = hooks(*n.f.host);
  n.f.host->hook_set().register_observer(policy);
  struct Case {
    std::string_view id;
    bool restricted;
  };
  const std::vector<Case> cases = {{"p1", true},  {"p2", false}, {"p3", false}, {"p4", false},
                                   {"p5", true},  {"p6", true},  {"p404", false}};
  for (const Case& c : cases) {
    for (const std::string_view url : {"http://10.0.0.1/", "javascript:alert(1)", "https://unknown.example/"}) {
      EXPECT_EQ(n.f.host->window_hooks().allows_navigation(c.id, url, false), !c.restricted)
          << c.id << " " << url;
      EXPECT_EQ(allow(*n.f.host, c.id, url), !c.restricted) << c.id << " " << url;
    }
  }
  // Only the restricted windows were traced and held.
  for (const std::string& trace : n.traces()) {
    EXPECT_TRUE(trace.find("\"p1\"") != std::string::npos || trace.find("\"p5\"") != std::string::npos ||
                trace.find("\"p6\"") != std::string::npos)
        << trace;
  }
}

TEST(OwnedNav, InPageUrlsAndAddressHostsAreDecidedAtOnce) {
  NavFixture n;
  struct Case {
    std::string_view url;
    std::optional<std::string_view> refused_code;  // none: allowed
  };
  const std::vector<Case> cases = {
      {"DATA:text/html,<b>x</b>", std::nullopt},
      {"blob:https://example.com/5f1c", std::nullopt},
      {"About:srcdoc", std::nullopt},
      {"http://8.8.8.8/", std::nullopt},
      {"https://[2606:4700::1111]/", std::nullopt},
      {"http://10.0.0.1/", "host_refused"},
      {"http://169.254.169.254/latest", "host_refused"},
      {"http://metadata.google.internal/", "host_refused"},
      {"file:///etc/passwd", "navigation_refused"},
      {"", "invalid_args"},
  };
  for (const Case& c : cases) {
    n.f.recording->clear();
    EXPECT_EQ(decide(*n.f.host, "p1", c.url, false), !c.refused_code) << c.url;
    if (c.refused_code) {
      EXPECT_EQ(n.traces(), std::vector<std::string>{refusal_trace("p1", c.url, *c.refused_code)}) << c.url;
    } else {
      EXPECT_TRUE(n.traces().empty()) << c.url;
    }
  }
  // localhost follows the listener-port rule whatever the ports are, and is never held either.
  const bool allowed = urls::seat_url("http://localhost:3000/", orvex_host::loopback::own_ports()).has_value();
  EXPECT_EQ(decide(*n.f.host, "p1", "http://localhost:3000/", false), allowed);
  for (const std::string& line : NavFixture::logged()) EXPECT_FALSE(line.starts_with("browser: holding")) << line;
  EXPECT_EQ(n.names->lookups("localhost"), 0u);
}

TEST(OwnedNav, AFirstVisitIsHeldResolvedAndIssuedAgain) {
  NavFixture n;
  n.names->script("example.com", {std::vector{ip("93.184.216.34"), ip("2606:2800:220:1::1")}});
  const std::string url = "https://Example.com/a?b";
  EXPECT_FALSE(decide(*n.f.host, "p1", url, false));
  EXPECT_EQ(NavFixture::logged(),
            std::vector<std::string>{"browser: holding " + url + " in agent window p1 until example.com is checked"});
  ASSERT_TRUE(eventually([&] { return n.page("p1") == url; }));
  // The frames were asked first, quietly; no frame had that source, so the page was navigated.
  EXPECT_EQ(n.native("evaluate"), std::vector<std::string>{"evaluate_without_gesture wm-content-p1"});
  EXPECT_EQ(n.native("load_url"), std::vector<std::string>{"load_url wm-content-p1"});
  // The navigation issued again passes from the recorded verdict, as do others to the name.
  EXPECT_TRUE(decide(*n.f.host, "p1", url, false));
  EXPECT_TRUE(decide(*n.f.host, "p1", "http://example.com:8080/other", false));
  EXPECT_EQ(n.names->lookups("example.com"), 1u);
  EXPECT_TRUE(n.traces().empty());
}

TEST(OwnedNav, AVerdictStandsForSixtySeconds) {
  NavFixture n;
  n.names->script("example.com", {std::vector{ip("93.184.216.34")}});
  const std::string url = "https://example.com/";
  EXPECT_FALSE(decide(*n.f.host, "p1", url, false));
  ASSERT_TRUE(eventually([&] { return n.page("p1") == url; }));
  n.f.clock->advance(59s);
  EXPECT_TRUE(decide(*n.f.host, "p1", url, false));
  EXPECT_EQ(n.names->lookups("example.com"), 1u);
  n.f.clock->advance(1s);
  EXPECT_FALSE(decide(*n.f.host, "p1", url, false));  // 60 seconds old: resolved again
  ASSERT_TRUE(eventually([&] { return n.names->lookups("example.com") == 2u; }));
  ASSERT_TRUE(eventually([&] { return n.native("load_url").size() == 2u; }));
}

TEST(OwnedNav, TheMapForgetsVerdictsAtSixtySeconds) {
  Verdicts verdicts;
  const orvex_clock::SteadyTime t0{};
  const ApiError refusal(urls::kHostRefused, "x is refused");
  verdicts.keep("allowed.example", std::nullopt, t0);
  verdicts.keep("refused.example", refusal, t0 + 30s);
  EXPECT_EQ(verdicts.fresh("allowed.example", t0 + 59s), kAllowed);
  EXPECT_EQ(verdicts.fresh("allowed.example", t0 + 60s), std::nullopt);
  EXPECT_EQ(verdicts.fresh("refused.example", t0 + 89s), std::optional<Verdict>(refusal));
  EXPECT_EQ(verdicts.fresh("other.example", t0), std::nullopt);
  // Keeping drops what is 60 seconds old; a name kept again takes its new verdict and instant.
  verdicts.keep("refused.example", std::nullopt, t0 + 60s);
  EXPECT_EQ(verdicts.size(), 1u);
  EXPECT_EQ(verdicts.fresh("refused.example", t0 + 119s), kAllowed);
}

TEST(OwnedNav, ASlowNameIsRefusedAndTheRefusalStands) {
  NavFixture n;
  n.names->script("slow.example", {std::vector{ip("93.184.216.34")}, 4s});
  const std::string url = "https://slow.example/";
  const std::string message = "slow.example is a name that does not resolve, so it cannot be checked" + std::string(kTail);
  EXPECT_FALSE(decide(*n.f.host, "p1", url, false));
  ASSERT_TRUE(eventually([&] { return n.names->lookups("slow.example") == 1u; }));
  n.f.clock->advance(3s);
  ASSERT_TRUE(eventually([&] { return !n.traces().empty(); }));
  EXPECT_EQ(n.traces(), std::vector<std::string>{refusal_trace("p1", url, "host_refused")});
  EXPECT_EQ(n.verdict("slow.example"), std::optional<Verdict>(ApiError(urls::kHostRefused, message)));
  n.f.clock->advance(1s);  // the lookup answers now, too late
  // Within the minute the refusal is answered at once, logged and traced again.
  NavFixture::logged();
  EXPECT_FALSE(decide(*n.f.host, "p1", url, false));
  EXPECT_EQ(NavFixture::logged(), std::vector<std::string>{"browser: refused " + url +
                                                           " in agent window p1: host_refused: " + message});
  EXPECT_EQ(n.traces().size(), 2u);
  EXPECT_EQ(n.names->lookups("slow.example"), 1u);
  EXPECT_TRUE(n.native("load_url").empty());
}

TEST(OwnedNav, NamesWithPrivateOrNoAddressesAreRefusedAndTraced) {
  NavFixture n;
  struct Case {
    std::string host;
    ScriptedResolver::Answer answer;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"intranet.example",
       {std::vector{ip("93.184.216.34"), ip("10.1.2.3")}},
       "intranet.example (it resolves to 10.1.2.3) is a public name for a private network address"},
      {"rebind.example", {std::vector{ip("127.0.0.1")}}, "rebind.example (it resolves to 127.0.0.1) is a public name for this machine"},
      {"empty.example", {std::vector<IpAddress>{}}, "empty.example is a name that does not resolve, so it cannot be checked"},
      {"failed.example",
       {std::unexpected(std::string("Name or service not known"))},
       "failed.example is a name that does not resolve, so it cannot be checked"},
  };
  for (const Case& c : cases) {
    n.names->script(c.host, c.answer);
    n.f.recording->clear();
    const std::string url = "https://" + c.host + "/";
    EXPECT_FALSE(decide(*n.f.host, "p1", url, false));
    ASSERT_TRUE(eventually([&] { return !n.traces().empty(); })) << c.host;
    EXPECT_EQ(n.traces(), std::vector<std::string>{refusal_trace("p1", url, "host_refused")});
    EXPECT_EQ(n.verdict(c.host), std::optional<Verdict>(ApiError(urls::kHostRefused, c.message + std::string(kTail))));
  }
  EXPECT_TRUE(n.native("load_url").empty());
  EXPECT_TRUE(n.native("evaluate").empty());
}

TEST(OwnedNav, APopUpsHeldNavigationIsNeverIssuedAgain) {
  NavFixture n;
  n.names->script("popup.example", {std::vector{ip("93.184.216.34")}});
  const std::string url = "https://popup.example/";
  // The hold of a pop-up ends with the verdict recorded and nothing navigated.
  HeldNavigation held{n.f.host->arc(), "p1", url, "popup.example", 443, true};
  orvex_engine::block_on(n.engine, hold(std::move(held)));
  EXPECT_EQ(n.verdict("popup.example"), kAllowed);
  EXPECT_TRUE(n.native("load_url").empty());
  EXPECT_TRUE(n.native("evaluate").empty());
  // Through the policy: the first attempt is cancelled, the next within the minute passes.
  n.names->script("next.example", {std::vector{ip("93.184.216.34")}});
  EXPECT_FALSE(allow_in_popup(*n.f.host, "p1", "https://next.example/"));
  ASSERT_TRUE(eventually([&] { return n.verdict("next.example").has_value(); }));
  EXPECT_TRUE(allow_in_popup(*n.f.host, "p1", "https://next.example/"));
  EXPECT_TRUE(allow_in_popup(*n.f.host, "p1", url));
  EXPECT_EQ(n.names->lookups("popup.example"), 1u);
}

TEST(OwnedNav, IssuingAgainPrefersTheFramesThatHeldTheUrl) {
  NavFixture n;
  n.window("p2", "agent:scout");
  const std::string url = "https://frames.example/embed";
  using Answer = orvex_native_views::EvalAnswer;
  struct Case {
    std::string_view name;
    Answer answer;
    bool page_navigated;
  };
  const std::vector<Case> cases = {
      {"two frames re-pointed", Answer(orvex_json::Value(2)), false},
      {"one frame re-pointed", Answer(orvex_json::Value(1)), false},
      {"no frame had the source", Answer(orvex_json::Value(0)), true},
      {"an answer that is not a count", Answer(orvex_json::Value("1")), true},
      {"a negative answer", Answer(orvex_json::Value(-1)), true},
      {"the script threw", Answer(std::unexpected(ApiError("script_error", "boom"))), true},
      {"no answer at all", Answer(), true},
  };
  for (const Case& c : cases) {
    n.f.fake_views->answer(windows::content_label("p2"), reissue_script(url), c.answer);
    n.f.fake_views->load_url(windows::content_label("p2"), "about:blank");
    orvex_engine::block_on(n.engine, reissue(n.f.host->arc(), "p2", url));
    EXPECT_EQ(n.page("p2") == url, c.page_navigated) << c.name;
  }
  // A window whose content view is gone keeps where it was, with a warning.
  NavFixture::logged();
  orvex_engine::block_on(n.engine, reissue(n.f.host->arc(), "p7", url));
  EXPECT_EQ(NavFixture::logged(), std::vector<std::string>{"browser: could not resume " + url +
                                                           " in p7: window p7 has no content web view"});
}

TEST(OwnedNav, TheReissueScriptCarriesTheUrlAsAJsonString) {
  EXPECT_EQ(reissue_script("https://x.example/?q=\"a\\b\""),
            "const u = \"https://x.example/?q=\\\"a\\\\b\\\"\"; let n = 0; for (const f of "
            "document.querySelectorAll('iframe, frame')) { if (f.src === u) { f.src = u; n++; } } return n;");
}

TEST(OwnedNav, CheckUrlAlwaysResolvesAndRecordsTheVerdict) {
  NavFixture n;
  n.names->script("example.com", {std::vector{ip("93.184.216.34")}});
  n.names->script("private.example", {std::vector{ip("192.168.0.7")}});
  const auto check = [&](std::string url) { return orvex_engine::block_on(n.engine, check_url(*n.f.host, std::move(url))); };

  EXPECT_EQ(check("example.com"), Checked("https://example.com/"));
  EXPECT_EQ(n.names->lookups("example.com"), 1u);
  // The recorded verdict lets the window's navigation through without a hold...
  EXPECT_TRUE(decide(*n.f.host, "p1", "https://example.com/", false));
  // ...and a second check resolves again all the same.
  EXPECT_EQ(check("  https://EXAMPLE.com/x "), Checked("https://example.com/x"));
  EXPECT_EQ(n.names->lookups("example.com"), 2u);

  const auto refusal = [](std::string_view code, std::string message) {
    return Checked(std::unexpected(ApiError(code, std::move(message))));
  };
  EXPECT_EQ(check("private.example"),
            refusal(urls::kHostRefused,
                    "private.example (it resolves to 192.168.0.7) is a public name for a private network address" +
                        std::string(kTail)));
  EXPECT_EQ(n.verdict("private.example")->value().code, urls::kHostRefused);
  EXPECT_EQ(check("mailto:a@b.c"),
            refusal(urls::kNavigationRefused,
                    "mailto: is not a web page; an agent's browser window opens http, https and about:blank only"));
  EXPECT_EQ(check("http://8.8.8.8"), Checked("http://8.8.8.8/"));
  EXPECT_EQ(check("about:blank"), Checked("about:blank"));
  // Nothing of this is the window's: no trace.
  EXPECT_TRUE(n.traces().empty());
}

TEST(OwnedNav, AFileOpensOnlyInsideTheWorkspaceAndNeverInAGuardedPlace) {
  NavFixture n;
  // The workspace is the whole home folder, so that the guarded places lie inside it.
  const std::filesystem::path home = n.f.home.path();
  orvex_testing::write_file(home / "notes.txt", "notes");
  orvex_testing::write_file(home / ".orvex-desktop" / "command-api.json", R"({"port":1,"token":"t"})");
  orvex_testing::write_file(home / ".ssh" / "id_rsa", "key");
  std::filesystem::create_symlink("/etc/passwd", home / "passwd");
  n.f.set_workspaces({{"ws-1", home.string()}}, "ws-1");
  n.window("p2", std::nullopt);  // the person's own window

  const std::string in = "file://" + home.string();
  struct Case {
    std::string url;
    std::optional<std::string> why;  // none: opened
    bool own = false;                // refused to a command-port client too, which goes anywhere else
  };
  const std::vector<Case> cases = {
      {in + "/notes.txt", std::nullopt},
      {"FILE://" + home.string() + "/notes.txt", std::nullopt},
      {"file://localhost" + home.string() + "/notes.txt", std::nullopt},
      {"file:///etc/passwd", "outside the workspace's folders"},
      {in + "/passwd", "outside the workspace's folders"},
      {in + "/sub/../../../etc/passwd", "outside the workspace's folders"},
      {in + "/.orvex-desktop/command-api.json", "one of Orvex's own files", true},
      {in + "/%2Eorvex-desktop/command-api.json", "one of Orvex's own files", true},
      {in + "/.orvex-desktop/", "one of Orvex's own files", true},
      {in + "/sub/../.orvex-desktop/command-api.json", "one of Orvex's own files", true},
      {in + "/.ssh/id_rsa", "among the person's private keys and credentials"},
      {"file://elsewhere/etc/passwd", "a file on another machine"},
  };
  const auto check = [&](std::string url) { return orvex_engine::block_on(n.engine, check_url(*n.f.host, std::move(url))); };
  for (const Case& c : cases) {
    n.f.recording->clear();
    EXPECT_EQ(decide(*n.f.host, "p1", c.url, false), !c.why) << c.url;
    const Checked checked = check(c.url);
    if (c.why) {
      ASSERT_FALSE(checked) << c.url;
      EXPECT_EQ(checked.error(), ApiError(urls::kNavigationRefused, c.url + " is " + *c.why + std::string(kTail)));
      EXPECT_EQ(n.traces(), std::vector<std::string>{refusal_trace("p1", c.url, urls::kNavigationRefused)}) << c.url;
    } else {
      EXPECT_TRUE(checked) << c.url;
      EXPECT_TRUE(n.traces().empty()) << c.url;
    }
    // The person's own window goes anywhere.
    EXPECT_TRUE(decide(*n.f.host, "p2", c.url, false)) << c.url;
    const std::optional<ApiError> own = own_file_refused(c.url);
    ASSERT_EQ(own.has_value(), c.own) << c.url;
    if (own) {
      EXPECT_EQ(own->code, "forbidden") << c.url;
      EXPECT_TRUE(own->message.starts_with(c.url + " (resolved to " + home.string() + "/.orvex-desktop")) << own->message;
      EXPECT_TRUE(own->message.ends_with("; scripts cannot read or write it")) << own->message;
    }
  }
  EXPECT_FALSE(own_file_refused("https://example.com/.orvex-desktop/command-api.json"));
  // Without an active workspace no file is opened for an agent.
  n.f.set_workspaces({{"ws-1", home.string()}}, std::nullopt);
  EXPECT_FALSE(decide(*n.f.host, "p1", in + "/notes.txt", false));
}

TEST(OwnedNav, PolicingAWindowCoversTheTabsItHosts) {
  NavFixture n;
  n.window("p2", std::nullopt);
  n.window("p3", std::nullopt, "p2");
  EXPECT_TRUE(decide(*n.f.host, "p3", "http://10.0.0.1/", false));
  police(*n.f.host, "p3");
  for (const std::string_view id : {"p2", "p3"}) EXPECT_FALSE(decide(*n.f.host, id, "http://10.0.0.1/", false)) << id;
}

}  // namespace
}  // namespace orvex_windows::owned_nav
