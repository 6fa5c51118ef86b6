// Content rules and trusted views in real WebKitGTK pages served by nginx on 127.0.0.1 and
// 127.0.0.2 (two hosts for the rules): what the allow-list lets through and blocks, what the
// learning list reports, and the navigations a trusted view refuses.
#include "desktop/native-views/content_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/native-views/gtk/tests/stage_fixture.h"
#include "desktop/native-views/gtk/trusted_shell.h"
#include "desktop/native-views/rule_reports.h"
#include "desktop/native-views/trusted_view.h"
#include "libs/testing/nginx.h"

namespace orvex_native_views::gtk {
namespace {

namespace rr = rule_reports;

// What one listener heard: "reached <scheme>://<host>" or "blocked <scheme>://<host>".
class Heard {
 public:
  rr::Listener listener() {
    return std::make_shared<const std::function<void(bool, const rr::Origin&)>>(
        [this](bool reached, const rr::Origin& origin) {
          std::lock_guard lock(mu_);
          lines_.push_back(std::string(reached ? "reached " : "blocked ") + origin.scheme + "://" + origin.host);
        });
  }
  bool has(const std::string& line) const {
    std::lock_guard lock(mu_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  void clear() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

class ContentRulesTest : public testing_support::StageTest {
 protected:
  void SetUp() override {
    StageTest::SetUp();
    // The same nginx answers on both hosts, so a request that is not blocked shows in its log.
    const std::string port = std::to_string(nginx_.port());
    nginx_.stop();
    orvex_testing::Nginx::Options options;
    options.server_config = "listen 127.0.0.2:" + port + ";";
    nginx_.start(options);
    // The page on the first host loads an image from each host and tells in its title how each went.
    std::ofstream(nginx_.root() / "page.html")
        << "<!doctype html><html><head><title>loading</title></head><body><script>\n"
           "const seen = {};\n"
           "function load(name, url) { const i = new Image();\n"
           "  i.onload = () => { seen[name] = 'loaded'; tell(); }; i.onerror = () => { seen[name] = 'failed'; tell(); "
           "};\n"
           "  i.src = url; }\n"
           "function tell() { if (seen.own && seen.other) document.title = 'own ' + seen.own + ', other ' + "
           "seen.other; }\n"
           // A line of the page's own that reads like WebKit's report of a blocked load is no report.
           "console.log('Content blocker prevented frame displaying ' + location.href +\n"
           "            ' from loading a resource from http://forged.test/x.png');\n"
           "load('own', 'http://127.0.0.1:" +
               port +
               "/own.png');\n"
               "load('other', 'http://127.0.0.2:" +
               port +
               "/other.png');\n"
               "</script></body></html>";
    // A 1x1 PNG.
    static const unsigned char kPng[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
        0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff,
        0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    for (const char* name : {"own.png", "other.png"}) {
      std::ofstream(nginx_.root() / name, std::ios::binary).write(reinterpret_cast<const char*>(kPng), sizeof kPng);
    }
    shell_ = GtkTrustedShell::create(views_);
  }

  void TearDown() override {
    shell_.reset();
    StageTest::TearDown();
  }

  std::string page_url() const { return nginx_.url("/page.html"); }

  bool served(const std::string& path) const {
    const std::vector<std::string> log = nginx_.access_log();
    return std::any_of(log.begin(), log.end(),
                       [&](const std::string& line) { return line.starts_with("GET " + path + " "); });
  }

  // A plain view (no IPC bridge) on about:blank that reports its rule actions under `identifier`.
  void fenced_view(const std::string& label, const std::string& identifier, std::string rules, Heard& heard) {
    rr::set_listener(identifier, heard.listener());
    ViewSpec s = spec(label, "about:blank", Rect{0, 0, 200, 200});
    s.ipc = false;
    ASSERT_TRUE(views_->add_child(s).has_value());
    ASSERT_TRUE(run(rr::listen(*shell_, *clock_, label)));
    auto attached = run(content_rules::attach(*shell_, *clock_, label, std::move(rules), identifier));
    ASSERT_TRUE(attached.has_value()) << attached.error();
  }

  // Whether the page's media hold is on, as its isolated world has it.
  std::string held(const std::string& label) {
    std::optional<EvalAnswer> answer = finish(
        views_->evaluate(label, "String(globalThis.__orvexMediaHeld)", std::string(kMediaWorld), Gesture::Without));
    if (!answer || !*answer || !**answer || !(***answer).is_string()) return "no answer";
    return (***answer).as_string();
  }

  orvex_testing::Nginx nginx_;
  std::shared_ptr<GtkTrustedShell> shell_;
};

TEST_F(ContentRulesTest, TheAllowListLetsTheListedHostLoadAndBlocksAndReportsAnother) {
  Heard heard;
  fenced_view("page", "orvex-media-surface-allow", content_rules::rules_json({"127.0.0.1"}), heard);
  views_->load_url("page", page_url());
  ASSERT_TRUE(until([&] { return title("page") == "own loaded, other failed"; })) << title("page");
  ASSERT_TRUE(until([&] { return heard.has("blocked http://127.0.0.2"); })) << testing::PrintToString(heard.lines());
  // The server writes its log line after the answer has gone out: the page may see the image first.
  EXPECT_TRUE(until([&] { return served("/page.html") && served("/own.png"); }));
  EXPECT_FALSE(served("/other.png"));
  // Loads the list lets through are not reported.
  for (const std::string& line : heard.lines()) EXPECT_EQ(line, "blocked http://127.0.0.2");
}

TEST_F(ContentRulesTest, TheLearningListReportsEveryLoadAndBlocksNone) {
  Heard heard;
  fenced_view("page", "orvex-media-surface-learn-learning", content_rules::learning_rules_json(), heard);
  views_->load_url("page", page_url());
  ASSERT_TRUE(until([&] { return title("page") == "own loaded, other loaded"; })) << title("page");
  ASSERT_TRUE(until([&] { return heard.has("reached http://127.0.0.2"); })) << testing::PrintToString(heard.lines());
  EXPECT_TRUE(heard.has("reached http://127.0.0.1"));
  EXPECT_TRUE(until([&] { return served("/other.png"); }));
  for (const std::string& line : heard.lines()) EXPECT_TRUE(line.starts_with("reached ")) << line;
}

// The rules and the watch belong to the view, not to the page it showed first.
TEST_F(ContentRulesTest, ReportsFollowTheViewToAnotherSitesPage) {
  Heard heard;
  fenced_view("page", "orvex-media-surface-next-learning", content_rules::learning_rules_json(), heard);
  views_->load_url("page", page_url());
  ASSERT_TRUE(until([&] { return title("page") == "own loaded, other loaded"; })) << title("page");
  const std::string port = std::to_string(nginx_.port());
  std::ofstream(nginx_.root() / "next.html")
      << "<!doctype html><html><head><title>next</title></head><body><img src='http://127.0.0.2:" + port +
             "/own.png' onload=\"document.title='next loaded'\"></body></html>";
  heard.clear();
  views_->load_url("page", "http://localhost:" + port + "/next.html");
  ASSERT_TRUE(until([&] { return title("page") == "next loaded"; })) << title("page");
  EXPECT_TRUE(until([&] { return heard.has("reached http://127.0.0.2"); })) << testing::PrintToString(heard.lines());
  EXPECT_TRUE(heard.has("reached http://localhost")) << testing::PrintToString(heard.lines());
}

// A page whose process ended is reloaded in a new process, which knows nothing of the rules: it is
// told again, so the reports go on.
TEST_F(ContentRulesTest, ReportsGoOnInThePagesNextProcess) {
  Heard heard;
  fenced_view("page", "orvex-media-surface-again-learning", content_rules::learning_rules_json(), heard);
  views_->load_url("page", page_url());
  ASSERT_TRUE(until([&] { return title("page") == "own loaded, other loaded"; })) << title("page");
  ASSERT_TRUE(until([&] { return heard.has("reached http://127.0.0.2"); }));
  heard.clear();
  ASSERT_TRUE(run(views_->end_process("page")).has_value());
  EXPECT_TRUE(until([&] { return heard.has("reached http://127.0.0.2") && heard.has("reached http://127.0.0.1"); }))
      << testing::PrintToString(heard.lines());
}

TEST_F(ContentRulesTest, ARuleListWebKitRefusesIsAnError) {
  ViewSpec s = spec("page", "about:blank", Rect{0, 0, 200, 200});
  s.ipc = false;
  ASSERT_TRUE(views_->add_child(s).has_value());
  auto refused = run(content_rules::attach(*shell_, *clock_, "page", "[{\"trigger\":{}}]", "orvex-bad"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "unavailable");
  EXPECT_TRUE(refused.error().message.starts_with("network allowlist: ")) << refused.error().message;
  EXPECT_NE(refused.error().message, "network allowlist: ");
  auto gone = run(content_rules::attach(*shell_, *clock_, "never-added", "[]", "orvex-bad"));
  EXPECT_EQ(gone, (orvex_wm_types::error::Result<void>(std::unexpected(
                      orvex_wm_types::error::ApiError("unavailable", "network allowlist: no webview")))));
}

TEST_F(ContentRulesTest, ATrustedViewRefusesPlainHttpAndUnlistedHostsAndReportsThem) {
  Heard heard;
  trusted_view::Spec surface;
  surface.id = "t1";
  surface.hosts = {"127.0.0.1"};
  surface.rule_list = "orvex-media-surface-t1";
  rr::set_listener(surface.rule_list, heard.listener());
  auto opened = run(trusted_view::open(*shell_, *clock_, surface));
  ASSERT_TRUE(opened.has_value()) << opened.error();
  WebKitWebView* view = views_->view_for(*opened);
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(webkit_web_view_get_is_muted(view));
  EXPECT_EQ(held(*opened), "true");
  const std::string port = std::to_string(nginx_.port());
  struct Case {
    std::string url;
    std::string report;
  };
  const std::vector<Case> cases = {
      {page_url(), "blocked http://127.0.0.1"},
      {"https://127.0.0.2:" + port + "/page.html", "blocked https://127.0.0.2"},
      {"https://127.0.0.1.evil.test/page.html", "blocked https://127.0.0.1.evil.test"},
  };
  for (const Case& c : cases) {
    views_->load_url(*opened, c.url);
    EXPECT_TRUE(until([&] { return heard.has(c.report); })) << c.url << ": " << testing::PrintToString(heard.lines());
  }
  EXPECT_FALSE(served("/page.html"));
  EXPECT_STREQ(webkit_web_view_get_uri(view), "about:blank");
  // No window opens, even for a script run as the person's act.
  struct Creations {
    int count = 0;
    static GtkWidget* created(WebKitWebView*, WebKitNavigationAction*, gpointer data) {
      ++static_cast<Creations*>(data)->count;
      return nullptr;
    }
  } creations;
  const gulong handler = g_signal_connect(view, "create", G_CALLBACK(Creations::created), &creations);
  EXPECT_TRUE(run(views_->evaluate(*opened, "window.open('about:blank'); 1", std::nullopt, Gesture::With)).has_value());
  EXPECT_TRUE(run(views_->evaluate(*opened, "0", std::nullopt, Gesture::With)).has_value());
  pump();
  EXPECT_EQ(creations.count, 0);
  g_signal_handler_disconnect(view, handler);
  // A listed host over https is let through: the request reaches the server (which speaks no TLS).
  const std::size_t before = nginx_.access_log().size();
  views_->load_url(*opened, "https://127.0.0.1:" + port + "/page.html");
  EXPECT_TRUE(until([&] { return nginx_.access_log().size() > before; }));
  EXPECT_EQ(heard.lines().size(), cases.size());
  // The failed load settles first: its error page is a new document, whose world starts afresh.
  EXPECT_TRUE(until([&] { return !webkit_web_view_is_loading(view); }));
  // Its media plays once allowed.
  auto allowed = run(trusted_view::allow_media(*shell_, *clock_, trusted_view::find(*shell_, "t1")));
  EXPECT_TRUE(allowed.has_value());
  EXPECT_FALSE(webkit_web_view_get_is_muted(view));
  EXPECT_EQ(held(*opened), "false");
  trusted_view::close(*shell_, "t1");
  ASSERT_TRUE(until([&] { return views_->view_for(*opened) == nullptr; }));
  auto gone = run(trusted_view::allow_media(*shell_, *clock_, trusted_view::find(*shell_, "t1")));
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().message, "the media surface is gone");
}

TEST_F(ContentRulesTest, ATrustedViewPresentsTheSafariLikeAgentOnlyWhenAsked) {
  for (const bool safari : {false, true}) {
    trusted_view::Spec surface;
    surface.id = safari ? "safari" : "engine";
    surface.safari_agent = safari;
    surface.rule_list = "orvex-media-surface-agent";
    auto opened = run(trusted_view::open(*shell_, *clock_, surface));
    ASSERT_TRUE(opened.has_value()) << opened.error();
    const std::string agent = webkit_settings_get_user_agent(webkit_web_view_get_settings(views_->view_for(*opened)));
    EXPECT_EQ(agent == views_->user_agent(), safari) << agent;
  }
}

// The report message as the extension sends it: at most the first 16 names count.
TEST(RuleReportMessages, AreReadUpToTheSixteenthNameAndOnlyInTheirShape) {
  Heard heard;
  rr::set_listener("orvex-message-shape", heard.listener());
  auto send = [](std::size_t reached_at, std::size_t count) {
    std::vector<std::string> names(count, "other");
    names[reached_at] = std::string(content_rules::kReachedNotification);
    std::vector<const char*> pointers;
    for (const std::string& name : names) pointers.push_back(name.c_str());
    pointers.push_back(nullptr);
    GVariant* message = g_variant_ref_sink(
        g_variant_new("(ssb^as)", "orvex-message-shape", "https://a.example/", FALSE, pointers.data()));
    deliver_report(message);
    g_variant_unref(message);
  };
  send(16, 20);  // the 17th name is never read
  EXPECT_TRUE(heard.lines().empty());
  send(15, 20);
  EXPECT_EQ(heard.lines(), (std::vector<std::string>{"reached https://a.example"}));
  GVariant* wrong = g_variant_ref_sink(g_variant_new("(ssb)", "orvex-message-shape", "https://b.example/", TRUE));
  deliver_report(wrong);
  g_variant_unref(wrong);
  deliver_report(nullptr);
  EXPECT_EQ(heard.lines().size(), 1u);
}

}  // namespace
}  // namespace orvex_native_views::gtk
