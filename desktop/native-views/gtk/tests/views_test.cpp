// The web views of the GTK layer with real WebKitGTK pages: the UI scheme, adding and closing from
// other threads, private data stores, the page transport and the reload of pages whose web
// process ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/native-views/gtk/eval.h"
#include "desktop/native-views/gtk/tests/stage_fixture.h"
#include "desktop/native-views/webviews.h"
#include "libs/platform/json/write.h"
#include "libs/testing/nginx.h"
#include "libs/testing/processes.h"

namespace orvex_native_views::gtk {
namespace {

using testing_support::kBlue;
using testing_support::kGreen;
using testing_support::kWhite;

// Counts a view's page loads and failures as WebKit reports them.
struct LoadLog {
  int started = 0;
  int finished = 0;
  int failed = 0;
  static void changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* log = static_cast<LoadLog*>(data);
    if (event == WEBKIT_LOAD_STARTED) ++log->started;
    if (event == WEBKIT_LOAD_FINISHED) ++log->finished;
  }
  static gboolean load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
    ++static_cast<LoadLog*>(data)->failed;
    return FALSE;
  }
  void watch(WebKitWebView* view) {
    g_signal_connect(view, "load-changed", G_CALLBACK(changed), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(load_failed), this);
  }
};

int main_status(WebKitWebView* view) {
  WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
  if (resource == nullptr) return -1;
  WebKitURIResponse* response = webkit_web_resource_get_response(resource);
  return response != nullptr ? static_cast<int>(webkit_uri_response_get_status_code(response)) : -1;
}

class ViewsTest : public testing_support::StageTest {
 protected:
  // The bytes of a view's main resource, once WebKit hands them over; none when it cannot.
  std::optional<std::string> main_bytes(WebKitWebView* view);
};

TEST_F(ViewsTest, TheUiSchemeServesAssetsAndAnswersMissingOnesWithABlank404) {
  write_page("styled.html",
             "<!doctype html><html><head><title>styled</title><link rel=stylesheet href=\"look.css\"></head>"
             "<body></body></html>");
  write_page("look.css", "html, body { margin: 0; height: 100%; background: rgb(0, 0, 255); }");
  add_colour("under", kGreen, Rect{0, 0, 800, 600});

  struct Case {
    std::string url;
    int status;
    std::string title;
  };
  const Case cases[] = {
      {"wm://ui/styled.html?mode=desktop#top", 200, "styled"},
      {"wm://ui/missing.html", 404, ""},
      {"wm://elsewhere/styled.html", 404, ""},
      {"wmapp://some.package/index.html", 404, ""},
      {"wmpdf://7/doc.pdf", 404, ""},
      {"wmbg://x/a.png", 404, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string label = "page-" + std::to_string(n++);
    ViewSpec s = spec(label, c.url, Rect{100, 100, 200, 200});
    s.ipc = false;
    ASSERT_TRUE(views_->add_child(s).has_value());
    LoadLog log;
    WebKitWebView* view = views_->view_for(label);
    ASSERT_NE(view, nullptr);
    log.watch(view);
    ASSERT_TRUE(until([&] { return main_status(view) == c.status && !webkit_web_view_is_loading(view); }))
        << c.url << ": status " << main_status(view);
    EXPECT_EQ(log.failed, 0) << c.url;
    EXPECT_EQ(title(label), c.title) << c.url;
    // The style sheet was served as CSS: the page is blue. A missing page is a blank white one,
    // not WebKit's error page.
    EXPECT_TRUE(shows(200, 200, c.status == 200 ? kBlue : kWhite)) << c.url;
    g_signal_handlers_disconnect_by_data(view, &log);
    views_->close(label);
    ASSERT_TRUE(until([&] { return !views_->has(label); }));
  }
}

std::optional<std::string> ViewsTest::main_bytes(WebKitWebView* view) {
  struct Read {
    bool done = false;
    std::optional<std::string> bytes;
  } read;
  webkit_web_resource_get_data(
      webkit_web_view_get_main_resource(view), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto& into = *static_cast<Read*>(data);
        gsize length = 0;
        g_autoptr(GError) error = nullptr;
        guchar* bytes = webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(source), result, &length, &error);
        if (bytes != nullptr) into.bytes = std::string(reinterpret_cast<const char*>(bytes), length);
        g_free(bytes);
        into.done = true;
      },
      &read);
  if (!until([&] { return read.done; })) return std::nullopt;
  return read.bytes;
}

// With a handler set, "wmbg" requests are answered by it off the main thread, with the asking
// view's label and the Range header a page sent; the body is read from the handler's reader in
// chunks. The handler here echoes what it was asked; without a handler the scheme answers 404
// (above).
TEST_F(ViewsTest, TheBackgroundSchemeIsAnsweredByTheHandlerOffTheMainThread) {
  const std::thread::id main_thread = std::this_thread::get_id();
  std::atomic<bool> off_main{true};
  views_->set_background_handler([&](const SchemeRequest& asked) {
    if (std::this_thread::get_id() == main_thread) off_main = false;
    SchemeResponse out;
    if (asked.uri == "wmbg://gone/1") return out;  // the default: 404, no body
    if (asked.uri == "wmbg://0123abcd/page") {
      // A page that asks for a range of the same origin's file, as a video element does.
      static const std::string page =
          "<!doctype html><html><head><script>"
          "fetch('wmbg://0123abcd/1f-a', {headers: {Range: 'bytes=2-5'}})"
          ".then(r => r.text().then(t => { document.title = r.status + ' ' + r.headers.get('Content-Range') + ' ' +"
          " t.slice(0, t.indexOf('xxx')); }))"
          ".catch(e => { document.title = 'failed ' + e; });"
          "</script></head><body></body></html>";
      out.status = 200;
      out.reason = "OK";
      out.content_type = "text/html";
      out.length = page.size();
      out.body = [sent = std::make_shared<bool>(false)]() -> std::expected<std::string, std::string> {
        return std::exchange(*sent, true) ? std::string() : page;
      };
      return out;
    }
    // Large enough that WebKit reads it in several calls, handed out in uneven chunks.
    std::string text = asked.label + "|" + asked.range.value_or("none") + "|" + asked.uri + "|";
    text += std::string(300000, 'x');
    out.status = 206;
    out.reason = "Partial Content";
    out.content_type = "text/plain";
    out.headers = {{"Content-Range", "bytes 2-5/10"}, {"Cache-Control", "no-store"}};
    out.length = text.size();
    out.body = [rest = std::make_shared<std::string>(std::move(text))]() -> std::expected<std::string, std::string> {
      const std::size_t n = std::min<std::size_t>(rest->size(), 70001);
      std::string chunk = rest->substr(0, n);
      rest->erase(0, n);
      return chunk;
    };
    return out;
  });

  const struct {
    std::string label;
    std::string url;
    int status;
  } cases[] = {
      {"host-ui", "wmbg://0123abcd/1f-a", 206},
      {"wm-content-3", "wmbg://0123abcd/1f-a", 206},
      {"host-ui", "wmbg://gone/1", 404},
  };
  for (const auto& c : cases) {
    ViewSpec s = spec(c.label, "about:blank", Rect{0, 0, 200, 200});
    s.ipc = false;
    ASSERT_TRUE(views_->add_child(s).has_value());
    WebKitWebView* view = views_->view_for(c.label);
    ASSERT_TRUE(until([&] { return !webkit_web_view_is_loading(view); }));
    webkit_web_view_load_uri(view, c.url.c_str());
    ASSERT_TRUE(until([&] { return main_status(view) == c.status && !webkit_web_view_is_loading(view); }))
        << c.label << " " << c.url << ": status " << main_status(view);
    if (c.status != 404) {
      const std::optional<std::string> bytes = main_bytes(view);
      ASSERT_TRUE(bytes.has_value()) << c.url;
      const std::string head = c.label + "|none|" + c.url + "|";
      EXPECT_EQ(bytes->size(), head.size() + 300000) << c.label;
      EXPECT_EQ(bytes->substr(0, head.size()), head);
      EXPECT_EQ(bytes->find_first_not_of('x', head.size()), std::string::npos);
    }
    views_->close(c.label);
    ASSERT_TRUE(until([&] { return !views_->has(c.label); }));
  }

  // The Range header a page sends reaches the handler, and the handler's headers reach the page.
  ViewSpec s = spec("host-ui", "wmbg://0123abcd/page", Rect{0, 0, 200, 200});
  s.ipc = false;
  ASSERT_TRUE(views_->add_child(s).has_value());
  EXPECT_TRUE(until([&] { return title("host-ui") == "206 bytes 2-5/10 host-ui|bytes=2-5|wmbg://0123abcd/1f-a|"; }))
      << title("host-ui");
  EXPECT_TRUE(off_main.load());
}

// With a handler set, a package page and the script it loads from its own scheme are answered by
// the handler; without one the scheme answers 404 (above).
TEST_F(ViewsTest, ThePackageSchemeIsAnsweredByItsHandler) {
  views_->set_app_handler([](const SchemeRequest& asked) {
    SchemeResponse out;
    std::string text;
    if (asked.uri == "wmapp://notes/index.html") {
      text = "<!doctype html><html><head><script src=\"ui/app.js\"></script></head><body></body></html>";
      out.content_type = "text/html; charset=utf-8";
    } else if (asked.uri == "wmapp://notes/ui/app.js") {
      text = "document.title = 'the script ran';";
      out.content_type = "text/javascript; charset=utf-8";
    } else {
      return out;
    }
    out.status = 200;
    out.reason = "OK";
    out.length = text.size();
    out.body = [rest = std::make_shared<std::string>(std::move(text))]() -> std::expected<std::string, std::string> {
      return std::exchange(*rest, std::string());
    };
    return out;
  });
  ViewSpec s = spec("wm-content-1", "wmapp://notes/index.html", Rect{0, 0, 200, 200});
  s.ipc = false;
  ASSERT_TRUE(views_->add_child(s).has_value());
  EXPECT_TRUE(until([&] { return title("wm-content-1") == "the script ran"; })) << title("wm-content-1");
}

// An answer's type is that of the file it is read from: the bare root is the index entry page.
TEST_F(ViewsTest, TheUiSchemeTypesAnAnswerByTheFileItIsReadFrom) {
  write_page("index.entry.html", "<!doctype html><html><head><title>entry</title></head><body></body></html>");
  write_page("look.css", "html { background: rgb(0, 0, 255); }");
  const struct {
    std::string url;
    std::string type;
  } cases[] = {
      {"wm://ui/", "text/html"},
      {"wm://ui/?mode=desktop", "text/html"},
      {"wm://ui/#top", "text/html"},
      {"wm://ui/index.html", "text/html"},
      {"wm://ui/look.css", "text/css"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string label = "typed-" + std::to_string(n++);
    ViewSpec s = spec(label, c.url, Rect{0, 0, 100, 100});
    s.ipc = false;
    ASSERT_TRUE(views_->add_child(s).has_value());
    WebKitWebView* view = views_->view_for(label);
    ASSERT_TRUE(until([&] { return main_status(view) == 200 && !webkit_web_view_is_loading(view); })) << c.url;
    WebKitURIResponse* response = webkit_web_resource_get_response(webkit_web_view_get_main_resource(view));
    const char* type = webkit_uri_response_get_mime_type(response);
    EXPECT_EQ(std::string(type != nullptr ? type : ""), c.type) << c.url;
    views_->close(label);
    ASSERT_TRUE(until([&] { return !views_->has(label); }));
  }
}

TEST_F(ViewsTest, AddingFromAnotherThreadReturnsOnceTheViewExistsAndCloseRemovesIt) {
  write_page("plain.html", testing_support::colour_page("plain", kBlue));
  std::expected<void, std::string> added = std::unexpected(std::string("not run"));
  bool seen_from_worker = false;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    added = views_->add_child(spec("worker-view", "wm://ui/plain.html", Rect{0, 0, 300, 300}));
    seen_from_worker = views_->has("worker-view");
    done = true;
  });
  ASSERT_TRUE(until([&] { return done.load(); }));
  worker.join();
  ASSERT_TRUE(added.has_value()) << added.error();
  EXPECT_TRUE(seen_from_worker);
  ASSERT_NE(views_->view_for("worker-view"), nullptr);
  EXPECT_TRUE(until([&] { return title("worker-view") == "plain ready"; }));

  // The same label twice is refused; the first view stays.
  EXPECT_FALSE(views_->add_child(spec("worker-view", "wm://ui/plain.html", Rect{0, 0, 10, 10})).has_value());

  // Closing lets go of the web view itself, and with it of its page.
  gpointer view = views_->view_for("worker-view");
  g_object_add_weak_pointer(G_OBJECT(view), &view);
  std::thread closer([&] { views_->close("worker-view"); });
  closer.join();
  EXPECT_TRUE(until([&] { return !views_->has("worker-view"); }));
  EXPECT_EQ(views_->view_for("worker-view"), nullptr);
  EXPECT_TRUE(until([&] { return view == nullptr; }));
  if (view != nullptr) g_object_remove_weak_pointer(G_OBJECT(view), &view);
  EXPECT_FALSE(views_->emit_to("worker-view", "ping", "{}"));
}

TEST_F(ViewsTest, PrivateStoresOpenOnceRefuseUnopenedKeysAndKeepCookiesApart) {
  EXPECT_TRUE(views_->open_private_store("one"));
  EXPECT_TRUE(views_->open_private_store("one"));
  std::atomic<bool> opened_from_worker{false};
  std::thread worker([&] { opened_from_worker = views_->open_private_store("two"); });
  ASSERT_TRUE(until([&] { return opened_from_worker.load(); }));
  worker.join();

  const std::string refusal = "isolation_unavailable: the private data store is not open";
  ViewSpec never = spec("never", "about:blank", Rect{0, 0, 10, 10});
  never.store_key = "never-opened";
  EXPECT_EQ(views_->add_child(never), std::unexpected(refusal));
  EXPECT_FALSE(views_->has("never"));

  orvex_testing::Nginx nginx;
  std::ofstream(nginx.root() / "cookie.html")
      << "<!doctype html><html><head><script>"
         "if (location.search === '?set') document.cookie = 'flavour=oat; path=/; max-age=3600';"
         "document.title = 'cookie:' + document.cookie;"
         "</script></head><body></body></html>";

  struct Case {
    std::string label;
    std::optional<std::string> store;
    std::string query;
    std::string title;
  };
  const Case cases[] = {
      {"one-set", "one", "?set", "cookie:flavour=oat"},
      {"two-read", "two", "", "cookie:"},
      {"shared-read", std::nullopt, "", "cookie:"},
      {"one-read", "one", "", "cookie:flavour=oat"},
  };
  for (const Case& c : cases) {
    ViewSpec s = spec(c.label, nginx.url("/cookie.html" + c.query), Rect{0, 0, 200, 200});
    s.store_key = c.store;
    s.ipc = false;
    ASSERT_TRUE(views_->add_child(s).has_value()) << c.label;
    EXPECT_TRUE(until([&] { return title(c.label) == c.title; })) << c.label << ": " << title(c.label);
  }

  // A closed store takes no new views; a view made on it keeps working until it closes.
  EXPECT_TRUE(views_->close_private_store("one"));
  EXPECT_FALSE(views_->close_private_store("one"));
  EXPECT_FALSE(views_->close_private_store("never-opened"));
  ViewSpec late = spec("late", nginx.url("/cookie.html"), Rect{0, 0, 10, 10});
  late.store_key = "one";
  EXPECT_EQ(views_->add_child(late), std::unexpected(refusal));
  views_->reload("one-read");
  EXPECT_TRUE(until([&] { return title("one-read") == "cookie:flavour=oat"; }));
}

// A view's navigation decision sees every navigation before it starts, the first load included;
// a refused one leaves the page where it was.
TEST_F(ViewsTest, ANavigationTheViewsDecisionRefusesDoesNotStart) {
  orvex_testing::Nginx nginx;
  for (const char* name : {"a", "b", "refused", "framed"}) {
    std::ofstream(nginx.root() / (std::string(name) + ".html"))
        << "<!doctype html><title>" << name << "</title><body></body>";
  }
  // A page with a frame: the frame's navigation is decided too, but the page's address stays its own.
  std::ofstream(nginx.root() / "outer.html")
      << "<!doctype html><title>outer</title><body><iframe src=\"framed.html\" onload=\"document.title='outer framed'\"></iframe></body>";
  std::vector<std::string> asked;
  std::vector<std::string> addresses;
  ViewSpec s = spec("browser", nginx.url("/a.html"), Rect{0, 0, 200, 200});
  s.ipc = false;
  s.navigation = [&](std::string_view url) {
    asked.emplace_back(url);
    return !url.ends_with("/refused.html");
  };
  s.address_changed = [&](std::string_view url) {
    if (addresses.empty() || addresses.back() != url) addresses.emplace_back(url);
  };
  ASSERT_TRUE(views_->add_child(s).has_value());
  ASSERT_TRUE(until([&] { return title("browser") == "a"; })) << title("browser");

  views_->load_url("browser", nginx.url("/refused.html"));
  ASSERT_TRUE(until([&] { return asked.size() == 2; }));
  views_->load_url("browser", nginx.url("/b.html"));
  ASSERT_TRUE(until([&] { return title("browser") == "b"; })) << title("browser");
  EXPECT_EQ(asked, (std::vector<std::string>{nginx.url("/a.html"), nginx.url("/refused.html"), nginx.url("/b.html")}));
  views_->load_url("browser", nginx.url("/outer.html"));
  ASSERT_TRUE(until([&] { return title("browser") == "outer framed"; })) << title("browser");
  EXPECT_EQ(asked.back(), nginx.url("/framed.html")) << "the frame's navigation was decided";
  EXPECT_EQ(addresses, (std::vector<std::string>{nginx.url("/a.html"), nginx.url("/b.html"), nginx.url("/outer.html")}))
      << "only the page's own addresses are told, and a refused one never";
  // The document moving through its own history changes the address without a load.
  const auto moved = finish(views_->evaluate("browser", "history.pushState({}, '', 'moved.html'); 1", std::nullopt,
                                             Gesture::With));
  ASSERT_TRUE(moved.has_value());
  EXPECT_TRUE(until([&] { return addresses.back() == nginx.url("/moved.html"); })) << addresses.back();
  const std::vector<std::string> served = nginx.access_log();
  EXPECT_EQ(std::count_if(served.begin(), served.end(), [](const std::string& line) { return line.find("/refused.html") != std::string::npos; }), 0)
      << "the refused page was requested";
}

// A view's history entries one step back and forward, as its back-forward list has them: where a
// step would go before it is taken.
TEST_F(ViewsTest, TheHistoryEntriesAreWhereAStepWouldGo) {
  orvex_testing::Nginx nginx;
  for (const char* name : {"a", "b", "c"}) {
    std::ofstream(nginx.root() / (std::string(name) + ".html")) << "<!doctype html><title>" << name << "</title>";
  }
  ViewSpec s = spec("browser", nginx.url("/a.html"), Rect{0, 0, 200, 200});
  s.ipc = false;
  ASSERT_TRUE(views_->add_child(s).has_value());
  ASSERT_TRUE(until([&] { return title("browser") == "a"; })) << title("browser");
  EXPECT_EQ(views_->history_entry("browser", false), std::nullopt);
  EXPECT_EQ(views_->history_entry("browser", true), std::nullopt);
  for (const char* name : {"b", "c"}) {
    views_->load_url("browser", nginx.url("/" + std::string(name) + ".html"));
    ASSERT_TRUE(until([&] { return title("browser") == name; })) << title("browser");
  }
  EXPECT_EQ(views_->history_entry("browser", false), nginx.url("/b.html"));
  EXPECT_EQ(views_->history_entry("browser", true), std::nullopt);

  ASSERT_TRUE(finish(views_->evaluate("browser", "history.back(); 1", std::nullopt, Gesture::With)).has_value());
  ASSERT_TRUE(until([&] { return title("browser") == "b"; })) << title("browser");
  EXPECT_EQ(views_->history_entry("browser", false), nginx.url("/a.html"));
  EXPECT_EQ(views_->history_entry("browser", true), nginx.url("/c.html"));
  EXPECT_EQ(views_->history_entry("no-such-view", false), std::nullopt);
}

// What a download started in a private store meets: the layer's decision, with the view that
// started it, and WebKit's cancellation when the decision refuses it.
struct DownloadWatch {
  std::vector<std::string> asked;  // "label url"
  bool allow = false;
  std::vector<int> failures;  // the WebKitDownloadError codes of downloads that failed

  static void failed(WebKitDownload*, GError* error, gpointer data) {
    static_cast<DownloadWatch*>(data)->failures.push_back(error != nullptr ? error->code : -1);
  }
  static void started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    g_signal_connect(download, "failed", G_CALLBACK(failed), data);
  }
};

TEST_F(ViewsTest, APrivatePagesDownloadIsDecidedWithItsViewAndCancelledWhenRefused) {
  orvex_testing::Nginx nginx(orvex_testing::Nginx::Options{
      .server_config = R"(location /files/ { add_header Content-Disposition "attachment; filename=report.txt"; })"});
  std::filesystem::create_directories(nginx.root() / "files");
  std::ofstream(nginx.root() / "files" / "report.txt") << "quarterly figures\n";
  DownloadWatch watch;
  views_->on_private_download([&](std::string_view label, std::string_view url) {
    watch.asked.push_back(std::string(label) + " " + std::string(url));
    return watch.allow;
  });
  ASSERT_TRUE(views_->open_private_store("private"));
  ViewSpec s = spec("private-page", "about:blank", Rect{0, 0, 200, 200});
  s.store_key = "private";
  s.ipc = false;
  ASSERT_TRUE(views_->add_child(s).has_value());
  // Connected after the layer's own handler, so it sees the download the decision was asked about.
  g_signal_connect(webkit_web_view_get_context(views_->view_for("private-page")), "download-started",
                   G_CALLBACK(DownloadWatch::started), &watch);

  const std::string address = nginx.url("/files/report.txt");
  views_->load_url("private-page", address);
  ASSERT_TRUE(until([&] { return !watch.failures.empty(); })) << "the refused download did not end";
  EXPECT_EQ(watch.asked, std::vector<std::string>{"private-page " + address});
  EXPECT_EQ(watch.failures, std::vector<int>{WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER});
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path())) {
    EXPECT_NE(entry.path().filename(), "report.txt") << "a refused download was written: " << entry.path();
  }
}

// Every view presents the workbench's user agent, on the shared store and on private ones.
TEST_F(ViewsTest, EveryViewPresentsTheUserAgent) {
  write_page("agent.html", "<!doctype html><html><head><script>document.title = navigator.userAgent;</script>"
                           "</head><body></body></html>");
  ASSERT_TRUE(views_->open_private_store("private"));
  struct Case {
    std::string label;
    std::optional<std::string> store;
    bool ipc;
  };
  const Case cases[] = {
      {"host-ui", std::nullopt, true},
      {"browser", std::nullopt, false},
      {"private", "private", false},
  };
  for (const Case& c : cases) {
    ViewSpec s = spec(c.label, "wm://ui/agent.html", Rect{0, 0, 100, 100});
    s.store_key = c.store;
    s.ipc = c.ipc;
    ASSERT_TRUE(views_->add_child(s).has_value()) << c.label;
    EXPECT_TRUE(until([&] { return title(c.label) == views_->user_agent(); })) << c.label << ": " << title(c.label);
  }
  EXPECT_TRUE(views_->user_agent().starts_with("Mozilla/5.0 ")) << views_->user_agent();
}

// A link of the workbench's own page that asks for a new window becomes a browser tab through the
// bridge: the page's link script is there and reaches the program.
TEST_F(ViewsTest, ANewWindowLinkInTheWorkbenchsPageOpensATab) {
  write_page("link.html",
             "<!doctype html><html><head><title>link ready</title></head><body style=\"margin:0\">"
             "<a href=\"https://example.com/x?y=1\" target=\"_blank\" "
             "style=\"display:block;width:100%;height:300px;background:rgb(0,0,255)\">open</a></body></html>");
  std::vector<std::pair<std::string, std::string>> seen;
  views_->set_invoke_handler([&](Invocation& invocation) {
    seen.emplace_back(invocation.command, invocation.args_json);
    invocation.answer(std::string("null"));
    return true;
  });
  ASSERT_TRUE(views_->add_child(spec("host-ui", "wm://ui/link.html", Rect{0, 0, 400, 300})).has_value());
  ASSERT_TRUE(until([&] { return title("host-ui") == "link ready"; }));
  ASSERT_TRUE(shows(100, 100, kBlue));
  click(100, 100);
  ASSERT_TRUE(until([&] { return !seen.empty(); }));
  EXPECT_EQ(seen[0].first, "wm_call");
  EXPECT_EQ(seen[0].second,
            R"({"cmd":"tabs.open","args":{"kind":"browser","params":{"url":"https://example.com/x?y=1"}}})");
  // The page itself stayed where it was.
  EXPECT_EQ(std::string(webkit_web_view_get_uri(views_->view_for("host-ui"))), "wm://ui/link.html");
}

// Under a redirected home the shared store is the profile's own folder, private to the person,
// and its cookies outlive the views that set them.
TEST_F(ViewsTest, TheProfileStoreKeepsSharedCookiesInThePrivateFolder) {
  views_.reset();
  process_pool::choose_shared_store(home_.path(), std::filesystem::path("/nowhere/real-home"));
  ASSERT_TRUE(process_pool::uses_profile_store());
  struct Restore {
    ~Restore() { process_pool::choose_shared_store(std::nullopt, std::nullopt); }
  } restore;

  orvex_testing::Nginx nginx;
  std::ofstream(nginx.root() / "cookie.html")
      << "<!doctype html><html><head><script>"
         "if (location.search === '?set') document.cookie = 'flavour=rye; path=/; max-age=3600';"
         "document.title = 'cookie:' + document.cookie;"
         "</script></head><body></body></html>";
  const std::filesystem::path folder = home_.path() / ".orvex-desktop" / "webkit";
  for (const std::string query : {"?set", ""}) {
    views_ = GtkNativeViews::create(WindowOptions{}, assets_, queue_, home_.path(), clock_);
    ViewSpec s = spec("shared", nginx.url("/cookie.html" + query), Rect{0, 0, 200, 200});
    s.ipc = false;
    ASSERT_TRUE(views_->add_child(s).has_value());
    EXPECT_TRUE(until([&] { return title("shared") == "cookie:flavour=rye"; })) << query << ": " << title("shared");
    EXPECT_TRUE(until([&] { return std::filesystem::exists(folder / "cookies.sqlite"); }));
    views_.reset();
    pump();
  }
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

// The page of the transport tests: what it does depends on its query, and it shows the outcome
// in its title.
constexpr std::string_view kIpcPage = R"(<!doctype html><html><head><script>
const q = new URLSearchParams(location.search);
const show = (t) => { document.title = t; };
const text = (e) => (e && e.message !== undefined ? e.message : String(e));
const ipc = window.__orvexIpc;
const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orvex;
if (q.has('probe')) {
  show(ipc ? 'bridge' : (port ? 'handler only' : 'none'));
} else if (q.has('forge')) {
  port.postMessage(JSON.stringify({ cmd: 'ui_ready', args: {}, token: '0'.repeat(32) }))
    .then((v) => show('answer ' + v), (e) => show('error ' + text(e)));
} else if (q.has('listen')) {
  ipc.listen('ping', (p) => show('event ' + JSON.stringify(p)));
  show('listening');
} else if (q.has('leak')) {
  // The program's page gives its token away: the bridge's own text goes through JSON.stringify.
  const stringify = JSON.stringify;
  JSON.stringify = (o) => { JSON.stringify = stringify; location = q.get('leak') + '&token=' + o.token; return '{}'; };
  ipc.invoke('ui_ready');
} else if (q.has('away')) {
  // A page elsewhere holding the token keeps posting with it while the view moves on.
  const post = () => port.postMessage(JSON.stringify({ cmd: 'ui_ready', args: {}, token: q.get('token') }))
    .then(() => {}, () => {});
  setInterval(post, 0);
  show('away');
} else if (q.has('gesture')) {
  ipc.listen('ping', () => show('active ' + navigator.userActivation.isActive));
  show('listening');
} else if (q.has('own')) {
  // A page that is not given the bridge and makes one of its own.
  if (ipc) ipc.listen('ping', () => show('reached'));
  else window.__orvexIpc = { __emit: () => show('reached') };
  show('listening');
} else {
  ipc.invoke(q.get('call'), { n: 1, s: 'x' }).then((v) => show('answer ' + JSON.stringify(v)),
                                                    (e) => show('error ' + text(e)));
}
</script></head><body></body></html>)";

TEST_F(ViewsTest, PagesInvokeThroughTheGuardedBridgeAndReceiveEvents) {
  write_page("ipc.html", std::string(kIpcPage));
  std::vector<Invocation> seen;
  std::vector<std::thread> answering;
  views_->set_invoke_handler([&](Invocation& invocation) {
    if (invocation.command == "ui_ready") {
      invocation.answer(std::string(R"({"got":)") + invocation.args_json + "}");
      seen.push_back(invocation);
      return true;
    }
    // Answered later, from another thread, as the owners' bodies may.
    if (invocation.command == "answered_later") {
      answering.emplace_back([answer = invocation.answer] { answer(std::string(R"({"late":true})")); });
      return true;
    }
    // Taken, then dropped without an answer.
    return invocation.command == "never_answered";
  });

  struct Case {
    std::string label;
    std::string url;
    bool ipc;
    std::string title;
  };
  orvex_testing::Nginx nginx;
  std::ofstream(nginx.root() / "ipc.html") << kIpcPage;
  const Case cases[] = {
      {"host-ui", "wm://ui/ipc.html?call=ui_ready", true, R"(answer {"got":{"n":1,"s":"x"}})"},
      {"host-ui", "wm://ui/ipc.html?call=no_such_command", true, "error unknown command: no_such_command"},
      {"host-ui", "wm://ui/ipc.html?call=answered_later", true, R"(answer {"late":true})"},
      {"host-ui", "wm://ui/ipc.html?call=never_answered", true, "error the command ended without an answer"},
      {"host-ui", "wm://ui/ipc.html?forge", true, "error forbidden: "},
      // A page the view was sent to outside the program's own pages gets no bridge: only WebKit's
      // port, through which it can send nothing but a forgery.
      {"host-ui", nginx.url("/ipc.html?probe"), true, "handler only"},
      {"host-ui", nginx.url("/ipc.html?forge"), true, "error forbidden: "},
      {"host-ui", "wm://ui/ipc.html?probe", true, "bridge"},
      // Browser content gets neither the bridge nor the handler.
      {"wm-content-3", "wm://ui/ipc.html?probe", false, "none"},
  };
  for (const Case& c : cases) {
    ViewSpec s = spec(c.label, c.url, Rect{0, 0, 200, 200});
    s.ipc = c.ipc;
    ASSERT_TRUE(views_->add_child(s).has_value()) << c.url;
    EXPECT_TRUE(until([&] { return title(c.label).starts_with(c.title); })) << c.url << ": " << title(c.label);
    views_->close(c.label);
    ASSERT_TRUE(until([&] { return !views_->has(c.label); }));
  }
  for (std::thread& t : answering) t.join();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].label, "host-ui");
  EXPECT_EQ(seen[0].args_json, R"({"n":1,"s":"x"})");

  // Events reach the page's listeners; a payload that is not JSON never runs as script.
  ASSERT_TRUE(views_->add_child(spec("host-ui", "wm://ui/ipc.html?listen", Rect{0, 0, 200, 200})).has_value());
  ASSERT_TRUE(until([&] { return title("host-ui") == "listening"; }));
  EXPECT_TRUE(views_->emit_to("host-ui", "ping", R"x(0); document.title = ('owned')x"));
  std::atomic<bool> sent{false};
  std::thread worker([&] { sent = views_->emit_to("host-ui", "ping", R"({"n":2})"); });
  worker.join();
  EXPECT_TRUE(sent.load());
  EXPECT_TRUE(until([&] { return title("host-ui") == R"(event {"n":2})"; })) << title("host-ui");
  EXPECT_FALSE(views_->emit_to("nobody", "ping", "{}"));
}

// The program's own pages run in one web process, each still with its own bridge: a call names the
// page that made it. Browser content runs apart. A closed view lets its process go, and a page of
// the program's opened after the last one closed gets a process again.
TEST_F(ViewsTest, TheProgramsOwnPagesShareOneWebProcessEachWithItsOwnBridge) {
  write_page("ipc.html", std::string(kIpcPage));
  std::vector<std::string> callers;
  views_->set_invoke_handler([&](Invocation& invocation) {
    if (invocation.command != "ui_ready") return false;
    callers.push_back(invocation.label);
    invocation.answer(std::string("null"));
    return true;
  });
  // The page's web process, as the process itself tells it.
  const auto process_of = [&](const std::string& label) -> std::optional<pid_t> {
    auto got = std::make_shared<std::optional<std::optional<pid_t>>>();
    eval::ask_process_id(views_->view_for(label), [got](std::optional<pid_t> pid) { *got = pid; });
    if (!until([&] { return got->has_value(); })) return std::nullopt;
    return **got;
  };

  const std::vector<std::string> own = {"host-ui", "wm-pill", "wm-frame-1"};
  for (const std::string& label : own) {
    ASSERT_TRUE(views_->add_child(spec(label, "wm://ui/ipc.html?call=ui_ready", Rect{0, 0, 200, 200})).has_value());
  }
  ViewSpec content = spec("wm-content-1", "wm://ui/ipc.html?probe", Rect{0, 0, 200, 200});
  content.ipc = false;
  ASSERT_TRUE(views_->add_child(content).has_value());
  for (const std::string& label : own) {
    EXPECT_TRUE(until([&] { return title(label) == "answer null"; })) << label << ": " << title(label);
  }
  ASSERT_TRUE(until([&] { return title("wm-content-1") == "none"; })) << title("wm-content-1");
  std::sort(callers.begin(), callers.end());
  EXPECT_EQ(callers, (std::vector<std::string>{"host-ui", "wm-frame-1", "wm-pill"}));
  // Each view keeps settings of its own (the user agent and what the layer's hooks switch on).
  EXPECT_NE(webkit_web_view_get_settings(views_->view_for("host-ui")),
            webkit_web_view_get_settings(views_->view_for("wm-pill")));

  const std::optional<pid_t> shared = process_of("host-ui");
  const std::optional<pid_t> apart = process_of("wm-content-1");
  ASSERT_TRUE(shared && apart);
  EXPECT_NE(*shared, *apart);
  for (const std::string& label : own) EXPECT_EQ(process_of(label), shared) << label;

  views_->close("wm-content-1");
  EXPECT_TRUE(until([&] { return orvex_testing::process_ended(*apart); }));
  for (const std::string& label : own) views_->close(label);
  EXPECT_TRUE(until([&] { return orvex_testing::process_ended(*shared); }));

  callers.clear();
  ASSERT_TRUE(views_->add_child(spec("wm-pill", "wm://ui/ipc.html?call=ui_ready", Rect{0, 0, 200, 200})).has_value());
  EXPECT_TRUE(until([&] { return title("wm-pill") == "answer null"; })) << title("wm-pill");
  EXPECT_EQ(callers, std::vector<std::string>{"wm-pill"});
  const std::optional<pid_t> again = process_of("wm-pill");
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(*again, *shared);
}

// Events go only to the bridge's listeners in the program's own pages, and never count as the
// person's gesture: a page may not open windows or start media because the program told it
// something.
TEST_F(ViewsTest, EventsReachOnlyTheBridgeOfTheProgramsPagesWithoutAGesture) {
  write_page("ipc.html", std::string(kIpcPage));
  orvex_testing::Nginx nginx;
  std::ofstream(nginx.root() / "ipc.html") << kIpcPage;

  ASSERT_TRUE(views_->add_child(spec("host-ui", "wm://ui/ipc.html?gesture", Rect{0, 0, 200, 200})).has_value());
  ASSERT_TRUE(until([&] { return title("host-ui") == "listening"; }));
  EXPECT_TRUE(views_->emit_to("host-ui", "ping", "{}"));
  EXPECT_TRUE(until([&] { return title("host-ui") == "active false"; })) << title("host-ui");
  views_->close("host-ui");
  ASSERT_TRUE(until([&] { return !views_->has("host-ui"); }));

  struct Case {
    std::string label;
    std::string url;
    bool ipc;
    bool emitted;  // what emit_to answers
  };
  const Case cases[] = {
      // Browser content has no bridge; its own look-alike gets nothing.
      {"wm-content-3", "wm://ui/ipc.html?own", false, false},
      // The program's view sent to a page elsewhere: that page has no bridge and is given nothing.
      {"host-ui", nginx.url("/ipc.html?own"), true, true},
  };
  for (const Case& c : cases) {
    ViewSpec s = spec(c.label, c.url, Rect{0, 0, 200, 200});
    s.ipc = c.ipc;
    ASSERT_TRUE(views_->add_child(s).has_value()) << c.label;
    ASSERT_TRUE(until([&] { return title(c.label) == "listening"; })) << c.label << ": " << title(c.label);
    EXPECT_EQ(views_->emit_to(c.label, "ping", "{}"), c.emitted) << c.label;
    // An evaluation queued after the event reaches the page after it would have.
    const EvalAnswer seen = run(views_->evaluate(c.label, "document.title", std::nullopt, Gesture::Without));
    ASSERT_TRUE(seen && *seen) << c.label;
    EXPECT_EQ(orvex_json::to_string(**seen), R"("listening")") << c.label;
  }
}

// A task that waits on a page does not keep the layer: the layer goes when its owner lets go of it
// on the main thread, not later on the worker the task ends on, where no GTK call may run. The
// waits then end without an answer.
// The program's own views never leave their pages: an address elsewhere they are sent to, by their
// page or by the program, opens as a link to it would (a web page in the person's browser window,
// mail through the person's applications), and the view stays where it was. A view made for a page
// elsewhere is none of the program's own and goes where it is sent.
TEST_F(ViewsTest, TheProgramsOwnViewsHandAnAddressElsewhereOnAndStay) {
  write_page("ipc.html", std::string(kIpcPage));
  orvex_testing::Nginx nginx;
  std::ofstream(nginx.root() / "ipc.html") << kIpcPage;
  std::vector<std::pair<std::string, std::string>> handed;
  views_->set_invoke_handler([&](Invocation& invocation) {
    if (invocation.command != "ui_ready") handed.emplace_back(invocation.command, invocation.args_json);
    invocation.answer(std::string("null"));
    return true;
  });
  const auto location = [&](const std::string& label) {
    const EvalAnswer seen = run(views_->evaluate(label, "location.href", std::nullopt, Gesture::Without));
    return seen && *seen ? orvex_json::to_string(**seen) : std::string("no answer");
  };
  const auto tab = [](const std::string& url) {
    return std::pair<std::string, std::string>(
        "wm_call", R"({"cmd":"tabs.open","args":{"kind":"browser","params":{"url":")" + url + R"("}}})");
  };

  // The page sends its own view elsewhere, its token in the address.
  const std::string away = nginx.url("/ipc.html?away=1");
  const std::string own = "wm://ui/ipc.html?leak=" + away;
  ASSERT_TRUE(views_->add_child(spec("host-ui", own, Rect{0, 0, 200, 200})).has_value());
  ASSERT_TRUE(until([&] { return handed.size() == 1; })) << title("host-ui");
  ASSERT_TRUE(handed[0].second.find("&token=") != std::string::npos) << handed[0].second;
  const std::string leaked = handed[0].second.substr(handed[0].second.find(R"("url":")") + 7);
  EXPECT_EQ(handed[0], tab(leaked.substr(0, leaked.find('"'))));
  EXPECT_TRUE(leaked.starts_with(away + "&token="));
  EXPECT_EQ(location("host-ui"), "\"" + own + "\"");

  // The program sends it elsewhere: the same, for a web page and for mail; its own pages it takes.
  views_->load_url("host-ui", nginx.url("/ipc.html?probe"));
  ASSERT_TRUE(until([&] { return handed.size() == 2; }));
  EXPECT_EQ(handed[1], tab(nginx.url("/ipc.html?probe")));
  views_->load_url("host-ui", "mailto:someone@example.com");
  ASSERT_TRUE(until([&] { return handed.size() == 3; }));
  EXPECT_EQ(handed[2], (std::pair<std::string, std::string>("plugin:opener|open_url", R"({"url":"mailto:someone@example.com"})")));
  views_->load_url("host-ui", "wm://ui/ipc.html?probe");
  ASSERT_TRUE(until([&] { return title("host-ui") == "bridge"; })) << title("host-ui");
  EXPECT_EQ(location("host-ui"), R"("wm://ui/ipc.html?probe")");
  for (const std::string& line : nginx.access_log()) EXPECT_FALSE(line.contains("/ipc.html")) << line;

  // A view made for a page elsewhere is browser-like and moves on.
  ASSERT_TRUE(views_->add_child(spec("wm-pill", nginx.url("/ipc.html?probe"), Rect{0, 0, 200, 200})).has_value());
  ASSERT_TRUE(until([&] { return title("wm-pill") == "handler only"; })) << title("wm-pill");
  EXPECT_EQ(handed.size(), 3u);
}

TEST_F(ViewsTest, WaitingTasksDoNotKeepTheLayer) {
  add_colour("page", kBlue, Rect{0, 0, 100, 100});
  struct Case {
    std::string name;
    std::function<orvex_engine::Task<bool>(GtkNativeViews&)> task;  // whether it answered something
  };
  const Case cases[] = {
      {"evaluate",
       [](GtkNativeViews& views) -> orvex_engine::Task<bool> {
         EvalAnswer answer = co_await views.evaluate("page", "1", std::nullopt, Gesture::Without);
         co_return answer.has_value();
       }},
      {"end_process",
       [](GtkNativeViews& views) -> orvex_engine::Task<bool> {
         ProcessEnded ended = co_await views.end_process("page");
         co_return ended.has_value();
       }},
  };
  for (const Case& c : cases) {
    if (!views_) {
      views_ = GtkNativeViews::create(WindowOptions{}, assets_, queue_, home_.path(), clock_);
      add_colour("page", kBlue, Rect{0, 0, 100, 100});
    }
    orvex_engine::Task<bool> task = c.task(*views_);
    const std::size_t alarms = clock_->alarms();  // an ended wait may leave its alarm behind
    std::optional<bool> answered;
    std::atomic<bool> done{false};
    std::thread worker([&] {
      answered = orvex_engine::block_on(engine_, std::move(task));
      done = true;
    });
    // The task has posted its step and waits on the clock; the main loop has not run the step yet.
    ASSERT_TRUE(orvex_testing::eventually([&] { return clock_->alarms() > alarms; })) << c.name;
    std::weak_ptr<GtkNativeViews> weak = views_;
    views_.reset();
    EXPECT_TRUE(weak.expired()) << c.name;
    ASSERT_TRUE(until([&] { return done.load(); })) << c.name;
    worker.join();
    EXPECT_EQ(answered, std::optional<bool>(false)) << c.name;
  }
}

TEST_F(ViewsTest, APageWhoseProcessEndedReloadsAfterTheBackOff) {
  add_colour("page", kBlue, Rect{0, 0, 300, 300});
  WebKitWebView* view = views_->view_for("page");
  LoadLog log;
  log.watch(view);

  // The first ending, a real kill of the page's web process, reloads at once.
  const ProcessEnded ended = run(views_->end_process("page"));
  ASSERT_TRUE(ended.has_value()) << ended.error();
  ASSERT_TRUE(until([&] { return log.finished == 1; }));
  EXPECT_EQ(log.started, 1);
  EXPECT_TRUE(until([&] { return title("page") == "page ready"; })) << title("page");

  // Runs the main loop until a step posted now has run: a reload the layer's clock asked for
  // before (its timer fires inside `advance`) has then been handed to WebKit, and a web view with a
  // reload handed to it counts as loading at once.
  const auto settle = [&] {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(queue_.post([ran] { *ran = true; }));
    ASSERT_TRUE(until([&] { return ran->load(); }));
  };

  // The second one within two minutes waits a second on the layer's clock.
  clock_->advance(std::chrono::seconds(30));
  webkit_web_view_terminate_web_process(view);
  ASSERT_TRUE(until([&] { return clock_->alarms() == 1; }));
  clock_->advance(std::chrono::milliseconds(999));
  settle();
  EXPECT_FALSE(webkit_web_view_is_loading(view));
  EXPECT_EQ(log.started, 1);
  clock_->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(until([&] { return log.finished == 2; }));
  EXPECT_EQ(log.started, 2);

  // A view closed while its reload waits is not reloaded: the record is forgotten (the table's
  // own tests show what forgetting does; here the closed view is simply gone when the time comes).
  clock_->advance(std::chrono::seconds(30));
  webkit_web_view_terminate_web_process(view);
  ASSERT_TRUE(until([&] { return clock_->alarms() == 1; }));
  g_signal_handlers_disconnect_by_data(view, &log);
  views_->close("page");
  ASSERT_TRUE(until([&] { return !views_->has("page"); }));
  clock_->advance(std::chrono::seconds(5));
  settle();
  EXPECT_FALSE(views_->has("page"));
}

}  // namespace
}  // namespace orvex_native_views::gtk
