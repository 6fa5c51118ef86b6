// Seated pages in real WebKitGTK views: their alerts, confirms and prompts parked and answered,
// handed to the person as a message dialog over the main window, unseated pages answered at once,
// file inputs answered from offered files (or left to WebKit's own chooser), and the seat world's
// messages reaching the person-input sink.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/native-views/gtk/seat_pages.h"
#include "desktop/native-views/gtk/tests/stage_fixture.h"

namespace orvex_native_views::gtk {
namespace {

namespace sp = seat_page;
using namespace std::chrono_literals;

constexpr const char* kPage =
    "<!doctype html><html><head><title>seat ready</title></head><body>"
    "<input type=file id=one><input type=file id=many multiple>"
    "<script>"
    "for (const id of ['one', 'many']) document.getElementById(id).addEventListener('change', (e) => {"
    "  document.title = id + ' ' + Array.from(e.target.files).map((f) => f.name).join(',');"
    "});"
    "function later(f) { setTimeout(f, 0); return null; }"
    "</script></body></html>";

struct Touch {
  std::string window;
  std::uint8_t kind;
  friend bool operator==(const Touch&, const Touch&) = default;
};

// The toplevel windows of a type the test looks for (the person's dialog, WebKit's chooser).
template <class Test>
std::vector<GtkWindow*> toplevels(Test is) {
  std::vector<GtkWindow*> found;
  GList* all = gtk_window_list_toplevels();
  for (GList* it = all; it != nullptr; it = it->next) {
    auto* window = GTK_WINDOW(it->data);
    if (is(window) && gtk_widget_get_visible(GTK_WIDGET(window))) found.push_back(window);
  }
  g_list_free(all);
  return found;
}

// The labels of the dialog's buttons, left to right.
std::string button_labels(GtkDialog* dialog) {
  std::string out;
  GtkWidget* ok = gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_OK);
  if (ok == nullptr) return out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_widget_get_parent(ok)));
  for (GList* it = children; it != nullptr; it = it->next) {
    if (!GTK_IS_BUTTON(it->data)) continue;
    if (!out.empty()) out += ",";
    out += gtk_button_get_label(GTK_BUTTON(it->data));
  }
  g_list_free(children);
  return out;
}

GtkEntry* entry_of(GtkMessageDialog* dialog) {
  GtkEntry* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_message_dialog_get_message_area(dialog)));
  for (GList* it = children; it != nullptr; it = it->next) {
    if (GTK_IS_ENTRY(it->data)) found = GTK_ENTRY(it->data);
  }
  g_list_free(children);
  return found;
}

class SeatPagesTest : public testing_support::StageTest {
 protected:
  void SetUp() override {
    StageTest::SetUp();
    if (HasFatalFailure()) return;
    sp::PersonInput person;
    person.window_of = [this](sp::View view) -> std::optional<std::string> {
      if (view == key("page")) return "7";
      return std::nullopt;
    };
    person.sink = [this](const std::string& window, std::uint8_t kind) { touches_.push_back(Touch{window, kind}); };
    seat_ = GtkSeatPages::install(*views_, std::move(person));
    write_page("seat.html", kPage);
  }

  void TearDown() override {
    StageTest::TearDown();
    seat_.reset();
  }

  void add_page(const std::string& label) {
    ASSERT_TRUE(views_->add_child(spec(label, "wm://ui/seat.html", Rect{0, 0, 400, 300})).has_value());
    ASSERT_TRUE(until([&] { return title(label) == "seat ready"; })) << title(label);
  }

  sp::View key(const std::string& label) const { return GtkSeatPages::key(views_->view_for(label)); }
  sp::Pages& pages() { return seat_->pages(); }

  // Runs `script` in the page (with a gesture, as a person's action would).
  void run(const std::string& label, const std::string& script, std::optional<std::string> world = std::nullopt) {
    std::optional<EvalAnswer> answer = finish(views_->evaluate(label, script, std::move(world), Gesture::With));
    ASSERT_TRUE(answer && *answer && **answer) << script;
  }

  ::testing::AssertionResult titled(const std::string& label, const std::string& expected) {
    if (until([&] { return title(label) == expected; })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the page's title is '" << title(label) << "', not '" << expected << "'";
  }

  std::vector<Touch> touches_;
  std::shared_ptr<GtkSeatPages> seat_;
};

// The scripts that raise each dialog and write what it answered into the title.
const std::string kConfirm = "later(() => { document.title = 'confirm ' + confirm('x'); })";
const std::string kAlert = "later(() => { alert('hello'); document.title = 'alert done'; })";
const std::string kPromptAnn = "later(() => { document.title = 'prompt ' + JSON.stringify(prompt('name?', 'Ann')); })";
const std::string kPromptBare = "later(() => { document.title = 'prompt ' + JSON.stringify(prompt('name?')); })";

TEST_F(SeatPagesTest, ASeatedPagesDialogIsParkedWithItsScriptBlockedUntilTheAnswer) {
  add_page("page");
  ASSERT_TRUE(pages().prepare(key("page"), false));
  struct Case {
    std::string script;
    sp::DialogKind kind;
    std::string message;
    sp::Answer answer;
    std::string title;
  };
  const std::vector<Case> cases = {
      {kConfirm, sp::DialogKind::Confirm, "x", sp::Answer::accept(), "confirm true"},
      {kConfirm, sp::DialogKind::Confirm, "x", sp::Answer::dismiss(), "confirm false"},
      {kAlert, sp::DialogKind::Alert, "hello", sp::Answer::dismiss(), "alert done"},
      {kPromptAnn, sp::DialogKind::Prompt, "name?", sp::Answer::accept(), "prompt \"Ann\""},
      {kPromptAnn, sp::DialogKind::Prompt, "name?", sp::Answer::accept_with("Bo"), "prompt \"Bo\""},
      {kPromptAnn, sp::DialogKind::Prompt, "name?", sp::Answer::dismiss(), "prompt null"},
      {kPromptAnn, sp::DialogKind::Prompt, "name?", sp::Answer::accept_with(std::string("a\0b", 3)), "prompt \"a b\""},
      // Accepted without a default, the page gets empty text, not null.
      {kPromptBare, sp::DialogKind::Prompt, "name?", sp::Answer::accept(), "prompt \"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    run("page", "document.title = 'waiting'");
    run("page", c.script);
    std::optional<sp::Dialog> parked;
    ASSERT_TRUE(until([&] { return (parked = pages().book().parked(key("page"))).has_value(); }));
    EXPECT_EQ(parked->kind, c.kind);
    EXPECT_EQ(parked->message, c.message);
    if (c.script == kConfirm) EXPECT_EQ(parked->default_text, std::nullopt);
    if (c.script == kPromptAnn) EXPECT_EQ(parked->default_text, std::optional<std::string>("Ann"));
    pump();
    EXPECT_EQ(title("page"), "waiting") << "the page's script waits in the dialog";
    ASSERT_TRUE(pages().answer(key("page"), c.answer));
    EXPECT_TRUE(titled("page", c.title));
    EXPECT_FALSE(pages().answer(key("page"), c.answer));
  }
}

TEST_F(SeatPagesTest, AnUnseatedPagesDialogsAreAnsweredAtOnce) {
  add_page("page");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {kAlert, "alert done"}, {kConfirm, "confirm false"}, {kPromptAnn, "prompt null"}};
  for (const auto& [script, answered] : cases) {
    run("page", script);
    EXPECT_TRUE(titled("page", answered));
  }
  EXPECT_TRUE(toplevels([](GtkWindow* w) { return GTK_IS_DIALOG(w); }).empty()) << "nothing was shown";
}

TEST_F(SeatPagesTest, AHandedDialogIsShownOverTheMainWindowAndThePersonsAnswerReachesThePage) {
  add_page("page");
  ASSERT_TRUE(pages().prepare(key("page"), false));
  struct Case {
    std::string script;
    std::string buttons;
    std::optional<std::string> field;  // what the entry shows
    std::optional<std::string> typed;  // what the person types there
    gint response;
    std::string title;
  };
  const std::vector<Case> cases = {
      {kConfirm, "Cancel,OK", std::nullopt, std::nullopt, GTK_RESPONSE_OK, "confirm true"},
      {kConfirm, "Cancel,OK", std::nullopt, std::nullopt, GTK_RESPONSE_CANCEL, "confirm false"},
      {kAlert, "OK", std::nullopt, std::nullopt, GTK_RESPONSE_DELETE_EVENT, "alert done"},
      {kPromptAnn, "Cancel,OK", std::string("Ann"), std::string("Cy"), GTK_RESPONSE_OK, "prompt \"Cy\""},
      {kPromptAnn, "Cancel,OK", std::string("Ann"), std::string("Cy"), GTK_RESPONSE_CANCEL, "prompt null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script + " " + std::to_string(c.response));
    run("page", "document.title = 'waiting'");
    run("page", c.script);
    ASSERT_TRUE(until([&] { return pages().book().parked(key("page")).has_value(); }));
    ASSERT_TRUE(pages().hand_to_person(key("page")));
    std::vector<GtkWindow*> shown;
    ASSERT_TRUE(until([&] {
      shown = toplevels([](GtkWindow* w) { return GTK_IS_MESSAGE_DIALOG(w); });
      return shown.size() == 1;
    }));
    GtkWindow* dialog = shown.front();
    EXPECT_EQ(gtk_window_get_transient_for(dialog), GTK_WINDOW(views_->main_window()));
    g_autofree char* text = nullptr;
    g_autofree char* secondary = nullptr;
    g_object_get(dialog, "text", &text, "secondary-text", &secondary, nullptr);
    EXPECT_STREQ(text, "This page says");
    EXPECT_STREQ(secondary, c.script == kAlert ? "hello" : c.script == kConfirm ? "x" : "name?");
    EXPECT_EQ(button_labels(GTK_DIALOG(dialog)), c.buttons);
    GtkEntry* entry = entry_of(GTK_MESSAGE_DIALOG(dialog));
    EXPECT_EQ(entry != nullptr, c.field.has_value());
    if (entry != nullptr && c.field) {
      EXPECT_EQ(std::string(gtk_entry_get_text(entry)), *c.field);
      gtk_entry_set_text(entry, c.typed->c_str());
    }
    EXPECT_EQ(title("page"), "waiting") << "the page waits for the person";
    gtk_dialog_response(GTK_DIALOG(dialog), c.response);
    EXPECT_TRUE(titled("page", c.title));
    EXPECT_TRUE(until([] { return toplevels([](GtkWindow* w) { return GTK_IS_MESSAGE_DIALOG(w); }).empty(); }));
  }
}

TEST_F(SeatPagesTest, TheLeavePageQuestionHandedToThePersonLetsThePageGoOnlyOnOk) {
  write_page("other.html", "<!doctype html><html><head><title>other ready</title></head><body></body></html>");
  add_page("page");
  ASSERT_TRUE(pages().prepare(key("page"), false));
  run("page", "window.addEventListener('beforeunload', (e) => { e.preventDefault(); e.returnValue = 'unsaved'; })");
  // WebKit asks only on a page the person has used.
  click(100, 100);
  for (const gint response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_OK}) {
    SCOPED_TRACE(response);
    views_->load_url("page", "wm://ui/other.html");
    std::optional<sp::Dialog> parked;
    ASSERT_TRUE(until([&] { return (parked = pages().book().parked(key("page"))).has_value(); }));
    EXPECT_EQ(parked->kind, sp::DialogKind::BeforeUnload);
    ASSERT_TRUE(pages().hand_to_person(key("page")));
    std::vector<GtkWindow*> shown;
    ASSERT_TRUE(until([&] {
      shown = toplevels([](GtkWindow* w) { return GTK_IS_MESSAGE_DIALOG(w); });
      return shown.size() == 1;
    }));
    g_autofree char* text = nullptr;
    g_autofree char* secondary = nullptr;
    g_object_get(shown.front(), "text", &text, "secondary-text", &secondary, nullptr);
    EXPECT_STREQ(text, "Leave this page?");
    EXPECT_EQ(std::string(secondary != nullptr ? secondary : ""), parked->message);
    EXPECT_EQ(button_labels(GTK_DIALOG(shown.front())), "Cancel,OK");
    gtk_dialog_response(GTK_DIALOG(shown.front()), response);
    if (response == GTK_RESPONSE_OK) {
      EXPECT_TRUE(titled("page", "other ready"));
    } else {
      EXPECT_TRUE(until([] { return toplevels([](GtkWindow* w) { return GTK_IS_MESSAGE_DIALOG(w); }).empty(); }));
      run("page", "document.title = 'stayed'");
      EXPECT_TRUE(titled("page", "stayed"));
    }
  }
}

TEST_F(SeatPagesTest, AViewClosedWithAParkedDialogIsForgotten) {
  add_page("page");
  const sp::View page = key("page");
  ASSERT_TRUE(pages().prepare(page, false));
  run("page", kConfirm);
  ASSERT_TRUE(until([&] { return pages().book().parked(page).has_value(); }));
  views_->close("page");
  EXPECT_TRUE(until([&] { return !pages().book().parked(page).has_value(); }));
  EXPECT_FALSE(pages().book().seated(page));
  EXPECT_FALSE(pages().prepare(page, false)) << "the gone view is no longer hooked";

  // A dialog handed to the person goes with its page.
  add_page("handed");
  const sp::View handed = key("handed");
  ASSERT_TRUE(pages().prepare(handed, false));
  run("handed", kConfirm);
  ASSERT_TRUE(until([&] { return pages().book().parked(handed).has_value(); }));
  ASSERT_TRUE(pages().hand_to_person(handed));
  ASSERT_TRUE(until([] { return toplevels([](GtkWindow* w) { return GTK_IS_MESSAGE_DIALOG(w); }).size() == 1; }));
  views_->close("handed");
  EXPECT_TRUE(until([] { return toplevels([](GtkWindow* w) { return GTK_IS_MESSAGE_DIALOG(w); }).empty(); }))
      << "the dialog of a closed page is still shown";
}

TEST_F(SeatPagesTest, FileInputsTakeFreshOffersThatFitAndOtherwiseFallToWebKitsChooser) {
  add_page("page");
  const sp::View page = key("page");
  ASSERT_TRUE(pages().prepare(page, false));
  const std::filesystem::path root = std::filesystem::canonical(home_.path()) / "files";
  std::filesystem::create_directories(root);
  orvex_testing::write_file(root / "a.txt", "a");
  orvex_testing::write_file(root / "b.txt", "b");
  const std::string a = (root / "a.txt").string();
  const std::string b = (root / "b.txt").string();
  using Tag = sp::FileOutcome::Tag;

  // Accepted: one file for the single input, two for the multiple one, in the offered order.
  ASSERT_TRUE(pages().book().offer_files(page, {a}, {root}).has_value());
  run("page", "document.getElementById('one').click()");
  EXPECT_TRUE(titled("page", "one a.txt"));
  EXPECT_EQ(pages().book().file_outcome(page), (sp::FileOutcome{Tag::Accepted, 1}));
  ASSERT_TRUE(pages().book().offer_files(page, {b, a}, {root}).has_value());
  run("page", "document.getElementById('many').click()");
  EXPECT_TRUE(titled("page", "many b.txt,a.txt"));
  EXPECT_EQ(pages().book().file_outcome(page), (sp::FileOutcome{Tag::Accepted, 2}));

  // Refused: two files for the single input cancel its chooser, and nothing opens.
  run("page", "document.title = 'waiting'");
  ASSERT_TRUE(pages().book().offer_files(page, {a, b}, {root}).has_value());
  run("page", "document.getElementById('one').click()");
  EXPECT_TRUE(until([&] { return pages().book().file_outcome(page) == sp::FileOutcome{Tag::Refused, 2}; }));
  // A file swapped for a link since the offer is not handed over either.
  ASSERT_TRUE(pages().book().offer_files(page, {a}, {root}).has_value());
  std::filesystem::remove(root / "a.txt");
  std::filesystem::create_symlink("/etc/passwd", root / "a.txt");
  run("page", "document.getElementById('one').click()");
  EXPECT_TRUE(until([&] { return pages().book().file_outcome(page) == sp::FileOutcome{Tag::Refused, 1}; }));
  pump();
  EXPECT_EQ(title("page"), "waiting");
  EXPECT_TRUE(toplevels([](GtkWindow* w) { return GTK_IS_FILE_CHOOSER(w); }).empty());

  // Expired: WebKit's own chooser opens for the person, and there is no outcome.
  ASSERT_TRUE(pages().book().offer_files(page, {b}, {root}).has_value());
  clock_->advance(6s);
  run("page", "document.getElementById('one').click()");
  std::vector<GtkWindow*> chooser;
  ASSERT_TRUE(until([&] {
    chooser = toplevels([](GtkWindow* w) { return GTK_IS_FILE_CHOOSER(w); });
    return !chooser.empty();
  }));
  EXPECT_EQ(pages().book().file_outcome(page), sp::FileOutcome{});
  gtk_dialog_response(GTK_DIALOG(chooser.front()), GTK_RESPONSE_CANCEL);
  EXPECT_TRUE(until([] { return toplevels([](GtkWindow* w) { return GTK_IS_FILE_CHOOSER(w); }).empty(); }));
}

TEST_F(SeatPagesTest, TheSeatWorldOfAWatchedPageReportsThePersonsTouches) {
  add_page("page");
  const std::string post = "window.webkit.messageHandlers.orvexSeat.postMessage('scroll'); 1";
  const std::string reachable = "typeof (window.webkit && window.webkit.messageHandlers.orvexSeat)";
  auto answer = [&](const std::string& script, std::optional<std::string> world) {
    std::optional<EvalAnswer> got = finish(views_->evaluate("page", script, std::move(world), Gesture::Without));
    return got && *got && **got ? orvex_json::Value(***got) : orvex_json::Value();
  };
  ASSERT_TRUE(pages().prepare(key("page"), true));
  EXPECT_EQ(answer(reachable, "orvex-seat"), orvex_json::Value("object"));
  EXPECT_EQ(answer(reachable, std::nullopt), orvex_json::Value("undefined")) << "the page's own world has none";
  answer(post, "orvex-seat");
  EXPECT_TRUE(until([&] { return touches_ == std::vector<Touch>{{"7", 2}}; }));
  answer("window.webkit.messageHandlers.orvexSeat.postMessage('key'); 1", "orvex-seat");
  EXPECT_TRUE(until([&] { return touches_.size() == 2; }));
  EXPECT_EQ(touches_.back(), (Touch{"7", 1}));
  // Preparing again replaces the handler rather than failing on it.
  ASSERT_TRUE(pages().prepare(key("page"), true));
  EXPECT_EQ(answer(reachable, "orvex-seat"), orvex_json::Value("object"));
  pages().release(key("page"));
  EXPECT_EQ(answer(reachable, "orvex-seat"), orvex_json::Value("undefined"));
}

}  // namespace
}  // namespace orvex_native_views::gtk
