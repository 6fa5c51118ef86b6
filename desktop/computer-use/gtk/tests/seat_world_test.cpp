// The seat's script world in real WebKitGTK views: a browser window's page served by nginx,
// prepared for a seat through the world (user script, seated page), the seat script read and
// called there, dialogs met while a script runs, and the page let go for the person or dismissed.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/computer-use/gtk/tests/seat_page_stage.h"
#include "desktop/computer-use/seat/act.h"
#include "desktop/computer-use/seat/book.h"
#include "desktop/computer-use/seat/entry.h"
#include "desktop/computer-use/seat/record.h"
#include "desktop/host/audit.h"
#include "desktop/computer-use/seat/world.h"
#include "desktop/native-views/gtk/seat_pages.h"
#include "desktop/native-views/gtk/tests/stage_fixture.h"
#include "desktop/shared/model/window.h"
#include "desktop/windows/api.h"
#include "desktop/windows/windows.h"
#include "libs/platform/json/write.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"
#include "libs/testing/nginx.h"
#include "libs/testing/programs.h"
#include "libs/platform/text/base64.h"

namespace orvex_computer_use::gtk {
namespace {

namespace sp = orvex_native_views::seat_page;
namespace world = seat::world;
namespace act = seat::act;
using orvex_json::Value;
using namespace std::chrono_literals;

const char* kFramed = R"(<!doctype html><html><head><title>framed</title></head>
<body style="margin:0"><button style="width:100%;height:100%">in the frame</button></body></html>)";

// The page: controls for every call, frames of this site and of another, a nothing-drawn corner.
std::string seat_page(const std::string& other_origin) {
  return R"(<!doctype html><html><head><title>ready</title><style>
body { margin: 0; } #blank { position: absolute; left: 500px; top: 0; width: 100px; height: 20px; }
</style></head><body>
<button id=go aria-label="Go now" style="position:absolute;left:10px;top:10px;width:80px;height:30px">Go</button>
<select id=fruit style="position:absolute;left:10px;top:50px"><option value=a>Apple</option>
  <option value=b>Big  Banana</option><option value=c disabled>Cherry</option></select>
<input id=colour type=color value="#000000" style="position:absolute;left:10px;top:90px">
<input id=day type=date style="position:absolute;left:10px;top:130px">
<input id=secret type=password value="hunter22" style="position:absolute;left:10px;top:170px">
<input id=folder type=file webkitdirectory style="position:absolute;left:10px;top:210px">
<textarea id=notes style="position:absolute;left:10px;top:250px;width:200px;height:60px"></textarea>
<span id=empty style="display:inline-block;width:0;height:0"></span>
<iframe id=same src="/framed.html" style="position:absolute;left:200px;top:10px;width:150px;height:80px;border:0"></iframe>
<iframe id=other src=")" +
         other_origin +
         R"(/framed.html" style="position:absolute;left:200px;top:110px;width:150px;height:80px;border:0"></iframe>
<script>
var seen = [];
for (const id of ['fruit', 'colour', 'day']) document.getElementById(id).addEventListener('change', (e) => seen.push(id + '=' + e.target.value));
function later(f) { setTimeout(f, 0); return null; }
</script></body></html>)";
}

class SeatWorldTest : public testing_support::SeatPageStage {
 protected:
  void SetUp() override {
    SeatPageStage::SetUp();
    if (HasFatalFailure()) return;
    orvex_testing::write_file(site_.root() / "framed.html", kFramed);
    orvex_testing::write_file(site_.root() / "other" / "framed.html", kFramed);
    orvex_testing::write_file(other_.root() / "framed.html", kFramed);
    orvex_testing::write_file(site_.root() / "page.html",
                              seat_page("http://127.0.0.2:" + std::to_string(other_.port())));
    ASSERT_NO_FATAL_FAILURE(load("/page.html", "ready"));
  }

  // The script's value in the seat world, as JSON text, or "error <code>: <message>", or the dialog.
  std::string in_world(const act::Ctx& ctx, const std::string& body) {
    orvex_wm_types::error::Result<world::Ran> got = run(world::eval(ctx.page, body));
    if (!got) return "error " + got.error().code + ": " + got.error().message;
    if (const auto* dialog = std::get_if<sp::Dialog>(&*got)) return "dialog " + dialog->message;
    return orvex_json::to_string(std::get<Value>(*got));
  }
  std::string in_page(const std::string& script) {
    auto got = finish(views_->evaluate(label_, script, std::nullopt, orvex_native_views::Gesture::Without));
    if (!got || !*got || !**got) return "no answer";
    const Value& v = ***got;
    return v.is_string() ? v.as_string() : orvex_json::to_string(v);
  }
  std::string call(const act::Ctx& ctx, const std::string& name, std::vector<Value> args) {
    orvex_wm_types::error::Result<Value> got = run(act::value(ctx, name, std::move(args)));
    if (!got) return got.error().code + ": " + got.error().message;
    return orvex_json::to_string(*got);
  }
  std::string ref_of(const act::Ctx& ctx, const std::string& query) {
    orvex_wm_types::error::Result<world::Ran> got =
        run(world::eval(ctx.page, "return window.__wmParity.find({ query: " + orvex_json::to_string(Value(query)) +
                                      " }).matches[0].ref;"));
    if (!got || !std::holds_alternative<Value>(*got) || !std::get<Value>(*got).is_string()) return "no ref";
    return std::get<Value>(*got).as_string();
  }
  // Runs the task while the clock moves on 5 ms per turn of the loop (for tasks that pause).
  template <class T>
  std::optional<T> drive(orvex_engine::Task<T> task) {
    std::optional<T> result;
    std::atomic<bool> done{false};
    std::thread worker([&] {
      result.emplace(orvex_engine::block_on(engine_, std::move(task)));
      done = true;
    });
    const bool finished = until([&] {
      if (!done) clock_->advance(5ms);
      return done.load();
    });
    if (!finished) clock_->advance(1min);
    worker.join();
    EXPECT_TRUE(finished) << "the task did not end";
    return result;
  }
  std::uint64_t view_id() {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(views_->view_for(label_)));
  }

  ::testing::AssertionResult titled(const std::string& expected) {
    if (until([&] { return title(label_) == expected; })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the page's title is '" << title(label_) << "', not '" << expected << "'";
  }

  orvex_testing::Nginx other_{orvex_testing::Nginx::Options{.address = "127.0.0.2"}};
};

TEST_F(SeatWorldTest, ThePageCanNeitherSeeNorReplaceTheSeatWorld) {
  act::Ctx ctx = prepared();
  ASSERT_FALSE(ctx.look.nonce.empty());
  EXPECT_EQ(ctx.look.url, site_.url("/page.html"));
  EXPECT_EQ(ctx.look.title, "ready");
  EXPECT_EQ(ctx.look.w, 600);
  EXPECT_GE(ctx.look.epoch, 1u);

  // The page's own world has none of it; what the page puts there changes nothing the seat reads.
  EXPECT_EQ(in_page("typeof window.__orvexSeat + ' ' + typeof window.__orvexSeatWorld"), "undefined undefined");
  const std::string go = ref_of(ctx, "go now");
  ASSERT_NE(go, "no ref");
  EXPECT_EQ(in_page("window.__orvexSeat = { state: () => ({ nonce: 'fake' }) };"
                    "window.__wmParity = { elementOf: () => document.getElementById('secret'), find: () => ({}) };"
                    "'replaced'"),
            "replaced");
  auto again = run(act::look(ctx));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->first.nonce, ctx.look.nonce);
  EXPECT_EQ(again->second, seat::record::PageSeen::same);
  const std::string resolved = call(ctx, "resolve", {orvex_testing::json(R"({"ref":")" + go + R"("})")});
  EXPECT_NE(resolved.find(R"("on":{"tag":"button","label":"Go now"})"), std::string::npos) << resolved;
  EXPECT_NE(resolved.find(R"("x":50)"), std::string::npos) << resolved;

  // A second page for the same web view is ready at once: no script, no preparation again.
  EXPECT_EQ(seat_->scripts.load(), 1);
  EXPECT_EQ(seat_->prepares.load(), 1);
  orvex_wm_types::error::Result<world::Page> second = run(world::page(*host_, lease_, std::nullopt));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->identity, ctx.page.identity);
  EXPECT_EQ(seat_->scripts.load(), 1);
  EXPECT_EQ(seat_->prepares.load(), 1);

  // A document loaded later carries the world from its start.
  in_page("document.title = 'leaving'");
  ASSERT_TRUE(until([&] { return title(label_) == "leaving"; }));
  views_->reload(label_);
  ASSERT_TRUE(until([&] { return title(label_) == "ready"; }));
  EXPECT_EQ(in_world(ctx, "return typeof window.__orvexSeat.state().nonce;"), R"("string")");
  auto reloaded = run(act::look(ctx));
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->second, seat::record::PageSeen::replaced);
  // A new document opens a new page epoch.
  EXPECT_EQ(reloaded->first.epoch, again->first.epoch + 1);
}

TEST_F(SeatWorldTest, AnAlertIsTheAnswerOfAScriptItBlocks) {
  act::Ctx ctx = prepared();
  std::optional<orvex_wm_types::error::Result<world::Ran>> got;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    got.emplace(orvex_engine::block_on(engine_, world::eval(ctx.page, "alert('stop here'); return 'after';")));
    done = true;
  });
  ASSERT_TRUE(until([&] { return seat_->parked(ctx.page.identity).has_value(); }));
  // The script never finishes while the alert waits: the next look, 25 ms on, answers the dialog.
  // Nothing answers before the next look, 25 ms on, which finds the dialog.
  for (int step = 0; step < 4; ++step) {
    clock_->advance(5ms);
    for (int turn = 0; turn < 20; ++turn) pump();
  }
  EXPECT_FALSE(done.load());
  clock_->advance(5ms);
  const bool finished = until([&] { return done.load(); });
  if (!finished) clock_->advance(1min);
  worker.join();
  ASSERT_TRUE(finished) << "the evaluation did not answer the dialog";
  ASSERT_TRUE(got && *got);
  const auto* dialog = std::get_if<sp::Dialog>(&**got);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->message, "stop here");
  EXPECT_EQ(dialog->kind, sp::DialogKind::Alert);
  // While it waits, every call answers it at once.
  EXPECT_EQ(in_world(ctx, "return 1;"), "dialog stop here");
  EXPECT_EQ(call(ctx, "state", {}).substr(0, 45), "dialog_open: the page has an alert open and w");
}

TEST_F(SeatWorldTest, LettingGoLeavesAConfirmToThePersonOnlyWhenThePersonTookTheWindow) {
  struct Case {
    seat::lease::EndReason reason;
    bool to_person;
  };
  for (const Case c :
       {Case{seat::lease::EndReason::preempted_by_person, true}, Case{seat::lease::EndReason::idle, false}}) {
    SCOPED_TRACE(seat::lease::word(c.reason));
    act::Ctx ctx = prepared();
    in_page("document.title = 'asking'; later(() => { document.title = 'confirm ' + confirm('Leave?'); })");
    ASSERT_TRUE(until([&] { return seat_->parked(ctx.page.identity).has_value(); }));
    world::let_go(*host_, "w1", c.reason);
    EXPECT_FALSE(world::prepared()->contains(ctx.page.identity));
    if (c.to_person) {
      // Handed over: not parked for the seat any more, the page still waiting for the person.
      ASSERT_TRUE(until([&] { return !seat_->parked(ctx.page.identity).has_value(); }));
      for (int turn = 0; turn < 20; ++turn) pump();
      EXPECT_EQ(title(label_), "asking");
      GList* all = gtk_window_list_toplevels();
      bool shown = false;
      for (GList* it = all; it != nullptr; it = it->next) {
        if (GTK_IS_MESSAGE_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
          shown = true;
          gtk_dialog_response(GTK_DIALOG(it->data), GTK_RESPONSE_CANCEL);
        }
      }
      g_list_free(all);
      EXPECT_TRUE(shown);
      EXPECT_TRUE(titled("confirm false"));
    } else {
      EXPECT_TRUE(titled("confirm false"));
    }
    // Let go, the page is no longer seated: its next dialog is answered at once.
    in_page("later(() => { document.title = 'again ' + confirm('Again?'); })");
    EXPECT_TRUE(titled("again false"));
    EXPECT_FALSE(seat_->parked(ctx.page.identity));
  }
}

// A tab no label of the window reaches any more (closed while leased) is still answered and
// unseated when the lease is let go.
TEST_F(SeatWorldTest, LettingGoUnseatsATabTheWindowNoLongerLists) {
  const std::string tab_label = orvex_windows::windows::content_label("w1t");
  {
    auto state = registry_->lock();
    orvex_desktop_model::WindowInfo t;
    t.id = "w1t";
    t.kind = orvex_desktop_model::WindowKind::Browser;
    t.host_id = "w1";
    state->windows.push_back(std::move(t));
    for (auto& w : state->windows) {
      if (w.id == "w1") w.tabs.push_back("w1t");
    }
  }
  ASSERT_TRUE(views_->add_child(spec(tab_label, site_.url("/page.html"), orvex_native_views::Rect{0, 0, 600, 400})));
  ASSERT_TRUE(until([&] { return title(tab_label) == "ready"; }));
  auto tab = run(world::page(*host_, lease_, std::string("w1t")));
  ASSERT_TRUE(tab) << tab.error().message;
  EXPECT_EQ(tab->label, tab_label);
  auto ask = [&](const std::string& script) {
    auto got = finish(views_->evaluate(tab_label, script, std::nullopt, orvex_native_views::Gesture::Without));
    ASSERT_TRUE(got && *got && **got);
  };
  ask("later(() => { document.title = 'confirm ' + confirm('Leave?'); })");
  ASSERT_TRUE(until([&] { return seat_->parked(tab->identity).has_value(); }));
  {
    auto state = registry_->lock();
    for (auto& w : state->windows) {
      if (w.id == "w1") w.tabs.clear();
    }
  }
  world::let_go(*host_, "w1", seat::lease::EndReason::idle);
  EXPECT_TRUE(until([&] { return title(tab_label) == "confirm false"; })) << title(tab_label);
  ask("later(() => { document.title = 'again ' + confirm('Again?'); })");
  EXPECT_TRUE(until([&] { return title(tab_label) == "again false"; })) << title(tab_label);
}

TEST_F(SeatWorldTest, TargetsThatCannotBePressedAreRefusedWithTheirReasons) {
  act::Ctx ctx = prepared();
  ASSERT_TRUE(until([&] { return in_page("document.getElementById('other').contentWindow ? 'x' : ''") == "x"; }));
  struct Case {
    std::string target;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {R"({"ref":"ref_1"})", "stale_ref: ref_1 names no element on this page; read the page again with browser_read"},
      {R"({"x":275,"y":150})",
       "cross_origin_frame: the target is inside a frame from another site, which a seat cannot reach"},
      {R"({"x":275,"y":50})",
       "unsupported_target: the target is inside a frame of this site; seats drive the top document only"},
      {R"({"x":600,"y":10})",
       "point_out_of_page: (600, 10) is outside the page's 600x400 CSS px viewport; points are page CSS px from its "
       "top-left"},
      {R"({"x":-1,"y":10})",
       "point_out_of_page: (-1, 10) is outside the page's 600x400 CSS px viewport; points are page CSS px from its "
       "top-left"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(ctx, "resolve", {orvex_testing::json(c.target)}), c.answer) << c.target;
  }
  // A ref whose element has been shrunk to nothing since the read.
  const std::string go = ref_of(ctx, "go now");
  ASSERT_NE(go, "no ref");
  in_page("document.getElementById('go').style.cssText = 'width:0;height:0;padding:0;border:0'; 'x'");
  EXPECT_EQ(call(ctx, "resolve", {orvex_testing::json(R"({"ref":")" + go + R"("})")}),
            "unsupported_target: " + go + " is not drawn (it has no size)");
  // Nothing drawn: a document without its root element.
  in_page("document.removeChild(document.documentElement); 'x'");
  EXPECT_EQ(call(ctx, "resolve", {orvex_testing::json(R"({"x":550,"y":390})")}),
            "unsupported_target: nothing is drawn at (550, 390)");
}

TEST_F(SeatWorldTest, ChooseSetsListsColoursAndDatesAndRefusesWhatTheyDoNotTake) {
  act::Ctx ctx = prepared();
  const Value fruit = orvex_testing::json(R"({"x":20,"y":60})");
  const Value colour = orvex_testing::json(R"({"x":20,"y":100})");
  const Value day = orvex_testing::json(R"({"x":20,"y":140})");
  struct Case {
    Value target;
    std::string wanted;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {fruit, "b", R"("chose":"Big Banana")"},
      {fruit, "big banana", R"("chose":"Big Banana")"},
      {fruit, "Apple", R"("chose":"Apple")"},
      {fruit, "Durian",
       R"(unsupported_target: no option "Durian" in that list; options: "Apple", "Big Banana", "Cherry")"},
      {fruit, "Cherry", "unsupported_target: that list or option is disabled"},
      {colour, "#336699", R"("chose":"#336699")"},
      {colour, "blue", R"(unsupported_target: "blue" is not a value this color field takes)"},
      {day, "2026-12-30", R"("chose":"2026-12-30")"},
      {orvex_testing::json(R"({"x":50,"y":25})"), "x",
       "unsupported_target: select sets a list, colour or date control; this is button"},
  };
  for (const Case& c : cases) {
    const std::string got = call(ctx, "choose", {c.target, Value(c.wanted)});
    EXPECT_NE(got.find(c.answer), std::string::npos) << c.wanted << ": " << got;
  }
  EXPECT_EQ(in_page("seen.join(', ')"), "fruit=b, fruit=b, fruit=a, colour=#336699, day=2026-12-30");
  const std::string described = call(ctx, "resolve", {fruit});
  EXPECT_NE(described.find(R"("native":"a menu")"), std::string::npos) << described;
  EXPECT_NE(call(ctx, "resolve", {colour}).find(R"("native":"a colour picker")"), std::string::npos);
  EXPECT_NE(call(ctx, "resolve", {day}).find(R"("native":"a date or time picker")"), std::string::npos);
}

TEST_F(SeatWorldTest, APasswordShowsOnlyItsLengthAndAFolderInputIsNeverAFileTarget) {
  act::Ctx ctx = prepared();
  const Value seat = act::seat_arg(ctx);
  EXPECT_EQ(call(ctx, "value", {seat}), R"({"value":null})");
  EXPECT_NE(call(ctx, "focusOn", {seat, orvex_testing::json(R"({"x":20,"y":180})")}).find(R"("ok":true)"),
            std::string::npos);
  const std::string held = call(ctx, "value", {seat});
  EXPECT_EQ(held, R"({"length":8,"password":true})");
  EXPECT_EQ(held.find("hunter"), std::string::npos);
  EXPECT_EQ(call(ctx, "selection", {seat}), "unsupported_target: a password field is never copied");
  EXPECT_NE(call(ctx, "refocus", {seat}).find(R"("password":true)"), std::string::npos);
  // Typing into it types nothing.
  orvex_wm_types::error::Result<act::Step> typed = run(act::type_text(ctx, "type", "secret", std::nullopt));
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error().code, "password_refused");
  EXPECT_EQ(in_page("document.getElementById('secret').value"), "hunter22");

  EXPECT_EQ(call(ctx, "fileTarget", {orvex_testing::json(R"({"x":20,"y":220})")}),
            "unsupported_target: that input takes a folder, and a seat never uploads folders");
  EXPECT_EQ(call(ctx, "fileTarget", {orvex_testing::json(R"({"x":50,"y":25})")}),
            "unsupported_target: the file action needs an <input type=file>; this is button");
}

TEST_F(SeatWorldTest, TypingGoesToTheSeatsFieldLineByLineAndNeedsAFocusedField) {
  {
    auto book = seat::lease::book();
    auto got = book->admit(lease_.seat, "w1", std::nullopt, false, 0, book->now_ms());
    lease_.id = std::get<seat::lease::admission::Asking>(got).id;
    ASSERT_TRUE(book->activate(lease_.id, seat::lease::Grant::once, book->now_ms()));
  }
  act::Ctx ctx = prepared();
  // Nothing focused by this seat yet.
  auto url = run(act::type_text(ctx, "type", "example.com/x", std::nullopt));
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().code, "no_address_bar");
  auto word = run(act::type_text(ctx, "type", "hello", std::nullopt));
  ASSERT_FALSE(word);
  EXPECT_EQ(word.error().message,
            "this seat has not focused anything on this page; click a field first, or pass `into`");

  auto typed = drive(act::type_text(ctx, "type", "ab\ncd", seat::actions::Target{seat::actions::CssPoint{50, 270}}));
  ASSERT_TRUE(typed && *typed) << (typed && !*typed ? typed->error().message : "");
  EXPECT_EQ(orvex_json::to_string((*typed)->result), R"({"action":"type","chars":5})");
  EXPECT_EQ(in_page("JSON.stringify(document.getElementById('notes').value)"), R"("ab\ncd")");
  // The seat's focus stays its own: more text goes to the same field.
  auto more = run(act::type_text(ctx, "type", "!", std::nullopt));
  ASSERT_TRUE(more) << more.error().message;
  EXPECT_EQ(in_page("JSON.stringify(document.getElementById('notes').value)"), R"("ab\ncd!")");
}

// "seat.snapshot" of the leased page: a JPEG that decodes to the size it claims, its scale kept in
// the seat's record for later image points, and the snapshot in the audit log.
TEST_F(SeatWorldTest, ASnapshotIsAJpegOfThePageWithItsScale) {
  const seat::lease::Seat ruza{"system", "Ruza", std::nullopt};
  std::string id;
  {
    auto book = seat::lease::book();
    id = std::get<seat::lease::admission::Asking>(book->admit(ruza, "w1", std::nullopt, false, 0, book->now_ms())).id;
    ASSERT_TRUE(book->activate(id, seat::lease::Grant::once, book->now_ms()));
  }
  const orvex_wm_types::caller::Caller task = orvex_wm_types::caller::Caller::Task{"t-1"};
  orvex_wm_types::error::Result<Value> shot =
      run(seat::dispatch(*host_, task, "seat.snapshot", orvex_testing::json(R"({"leaseId":")" + id + R"("})")));
  ASSERT_TRUE(shot) << shot.error().code << ": " << shot.error().message;
  const Value& image = *shot->find("image");
  EXPECT_EQ(*image.string_at("mime"), "image/jpeg");
  const auto bytes = orvex_text::base64_decode(*image.string_at("data"));
  ASSERT_TRUE(bytes);
  orvex_testing::TempDir dir("orvex-seat-snapshot");
  orvex_testing::write_file(dir.path() / "shot.jpg", *bytes);
  const auto seen = orvex_testing::run_capture("identify -format '%m %w %h' " +
                                               orvex_testing::shell_quoted((dir.path() / "shot.jpg").string()));
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, "JPEG " + orvex_json::to_string(*image.find("width")) + " " +
                       orvex_json::to_string(*image.find("height")));
  EXPECT_EQ(*shot->find("cssWidth"), Value(600.0));
  const double scale = *shot->find("scale")->to_f64();
  EXPECT_DOUBLE_EQ(scale, *image.find("width")->to_f64() / 600.0);
  EXPECT_EQ(*shot->string_at("tabId"), "w1");
  EXPECT_EQ(*shot->string_at("title"), "ready");
  double kept = 0;
  seat::record::with("system", [&](seat::record::SeatRecord& r) { kept = r.snapshot_scales.at("w1"); });
  EXPECT_DOUBLE_EQ(kept, scale);
  const auto records = orvex_host::audit::list(*host_, "seat", 10);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front().action, "snapshot");
  EXPECT_TRUE(records.front().outcome->starts_with("ok:600")) << *records.front().outcome;
  // PNG on request; any other format is refused before anything is taken.
  shot = run(seat::dispatch(*host_, task, "seat.snapshot",
                            orvex_testing::json(R"({"leaseId":")" + id + R"(","format":"png","scale":0.5})")));
  ASSERT_TRUE(shot) << shot.error().message;
  EXPECT_EQ(*shot->find("image")->string_at("mime"), "image/png");
  EXPECT_EQ(*shot->find("image")->find("width"), Value(300));
  EXPECT_EQ(run(seat::dispatch(*host_, task, "seat.snapshot",
                               orvex_testing::json(R"({"leaseId":")" + id + R"(","format":"gif"})")))
                .error()
                .code,
            "invalid_args");
}

}  // namespace
}  // namespace orvex_computer_use::gtk
