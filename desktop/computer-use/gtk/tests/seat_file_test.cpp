// The seat's `file` action in real WebKitGTK views: a page served by nginx with single, multiple
// and folder file inputs, the person's card (or an approval given earlier), the files offered to
// the page's picker and the names the page then holds; and the ways an upload is refused: too
// many files, a folder input, a denied or unanswered card, a file turned into a link after the
// card, a kept input that left the page, and a picker that never opens.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/computer-use/gtk/tests/seat_page_stage.h"
#include "desktop/computer-use/seams/leaves.h"
#include "desktop/computer-use/seat/act.h"
#include "desktop/computer-use/seat/book.h"
#include "desktop/computer-use/seat/step.h"
#include "desktop/computer-use/seat/world.h"
#include "desktop/host/audit.h"
#include "desktop/native-views/gtk/seat_pages.h"
#include "desktop/native-views/gtk/tests/stage_fixture.h"
#include "desktop/shared/model/window.h"
#include "desktop/windows/api.h"
#include "desktop/windows/windows.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"
#include "libs/testing/nginx.h"
#include "desktop/computer-use/testing/recording_computer_leaves.h"

namespace orvex_computer_use::gtk {
namespace {

namespace sp = orvex_native_views::seat_page;
namespace world = seat::world;
namespace act = seat::act;
using orvex_computer_use::seams::Outcome;
using orvex_desktop_permissions::PermissionScope;
using orvex_json::Value;
using Result = orvex_wm_types::error::Result<act::Step>;
using namespace std::chrono_literals;

// Each input writes the names it holds into the title.
const char* kPage = R"(<!doctype html><html><head><title>ready</title></head><body style="margin:0">
<input id=one type=file style="position:absolute;left:10px;top:10px;width:200px;height:30px">
<input id=many type=file multiple style="position:absolute;left:10px;top:60px;width:200px;height:30px">
<input id=folder type=file webkitdirectory style="position:absolute;left:10px;top:110px;width:200px;height:30px">
<script>
for (const el of document.querySelectorAll('input')) {
  el.addEventListener('change', () => { document.title = el.id + ': ' + Array.from(el.files).map((f) => f.name).join(', '); });
}
</script></body></html>)";

const seat::actions::Target kOne{seat::actions::CssPoint{20, 20}};
const seat::actions::Target kMany{seat::actions::CssPoint{20, 70}};
const seat::actions::Target kFolder{seat::actions::CssPoint{20, 120}};

class SeatFileTest : public testing_support::SeatPageStage {
 protected:
  void SetUp() override {
    // The person's file chooser keeps its settings in memory, not in a session's store.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    SeatPageStage::SetUp();
    if (HasFatalFailure()) return;
    {
      auto state = registry_->lock();
      orvex_desktop_model::WindowInfo* w = state->find("w1");
      w->title = "Upload page";
      w->workspace_id = "ws-1";
    }
    orvex_testing::write_file(site_.root() / "page.html", kPage);
    std::filesystem::create_directories(mine());
    std::filesystem::create_directories(other());
    orvex_testing::write_file(mine() / "report.pdf", "%PDF-1.4");
    orvex_testing::write_file(mine() / "b.txt", "b");
    orvex_testing::write_file(other() / "secret.txt", "secret");
    leaves_->admit_folder(mine());
    ASSERT_NO_FATAL_FAILURE(load("/page.html", "ready"));
    lease_.workspace_id = "ws-1";
    lease_.seat.window = "p1";
    site = "http://127.0.0.1:" + std::to_string(site_.port());
  }

  std::filesystem::path mine() const { return dir_.path() / "mine"; }
  std::filesystem::path other() const { return dir_.path() / "other"; }
  std::string in(const std::string& name) const { return (mine() / name).string(); }

  // The step on a thread of its own; `drive` then runs the loop and, while the step waits on the
  // clock, moves the clock on 5 ms a turn until it ends. A step that is not waiting on the clock is
  // left to run: the clock does not move past a deadline while a loaded machine keeps the step
  // from acting on it.
  struct Running {
    std::optional<Result> result;
    orvex_clock::SteadyTime ended{};  // the clock when the step ended
    std::atomic<bool> done{false};
    std::thread worker;
  };
  std::unique_ptr<Running> start(const act::Ctx& ctx, seat::actions::File action) {
    auto running = std::make_unique<Running>();
    Running* r = running.get();
    r->worker = std::thread([this, r, &ctx, action = std::move(action)] {
      r->result.emplace(orvex_engine::block_on(engine_, act::file(ctx, action)));
      r->ended = clock_->steady_now();
      r->done = true;
    });
    return running;
  }
  Result drive(std::unique_ptr<Running> r, orvex_clock::SteadyTime* ended = nullptr) {
    const bool finished = until([&] {
      if (!r->done && clock_->alarms() > 0) clock_->advance(5ms);
      return r->done.load();
    });
    if (!finished) clock_->advance(1min);
    r->worker.join();
    EXPECT_TRUE(finished) << "the step did not end";
    if (ended != nullptr) *ended = r->ended;
    if (!r->result) return std::unexpected(orvex_wm_types::error::ApiError("test", "no result"));
    return std::move(*r->result);
  }
  Result upload(const act::Ctx& ctx, seat::actions::Target target, std::vector<std::string> paths) {
    return drive(start(ctx, seat::actions::File{std::move(target), std::move(paths)}));
  }
  // Waits (running the loop) until the step's card waits for the person.
  ::testing::AssertionResult card_waits() {
    if (until([&] { return leaves_->waiting() == 1; })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no card waits";
  }

  static std::string text(const Result& got) {
    if (!got) return got.error().code + ": " + got.error().message;
    return orvex_json::to_string(got->result);
  }
  std::vector<std::string> upload_audits() {
    std::vector<std::string> out;
    for (const auto& r : orvex_host::audit::list(*host_, "seat", 50)) {
      if (r.action == "upload") out.push_back(r.outcome.value_or("") + " | " + r.note.value_or(""));
    }
    return out;
  }
  // The script's value in the page's own world, as text.
  std::string evaluate_in_page(const std::string& script,
                               orvex_native_views::Gesture gesture = orvex_native_views::Gesture::Without) {
    auto got = finish(views_->evaluate(label_, script, std::nullopt, gesture));
    if (!got || !*got || !**got) return "no answer";
    const Value& v = ***got;
    return v.is_string() ? v.as_string() : orvex_json::to_string(v);
  }
  std::string in_page_files() { return evaluate_in_page("String(document.getElementById('one').files.length)"); }
  // The person's file chooser, when one is shown.
  static GtkWidget* file_chooser() {
    GtkWidget* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* it = all; it != nullptr; it = it->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
        found = GTK_WIDGET(it->data);
      }
    }
    g_list_free(all);
    return found;
  }
  sp::View view(const act::Ctx& ctx) const { return world::SeatViews::as_view(ctx.page.identity); }

  Outcome granted(std::optional<PermissionScope> scope) { return Outcome{true, false, scope}; }

  std::string site;
  orvex_testing::TempDir dir_{"orvex-seat-file"};
};

TEST_F(SeatFileTest, ACardAllowsTheUploadAndItsWindowScopeCoversTheNext) {
  act::Ctx ctx = prepared();
  auto running = start(ctx, seat::actions::File{kOne, {in("report.pdf")}});
  ASSERT_TRUE(card_waits());
  const auto card = leaves_->requests().at(0);
  EXPECT_EQ(card.capability, "agent:fileUpload");
  EXPECT_EQ(card.subject, "report.pdf to " + site + R"( in window w1 "Upload page")");
  EXPECT_EQ(card.window_id, "p1");
  EXPECT_EQ(title(label_), "ready");
  ASSERT_TRUE(leaves_->answer(granted(PermissionScope::Session)));
  Result got = drive(std::move(running));
  EXPECT_EQ(text(got), R"({"action":"file","files":["report.pdf"],"origin":")" + site + R"(","via":"card"})");
  EXPECT_EQ(title(label_), "one: report.pdf");

  // The same site in the same window: no card, two files for the multiple input.
  got = upload(ctx, kMany, {in("b.txt"), in("report.pdf")});
  EXPECT_EQ(text(got), R"({"action":"file","files":["b.txt","report.pdf"],"origin":")" + site + R"(","via":"grant"})");
  EXPECT_EQ(title(label_), "many: b.txt, report.pdf");
  EXPECT_EQ(leaves_->requests().size(), 1u);
  EXPECT_EQ(upload_audits(),
            (std::vector<std::string>{"allowed | 2 file(s) to " + site, "allowed | 1 file(s) to " + site}));
  // Delivered offers are used up: the page's next picker has none.
  EXPECT_EQ(seat_->book().on_picker(view(ctx), true).kind, sp::PickerDecision::Kind::NoOffer);
}

TEST_F(SeatFileTest, InputsThatCannotTakeTheFilesAreRefusedBeforeAnyCard) {
  act::Ctx ctx = prepared();
  struct Case {
    seat::actions::Target target;
    std::vector<std::string> paths;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {kOne, {in("report.pdf"), in("b.txt")}, "unsupported_target: that file input takes one file and 2 were given"},
      {kFolder, {in("report.pdf")}, "unsupported_target: that input takes a folder, and a seat never uploads folders"},
      {kOne,
       {(other() / "secret.txt").string()},
       "invalid_args: " + std::filesystem::canonical(other() / "secret.txt").string() +
           " is outside your folders: this workbench has none to upload from"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(upload(ctx, c.target, c.paths)), c.refusal);
  }
  EXPECT_TRUE(leaves_->requests().empty());
  EXPECT_TRUE(upload_audits().empty());
  EXPECT_EQ(title(label_), "ready");
}

TEST_F(SeatFileTest, ACardNotAllowedRefusesTheUploadAndIsAudited) {
  act::Ctx ctx = prepared();
  struct Case {
    Outcome outcome;
    std::string audit;
  };
  const std::vector<Case> cases = {{Outcome{false, false, std::nullopt}, "denied"},
                                   {Outcome{false, true, std::nullopt}, "no_answer"}};
  for (const Case& c : cases) {
    leaves_->answer_next(c.outcome);
    EXPECT_EQ(text(upload(ctx, kMany, {in("report.pdf"), in("b.txt")})),
              "upload_denied: the person did not allow uploading report.pdf, b.txt to " + site);
    EXPECT_EQ(upload_audits().at(0), c.audit + " | 2 file(s) to " + site);
  }
  EXPECT_TRUE(leaves_->calls_starting("grant_record_literal").empty());
  EXPECT_EQ(title(label_), "ready");
  EXPECT_EQ(seat_->book().on_picker(view(ctx), true).kind, sp::PickerDecision::Kind::NoOffer);
}

// The file is checked when the card is raised and offered once the person allowed it; turned
// into a link to a file outside the folders after the offer, it is refused when the picker takes
// it. The step is held between the offer and the picker by not running the main loop, which the
// picker needs.
TEST_F(SeatFileTest, AFileTurnedIntoALinkAfterTheCardIsRefusedAtThePicker) {
  orvex_testing::write_file(mine() / "swap.txt", "mine");
  act::Ctx ctx = prepared();
  auto running = start(ctx, seat::actions::File{kOne, {in("swap.txt")}});
  ASSERT_TRUE(card_waits());
  const int books = seat_->books.load();
  const int looks = seat_->looks.load();
  ASSERT_TRUE(leaves_->answer(granted(PermissionScope::Once)));
  // The book taken, then the picker script's first look for a dialog: the files are offered.
  ASSERT_TRUE(orvex_testing::eventually([&] { return seat_->books.load() > books && seat_->looks.load() > looks; }));
  std::filesystem::remove(mine() / "swap.txt");
  std::filesystem::create_symlink(other() / "secret.txt", mine() / "swap.txt");
  EXPECT_EQ(text(drive(std::move(running))),
            "unsupported_target: the file changed after it was checked (it is no longer a plain file in your "
            "folders), so nothing was uploaded");
  EXPECT_EQ(title(label_), "ready");
  EXPECT_EQ(in_page_files(), "0");
}

TEST_F(SeatFileTest, AKeptInputThatLeftThePageIsRefusedAndTheOfferWithdrawn) {
  act::Ctx ctx = prepared();
  auto running = start(ctx, seat::actions::File{kOne, {in("report.pdf")}});
  ASSERT_TRUE(card_waits());
  evaluate_in_page("document.getElementById('one').remove(); 'x'");
  ASSERT_TRUE(leaves_->answer(granted(PermissionScope::Once)));
  EXPECT_EQ(text(drive(std::move(running))), "stale_ref: the file input has left the page");
  EXPECT_EQ(seat_->book().on_picker(view(ctx), false).kind, sp::PickerDecision::Kind::NoOffer);
}

// A page whose picker does not open for the seat (here the person's own file chooser is already
// open on it, and WebKit opens no second one): after 3 s the offer is withdrawn and the step
// refused.
TEST_F(SeatFileTest, APickerThatNeverOpensIsGivenUpAfterThreeSeconds) {
  act::Ctx ctx = prepared();
  evaluate_in_page("document.getElementById('many').showPicker(); 'x'", orvex_native_views::Gesture::With);
  GtkWidget* chooser = nullptr;
  ASSERT_TRUE(until([&] {
    chooser = file_chooser();
    return chooser != nullptr;
  })) << "the person's file chooser did not open";
  leaves_->answer_next(granted(PermissionScope::Once));
  const orvex_clock::SteadyTime started = clock_->steady_now();
  orvex_clock::SteadyTime ended{};
  EXPECT_EQ(text(drive(start(ctx, seat::actions::File{kOne, {in("report.pdf")}}), &ended)),
            "unsupported_target: the page did not open its file picker, so nothing was uploaded");
  const auto waited = ended - started;
  EXPECT_GE(waited, 3000ms);
  EXPECT_LT(waited, 3200ms);
  EXPECT_EQ(seat_->book().on_picker(view(ctx), false).kind, sp::PickerDecision::Kind::NoOffer);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  for (int turn = 0; turn < 20; ++turn) pump();
  EXPECT_EQ(title(label_), "ready");
}

}  // namespace
}  // namespace orvex_computer_use::gtk
