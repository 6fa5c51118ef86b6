// "seat.act" and "seat.read" on a real main window: an nginx form page in a browser window the
// person opened (leased by the assistant's seat on its card) or in one a coding agent's seat
// opened itself, driven through the seat's script world with synthetic page input. What each
// batch did is read back from the page's own world; the person's X clipboard is read with xclip.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "desktop/computer-use/gtk/tests/seat_stage.h"
#include "desktop/host/audit.h"
#include "desktop/host/loopback.h"
#include "desktop/windows/private_store.h"
#include "libs/testing/programs.h"

namespace orvex_computer_use::gtk {
namespace {

using namespace testing_support;

constexpr std::string_view kForm = R"html(<!doctype html><html><head><title>form</title></head>
<body style="margin:0;height:3000px">
<button id=go style="position:absolute;left:10px;top:10px;width:100px;height:30px"
  onclick="log('click' + event.detail)">Go</button>
<div id=hov style="position:absolute;left:150px;top:10px;width:80px;height:30px"
  onmouseover="log('hover')">hover me</div>
<input id=name style="position:absolute;left:10px;top:60px;width:200px">
<input id=pw type=password value="hunter22" style="position:absolute;left:10px;top:100px">
<select id=fruit style="position:absolute;left:10px;top:140px" onchange="log('fruit=' + this.value)">
  <option value=a>Apple</option><option value=b>Big Banana</option></select>
<button id=ask style="position:absolute;left:10px;top:180px;width:100px;height:30px"
  onclick="log(confirm('sure?') ? 'yes' : 'no')">Ask</button>
<a id=next href="/second.html" style="position:absolute;left:10px;top:220px">next page</a>
<div id=pad style="position:absolute;left:10px;top:260px;width:100px;height:30px"
  onmousedown="log('down')" onmouseup="log('up')">drag</div>
<script>var events = []; function log(e) { events.push(e); }</script>
</body></html>)html";

constexpr std::string_view kSecond =
    "<!doctype html><html><head><title>second</title></head><body><p>the second page</p></body></html>";

// The point of an element on the form page, as a CSS target.
std::string at(int x, int y) { return R"({"x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) + "}"; }
const std::string kGo = at(60, 25);
const std::string kHover = at(190, 25);
const std::string kName = at(100, 70);
const std::string kPassword = at(60, 110);
const std::string kFruit = at(40, 150);
const std::string kAsk = at(60, 195);
const std::string kNext = at(30, 228);
const std::string kPad = at(60, 275);

class SeatActTest : public SeatStage {
 protected:
  void SetUp() override {
    SeatStage::SetUp();
    if (HasFatalFailure()) return;
    orvex_testing::write_file(nginx_.root() / "form.html", std::string(kForm));
    orvex_testing::write_file(nginx_.root() / "second.html", std::string(kSecond));
    // The program's own listener: a seat window never opens it, while other loopback ports may be.
    orvex_host::loopback::note_own_port(kOwnPort);
  }

  static constexpr std::uint16_t kOwnPort = 1;

  // A browser window the person opened on the form page; its id.
  std::string open_form() { return open_browser("/form.html", "form"); }

  // The assistant's seat leases the window on the person's card.
  std::string lease_for_assistant(const std::string& window, std::string_view mode = "full") {
    leaves_->answer_next(Outcome{.granted = true, .unanswered = false, .scope = PermissionScope::Once});
    const Answer leased = seat(task_, "seat.lease",
                               R"({"windowId":")" + window + R"(","mode":")" + std::string(mode) + R"("})");
    EXPECT_TRUE(leased) << text_of(leased);
    EXPECT_EQ(field(leased, "state"), R"("active")") << text_of(leased);
    return leased ? *leased->string_at("id") : "";
  }

  // A form window the coding agent's seat opened itself, and its lease on it (no card).
  std::pair<std::string, std::string> agents_own_form() {
    add_record("p80", WindowKind::App, "pkg", std::string(kAgent));
    const std::string id = open_form();
    EXPECT_TRUE(orvex_windows::opening::record_owner(*host_, "agent:" + std::string(kAgent), id));
    const Answer leased = seat(agent_, "seat.lease", R"({"windowId":")" + id + R"("})");
    EXPECT_EQ(field(leased, "grant"), R"("owned")") << text_of(leased);
    return {id, leased ? *leased->string_at("id") : ""};
  }

  Answer act(const Caller& caller, const std::string& lease, const std::string& actions,
             const std::string& more = "") {
    return seat(caller, "seat.act",
                R"({"leaseId":")" + lease + R"(","actionSummary":"work the form","actions":)" + actions + more + "}");
  }

  // A batch that clicks the name field and types `lines` lines into it, then runs `after`, on a
  // thread of its own while the test acts meanwhile, once the field holds `started` characters.
  // Its answer.
  template <class Meanwhile>
  Answer typing_batch(const std::string& window, const std::string& lease, int lines, const std::string& after,
                      std::size_t started, Meanwhile meanwhile) {
    std::string typed;
    for (int i = 0; i < lines; ++i) typed += "line\\n";
    std::optional<Answer> answer;
    std::thread acting([&] {
      answer = orvex_engine::block_on(
          engine_, seat::dispatch(*host_, task_, "seat.act",
                                  orvex_testing::json(R"({"leaseId":")" + lease +
                                                      R"(","actionSummary":"type lines","actions":[{"click":)" +
                                                      kName + R"(},{"type":")" + typed + "\"}" + after + "]}")));
    });
    EXPECT_TRUE(until([&] { return in_page(window, "document.getElementById('name').value").size() >= started; }));
    meanwhile();
    EXPECT_TRUE(until([&] { return answer.has_value(); }));
    acting.join();
    if (!answer) return std::unexpected(orvex_wm_types::error::ApiError("test", "no answer"));
    return std::move(*answer);
  }

  // The page's own world: a script's value as text (JSON for anything but a string).
  std::string in_page(const std::string& window, const std::string& script) {
    auto got = finish(views_->evaluate(orvex_windows::windows::content_label(window), script, std::nullopt,
                                       orvex_native_views::Gesture::Without));
    if (!got || !*got || !**got) return "no answer";
    const Value& v = ***got;
    return v.is_string() ? v.as_string() : orvex_json::to_string(v);
  }
  std::string events(const std::string& window) { return in_page(window, "events.join(',')"); }

  // The seat audit records as "<action> <outcome>", oldest first.
  std::vector<std::string> audit_lines() {
    std::vector<std::string> out;
    for (const auto& r : orvex_host::audit::list(*host_, "seat", 100)) {
      out.insert(out.begin(), r.action + " " + r.outcome.value_or(""));
    }
    return out;
  }
};

// One batch per row on the person's form window: what the answer's first result says and what the
// page's own world saw.
TEST_F(SeatActTest, EachActionReachesThePageAsItsOwnInput) {
  const std::string window = open_form();
  ASSERT_FALSE(window.empty());
  const std::string lease = lease_for_assistant(window);
  ASSERT_FALSE(lease.empty());

  struct Row {
    std::string what;
    std::string actions;
    std::string action;  // the first result's "action"
    std::string check;   // a script in the page's world
    std::string seen;
  };
  const std::vector<Row> rows = {
      {"click", "[{\"click\":" + kGo + "}]", "click", "events.join(',')", "click1"},
      {"double click", "[{\"doubleClick\":" + kGo + "}]", "double_click", "events.join(',')", "click1,click2"},
      {"triple click", "[{\"click\":" + kGo + ",\"count\":3}]", "triple_click", "events.slice(-1)[0]", "click3"},
      {"hover", "[{\"hover\":" + kHover + "}]", "hover", "events.join(',')", "hover"},
      {"drag", "[{\"drag\":{\"from\":" + kPad + ",\"to\":" + at(90, 280) + "}}]", "drag", "events.join(',')",
       "down,up"},
      {"scroll", "[{\"scroll\":" + kGo + ",\"dy\":400}]", "scroll", "String(window.scrollY > 0)", "true"},
      {"type", "[{\"click\":" + kName + "},{\"type\":\"hello seat\"}]", "click",
       "document.getElementById('name').value", "hello seat"},
      {"key", "[{\"click\":" + kName + "},{\"type\":\"abc\"},{\"key\":\"Backspace\"}]", "click",
       "document.getElementById('name').value", "ab"},
      {"select", "[{\"select\":" + kFruit + ",\"value\":\"big banana\"}]", "select", "events.join(',')", "fruit=b"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    in_page(window, "events = []; scrollTo(0, 0); document.getElementById('name').value = ''; 'reset'");
    const Answer answer = act(task_, lease, row.actions);
    ASSERT_TRUE(answer) << text_of(answer);
    const Value* results = answer->find("results");
    ASSERT_TRUE(results != nullptr && !results->as_array().empty()) << text_of(answer);
    EXPECT_EQ(*results->as_array()[0].string_at("action"), row.action) << text_of(answer);
    EXPECT_EQ(field(answer, "completed"), std::to_string(results->as_array().size()));
    EXPECT_EQ(field(answer, "navigated"), "false") << text_of(answer);
    EXPECT_EQ(field(answer, "url"), "\"" + nginx_.url("/form.html") + "\"");
    EXPECT_TRUE(until([&] { return in_page(window, row.check) == row.seen; }))
        << in_page(window, row.check) << " in " << text_of(answer);
  }

  // A password field is never typed into; the batch that tried it is refused whole.
  const Answer password = act(task_, lease, "[{\"type\":\"x\",\"into\":" + kPassword + "}]");
  ASSERT_FALSE(password);
  EXPECT_EQ(password.error().code, "password_refused");
  EXPECT_EQ(in_page(window, "document.getElementById('pw').value"), "hunter22");

  // Twenty-one actions are refused before any runs.
  std::string many = "[";
  for (int i = 0; i < 21; ++i) many += std::string(i > 0 ? "," : "") + "{\"click\":" + kGo + "}";
  in_page(window, "events = []; 'reset'");
  const Answer too_many = act(task_, lease, many + "]");
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().code, "invalid_args");
  EXPECT_EQ(events(window), "");

  // Every call is audited with its outcome.
  const std::vector<std::string> lines = audit_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "act ok:1"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "act password_refused"), lines.end());
}

// The seat's clipboard is its own: a copy and a paste move text inside the page while the person's
// X clipboard keeps what the person put there; a paste before any copy is refused.
TEST_F(SeatActTest, CopyAndPasteUseTheSeatsOwnClipboard) {
  const std::string window = open_form();
  ASSERT_FALSE(window.empty());
  const std::string lease = lease_for_assistant(window);
  ASSERT_FALSE(lease.empty());
  // xclip stays behind to serve the selection; its output goes nowhere so the capture ends.
  ASSERT_TRUE(orvex_testing::run_capture("printf %s 'the person' | xclip -i -selection clipboard >/dev/null 2>&1"));

  const Answer first = act(task_, lease, "[{\"paste\":true}]");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().code, "unsupported_target");
  EXPECT_NE(first.error().message.find("this seat has copied nothing yet"), std::string::npos);

  in_page(window, "document.getElementById('name').value = 'copied words'; 'set'");
  const Answer moved = act(task_, lease,
                           "[{\"click\":" + kName + "},{\"key\":\"a\",\"mods\":[\"cmd\"]},{\"copy\":true},"
                           "{\"key\":\"End\"},{\"paste\":true}]");
  ASSERT_TRUE(moved) << text_of(moved);
  EXPECT_EQ(field(moved, "completed"), "5") << text_of(moved);
  EXPECT_NE(text_of(moved).find(R"({"action":"copy","chars":12})"), std::string::npos) << text_of(moved);
  EXPECT_EQ(in_page(window, "document.getElementById('name').value"), "copied wordscopied words");
  EXPECT_EQ(orvex_testing::run_capture("xclip -o -selection clipboard 2>/dev/null"), std::optional<std::string>("the person"));
}

// A confirm the page opens stops the batch with the dialog; the next call answers it, and any other
// first action is refused while it waits.
TEST_F(SeatActTest, APageDialogStopsTheBatchAndTheNextCallAnswersIt) {
  const std::string window = open_form();
  ASSERT_FALSE(window.empty());
  const std::string lease = lease_for_assistant(window);
  ASSERT_FALSE(lease.empty());

  const Answer opened = act(task_, lease, "[{\"click\":" + kAsk + "},{\"click\":" + kGo + "}]");
  ASSERT_TRUE(opened) << text_of(opened);
  EXPECT_EQ(field(opened, "completed"), "1") << text_of(opened);
  const Value* stopped = opened->find("stopped");
  ASSERT_NE(stopped, nullptr) << text_of(opened);
  EXPECT_EQ(*stopped->string_at("code"), "dialog_open");
  EXPECT_EQ(orvex_json::to_string(*stopped->find("dialog")), R"({"kind":"confirm","message":"sure?"})");

  const Answer refused = act(task_, lease, "[{\"click\":" + kGo + "}]");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "dialog_open");

  // The answer is the batch's first action: the page it stays on is no new page, so the click after
  // it runs.
  const Answer answered = act(task_, lease, "[{\"dialog\":\"accept\"},{\"click\":" + kGo + "}]");
  ASSERT_TRUE(answered) << text_of(answered);
  EXPECT_NE(text_of(answered).find(R"({"action":"dialog","kind":"confirm","answered":"accept"})"), std::string::npos)
      << text_of(answered);
  EXPECT_EQ(field(answered, "completed"), "2") << text_of(answered);
  EXPECT_EQ(field(answered, "navigated"), "false") << text_of(answered);
  EXPECT_TRUE(until([&] { return events(window) == "yes,click1"; })) << events(window);

  const Answer none = act(task_, lease, R"([{"dialog":"dismiss"}])");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, "no_dialog");
  EXPECT_EQ(none.error().message, "no page dialog is waiting for this seat");
}

// A click that loads another document stops the actions after it; as the last action it does not,
// and the answer describes the new page, which the next read sees as the page.
TEST_F(SeatActTest, ANavigatingClickStopsTheActionsAfterIt) {
  const std::string window = open_form();
  ASSERT_FALSE(window.empty());
  const std::string lease = lease_for_assistant(window);
  ASSERT_FALSE(lease.empty());

  const Answer cut = act(task_, lease, "[{\"click\":" + kNext + "},{\"click\":" + kGo + "},{\"click\":" + kGo + "}]",
                         R"(,"then":"text")");
  ASSERT_TRUE(cut) << text_of(cut);
  EXPECT_EQ(field(cut, "completed"), "1") << text_of(cut);
  EXPECT_EQ(field(cut, "navigated"), "true");
  EXPECT_EQ(field(cut, "url"), "\"" + nginx_.url("/second.html") + "\"");
  EXPECT_EQ(field(cut, "title"), R"("second")");
  const Value* stopped = cut->find("stopped");
  ASSERT_NE(stopped, nullptr) << text_of(cut);
  EXPECT_EQ(*stopped->string_at("code"), "navigated");
  EXPECT_EQ(orvex_json::to_string(*stopped->find("at")), "1");
  // The read after the actions is of the new page, marked as the page's own content.
  const Value* page = cut->find("page");
  ASSERT_NE(page, nullptr) << text_of(cut);
  EXPECT_EQ(orvex_json::to_string(*page->find("untrusted")), "true");
  EXPECT_NE(page->string_at("text")->find("the second page"), std::string::npos) << text_of(cut);

  const Answer read = seat(task_, "seat.read", R"({"leaseId":")" + lease + R"(","mode":"text"})");
  ASSERT_TRUE(read) << text_of(read);
  EXPECT_EQ(field(read, "leaseId"), "\"" + lease + "\"");
  EXPECT_EQ(field(read, "source"), R"("page")");
  EXPECT_EQ(field(read, "pageEpoch"), field(cut, "pageEpoch"));
  EXPECT_NE(audit_lines().back().find("read ok:text:epoch "), std::string::npos) << audit_lines().back();
}

// A read lease only looks: typing is refused before anything runs (and audited), a click that does
// not land on a link is refused, a link click goes through.
TEST_F(SeatActTest, AReadLeaseOnlyLooks) {
  const std::string window = open_form();
  ASSERT_FALSE(window.empty());
  const std::string lease = lease_for_assistant(window, "read");
  ASSERT_FALSE(lease.empty());

  struct Row {
    std::string actions;
    std::string code;
  };
  const std::vector<Row> rows = {
      {"[{\"scroll\":" + kGo + ",\"dy\":100},{\"type\":\"x\"}]", "read_only_lease"},
      {"[{\"hover\":" + kHover + "}]", "read_only_lease"},
      {"[{\"click\":" + kGo + "}]", "read_only_lease"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.actions);
    const Answer answer = act(task_, lease, row.actions);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, row.code);
  }
  EXPECT_EQ(events(window), "");
  EXPECT_EQ(audit_lines().back(), "act read_only_lease");

  const Answer link = act(task_, lease, "[{\"click\":" + kNext + "}]");
  ASSERT_TRUE(link) << text_of(link);
  EXPECT_EQ(field(link, "navigated"), "true") << text_of(link);
}

// The person revokes the lease while a batch types: the batch stops at the next action's check with
// the reason, and what ran stays reported.
TEST_F(SeatActTest, ARevokeMidBatchStopsAtTheNextCheck) {
  const std::string window = open_form();
  ASSERT_FALSE(window.empty());
  const std::string lease = lease_for_assistant(window);
  ASSERT_FALSE(lease.empty());

  const Answer answer = typing_batch(window, lease, 40, ",{\"click\":" + kGo + "}", 8, [&] {
    const Answer revoked = seat(Caller::Console{}, "seat.revoke", R"({"leaseId":")" + lease + R"("})");
    EXPECT_TRUE(revoked) << text_of(revoked);
  });
  ASSERT_TRUE(answer) << text_of(answer);
  EXPECT_EQ(field(answer, "completed"), "1") << text_of(answer);
  const Value* stopped = answer->find("stopped");
  ASSERT_NE(stopped, nullptr) << text_of(answer);
  EXPECT_EQ(*stopped->string_at("code"), "lease_ended") << text_of(answer);
  EXPECT_EQ(orvex_json::to_string(*stopped->find("at")), "1");
  EXPECT_NE(stopped->string_at("reason"), nullptr);
  EXPECT_EQ(events(window).find("click1,click1"), std::string::npos) << "the click after the revoke ran";
}

// A download the window refused while the batch ran is reported with that batch, and only there.
TEST_F(SeatActTest, ADownloadRefusedDuringTheBatchIsReportedWithIt) {
  const std::string window = open_form();
  ASSERT_FALSE(window.empty());
  const std::string lease = lease_for_assistant(window);
  ASSERT_FALSE(lease.empty());
  namespace store = orvex_windows::windows::private_store;
  // One refused before the batch is not this batch's.
  (void)store::refuse_download(*host_, window, store::DownloadRequest{nginx_.url("/old.bin"), {}});

  const Answer answer = typing_batch(window, lease, 10, "", 1, [&] {
    (void)store::refuse_download(*host_, window, store::DownloadRequest{nginx_.url("/report.bin"), {}});
  });
  ASSERT_TRUE(answer) << text_of(answer);
  const Value* blocked = answer->find("blocked");
  ASSERT_NE(blocked, nullptr) << text_of(answer);
  EXPECT_EQ(*blocked->string_at("code"), "download_blocked");
  EXPECT_EQ(orvex_json::to_string(*blocked->find("urls")), R"([")" + nginx_.url("/report.bin") + R"("])");

  const Answer next = act(task_, lease, "[{\"click\":" + kGo + "}]");
  ASSERT_TRUE(next) << text_of(next);
  EXPECT_EQ(next->find("blocked"), nullptr) << text_of(next);
}

// Navigation: a seat takes only a window it opened itself elsewhere, never to the program's own
// port; back, forward and reload in it; a ⌘-click opens a background tab through the leaves.
TEST_F(SeatActTest, ASeatNavigatesOnlyAWindowOfItsOwn) {
  const std::string persons = open_form();
  ASSERT_FALSE(persons.empty());
  const std::string persons_lease = lease_for_assistant(persons);
  const Answer refused = act(task_, persons_lease, R"([{"navigate":")" + nginx_.url("/second.html") + R"("}])");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "navigate_needs_owner");

  const auto [own, lease] = agents_own_form();
  ASSERT_FALSE(lease.empty());
  const Answer ours = act(agent_, lease, R"([{"navigate":"http://127.0.0.1:)" + std::to_string(kOwnPort) + R"(/"}])");
  ASSERT_FALSE(ours);
  EXPECT_EQ(ours.error().code, "host_refused");

  struct Step {
    std::string actions;
    std::string title;
  };
  const std::vector<Step> steps = {
      {R"([{"navigate":")" + nginx_.url("/second.html") + R"("}])", "second"},
      {R"([{"back":true}])", "form"},
      {R"([{"forward":true}])", "second"},
      {R"([{"reload":true}])", "second"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.actions);
    const Answer answer = act(agent_, lease, step.actions);
    ASSERT_TRUE(answer) << text_of(answer);
    EXPECT_EQ(field(answer, "title"), "\"" + step.title + "\"") << text_of(answer);
    EXPECT_EQ(field(answer, "settled"), "true") << text_of(answer);
  }
  // Nothing is ahead of the newest page.
  const Answer ahead = act(agent_, lease, R"([{"forward":true}])");
  ASSERT_FALSE(ahead);
  EXPECT_EQ(ahead.error().code, "no_history");

  leaves_->open_tabs();
  const Answer back = act(agent_, lease, R"([{"back":true}])");
  ASSERT_TRUE(back) << text_of(back);
  const Answer tab = act(agent_, lease, "[{\"click\":" + kNext + ",\"mods\":[\"cmd\"]}]");
  ASSERT_TRUE(tab) << text_of(tab);
  EXPECT_NE(text_of(tab).find(R"("openedTab":{"tabId":"tab-1")"), std::string::npos) << text_of(tab);
  EXPECT_EQ(field(tab, "navigated"), "false") << text_of(tab);
  EXPECT_EQ(leaves_->calls_starting("tab_open_behind").size(), 1u);
}

}  // namespace
}  // namespace orvex_computer_use::gtk
