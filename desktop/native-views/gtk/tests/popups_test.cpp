// A browser page's new windows on real WebKitGTK: the link-click script turns a Super-click and a
// middle-click of the real pointer into a request the view answers, and leaves plain clicks,
// cancelled clicks and links that are no web pages alone; a sized `window.open` reaches the view
// with its features, a pop-up built for it shares the page's private store (its cookies) and opens
// no pop-up of its own; titles reach the view.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/native-views/gtk/tests/stage_fixture.h"
#include "desktop/windows/browser_engine.h"
#include "libs/testing/nginx.h"
#include "libs/testing/programs.h"

namespace orvex_native_views::gtk::testing_support {
namespace {

// What a view's new-window handler was asked, and what it answers.
struct Requests {
  std::mutex mu;
  std::vector<NewWindowRequest> seen;
  NewWindow answer = NewWindow::Deny;
  std::optional<PopupSpec> build;  // with Built: the pop-up built through the site
  std::optional<std::string> build_error;

  NewWindow take(const NewWindowRequest& request, PopupSite& site) {
    std::lock_guard lock(mu);
    seen.push_back(request);
    if (answer == NewWindow::Built && build) {
      auto built = site.build(*build);
      if (!built) build_error = built.error();
    }
    return answer;
  }
  std::vector<std::string> urls() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& r : seen) out.push_back(r.url);
    return out;
  }
};

constexpr int kRow = 60;  // each link is a block this tall, one under the other

// Links, one per row: a web page, one whose page cancels the click, a download link, a mail link,
// an anchor without href, and a web page again (for the plain click). Clicks land in each row's
// middle.
std::string links_page() {
  return "<!doctype html><html><head><title>links ready</title><style>body{margin:0} a,span{display:block;height:" +
         std::to_string(kRow) +
         "px}</style></head><body>"
         "<a href=\"https://web.example/page\">web</a>"
         "<a id=\"cancelled\" href=\"https://web.example/cancelled\">cancelled</a>"
         "<a href=\"https://web.example/file.zip\" download>download</a>"
         "<a href=\"mailto:someone@example.org\">mail</a>"
         "<a>no href</a>"
         "<a href=\"https://web.example/plain\">plain</a>"
         "<script>document.getElementById('cancelled').addEventListener('click', (e) => e.preventDefault());"
         "document.getElementById('cancelled').addEventListener('auxclick', (e) => e.preventDefault());</script>"
         "</body></html>";
}

class PopupsTest : public StageTest {
 protected:
  // A browser content view: no bridge, the browser engine's page scripts, the recording handler.
  ViewSpec browser_spec(std::string label, std::string url, std::optional<std::string> store = std::nullopt) {
    ViewSpec s = spec(std::move(label), std::move(url), Rect{0, 0, 800, 600});
    s.ipc = false;
    s.store_key = std::move(store);
    s.scripts = {orvex_windows::windows::browser_engine::page_scripts()};
    s.new_window = [this](const NewWindowRequest& request, PopupSite& site) { return requests_.take(request, site); };
    // The page stays: a navigation away is noted and refused.
    s.navigation = [this](std::string_view url) {
      if (url.starts_with("wm://") || url.starts_with("http://127.0.0.1")) return true;
      std::lock_guard lock(titles_mu_);
      refused_.emplace_back(url);
      return false;
    };
    s.title_changed = [this](std::string_view title) {
      std::lock_guard lock(titles_mu_);
      titles_.emplace_back(title);
    };
    return s;
  }

  // A real click of `button` at (x, y) of the stage with the Super key held when asked.
  void click_with(int x, int y, int button, bool super) {
    int ox = 0;
    int oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(views_->main_window()), &ox, &oy);
    std::string command = "xdotool mousemove " + std::to_string(ox + x) + " " + std::to_string(oy + y);
    command += super ? " keydown super click " + std::to_string(button) + " keyup super"
                     : " click " + std::to_string(button);
    ASSERT_TRUE(orvex_testing::run_capture(command).has_value()) << command;
  }
  static int row(int n) { return n * kRow + kRow / 2; }

  std::vector<std::string> titles() {
    std::lock_guard lock(titles_mu_);
    return titles_;
  }

  std::vector<std::string> refused() {
    std::lock_guard lock(titles_mu_);
    return refused_;
  }

  Requests requests_;
  std::mutex titles_mu_;
  std::vector<std::string> titles_;
  std::vector<std::string> refused_;
};

TEST_F(PopupsTest, SuperAndMiddleClicksOnWebLinksAskForANewWindowAndNothingElseDoes) {
  write_page("links.html", links_page());
  ASSERT_TRUE(views_->add_child(browser_spec("wm-content-1", "wm://ui/links.html")).has_value());
  ASSERT_TRUE(until([&] { return title("wm-content-1") == "links ready"; }));
  // Each click that must not ask is followed by a middle-click on the web link, which must: only
  // that one arrives.
  struct Case {
    std::string name;
    int row;
    int button;
    bool super;
    std::optional<std::string> asks;
  };
  const std::vector<Case> cases = {
      {"a Super-click on a web link", 0, 1, true, "https://web.example/page"},
      {"a middle-click on a web link", 0, 2, false, "https://web.example/page"},
      {"a Super-click the page cancelled", 1, 1, true, std::nullopt},
      {"a middle-click the page cancelled", 1, 2, false, std::nullopt},
      {"a Super-click on a download link", 2, 1, true, std::nullopt},
      {"a Super-click on a mail link", 3, 1, true, std::nullopt},
      {"a Super-click on an anchor without href", 4, 1, true, std::nullopt},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    click_with(10, row(c.row), c.button, c.super);
    if (c.asks) {
      expected.push_back(*c.asks);
    } else {
      click_with(10, row(0), 2, false);
      expected.push_back("https://web.example/page");
    }
    EXPECT_TRUE(until([&] { return requests_.urls().size() >= expected.size(); })) << c.name;
    EXPECT_EQ(requests_.urls(), expected) << c.name;
  }
  {
    std::lock_guard lock(requests_.mu);
    for (const NewWindowRequest& r : requests_.seen) EXPECT_FALSE(r.features.sized()) << "a link asks for no size";
  }

  // A plain click follows the link in the page itself: no new window.
  click_with(10, row(5), 1, false);
  EXPECT_TRUE(until([&] { return !refused().empty() && refused().back() == "https://web.example/plain"; }));
  EXPECT_EQ(requests_.urls().size(), expected.size());
  EXPECT_TRUE(views_->popups_shown().empty()) << "every request was refused";
}

TEST_F(PopupsTest, ASizedPopupBuiltForAPrivatePageSharesItsCookiesAndOpensNoPopupOfItsOwn) {
  orvex_testing::Nginx nginx;
  orvex_testing::write_file(nginx.root() / "opener.html",
                            "<!doctype html><title>opener</title><script>document.cookie = 'shared=yes; path=/';"
                            "</script>");
  // The pop-up shows the cookie it sees; a click anywhere tries to open a pop-up of its own.
  orvex_testing::write_file(
      nginx.root() / "popup.html",
      "<!doctype html><html><head><title>popup</title><style>html,body{margin:0;height:100%}</style></head>"
      "<body><script>document.title = 'cookie ' + document.cookie;"
      "document.addEventListener('click', () => { const w = window.open('/other.html', '_blank', "
      "'width=100,height=100'); document.title = w === null ? 'refused' : 'opened'; });</script></body></html>");
  ASSERT_TRUE(views_->open_private_store("store-1"));
  ASSERT_TRUE(views_->add_child(browser_spec("wm-content-2", nginx.url("/opener.html"), "store-1")).has_value());
  ASSERT_TRUE(until([&] { return title("wm-content-2") == "opener"; }));

  requests_.answer = NewWindow::Built;
  PopupSpec popup;
  popup.label = "wm-popup-p2-test";
  popup.title = nginx.url("/popup.html");
  requests_.build = popup;
  const std::string open = "window.open('" + nginx.url("/popup.html") + "', '_blank', 'width=420,height=300'); 1";
  auto opened = run(views_->evaluate("wm-content-2", open, std::nullopt, Gesture::With));
  ASSERT_TRUE(opened && *opened) << "the page could not call window.open";

  ASSERT_TRUE(until([&] { return views_->popup_for("wm-popup-p2-test").first != nullptr; }));
  {
    std::lock_guard lock(requests_.mu);
    ASSERT_EQ(requests_.seen.size(), 1u);
    EXPECT_EQ(requests_.seen[0].url, nginx.url("/popup.html"));
    EXPECT_EQ(requests_.seen[0].features.width, 420);
    EXPECT_EQ(requests_.seen[0].features.height, 300);
    EXPECT_FALSE(requests_.build_error) << *requests_.build_error;
  }
  const auto [view, window] = views_->popup_for("wm-popup-p2-test");
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), nginx.url("/popup.html").c_str());
  EXPECT_TRUE(webkit_web_view_is_ephemeral(view)) << "the pop-up lives in the private store";
  const auto popup_title = [view = view] {
    const char* t = webkit_web_view_get_title(view);
    return std::string(t != nullptr ? t : "");
  };
  ASSERT_TRUE(until([&] { return popup_title() == "cookie shared=yes"; })) << popup_title();

  // The person's own click in the pop-up carries the gesture; its window.open is still refused.
  ASSERT_TRUE(until([&] { return gtk_widget_get_mapped(window) != FALSE; }));
  int ox = 0;
  int oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(window), &ox, &oy);
  const std::string command = "xdotool mousemove " + std::to_string(ox + 50) + " " + std::to_string(oy + 50) + " click 1";
  ASSERT_TRUE(orvex_testing::run_capture(command).has_value());
  EXPECT_TRUE(until([&] { return popup_title() == "refused"; })) << popup_title();
  EXPECT_EQ(views_->popups_shown(), std::vector<std::string>{"wm-popup-p2-test"});
  {
    std::lock_guard lock(requests_.mu);
    EXPECT_EQ(requests_.seen.size(), 1u) << "the pop-up's own request never reached the opener";
  }

  // The page's titles reached its view; closing the view closes its pop-up.
  EXPECT_NE(std::find(titles().begin(), titles().end(), std::string("opener")), titles().end());
  views_->close("wm-content-2");
  EXPECT_TRUE(until([&] { return views_->popups_shown().empty(); }));
}

TEST_F(PopupsTest, ARequestTheViewAllowsGetsTheToolkitsOwnPopupAndOneItRefusesNone) {
  write_page("blank.html", "<!doctype html><title>blank</title>");
  ASSERT_TRUE(views_->add_child(browser_spec("wm-content-3", "wm://ui/blank.html")).has_value());
  ASSERT_TRUE(until([&] { return title("wm-content-3") == "blank"; }));

  requests_.answer = NewWindow::Deny;
  auto refused = run(views_->evaluate("wm-content-3", "window.open('about:blank', '_blank', 'width=200,height=200'); 1",
                                      std::nullopt, Gesture::With));
  ASSERT_TRUE(refused && *refused);
  ASSERT_TRUE(until([&] { return requests_.urls().size() == 1; }));
  requests_.answer = NewWindow::Allow;
  auto allowed = run(views_->evaluate("wm-content-3", "window.open('about:blank', '_blank', 'width=200,height=200'); 1",
                                      std::nullopt, Gesture::With));
  ASSERT_TRUE(allowed && *allowed);
  ASSERT_TRUE(until([&] { return views_->popups_shown() == std::vector<std::string>{""}; }))
      << "the refused request left no window, the allowed one is the toolkit's own (no label)";
}

}  // namespace
}  // namespace orvex_native_views::gtk::testing_support
