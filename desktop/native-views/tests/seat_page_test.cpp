#include "desktop/native-views/seat_page.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "libs/testing/captured_log.h"
#include "libs/testing/files.h"

namespace {

namespace sp = orvex_native_views::seat_page;
using namespace std::chrono_literals;
using sp::DialogKind;
using sp::Reply;

std::string describe(const Reply& reply) {
  switch (reply.kind) {
    case Reply::Kind::NoText:
      return "null";
    case Reply::Kind::Done:
      return "done";
    case Reply::Kind::Flag:
      return reply.flag ? "true" : "false";
    case Reply::Kind::Text:
      return "text '" + reply.text + "'";
    case Reply::Kind::Parked:
      return "parked";
  }
  return "?";
}

// The page's side of one dialog: what it was answered with, or "dropped" when the way back went
// unanswered.
struct Seen {
  std::vector<std::string> replies;
};

class FakeResponder final : public sp::Responder {
 public:
  explicit FakeResponder(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}
  ~FakeResponder() override {
    if (!answered_) seen_->replies.push_back("dropped");
  }
  void respond(const Reply& reply) override {
    answered_ = true;
    seen_->replies.push_back(describe(reply));
  }

 private:
  std::shared_ptr<Seen> seen_;
  bool answered_ = false;
};

class FakePlatform final : public sp::Platform {
 public:
  bool hooked(sp::View view) override { return views.contains(view); }
  bool add_watch(sp::View view) override {
    watched.insert(view);
    return true;
  }
  void remove_watch(sp::View view) override { watched.erase(view); }
  bool show_to_person(sp::View, const sp::PersonDialog& dialog,
                      std::function<void(bool, std::optional<std::string>)> done) override {
    if (!has_window) return false;
    shown = dialog;
    person = std::move(done);
    return true;
  }

  std::set<sp::View> views;
  std::set<sp::View> watched;
  bool has_window = true;
  std::optional<sp::PersonDialog> shown;
  std::function<void(bool, std::optional<std::string>)> person;
};

int page_a = 0;
int page_b = 0;
const sp::View kA = &page_a;
const sp::View kB = &page_b;

struct Touch {
  std::string window;
  std::uint8_t kind;
  friend bool operator==(const Touch&, const Touch&) = default;
};

class SeatPageTest : public ::testing::Test {
 protected:
  SeatPageTest() {
    platform.views = {kA, kB};
    sp::PersonInput person;
    person.window_of = [](sp::View view) -> std::optional<std::string> {
      if (view == kA) return "7";
      return std::nullopt;
    };
    person.sink = [this](const std::string& window, std::uint8_t kind) { touches.push_back(Touch{window, kind}); };
    pages = std::make_unique<sp::Pages>(clock, platform, std::move(person));
  }

  // The page raises a dialog; what it sees so far.
  std::shared_ptr<Seen> raise(sp::View view, sp::Dialog dialog) {
    auto seen = std::make_shared<Seen>();
    pages->dialog(view, dialog, std::make_unique<FakeResponder>(seen));
    return seen;
  }

  std::shared_ptr<orvex_clock::ManualClock> clock = std::make_shared<orvex_clock::ManualClock>();
  FakePlatform platform;
  std::vector<Touch> touches;
  std::unique_ptr<sp::Pages> pages;
};

const sp::Dialog kAlert{"hello", std::nullopt, DialogKind::Alert};
const sp::Dialog kConfirm{"x", std::nullopt, DialogKind::Confirm};
const sp::Dialog kPromptAnn{"name?", std::string("Ann"), DialogKind::Prompt};
const sp::Dialog kPromptBare{"name?", std::nullopt, DialogKind::Prompt};
const sp::Dialog kUnload{"unsaved", std::nullopt, DialogKind::BeforeUnload};

TEST_F(SeatPageTest, ASeatedPagesDialogWaitsParkedUntilItIsAnsweredOnce) {
  struct Case {
    sp::Dialog dialog;
    sp::Answer answer;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {kAlert, sp::Answer::dismiss(), "done"},
      {kAlert, sp::Answer::accept_with("t"), "done"},
      {kConfirm, sp::Answer::accept(), "true"},
      {kConfirm, sp::Answer::dismiss(), "false"},
      {kConfirm, sp::Answer::accept_with("t"), "true"},
      {kUnload, sp::Answer::accept(), "true"},
      {kUnload, sp::Answer::dismiss(), "false"},
      {kPromptAnn, sp::Answer::accept(), "text 'Ann'"},
      // Accepted without a default the page gets empty text, not null.
      {kPromptBare, sp::Answer::accept(), "text ''"},
      {kPromptAnn, sp::Answer::accept_with("Bo"), "text 'Bo'"},
      {kPromptAnn, sp::Answer::dismiss(), "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(sp::kind_text(c.dialog.kind)) + " " + describe(sp::reply_for(c.dialog, c.answer)));
    ASSERT_TRUE(pages->prepare(kA, false));
    std::shared_ptr<Seen> seen = raise(kA, c.dialog);
    EXPECT_TRUE(seen->replies.empty()) << "the page stays blocked";
    EXPECT_EQ(pages->book().parked(kA), c.dialog);
    EXPECT_TRUE(pages->answer(kA, c.answer));
    EXPECT_EQ(seen->replies, std::vector<std::string>{c.reply});
    EXPECT_EQ(pages->book().parked(kA), std::nullopt);
    EXPECT_FALSE(pages->answer(kA, c.answer)) << "nothing is parked any more";
    pages->release(kA);
  }
}

TEST_F(SeatPageTest, PagesNotSeatedAndSecondDialogsAreAnsweredAtOnceWithTheDefault) {
  struct Case {
    sp::Dialog dialog;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {kAlert, "done"}, {kConfirm, "false"}, {kPromptAnn, "null"}, {kUnload, "true"}};
  ASSERT_TRUE(pages->prepare(kB, false));
  std::shared_ptr<Seen> first = raise(kB, kConfirm);
  for (const Case& c : cases) {
    SCOPED_TRACE(sp::kind_text(c.dialog.kind));
    EXPECT_EQ(raise(kA, c.dialog)->replies, std::vector<std::string>{c.reply}) << "not seated";
    EXPECT_EQ(raise(kB, c.dialog)->replies, std::vector<std::string>{c.reply}) << "one is parked already";
  }
  EXPECT_TRUE(first->replies.empty());
  EXPECT_EQ(pages->book().parked(kB), kConfirm);
  // Released, the page keeps its parked dialog for the caller to answer, but parks no new one.
  pages->release(kB);
  EXPECT_EQ(pages->book().parked(kB), kConfirm);
  EXPECT_TRUE(pages->answer(kB, sp::Answer::accept()));
  EXPECT_EQ(first->replies, std::vector<std::string>{"true"});
  EXPECT_EQ(raise(kB, kConfirm)->replies, std::vector<std::string>{"false"});
}

TEST_F(SeatPageTest, PreparingNeedsAHookedViewAndWatchesOnlyWhenAsked) {
  int other = 0;
  EXPECT_FALSE(pages->prepare(nullptr, true));
  EXPECT_FALSE(pages->prepare(&other, true));
  EXPECT_FALSE(pages->book().seated(&other));
  EXPECT_TRUE(pages->prepare(kA, false));
  EXPECT_TRUE(platform.watched.empty());
  EXPECT_TRUE(pages->prepare(kA, true));
  EXPECT_EQ(platform.watched, std::set<sp::View>{kA});
  pages->release(kA);
  EXPECT_TRUE(platform.watched.empty());
  EXPECT_FALSE(pages->book().seated(kA));
}

TEST_F(SeatPageTest, HandingToThePersonShowsTheKindsTextsAndTheirResponseAnswersThePage) {
  struct Case {
    sp::Dialog dialog;
    sp::PersonDialog shown;
    bool ok;
    std::optional<std::string> field;
    std::string reply;
  };
  const sp::PersonDialog says_ok{"This page says", "hello", {"OK"}, std::nullopt};
  const sp::PersonDialog says_x{"This page says", "x", {"OK", "Cancel"}, std::nullopt};
  const sp::PersonDialog leave{"Leave this page?", "unsaved", {"OK", "Cancel"}, std::nullopt};
  const sp::PersonDialog ask_ann{"This page says", "name?", {"OK", "Cancel"}, std::string("Ann")};
  const sp::PersonDialog ask_bare{"This page says", "name?", {"OK", "Cancel"}, std::string()};
  const std::vector<Case> cases = {
      {kAlert, says_ok, true, std::nullopt, "done"},
      {kAlert, says_ok, false, std::nullopt, "done"},
      {kConfirm, says_x, true, std::nullopt, "true"},
      {kConfirm, says_x, false, std::nullopt, "false"},
      {kUnload, leave, true, std::nullopt, "true"},
      {kUnload, leave, false, std::nullopt, "false"},
      {kPromptAnn, ask_ann, true, std::string("Cy"), "text 'Cy'"},
      {kPromptBare, ask_bare, true, std::string(), "text ''"},
      {kPromptAnn, ask_ann, false, std::string("Cy"), "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(sp::kind_text(c.dialog.kind)) + (c.ok ? " ok" : " cancel"));
    ASSERT_TRUE(pages->prepare(kA, false));
    std::shared_ptr<Seen> seen = raise(kA, c.dialog);
    ASSERT_TRUE(pages->hand_to_person(kA));
    EXPECT_EQ(platform.shown, c.shown);
    EXPECT_EQ(pages->book().parked(kA), std::nullopt) << "taken from the book";
    EXPECT_TRUE(seen->replies.empty()) << "the person has not answered yet";
    platform.person(c.ok, c.field);
    EXPECT_EQ(seen->replies, std::vector<std::string>{c.reply});
    platform.person(true, std::nullopt);  // a second response reaches nobody
    EXPECT_EQ(seen->replies.size(), 1U);
  }
  EXPECT_FALSE(pages->hand_to_person(kA)) << "nothing parked";
}

TEST_F(SeatPageTest, WithoutAWindowTheHandedDialogGetsTheDefaultAtOnce) {
  platform.has_window = false;
  const std::vector<std::pair<sp::Dialog, std::string>> cases = {
      {kAlert, "done"}, {kConfirm, "false"}, {kPromptAnn, "null"}, {kUnload, "true"}};
  for (const auto& [dialog, reply] : cases) {
    ASSERT_TRUE(pages->prepare(kA, false));
    std::shared_ptr<Seen> seen = raise(kA, dialog);
    EXPECT_TRUE(pages->hand_to_person(kA));
    EXPECT_EQ(seen->replies, std::vector<std::string>{reply}) << sp::kind_text(dialog.kind);
  }
}

TEST_F(SeatPageTest, AGoneViewsParkedDialogIsAnsweredAndItsSeatForgotten) {
  ASSERT_TRUE(pages->prepare(kA, false));
  std::shared_ptr<Seen> seen = raise(kA, kUnload);
  pages->forget(kA);
  EXPECT_EQ(seen->replies, std::vector<std::string>{"true"});
  EXPECT_FALSE(pages->book().seated(kA));
  // A new view at the same address starts unseated.
  EXPECT_EQ(raise(kA, kConfirm)->replies, std::vector<std::string>{"false"});
}

TEST_F(SeatPageTest, TheLogSaysWhatWasParkedHandedAndAnswered) {
  orvex_testing::CapturedLog& log = orvex_testing::captured_log();
  log.take();
  ASSERT_TRUE(pages->prepare(kA, false));
  raise(kA, kUnload);
  ASSERT_TRUE(pages->hand_to_person(kA));
  std::vector<std::string> lines;
  for (const orvex_testing::CapturedLine& line : log.take()) {
    if (line.target == sp::kLogTarget) lines.push_back(line.text);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"seat: parked a page beforeunload for the seat driving its window",
                                             "seat: a parked page beforeunload was handed to the person"}));
}

TEST_F(SeatPageTest, SeatWorldMessagesReachTheSinkWithTheWindowAndKind) {
  struct Case {
    sp::View view;
    std::optional<std::string> body;
    std::vector<Touch> touches;
  };
  const std::vector<Case> cases = {
      {kA, std::string("scroll"), {{"7", 2}}},
      {kA, std::string("key"), {{"7", 1}}},
      {kA, std::string("Key"), {{"7", 0}}},
      {kA, std::nullopt, {{"7", 0}}},
      {kB, std::string("key"), {}},  // a view of no watched window
  };
  for (const Case& c : cases) {
    touches.clear();
    pages->watch_received(c.view, c.body);
    EXPECT_EQ(touches, c.touches) << c.body.value_or("(none)");
  }
}

// The seat world's report of a touch is the page's word only: on X11 the program's own XTest input
// is trusted in the page too. It counts when the input monitor saw the person's own event of the
// same kind on that view within the last second, and is dropped otherwise.
TEST(SeatPagePersonInput, APagesTouchCountsOnlyAfterThePersonsOwnEventOnThatView) {
  using orvex_native_views::injected_input::EventType;
  auto clock = std::make_shared<orvex_clock::ManualClock>();
  auto provenance = std::make_shared<orvex_native_views::InputProvenance>(clock);
  std::vector<Touch> touches;
  ASSERT_TRUE(provenance->set_sink([&](std::string_view window, orvex_native_views::person_input::InputKind kind) {
    touches.push_back(Touch{std::string(window), static_cast<std::uint8_t>(kind)});
  }));
  provenance->watched().watch(kA, "7");
  provenance->watched().watch(kB, "7");
  FakePlatform platform;
  platform.views = {kA, kB};
  sp::Pages pages(clock, platform, sp::person_input_of(provenance));

  // No event of the person's at all: dropped.
  pages.watch_received(kA, std::string("press"));
  EXPECT_TRUE(touches.empty());

  struct Target final : orvex_native_views::EventTarget {
    sp::View at;
    explicit Target(sp::View v) : at(v) {}
    orvex_native_views::ViewRef view() override { return at; }
    std::optional<std::string_view> url() override { return "https://example.test/"; }
    std::optional<std::pair<double, double>> point_in_view() override { return std::nullopt; }
  } on_a(kA);
  // A program's press on the view is no person's.
  (void)provenance->on_event(EventType::left_down, /*injected=*/true, on_a);
  pages.watch_received(kA, std::string("press"));
  EXPECT_TRUE(touches.empty());

  // The person's press on A: the native sink hears it, and the page's report of a press on A
  // within a second counts; a key, or a press on B, does not.
  (void)provenance->on_event(EventType::left_down, /*injected=*/false, on_a);
  ASSERT_EQ(touches, (std::vector<Touch>{{"7", 0}}));
  touches.clear();
  clock->advance(std::chrono::milliseconds(900));
  pages.watch_received(kA, std::string("press"));
  pages.watch_received(kA, std::string("key"));
  pages.watch_received(kB, std::string("press"));
  EXPECT_EQ(touches, (std::vector<Touch>{{"7", 0}}));
  // More than a second later: dropped again.
  touches.clear();
  clock->advance(std::chrono::milliseconds(200));
  pages.watch_received(kA, std::string("press"));
  EXPECT_TRUE(touches.empty());
}

// Offered files on a hand-moved clock, against real files under a temp folder.
class OfferTest : public ::testing::Test {
 protected:
  OfferTest() {
    std::filesystem::create_directories(root() / "sub");
    std::filesystem::create_directories(dir_.path() / "outside");
    for (const char* name : {"a.txt", "b.txt", "sub/c.txt"}) orvex_testing::write_file(root() / name, "x");
    orvex_testing::write_file(dir_.path() / "outside" / "secret.txt", "s");
    std::filesystem::create_symlink(dir_.path() / "outside" / "secret.txt", root() / "link.txt");
    std::filesystem::create_symlink(dir_.path() / "outside", root() / "linked-folder");
    std::filesystem::create_hard_link(dir_.path() / "outside" / "secret.txt", root() / "hard.txt");
  }

  std::filesystem::path root() const { return real_ / "root"; }
  std::string at(const std::string& name) const { return (root() / name).string(); }
  std::vector<std::filesystem::path> roots() const { return {root()}; }

  orvex_testing::TempDir dir_;
  std::filesystem::path real_ = std::filesystem::canonical(dir_.path());
  std::shared_ptr<orvex_clock::ManualClock> clock_ = std::make_shared<orvex_clock::ManualClock>();
  sp::Book book_{clock_};
};

TEST_F(OfferTest, AnOfferIsTakenByTheNextPickerWhenItFitsTheInputAndIsFresh) {
  using Kind = sp::PickerDecision::Kind;
  using Tag = sp::FileOutcome::Tag;
  struct Case {
    std::string name;
    std::vector<std::string> files;
    bool multiple;
    std::chrono::nanoseconds wait;
    sp::PickerDecision decision;
    sp::FileOutcome outcome;
  };
  const std::vector<std::string> one = {at("a.txt")};
  const std::vector<std::string> two = {at("b.txt"), at("sub/c.txt")};
  const std::vector<Case> cases = {
      {"one file, single input", one, false, 0s, {Kind::Files, one}, {Tag::Accepted, 1}},
      {"two files, multiple input, in the agent's order", two, true, 0s, {Kind::Files, two}, {Tag::Accepted, 2}},
      {"two files, single input", two, false, 0s, {Kind::Refused, {}}, {Tag::Refused, 2}},
      {"five seconds old", one, false, 5s, {Kind::Files, one}, {Tag::Accepted, 1}},
      {"older than five seconds", two, true, 5s + 1ns, {Kind::NoOffer, {}}, {Tag::None, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(book_.offer_files(kA, c.files, roots()).has_value());
    clock_->advance(c.wait);
    EXPECT_EQ(book_.on_picker(kA, c.multiple), c.decision);
    EXPECT_EQ(book_.on_picker(kA, c.multiple), sp::PickerDecision{}) << "an offer is consumed once";
    EXPECT_EQ(book_.file_outcome(kA), c.outcome);
    EXPECT_EQ(book_.file_outcome(kA), sp::FileOutcome{}) << "an outcome is taken once";
  }
}

TEST_F(OfferTest, OffersOfFilesOutsideTheRootsLinksOrOtherThanPlainFilesAreRefused) {
  struct Case {
    std::string name;
    std::string path;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"outside the roots", (real_ / "outside" / "secret.txt").string(), "is outside the allowed folders"},
      {"a link to a file outside", at("link.txt"), "is a symbolic link"},
      {"through a linked folder", at("linked-folder/secret.txt"), "cannot be reached without a link"},
      {"a second name of a file outside", at("hard.txt"), "has other names (hard links)"},
      {"climbing out", at("sub/../../outside/secret.txt"), "is not a plain path"},
      {"relative", "root/a.txt", "is not an absolute path"},
      {"empty", "", "is not an absolute path"},
      {"a folder", at("sub"), "is not a regular file"},
      {"missing", at("none.txt"), "No such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::expected<void, std::string> offered = book_.offer_files(kA, {at("a.txt"), c.path}, roots());
    ASSERT_FALSE(offered.has_value());
    EXPECT_NE(offered.error().find(c.reason), std::string::npos) << offered.error();
    EXPECT_EQ(book_.on_picker(kA, true), sp::PickerDecision{}) << "nothing was recorded";
  }
  EXPECT_FALSE(book_.offer_files(kA, {at("a.txt")}, {}).has_value()) << "no roots, no files";
}

TEST_F(OfferTest, AFileChangedSinceTheOfferIsNotHandedOver) {
  struct Case {
    std::string name;
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"replaced by a link",
       [&] {
         std::filesystem::remove(root() / "a.txt");
         std::filesystem::create_symlink(real_ / "outside" / "secret.txt", root() / "a.txt");
       }},
      {"its folder replaced by a link",
       [&] {
         std::filesystem::remove_all(root() / "sub");
         std::filesystem::create_symlink(real_ / "outside", root() / "sub");
         orvex_testing::write_file(real_ / "outside" / "c.txt", "s");
       }},
      {"removed", [&] { std::filesystem::remove(root() / "a.txt"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root());
    std::filesystem::create_directories(root() / "sub");
    orvex_testing::write_file(root() / "a.txt", "x");
    orvex_testing::write_file(root() / "sub" / "c.txt", "x");
    ASSERT_TRUE(book_.offer_files(kA, {at("a.txt"), at("sub/c.txt")}, roots()).has_value());
    c.change();
    EXPECT_EQ(book_.on_picker(kA, true).kind, sp::PickerDecision::Kind::Refused);
    EXPECT_EQ(book_.file_outcome(kA), (sp::FileOutcome{sp::FileOutcome::Tag::Refused, 2}));
  }
}

TEST_F(OfferTest, WithdrawingKeepsTheOutcomeWhileANewOfferOrUnseatingDropsIt) {
  using Tag = sp::FileOutcome::Tag;
  const std::vector<std::string> one = {at("a.txt")};
  ASSERT_TRUE(book_.offer_files(kA, one, roots()).has_value());
  book_.withdraw_files(kA);
  EXPECT_EQ(book_.on_picker(kA, false).kind, sp::PickerDecision::Kind::NoOffer);

  ASSERT_TRUE(book_.offer_files(kA, one, roots()).has_value());
  ASSERT_EQ(book_.on_picker(kA, false).kind, sp::PickerDecision::Kind::Files);
  ASSERT_TRUE(book_.offer_files(kA, one, roots()).has_value());
  book_.withdraw_files(kA);
  EXPECT_EQ(book_.file_outcome(kA), sp::FileOutcome{}) << "the new offer dropped the old outcome";

  ASSERT_TRUE(book_.offer_files(kA, one, roots()).has_value());
  ASSERT_EQ(book_.on_picker(kA, false).kind, sp::PickerDecision::Kind::Files);
  book_.withdraw_files(kA);
  EXPECT_EQ(book_.file_outcome(kA), (sp::FileOutcome{Tag::Accepted, 1}));

  ASSERT_TRUE(book_.offer_files(kA, one, roots()).has_value());
  ASSERT_TRUE(book_.offer_files(kB, one, roots()).has_value());
  book_.unseat(kA);
  EXPECT_EQ(book_.on_picker(kA, false).kind, sp::PickerDecision::Kind::NoOffer);
  EXPECT_EQ(book_.on_picker(kB, false).kind, sp::PickerDecision::Kind::Files) << "offers are per page";
}

}  // namespace
