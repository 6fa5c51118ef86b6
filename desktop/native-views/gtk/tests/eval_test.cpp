// Script evaluation in real WebKitGTK pages, with and without a user gesture (the second through
// the web-process extension built beside the test), in the page's world and a named world; user
// scripts; and ending a page's web process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/native-views/gtk/eval.h"
#include "desktop/native-views/gtk/tests/stage_fixture.h"
#include "libs/platform/json/write.h"

namespace orvex_native_views::gtk {
namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><title>eval ready</title></head><body>"
    "<script>var pageGlobal = 7;</script></body></html>";

// An answer in one comparable line: "none", "value <json>" or "error <code>: <message>".
std::string describe(const EvalAnswer& answer) {
  if (!answer) return "none";
  if (*answer) return "value " + orvex_json::to_string(**answer);
  return "error " + answer->error().code + ": " + answer->error().message;
}

// The four ways to evaluate: the page's world or a named one, with or without a gesture.
struct Mode {
  std::optional<std::string> world;
  Gesture gesture;
};
const std::vector<Mode> kModes = {
    {std::nullopt, Gesture::With},
    {std::nullopt, Gesture::Without},
    {"orvex-test", Gesture::With},
    {"orvex-test", Gesture::Without},
};

std::string name_of(const Mode& mode) {
  return std::string(mode.world ? "named world" : "page world") +
         (mode.gesture == Gesture::With ? ", with gesture" : ", without gesture");
}

orvex_engine::Task<UserScript> add_elsewhere(GtkNativeViews& views, std::string world, std::string source) {
  co_return views.add_user_script("page", world, source);
}

class EvalTest : public testing_support::StageTest {
 protected:
  void add_page(const std::string& label) {
    write_page(label + ".html", kPage);
    ASSERT_TRUE(views_->add_child(spec(label, "wm://ui/" + label + ".html", Rect{0, 0, 400, 300})).has_value());
    ASSERT_TRUE(until([&] { return title(label) == "eval ready"; })) << title(label);
  }

  std::string evaluate(const std::string& label, const std::string& script, const Mode& mode) {
    std::optional<EvalAnswer> answer = finish(views_->evaluate(label, script, mode.world, mode.gesture));
    return answer ? describe(*answer) : "never answered";
  }
};

TEST_F(EvalTest, ScriptsAnswerTheirValueOrErrorInEveryWorldAndGestureMode) {
  add_page("page");
  struct Case {
    std::string script;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"1 + 1", "value 2"},
      {"undefined", "value null"},
      {"", "value null"},
      {"({a: [1, 'two'], b: {c: true}})", R"(value {"a":[1,"two"],"b":{"c":true}})"},
      {"throw new Error('x')", "error script_error: Error: x"},
      {"throw null", "error script_error: null"},
      {"(function f() {})", "value null"},
      {"1 +", "none"},
      {"const o = {}; o.self = o; o", "none"},
      // The script reaches WebKit whole: a NUL byte inside a string does not cut it short.
      {std::string("'a\0b'.length", 12), "value 3"},
      {"'\\u00e9\\u6f22\\ud83d\\ude00'", "value \"\xc3\xa9\xe6\xbc\xa2\xf0\x9f\x98\x80\""},
  };
  for (const Mode& mode : kModes) {
    for (const Case& c : cases) {
      EXPECT_EQ(evaluate("page", c.script, mode), c.answer) << name_of(mode) << ": " << c.script;
    }
  }
}

TEST_F(EvalTest, ANamedWorldKeepsItsOwnGlobalsWhicheverWayItIsReached) {
  add_page("page");
  const Mode page_with{std::nullopt, Gesture::With};
  const Mode page_without{std::nullopt, Gesture::Without};
  const Mode with{"kept", Gesture::With};
  const Mode without{"kept", Gesture::Without};
  struct Step {
    Mode mode;
    std::string script;
    std::string answer;
  };
  const std::vector<Step> steps = {
      {page_with, "typeof pageGlobal", "value \"number\""},
      {page_without, "typeof pageGlobal", "value \"number\""},
      {with, "typeof pageGlobal", "value \"undefined\""},
      {with, "globalThis.byGesture = 1", "value 1"},
      {without, "typeof pageGlobal", "value \"undefined\""},
      {without, "globalThis.quietly = 2", "value 2"},
      // One name is one world, with or without a gesture.
      {with, "byGesture + quietly", "value 3"},
      {without, "byGesture + quietly", "value 3"},
      {page_with, "typeof byGesture + typeof quietly", "value \"undefinedundefined\""},
      {page_without, "typeof byGesture + typeof quietly", "value \"undefinedundefined\""},
      {Mode{"other", Gesture::With}, "typeof byGesture", "value \"undefined\""},
      {Mode{"other", Gesture::Without}, "typeof quietly", "value \"undefined\""},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(evaluate("page", step.script, step.mode), step.answer) << name_of(step.mode) << ": " << step.script;
  }
}

// Only the public call acts as the person: with gestures only, a window opened by a script
// evaluated through it reaches WebKit's "create", one evaluated through the extension does not.
TEST_F(EvalTest, OnlyTheGestureEvaluationCountsAsTheUsersAct) {
  add_page("page");
  WebKitWebView* view = views_->view_for("page");
  ASSERT_NE(view, nullptr);
  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view), FALSE);
  struct Creations {
    int count = 0;
    static GtkWidget* created(WebKitWebView*, WebKitNavigationAction*, gpointer data) {
      ++static_cast<Creations*>(data)->count;
      return nullptr;
    }
  } creations;
  const gulong handler = g_signal_connect(view, "create", G_CALLBACK(Creations::created), &creations);

  struct Case {
    Mode mode;
    std::string active;
    int windows;
  };
  const std::vector<Case> cases = {
      {{std::nullopt, Gesture::Without}, "value false", 0},
      {{"orvex-test", Gesture::Without}, "value false", 0},
      {{std::nullopt, Gesture::With}, "value true", 1},
      {{"orvex-test", Gesture::With}, "value true", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(name_of(c.mode));
    creations.count = 0;
    EXPECT_EQ(evaluate("page", "navigator.userActivation.isActive", c.mode), c.active);
    EXPECT_EQ(evaluate("page", "window.open('about:blank'); 'asked'", c.mode), "value \"asked\"");
    // The request, when there is one, comes back before the evaluation's own answer; one more
    // round trip to the page makes sure nothing is still on its way.
    EXPECT_EQ(evaluate("page", "0", c.mode), "value 0");
    pump();
    EXPECT_EQ(creations.count, c.windows);
  }
  g_signal_handler_disconnect(view, handler);
}

TEST_F(EvalTest, AViewThatIsGoneGivesNoAnswer) {
  for (const Mode& mode : kModes) {
    EXPECT_EQ(evaluate("never-added", "1", mode), "none") << name_of(mode);
  }
  // Closed before the main thread ran the evaluation's step, or while WebKit had the script (WebKit
  // keeps the view alive until the page answers, and the page does answer).
  for (const bool started : {false, true}) {
    for (const Mode& mode : kModes) {
      SCOPED_TRACE(name_of(mode) + (started ? ", closed while the page had it" : ", closed before it ran"));
      add_page("closing");
      if (!started) views_->close("closing");
      const std::size_t alarms = clock_->alarms();
      std::optional<EvalAnswer> answer;
      std::atomic<bool> done{false};
      std::thread worker([&] {
        answer = orvex_engine::block_on(engine_, views_->evaluate("closing", "1", mode.world, mode.gesture));
        done = true;
      });
      const bool waiting = orvex_testing::eventually([&] { return clock_->alarms() > alarms; });
      if (started) {
        queue_.run_pending();  // the step hands the script to WebKit; its answer waits
        views_->close("closing");
        // The close runs before the main loop turns again, so before the page's answer can come.
        queue_.run_pending();
      }
      const bool answered = until([&] { return done.load(); });
      if (!answered) clock_->advance(std::chrono::minutes(1));
      worker.join();
      EXPECT_TRUE(waiting);
      ASSERT_TRUE(answered);
      EXPECT_EQ(describe(*answer), "none");
    }
  }
}

// The main thread busy for the whole limit: "timeout", and the page's late answer is dropped.
TEST_F(EvalTest, AMainThreadBusyPastTheLimitTimesOut) {
  add_page("page");
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(name_of(mode));
    const std::size_t alarms = clock_->alarms();
    std::optional<EvalAnswer> answer;
    std::atomic<bool> done{false};
    std::thread worker([&] {
      answer = orvex_engine::block_on(engine_, views_->evaluate("page", "1 + 1", mode.world, mode.gesture));
      done = true;
    });
    // This thread is the main thread and does not run the loop: the step waits in the queue.
    ASSERT_TRUE(orvex_testing::eventually([&] { return clock_->alarms() > alarms; }));
    clock_->advance(eval::kEvalLimit - std::chrono::milliseconds(1));
    EXPECT_FALSE(done.load());
    clock_->advance(std::chrono::milliseconds(1));
    const bool finished = orvex_testing::eventually([&] { return done.load(); });
    if (!finished) clock_->advance(std::chrono::minutes(1));
    worker.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(describe(*answer), "error timeout: browser eval timed out");
    // The step runs late and its answer goes nowhere; the next evaluation gets its own.
    pump();
    EXPECT_EQ(evaluate("page", "3", mode), "value 3");
  }
}

TEST_F(EvalTest, AUserScriptIsAddedOnceAndSharesItsWorldWithEvaluation) {
  add_page("page");
  const std::string counting = "globalThis.loads = (globalThis.loads || 0) + 1;";
  struct Case {
    std::string world;
    std::string source;
    UserScript outcome;
  };
  const std::vector<Case> cases = {
      {"scripted", counting, UserScript::Added},
      {"scripted", counting, UserScript::AlreadyPresent},
      // The same source in another world is still the same script.
      {"elsewhere", counting, UserScript::AlreadyPresent},
      {"scripted", "globalThis.second = 'here';", UserScript::Added},
      // No world: the page's own.
      {"", "globalThis.inPage = 'page';", UserScript::Added},
      {"scripted", std::string("bad\0source", 10), UserScript::Failed},
  };
  // Added from another thread: the call is posted to the main thread and waits for it.
  for (const Case& c : cases) {
    std::optional<UserScript> outcome = finish(add_elsewhere(*views_, c.world, c.source));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, c.outcome) << c.world << ": " << c.source;
  }
  EXPECT_EQ(views_->add_user_script("no-such-view", "scripted", "1"), UserScript::Failed);

  const Mode world{"scripted", Gesture::With};
  const Mode quiet_world{"scripted", Gesture::Without};
  const Mode page{std::nullopt, Gesture::With};
  // Not yet run: the page loaded before.
  EXPECT_EQ(evaluate("page", "typeof loads", world), "value \"undefined\"");
  WebKitWebView* view = views_->view_for("page");
  ASSERT_NE(view, nullptr);
  struct Ends {
    int count = 0;
    static void ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
      ++static_cast<Ends*>(data)->count;
    }
  } ends;
  const gulong handler = g_signal_connect(view, "web-process-terminated", G_CALLBACK(Ends::ended), &ends);
  // Two reloads, then a load in a new web process (the old one ended).
  for (int load = 1; load <= 3; ++load) {
    SCOPED_TRACE("load " + std::to_string(load));
    ASSERT_EQ(evaluate("page", "globalThis.stale = 1", page), "value 1");
    if (load == 3) {
      std::optional<ProcessEnded> ended = finish(views_->end_process("page"));
      ASSERT_TRUE(ended.has_value() && ended->has_value());
      ASSERT_TRUE(until([&] { return ends.count == 1; }));
    }
    views_->reload("page");
    ASSERT_TRUE(until([&] {
      return webkit_web_view_is_loading(view) == FALSE &&
             evaluate("page", "typeof stale", page) == "value \"undefined\"";
    }));
    EXPECT_EQ(evaluate("page", "second", world), "value \"here\"");
    EXPECT_EQ(evaluate("page", "loads", world), "value 1");
    EXPECT_EQ(evaluate("page", "loads", quiet_world), "value 1");
    EXPECT_EQ(evaluate("page", "typeof loads", page), "value \"undefined\"");
    EXPECT_EQ(evaluate("page", "inPage", page), "value \"page\"");
  }
  g_signal_handler_disconnect(view, handler);
}

TEST_F(EvalTest, EndingAPagesProcessKillsItAndWebKitSeesItEnd) {
  add_page("page");
  WebKitWebView* view = views_->view_for("page");
  ASSERT_NE(view, nullptr);
  struct Ends {
    std::atomic<int> count{0};
    static void ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
      ++static_cast<Ends*>(data)->count;
    }
  } ends;
  const gulong handler = g_signal_connect(view, "web-process-terminated", G_CALLBACK(Ends::ended), &ends);

  std::optional<ProcessEnded> ended = finish(views_->end_process("page"));
  ASSERT_TRUE(ended.has_value());
  ASSERT_TRUE(ended->has_value()) << ended->error();
  EXPECT_GT(**ended, 0);  // the id the web process reported
  EXPECT_TRUE(until([&] { return ends.count.load() == 1; }));
  g_signal_handler_disconnect(view, handler);

  std::optional<ProcessEnded> missing = finish(views_->end_process("no-such-view"));
  ASSERT_TRUE(missing.has_value());
  ASSERT_FALSE(missing->has_value());
  EXPECT_EQ(missing->error(), "the page would not hand over its view: there is no such web view");
}

// A web context that never got the extension: quiet evaluation gives no answer, never a fall-back
// to the gesture call, and the page names no process to end.
TEST_F(EvalTest, WithoutTheExtensionThereIsNoQuietEvaluationAndNoProcessToEnd) {
  g_autoptr(WebKitWebContext) context = webkit_web_context_new();
  GtkWidget* window = gtk_offscreen_window_new();
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_html(view, kPage, nullptr);
  ASSERT_TRUE(until([&] { return g_strcmp0(webkit_web_view_get_title(view), "eval ready") == 0; }));

  const eval::Post post = [this](std::function<void()> step) { return queue_.post(std::move(step)); };
  const eval::FindView find = [view] { return view; };
  struct Case {
    Mode mode;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {{std::nullopt, Gesture::Without}, "none"},
      {{"orvex-test", Gesture::Without}, "none"},
      {{std::nullopt, Gesture::With}, "value 2"},
      {{"orvex-test", Gesture::With}, "value 2"},
  };
  for (const Case& c : cases) {
    std::optional<EvalAnswer> answer =
        finish(eval::evaluate(post, find, *clock_, "1 + 1", c.mode.world, c.mode.gesture));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(describe(*answer), c.answer) << name_of(c.mode);
  }
  std::optional<ProcessEnded> ended = finish(eval::end_process(post, find, *clock_));
  ASSERT_TRUE(ended.has_value());
  ASSERT_FALSE(ended->has_value());
  EXPECT_EQ(ended->error(), "the page has no WebContent process");
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace orvex_native_views::gtk
