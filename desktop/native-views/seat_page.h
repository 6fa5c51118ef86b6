// Pages that an agent drives through a seat lease. Their JavaScript dialogs (alert, confirm,
// prompt, the leave-page question) are parked: held unanswered, the page's script blocked, until
// the agent answers them or they are handed to the person. Their file inputs take the files the
// agent offered a moment before; without an offer the toolkit's own chooser opens for the person.
// The seat world's messages tell the seat machinery when the person touches a driven page.
//
// `Book` (any thread) keeps which pages are seated, their parked dialogs, file offers and
// outcomes. `Pages` is the behaviour on top of it (main thread for everything that reaches the
// toolkit), over the narrow `Platform` below; the GTK layer implements it
// (`desktop/native-views/gtk/seat_pages.h`). Web views are keys compared by identity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/native-views/input_provenance.h"
#include "libs/platform/clock/clock.h"

namespace orvex_native_views::seat_page {

// A native web view, compared by identity.
using View = const void*;

inline constexpr std::string_view kLogTarget = "orvex_native_views::seat_page::native";
// The script world of the seat machinery and the name of its message handler there.
inline constexpr std::string_view kSeatWorld = "orvex-seat";
inline constexpr std::string_view kSeatHandler = "orvexSeat";
// How long offered files wait for the page's file input.
inline constexpr std::chrono::seconds kOfferLife{5};

enum class DialogKind : std::uint8_t { Alert = 0, Confirm = 1, Prompt = 2, BeforeUnload = 3 };
// "alert", "confirm", "prompt", "beforeunload".
std::string_view kind_text(DialogKind kind);

struct Dialog {
  std::string message;
  // Only a prompt with a default has one.
  std::optional<std::string> default_text;
  DialogKind kind = DialogKind::Alert;
  friend bool operator==(const Dialog&, const Dialog&) = default;
};

// What a page blocked in a dialog is answered with: nothing (a prompt's null), done (an alert),
// a flag (confirm, leave-page), a text (a prompt), or parked (no answer yet).
struct Reply {
  enum class Kind : std::uint8_t { NoText, Done, Flag, Text, Parked };
  Kind kind = Kind::Done;
  bool flag = false;
  std::string text;
  static Reply no_text() { return Reply{Kind::NoText, false, {}}; }
  static Reply done() { return Reply{Kind::Done, false, {}}; }
  static Reply with_flag(bool flag) { return Reply{Kind::Flag, flag, {}}; }
  static Reply with_text(std::string text) { return Reply{Kind::Text, false, std::move(text)}; }
  static Reply parked() { return Reply{Kind::Parked, false, {}}; }
  friend bool operator==(const Reply&, const Reply&) = default;
};

// What a caller answers a parked dialog with.
struct Answer {
  enum class Kind : std::uint8_t { Dismiss, Accept, AcceptWithText };
  Kind kind = Kind::Dismiss;
  std::string text;
  static Answer dismiss() { return Answer{Kind::Dismiss, {}}; }
  static Answer accept() { return Answer{Kind::Accept, {}}; }
  static Answer accept_with(std::string text) { return Answer{Kind::AcceptWithText, std::move(text)}; }
};

// The reply of a dialog nobody will see: an alert is done, a confirm false, a prompt null, and the
// leave-page question lets the page go.
Reply default_reply(DialogKind kind);
// The reply an answer gives a dialog of its kind.
Reply reply_for(const Dialog& dialog, const Answer& answer);

// The way back to the page blocked in one dialog. Answered at most once; one dropped unanswered
// answers the default reply of its kind.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void respond(const Reply& reply) = 0;
};

struct ParkedDialog {
  Dialog dialog;
  std::unique_ptr<Responder> responder;
};

struct FileOutcome {
  enum class Tag : std::uint8_t { Accepted = 0, Refused = 1, None = 2 };
  Tag tag = Tag::None;
  // Accepted: the files handed to the page; refused: the files offered.
  std::size_t count = 0;
  friend bool operator==(const FileOutcome&, const FileOutcome&) = default;
};

// What a page's file input gets.
struct PickerDecision {
  enum class Kind : std::uint8_t { Files, Refused, NoOffer };
  Kind kind = Kind::NoOffer;
  std::vector<std::string> files;
  friend bool operator==(const PickerDecision&, const PickerDecision&) = default;
};

// Whether `path` may be handed to a page: an absolute path without "." or ".." parts, to a regular
// file, reached without any symbolic link, inside one of `roots` (each taken at its real path).
// Offered files come from agents, so this is what keeps an offer from reaching other files.
std::expected<void, std::string> check_offered(const std::string& path, const std::vector<std::filesystem::path>& roots);

// The book of seated pages. Any thread; one mutex, held only around the map operations.
class Book {
 public:
  explicit Book(std::shared_ptr<const orvex_clock::Clock> clock);
  ~Book();

  void seat(View view);
  // Unseats it and drops its offer and outcome; a parked dialog stays.
  void unseat(View view);
  bool seated(View view) const;
  // A copy of its parked dialog.
  std::optional<Dialog> parked(View view) const;
  // A page raises a dialog: a seated page without a parked one keeps it (the answer is parked and
  // `responder` is taken); any other page gets the default reply of the kind at once.
  Reply on_dialog(View view, const Dialog& dialog, std::unique_ptr<Responder>& responder);
  std::optional<ParkedDialog> take_parked(View view);

  // Offers files to the page's next file input for `kOfferLife`, replacing an earlier offer and
  // dropping the last outcome. Every path must pass `check_offered` against `roots`, otherwise the
  // offer is refused (and nothing is recorded) with the reason.
  std::expected<void, std::string> offer_files(View view, std::vector<std::string> files,
                                               std::vector<std::filesystem::path> roots);
  // The outcome of the last picker that took an offer, removed; none when there is none.
  FileOutcome file_outcome(View view);
  // Drops the offer; the outcome stays.
  void withdraw_files(View view);
  // The page opens a file input: the offer is consumed. An expired offer is dropped (no offer). A
  // single-file input offered several files is refused; so is an offer whose files no longer pass
  // `check_offered`. Otherwise the files.
  PickerDecision on_picker(View view, bool allows_multiple);

  // The view is gone: everything about it is dropped, and a parked dialog is handed back so that
  // the caller answers it.
  std::optional<ParkedDialog> forget(View view);

 private:
  struct Offer {
    std::vector<std::string> files;
    std::vector<std::filesystem::path> roots;
    orvex_clock::SteadyTime deadline;
    std::uint64_t number = 0;
  };
  std::shared_ptr<const orvex_clock::Clock> clock_;
  mutable std::mutex mu_;
  std::set<View> seated_;
  std::map<View, ParkedDialog> parked_;
  std::map<View, Offer> offers_;
  std::map<View, FileOutcome> outcomes_;
  std::map<View, std::uint64_t> last_offer_;
  std::uint64_t offers_made_ = 0;
};

// What the person is shown when a parked dialog is handed over.
struct PersonDialog {
  std::string title;     // "Leave this page?" or "This page says"
  std::string message;   // the page's text
  std::vector<std::string> buttons;  // "OK", then "Cancel" for every kind but alert
  // A prompt's text field, holding the default text (empty without one).
  std::optional<std::string> field;
  friend bool operator==(const PersonDialog&, const PersonDialog&) = default;
};
PersonDialog person_dialog(const Dialog& dialog);
// The person's response: "OK" (with the field's text when there is a field) accepts, anything
// else (Cancel, closing the dialog) dismisses.
Answer person_answer(bool ok, std::optional<std::string> field);

// The kind of a seat-world message: 1 for the text "key", 2 for "scroll", 0 for any other text,
// a body that is not text, or none.
std::uint8_t input_kind(const std::optional<std::string>& body);

// The toolkit under `Pages`. Main thread.
class Platform {
 public:
  virtual ~Platform() = default;
  // Whether the view exists and its dialogs and file inputs reach `Pages`.
  virtual bool hooked(View view) = 0;
  // Installs the seat world's message handler on the view's page, replacing one installed before;
  // false when the view has no place for it.
  virtual bool add_watch(View view) = 0;
  virtual void remove_watch(View view) = 0;
  // Shows the dialog to the person without waiting; `done` gets the response once (OK, field
  // text). False (and `done` dropped uncalled) when there is no window to show it in.
  virtual bool show_to_person(View view, const PersonDialog& dialog,
                              std::function<void(bool ok, std::optional<std::string> field)> done) = 0;
};

// The seat machinery's side of the person's input: the window a view belongs to, and the sink
// that hears the person's touches (kind 0 press, 1 key, 2 scroll). Either may be empty. With
// `confirmed`, a page's report reaches the sink only when it says yes for the view and kind.
struct PersonInput {
  std::function<std::optional<std::string>(View view)> window_of;
  std::function<void(const std::string& window, std::uint8_t kind)> sink;
  std::function<bool(View view, std::uint8_t kind)> confirmed;
};

// The person's input as the input monitor's provenance knows it: the watched views' windows, its
// sink, and its rule that a page's report counts only after the person's own event of that kind
// on that view (`InputProvenance::page_touch`).
PersonInput person_input_of(std::shared_ptr<InputProvenance> provenance);

class Pages {
 public:
  Pages(std::shared_ptr<const orvex_clock::Clock> clock, Platform& platform, PersonInput person);

  // Any thread.
  Book& book() { return book_; }

  // ---- main thread ----
  // Seats the page (with `watch`, installs the seat world's message handler); false without a view.
  bool prepare(View view, bool watch);
  // Unseats it and removes the handler; a parked dialog is not touched.
  void release(View view);
  // Answers the parked dialog; false when none is parked.
  bool answer(View view, const Answer& answer);
  // Shows the parked dialog to the person, who answers it (without a window: the default reply at
  // once); false when none is parked.
  bool hand_to_person(View view);

  // ---- called by the platform, main thread ----
  // A page raises a dialog: parked, or answered at once through `responder`.
  void dialog(View view, const Dialog& dialog, std::unique_ptr<Responder> responder);
  // A page opens a file input.
  PickerDecision picker(View view, bool allows_multiple);
  // A message from the seat world of a watched page.
  void watch_received(View view, const std::optional<std::string>& body);
  // The view is gone: its parked dialog gets the default reply.
  void forget(View view);

 private:
  Book book_;
  Platform& platform_;
  PersonInput person_;
};

}  // namespace orvex_native_views::seat_page
