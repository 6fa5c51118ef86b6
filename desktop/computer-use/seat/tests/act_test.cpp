// The seat's page calls without a page: reading the seat script's state, judging typing, the
// refusals pages and dialogs give, the page-changed message, the lease check before each step, image
// points, and a window that never comes up while a seat waits for its page.
#include "desktop/computer-use/seat/act.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/computer-use/input/light_keys.h"
#include "desktop/computer-use/seat/record.h"
#include "desktop/computer-use/seat/tests/seat_fixture.h"
#include "desktop/computer-use/seat/world.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/json.h"
#include "libs/testing/watched_clock.h"

namespace orvex_computer_use::seat::act {
namespace {

using orvex_json::Value;
using orvex_native_views::seat_page::DialogKind;
using orvex_testing::json;

TEST(SeatLook, ParsesTheStateAndFallsBackMemberByMember) {
  std::optional<Look> full = Look::parse(json(R"({"nonce":"ab12-xy","url":"https://a.test/x","origin":"https://a.test",
      "title":"A","ready":"complete","w":1024.5,"h":700,"dpr":2,"mutations":17,"leaving":true,"activation":false})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (Look{"ab12-xy", "https://a.test/x", "https://a.test", "A", "complete", 1024.5, 700, 0, 17, true}));

  // Members of another type count as missing; a nonce alone is a look.
  std::optional<Look> odd =
      Look::parse(json(R"({"nonce":"n","url":5,"title":null,"w":"wide","h":true,"mutations":-3,"leaving":"yes"})"));
  ASSERT_TRUE(odd);
  EXPECT_EQ(*odd, (Look{"n", "", "", "", "", 0, 0, 0, 0, false}));

  for (const char* no : {R"({"url":"https://a.test/"})", R"({"nonce":7})", "null", R"("nonce")", "[]"}) {
    EXPECT_FALSE(Look::parse(json(no))) << no;
  }
}

TEST(SeatTyping, TookComparesLengthsThenValues) {
  struct Case {
    const char* before;
    const char* after;
    bool took;
  };
  const std::vector<Case> cases = {
      {R"({"length":3,"password":true})", R"({"length":4,"password":true})", true},
      {R"({"length":3,"password":true})", R"({"length":3,"password":true})", false},
      {R"({"value":"ab"})", R"({"value":"abc"})", true},
      {R"({"value":"ab"})", R"({"value":"ab"})", false},
      {R"({"value":"ab"})", R"({"value":null})", true},
      {R"({"value":"ab"})", R"({"length":2})", true},
      // Without a value text before, typing counts as taken.
      {R"({"value":null})", R"({"value":null})", true},
      {R"({})", R"({})", true},
      // A length on one side only falls to the values.
      {R"({"length":2,"value":"ab"})", R"({"value":"ab"})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(took(json(c.before), json(c.after)), c.took) << c.before << " → " << c.after;
}

TEST(SeatTyping, OnlyATruePasswordFlagIsAPassword) {
  EXPECT_TRUE(is_password(json(R"({"length":8,"password":true})")));
  for (const char* no : {R"({"length":8,"password":false})", R"({"password":"true"})", R"({"value":"x"})", "null"}) {
    EXPECT_FALSE(is_password(json(no))) << no;
  }
  EXPECT_EQ(password_refused().code, "password_refused");
  EXPECT_EQ(password_refused().message,
            "that is a password field: a seat never types into one. Ask the person to type it themselves, then go on");
}

TEST(SeatPageCalls, APageAnswerIsARefusalOnlyWithACodeText) {
  struct Case {
    const char* answer;
    std::optional<std::pair<std::string, std::string>> error;
  };
  const std::vector<Case> cases = {
      {R"({"refused":"stale_ref","why":"ref_9 names no element"})", {{"stale_ref", "ref_9 names no element"}}},
      {R"({"refused":"cross_origin_frame"})", {{"cross_origin_frame", "the page refused it"}}},
      {R"({"refused":"point_out_of_page","why":4})", {{"point_out_of_page", "the page refused it"}}},
      {R"({"refused":3,"why":"x"})", std::nullopt},
      {R"({"refused":null})", std::nullopt},
      {R"({"ok":true,"why":"x"})", std::nullopt},
      {R"("refused")", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<ApiError> got = refused(json(c.answer));
    ASSERT_EQ(got.has_value(), c.error.has_value()) << c.answer;
    if (got) {
      EXPECT_EQ(got->code, c.error->first) << c.answer;
      EXPECT_EQ(got->message, c.error->second) << c.answer;
    }
  }
}

TEST(SeatPageCalls, ACallFallsBackToPageChangedWhereTheSeatScriptIsMissing) {
  EXPECT_EQ(call("focusOn", {Value("agent:code/scribe"), json(R"({"ref":"ref_1001"})")}),
            "return window.__orvexSeat ? window.__orvexSeat.focusOn(\"agent:code/scribe\", {\"ref\":\"ref_1001\"}) : "
            "{ refused: \"page_changed\", why: \"the page changed while the seat acted; act again\" };");
  EXPECT_EQ(call("state", {}),
            "return window.__orvexSeat ? window.__orvexSeat.state() : { refused: \"page_changed\", why: \"the page "
            "changed while the seat acted; act again\" };");
}

TEST(SeatDialogs, TheRefusalNamesTheKindAndTheAnswersAndTheJsonKeepsTheDefaultText) {
  struct Case {
    Dialog dialog;
    std::string message;
    std::string json;
  };
  const std::string tail = "; answer it with { dialog: \"accept\" } or { dialog: \"dismiss\" }";
  const std::vector<Case> cases = {
      {Dialog{"Saved \"x\"", std::nullopt, DialogKind::Alert},
       "the page has an alert open and waits for the seat's answer: \"Saved \\\"x\\\"\"" + tail +
           " (a read-only lease may only dismiss)",
       R"({"kind":"alert","message":"Saved \"x\""})"},
      {Dialog{"Delete?", std::nullopt, DialogKind::Confirm},
       "the page has a confirm open and waits for the seat's answer: \"Delete?\"" + tail +
           " (a read-only lease may only dismiss)",
       R"({"kind":"confirm","message":"Delete?"})"},
      {Dialog{"Name?", std::string("Ann"), DialogKind::Prompt},
       "the page has a prompt open and waits for the seat's answer: \"Name?\"" + tail +
           " (accept takes text) (a read-only lease may only dismiss)",
       R"({"kind":"prompt","message":"Name?","defaultText":"Ann"})"},
      {Dialog{"", std::nullopt, DialogKind::BeforeUnload},
       "the page has a beforeunload open and waits for the seat's answer: \"\"" + tail +
           " (a read-only lease may only dismiss)",
       R"({"kind":"beforeunload","message":""})"},
  };
  for (const Case& c : cases) {
    const ApiError e = dialog_refusal(c.dialog);
    EXPECT_EQ(e.code, "dialog_open");
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(orvex_json::to_string(dialog_json(c.dialog)), c.json);
  }
}

TEST(SeatDialogs, APointerActionThatMetADialogLeavesItOpen) {
  const Spot at{12, 30.5, std::nullopt, json(R"({"tag":"button","label":"Go"})"), std::nullopt};
  Result<Step> met = landed("click", at, world::Ran(Dialog{"hi", std::nullopt, DialogKind::Alert}));
  ASSERT_TRUE(met);
  EXPECT_EQ(
      orvex_json::to_string(met->result),
      R"({"action":"click","at":{"x":12.0,"y":30.5},"on":{"tag":"button","label":"Go"},"dialog":{"kind":"alert","message":"hi"}})");
  EXPECT_TRUE(met->dialog);

  Result<Step> plain = landed("click", Spot{}, world::Ran(json(R"({"did":{},"focused":{"tag":"input"}})")));
  ASSERT_TRUE(plain);
  EXPECT_EQ(orvex_json::to_string(plain->result),
            R"({"action":"click","at":{"x":0.0,"y":0.0},"on":null,"focused":{"tag":"input"}})");
  EXPECT_FALSE(plain->dialog);
  Result<Step> unfocused = landed("click", Spot{}, world::Ran(json(R"({"did":{},"focused":null})")));
  EXPECT_EQ(unfocused->result.find("focused"), nullptr);
}

TEST(SeatPageChanged, TheMessageNamesTheNewPageAndItsEpoch) {
  Look look;
  look.url = "https://a.test/next";
  look.title = "Say \"hi\"";
  look.epoch = 4;
  const ApiError e = page_changed("p2", look);
  EXPECT_EQ(e.code, "page_changed");
  EXPECT_EQ(e.message,
            "window p2's page is now https://a.test/next (\"Say \\\"hi\\\"\"), epoch 4; refs and focus from the page "
            "before are gone. Read or snapshot it, then act again");
}

class SeatStillHeld : public test_support::SeatWorkbench {};

TEST_F(SeatStillHeld, AnActiveLeaseIsStampedAndEveryOtherStateSaysWhy) {
  const std::string id = hold(seat(), "p2");
  h.clock->advance(std::chrono::seconds(30));
  ASSERT_TRUE(still_held(id));
  EXPECT_EQ(lease::book()->get(id)->last_used_ms, lease::now_ms());
  EXPECT_TRUE(active(id));

  Result<void> never = still_held("lease-999");
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error().code, "not_leased");
  EXPECT_EQ(never.error().message, "lease lease-999 is gone");
  EXPECT_FALSE(active("lease-999"));

  {
    auto book = lease::book();
    ASSERT_TRUE(book->pause(id, lease::PauseReason::paused_by_person, book->now_ms()));
  }
  EXPECT_EQ(still_held(id).error().code, "lease_paused");
  EXPECT_FALSE(active(id));

  h.clock->advance(std::chrono::milliseconds(lease::kPauseExpiryMs + 1000));
  {
    auto book = lease::book();
    (void)book->sweep(book->now_ms());
  }
  EXPECT_EQ(still_held(id).error().code, "lease_ended");

  const std::string asking = [&] {
    auto book = lease::book();
    auto got = book->admit(seat().seat, "p8", std::string("ws-2"), false, 0, book->now_ms());
    return std::get<lease::admission::Asking>(got).id;
  }();
  EXPECT_EQ(still_held(asking).error().message, "lease " + asking + " is asking and not active");
}

TEST_F(SeatStillHeld, AnImagePointNeedsTheScaleOfASnapshotOfThatTarget) {
  const std::string address = seat().seat.address;
  record::with(address, [](record::SeatRecord& r) {
    r.snapshot_scales["p2"] = 0.5;
    r.snapshot_scales["p9"] = 0;
  });
  Result<Value> css = page_target(address, "p2", actions::Target{actions::ImagePoint{100, 40}});
  ASSERT_TRUE(css);
  EXPECT_EQ(orvex_json::to_string(*css), R"({"x":200.0,"y":80.0})");
  for (const char* target : {"p2t", "p9"}) {
    Result<Value> no = page_target(address, target, actions::Target{actions::ImagePoint{100, 40}});
    ASSERT_FALSE(no) << target;
    EXPECT_EQ(no.error().code, "invalid_args");
    EXPECT_EQ(no.error().message,
              "a point in image space needs a snapshot of this tab first; take one, or give the point in CSS px");
  }
  EXPECT_EQ(orvex_json::to_string(*page_target(address, "p2t", actions::Target{actions::CssPoint{3, 4.5}})),
            R"({"x":3.0,"y":4.5})");
  EXPECT_EQ(orvex_json::to_string(*page_target(address, "p2t", actions::Target{actions::Ref{"ref_7"}})),
            R"({"ref":"ref_7"})");
}

// A browser window whose content web view is never made: the seat asks every 100 ms on the book's
// clock, and after 10 s answers that the window did not come up.
TEST_F(SeatStillHeld, AWindowThatStaysNotReadyIsNotBuiltAfterTenSeconds) {
  h.add_pages({});
  // Not started through the book: the watch's own preparation at lease start would wait on the
  // same clock.
  const std::string id = "lease-1";
  auto clock = std::make_shared<orvex_testing::WatchedClock>();
  lease::shared_book().use_clock(clock);
  lease::Lease lease;
  lease.id = id;
  lease.window_id = "p2";
  lease.seat = seat().seat;

  orvex_engine::Engine engine{1};
  std::optional<Result<world::Page>> got;
  std::thread worker([&] { got.emplace(orvex_engine::block_on(engine, world::page(*h.host, lease, std::nullopt))); });
  bool every_100_ms = true;
  for (int step = 1; step <= 100 && every_100_ms; ++step) {
    every_100_ms = clock->wait_for_alarm(std::chrono::milliseconds(100 * step));
    clock->advance(std::chrono::milliseconds(100));
  }
  worker.join();
  EXPECT_TRUE(every_100_ms);
  ASSERT_TRUE(got && !*got);
  EXPECT_EQ(got->error().code, "window_not_built") << got->error().message;
  EXPECT_EQ(got->error().message, "window p2 did not come up within 10 s");
}

TEST_F(SeatStillHeld, APageOfAnotherWindowOrAGoneWindowIsRefused) {
  h.add_pages({});
  lease::Lease lease;
  lease.id = "lease-1";
  lease.window_id = "p2";
  Result<std::string> other = world::tab_of(*h.host, lease, std::string("p8"));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().code, "not_leased");
  EXPECT_EQ(other.error().message, "p8 is not a tab of window p2, which lease lease-1 covers");
  EXPECT_EQ(*world::tab_of(*h.host, lease, std::string("p2t")), "p2t");

  lease.window_id = "p404";
  orvex_engine::Engine engine{1};
  Result<world::Page> gone = orvex_engine::block_on(engine, world::page(*h.host, lease, std::nullopt));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, "lease_ended");
  EXPECT_EQ(gone.error().message, "window_closed: window p404 is gone");
}

// Seat views that run main-thread work at once, on the caller's thread, over one page.
class InlineSeatViews final : public world::SeatViews {
 public:
  std::optional<Dialog> dialog;
  int scripts = 0;
  bool post(std::function<void()> job) override {
    job();
    return true;
  }
  std::optional<Dialog> parked(std::uint64_t) override { return dialog; }
  std::uint64_t identity(std::string_view label) override { return label.empty() ? 0 : 7; }
  orvex_native_views::UserScript add_user_script(std::uint64_t, std::string_view, std::string_view) override {
    ++scripts;
    return orvex_native_views::UserScript::Added;
  }
  bool prepare(std::uint64_t) override { return true; }
  void release(std::uint64_t) override {}
  bool answer(std::uint64_t, const orvex_native_views::seat_page::Answer&) override { return false; }
  orvex_native_views::seat_page::Book& book() override { return book_; }
  void hand_to_person(std::uint64_t) override {}
  void unseat(std::uint64_t) override {}
  orvex_host::keep_awake::webview::ThrottleControls* throttle(std::uint64_t) override { return nullptr; }

 private:
  orvex_native_views::seat_page::Book book_{std::make_shared<orvex_clock::SystemClock>()};
};

// A played page p2 behind inline seat views.
class SeatPlayedPage : public test_support::SeatWorkbench {
 protected:
  std::shared_ptr<InlineSeatViews> seat_views = std::make_shared<InlineSeatViews>();
  world::NativeSeat native{seat_views};
  orvex_engine::Engine engine{1};
  std::string lease_id;

  void SetUp() override {
    SeatWorkbench::SetUp();
    world::prepared()->clear();
    h.add_pages({"p2"});
    h.host->put_state(native);
    lease_id = hold(seat(), "p2");
    // Records outlive tests: this seat has seen no page of p2 yet.
    record::with(seat().seat.address, [](record::SeatRecord& r) { r.forget_window("p2", {}); });
  }
  void TearDown() override {
    world::prepared()->clear();
    SeatWorkbench::TearDown();
  }
  Ctx ctx() {
    Ctx c;
    c.host = h.host.get();
    c.lease = *lease::book()->get(lease_id);
    c.tab = "p2";
    Result<world::Page> page = orvex_engine::block_on(engine, world::page(*h.host, c.lease, std::nullopt));
    EXPECT_TRUE(page) << (page ? "" : page.error().code);
    if (page) c.page = *page;
    return c;
  }
  // The scripts evaluated so far, each with the world it ran in.
  std::vector<std::string> evaluated() {
    std::vector<std::string> out;
    for (const auto& e : h.views->evaluations()) out.push_back(e.world.value_or("page") + ": " + e.script);
    return out;
  }
};

TEST_F(SeatPlayedPage, WithoutGesturelessEvaluationEverySeatScriptIsRefused) {
  Ctx c = ctx();
  EXPECT_EQ(c.page.label, "wm-content-p2");
  EXPECT_TRUE(c.page.content);
  EXPECT_EQ(seat_views->scripts, 1);
  Result<Value> got = orvex_engine::block_on(engine, value(c, "state", {}));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, "no_gesture_eval_unavailable");
  EXPECT_EQ(got.error().message,
            "this WebKit cannot run a seat's script without a user gesture, so seat input is refused rather than "
            "delivered as if the person had acted");
  // Tried once, in the seat's world and without a gesture; never as the person.
  for (const std::string& call : h.views->calls()) EXPECT_FALSE(call.starts_with("evaluate ")) << call;
  ASSERT_EQ(evaluated().size(), 1u);
  EXPECT_TRUE(evaluated()[0].starts_with("orvex-seat: return window.__orvexSeat ?"));
}

TEST_F(SeatPlayedPage, AParkedDialogIsAnsweredWithoutEvaluating) {
  Ctx c = ctx();
  seat_views->dialog = Dialog{"Sure?", std::nullopt, DialogKind::Confirm};
  Result<Value> got = orvex_engine::block_on(engine, value(c, "state", {}));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, "dialog_open");
  EXPECT_TRUE(evaluated().empty());
}

TEST_F(SeatPlayedPage, AFirstLookInstallsTheSeatScriptAndTheRecordJudgesTheNonce) {
  std::string nonce = "n1";
  bool installed = false;
  h.play([&](const std::string&, const std::string& script) -> Result<Value> {
    if (script.starts_with("return (() => { if (!window.__orvexSeat)")) installed = true;
    if (!installed) return Value();
    return json(R"({"nonce":")" + nonce +
                R"(","url":"https://a.test/","title":"A","ready":"complete","w":800,"h":600})");
  });
  Ctx c = ctx();
  auto first = orvex_engine::block_on(engine, look(c));
  ASSERT_TRUE(first);
  EXPECT_TRUE(installed);
  EXPECT_EQ(first->second, record::PageSeen::first);
  EXPECT_EQ(evaluated().size(), 2u);
  auto same = orvex_engine::block_on(engine, look(c));
  EXPECT_EQ(same->second, record::PageSeen::same);
  EXPECT_EQ(same->first.epoch, first->first.epoch);
  nonce = "n2";
  auto changed = orvex_engine::block_on(engine, look(c));
  EXPECT_EQ(changed->second, record::PageSeen::replaced);
  EXPECT_EQ(changed->first.epoch, first->first.epoch + 1);
  const record::Size size =
      record::with(c.lease.seat.address, [](record::SeatRecord& r) { return r.page_sizes["p2"]; });
  EXPECT_EQ(size, (record::Size{800, 600}));
}

// Two lines: the first typed, the lease checked, 60 ms, Enter, the second typed; the value before
// and after decides whether the editor took it.
TEST_F(SeatPlayedPage, TypingTwoLinesPressesEnterBetweenThemAfterAPause) {
  struct Case {
    std::string after;
    std::optional<std::string> error;
  };
  for (const Case& k : {Case{R"(ab\ncd)", std::nullopt},
                        Case{"", std::string("the editor did not take inserted text (it may draw on a canvas or read "
                                             "raw keys); a seat cannot type into it.")}}) {
    std::vector<std::string> seen;
    bool typed = false;
    h.play([&](const std::string&, const std::string& script) -> Result<Value> {
      if (script.find("window.__orvexSeat.refocus(") != std::string::npos) return json(R"({"ok":true,"textual":true})");
      if (script.find("window.__orvexSeat.value(") != std::string::npos) {
        return json(std::string(R"({"value":")") + (typed ? k.after : "") + R"("})");
      }
      if (script.starts_with("return (() => { const did = ")) {
        typed = true;
        seen.push_back(script.find(input::light::type_js("ab")) != std::string::npos   ? "type ab"
                       : script.find(input::light::type_js("cd")) != std::string::npos ? "type cd"
                       : script.find("\"Enter\"") != std::string::npos                 ? "Enter"
                                                                                       : "other");
        return json(R"({"did":{},"focused":null})");
      }
      return Value();
    });
    Ctx c = ctx();
    auto clock = std::make_shared<orvex_testing::WatchedClock>();
    lease::shared_book().use_clock(clock);
    {
      // The book starts over on the new clock: the lease again.
      auto book = lease::book();
      auto got = book->admit(seat().seat, "p2", std::string("ws-1"), false, 0, book->now_ms());
      c.lease.id = std::get<lease::admission::Asking>(got).id;
      ASSERT_TRUE(book->activate(c.lease.id, lease::Grant::once, book->now_ms()));
    }
    std::optional<Result<Step>> got;
    std::thread worker(
        [&] { got.emplace(orvex_engine::block_on(engine, type_text(c, "type", "ab\ncd", std::nullopt))); });
    const bool paused = clock->wait_for_alarm(kLinePause);
    clock->advance(kLinePause);
    worker.join();
    EXPECT_TRUE(paused);
    EXPECT_EQ(seen, (std::vector<std::string>{"type ab", "Enter", "type cd"}));
    ASSERT_TRUE(got);
    if (!k.error) {
      ASSERT_TRUE(*got) << (*got).error().message;
      EXPECT_EQ(orvex_json::to_string((*got)->result), R"({"action":"type","chars":5})");
    } else {
      ASSERT_FALSE(*got);
      EXPECT_EQ((*got).error().message, *k.error);
    }
    lease::shared_book().use_clock(h.clock);
    lease_id = hold(seat(), "p2");
  }
}

}  // namespace
}  // namespace orvex_computer_use::seat::act
