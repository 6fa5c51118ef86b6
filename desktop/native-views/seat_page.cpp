#include "desktop/native-views/seat_page.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "libs/platform/fs/inside.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/log/log.h"

namespace orvex_native_views::seat_page {

std::string_view kind_text(DialogKind kind) {
  switch (kind) {
    case DialogKind::Alert:
      return "alert";
    case DialogKind::Confirm:
      return "confirm";
    case DialogKind::Prompt:
      return "prompt";
    case DialogKind::BeforeUnload:
      return "beforeunload";
  }
  return "alert";
}

Reply default_reply(DialogKind kind) {
  switch (kind) {
    case DialogKind::Alert:
      return Reply::done();
    case DialogKind::Confirm:
      return Reply::with_flag(false);
    case DialogKind::Prompt:
      return Reply::no_text();
    case DialogKind::BeforeUnload:
      return Reply::with_flag(true);
  }
  return Reply::done();
}

Reply reply_for(const Dialog& dialog, const Answer& answer) {
  switch (dialog.kind) {
    case DialogKind::Alert:
      return Reply::done();
    case DialogKind::Confirm:
    case DialogKind::BeforeUnload:
      return Reply::with_flag(answer.kind != Answer::Kind::Dismiss);
    case DialogKind::Prompt:
      switch (answer.kind) {
        case Answer::Kind::Dismiss:
          return Reply::no_text();
        case Answer::Kind::Accept:
          return Reply::with_text(dialog.default_text.value_or(std::string()));
        case Answer::Kind::AcceptWithText:
          return Reply::with_text(answer.text);
      }
  }
  return Reply::done();
}

namespace {

// Whether `path` lies at or below `root`, component by component (both lexically normal).
bool below(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

std::string quoted(const std::string& path) { return orvex_json::quoted(path); }

}  // namespace

std::expected<void, std::string> check_offered(const std::string& path,
                                               const std::vector<std::filesystem::path>& roots) {
  const std::filesystem::path p(path);
  if (path.empty() || path.find('\0') != std::string::npos || !p.is_absolute()) {
    return std::unexpected("the offered file " + quoted(path) + " is not an absolute path");
  }
  for (const std::filesystem::path& part : p.relative_path()) {
    if (part.empty() || part == "." || part == "..") {
      return std::unexpected("the offered file " + quoted(path) + " is not a plain path");
    }
  }
  if (path.ends_with('/')) return std::unexpected("the offered file " + quoted(path) + " is not a plain path");
  bool inside = false;
  for (const std::filesystem::path& root : roots) {
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(root, error);
    if (!error && below(p, real)) {
      inside = true;
      break;
    }
  }
  if (!inside) return std::unexpected("the offered file " + quoted(path) + " is outside the allowed folders");
  // Every folder on the way is opened without following a link, so a path through a link is
  // refused; the entry itself is read without following one either.
  std::expected<orvex_fs::Entry, int> entry = orvex_fs::open_entry(p);
  if (!entry) {
    return std::unexpected("the offered file " + quoted(path) + " cannot be reached without a link: " +
                           std::strerror(entry.error()));
  }
  struct stat st {};
  if (fstatat(entry->folder.get(), entry->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected("the offered file " + quoted(path) + ": " + std::strerror(errno));
  }
  if (S_ISLNK(st.st_mode)) return std::unexpected("the offered file " + quoted(path) + " is a symbolic link");
  if (!S_ISREG(st.st_mode)) return std::unexpected("the offered file " + quoted(path) + " is not a regular file");
  // A second name of a file elsewhere (a hard link made inside the folders) would hand over that
  // file: only a file with one name is taken.
  if (st.st_nlink != 1) return std::unexpected("the offered file " + quoted(path) + " has other names (hard links)");
  return {};
}

namespace {

std::expected<void, std::string> check_all(const std::vector<std::string>& files,
                                           const std::vector<std::filesystem::path>& roots) {
  for (const std::string& file : files) {
    if (auto checked = check_offered(file, roots); !checked) return checked;
  }
  return {};
}

}  // namespace

Book::Book(std::shared_ptr<const orvex_clock::Clock> clock) : clock_(std::move(clock)) {}

Book::~Book() = default;

void Book::seat(View view) {
  if (view == nullptr) return;
  std::lock_guard lock(mu_);
  seated_.insert(view);
}

void Book::unseat(View view) {
  std::lock_guard lock(mu_);
  seated_.erase(view);
  offers_.erase(view);
  outcomes_.erase(view);
}

bool Book::seated(View view) const {
  std::lock_guard lock(mu_);
  return seated_.contains(view);
}

std::optional<Dialog> Book::parked(View view) const {
  std::lock_guard lock(mu_);
  auto it = parked_.find(view);
  if (it == parked_.end()) return std::nullopt;
  return it->second.dialog;
}

Reply Book::on_dialog(View view, const Dialog& dialog, std::unique_ptr<Responder>& responder) {
  std::lock_guard lock(mu_);
  if (seated_.contains(view) && !parked_.contains(view)) {
    parked_.emplace(view, ParkedDialog{dialog, std::move(responder)});
    return Reply::parked();
  }
  return default_reply(dialog.kind);
}

std::optional<ParkedDialog> Book::take_parked(View view) {
  std::lock_guard lock(mu_);
  auto it = parked_.find(view);
  if (it == parked_.end()) return std::nullopt;
  ParkedDialog taken = std::move(it->second);
  parked_.erase(it);
  return taken;
}

std::expected<void, std::string> Book::offer_files(View view, std::vector<std::string> files,
                                                   std::vector<std::filesystem::path> roots) {
  if (auto checked = check_all(files, roots); !checked) return checked;
  const orvex_clock::SteadyTime now = clock_->steady_now();
  std::lock_guard lock(mu_);
  outcomes_.erase(view);
  const std::uint64_t number = ++offers_made_;
  last_offer_[view] = number;
  offers_[view] = Offer{std::move(files), std::move(roots), now + kOfferLife, number};
  return {};
}

FileOutcome Book::file_outcome(View view) {
  std::lock_guard lock(mu_);
  auto it = outcomes_.find(view);
  if (it == outcomes_.end()) return FileOutcome{};
  FileOutcome out = it->second;
  outcomes_.erase(it);
  return out;
}

void Book::withdraw_files(View view) {
  std::lock_guard lock(mu_);
  offers_.erase(view);
}

PickerDecision Book::on_picker(View view, bool allows_multiple) {
  Offer offer;
  {
    std::lock_guard lock(mu_);
    auto it = offers_.find(view);
    if (it == offers_.end()) return PickerDecision{};
    offer = std::move(it->second);
    offers_.erase(it);
    if (clock_->steady_now() > offer.deadline) return PickerDecision{};
  }
  const std::size_t count = offer.files.size();
  PickerDecision decision;
  if (!allows_multiple && count >= 2) {
    decision.kind = PickerDecision::Kind::Refused;
  } else if (auto checked = check_all(offer.files, offer.roots); !checked) {
    // The files were checked when offered; one that changed since is not handed over.
    ORVEX_LOG_WARN(kLogTarget, "seat: refused a file picker's offer: {}", checked.error());
    decision.kind = PickerDecision::Kind::Refused;
  } else {
    decision.kind = PickerDecision::Kind::Files;
    decision.files = std::move(offer.files);
  }
  std::lock_guard lock(mu_);
  // A newer offer made meanwhile has dropped this one's outcome: it keeps it dropped.
  if (auto last = last_offer_.find(view); last != last_offer_.end() && last->second == offer.number) {
    outcomes_[view] = decision.kind == PickerDecision::Kind::Files
                          ? FileOutcome{FileOutcome::Tag::Accepted, count}
                          : FileOutcome{FileOutcome::Tag::Refused, count};
  }
  return decision;
}

std::optional<ParkedDialog> Book::forget(View view) {
  std::lock_guard lock(mu_);
  seated_.erase(view);
  offers_.erase(view);
  outcomes_.erase(view);
  last_offer_.erase(view);
  auto it = parked_.find(view);
  if (it == parked_.end()) return std::nullopt;
  ParkedDialog taken = std::move(it->second);
  parked_.erase(it);
  return taken;
}

PersonDialog person_dialog(const Dialog& dialog) {
  PersonDialog out;
  out.title = dialog.kind == DialogKind::BeforeUnload ? "Leave this page?" : "This page says";
  out.message = dialog.message;
  out.buttons.emplace_back("OK");
  if (dialog.kind != DialogKind::Alert) out.buttons.emplace_back("Cancel");
  if (dialog.kind == DialogKind::Prompt) out.field = dialog.default_text.value_or(std::string());
  return out;
}

Answer person_answer(bool ok, std::optional<std::string> field) {
  if (!ok) return Answer::dismiss();
  if (field) return Answer::accept_with(std::move(*field));
  return Answer::accept();
}

std::uint8_t input_kind(const std::optional<std::string>& body) {
  if (!body) return 0;
  if (*body == "key") return 1;
  if (*body == "scroll") return 2;
  return 0;
}

Pages::Pages(std::shared_ptr<const orvex_clock::Clock> clock, Platform& platform, PersonInput person)
    : book_(std::move(clock)), platform_(platform), person_(std::move(person)) {}

bool Pages::prepare(View view, bool watch) {
  if (view == nullptr || !platform_.hooked(view)) return false;
  // Seated only when the person's touches can be watched as asked: a seat that believes it is
  // watched while it is not would miss the person taking the page back.
  if (watch && !platform_.add_watch(view)) return false;
  book_.seat(view);
  return true;
}

void Pages::release(View view) {
  book_.unseat(view);
  if (view != nullptr && platform_.hooked(view)) platform_.remove_watch(view);
}

bool Pages::answer(View view, const Answer& answer) {
  std::optional<ParkedDialog> parked = book_.take_parked(view);
  if (!parked) return false;
  parked->responder->respond(reply_for(parked->dialog, answer));
  return true;
}

bool Pages::hand_to_person(View view) {
  std::optional<ParkedDialog> parked = book_.take_parked(view);
  if (!parked) return false;
  const Dialog dialog = parked->dialog;
  // The responder goes with the dialog shown to the person; shown nowhere, it is answered here.
  auto responder = std::make_shared<std::unique_ptr<Responder>>(std::move(parked->responder));
  auto done = [dialog, responder](bool ok, std::optional<std::string> field) {
    if (*responder == nullptr) return;
    std::unique_ptr<Responder> once = std::move(*responder);
    once->respond(reply_for(dialog, person_answer(ok, std::move(field))));
  };
  if (!platform_.show_to_person(view, person_dialog(dialog), std::move(done))) {
    if (*responder != nullptr) {
      std::unique_ptr<Responder> once = std::move(*responder);
      once->respond(default_reply(dialog.kind));
    }
    return true;
  }
  ORVEX_LOG_INFO(kLogTarget, "seat: a parked page {} was handed to the person", kind_text(dialog.kind));
  return true;
}

void Pages::dialog(View view, const Dialog& dialog, std::unique_ptr<Responder> responder) {
  const Reply reply = book_.on_dialog(view, dialog, responder);
  if (reply.kind == Reply::Kind::Parked) {
    ORVEX_LOG_INFO(kLogTarget, "seat: parked a page {} for the seat driving its window", kind_text(dialog.kind));
    return;
  }
  if (responder != nullptr) responder->respond(reply);
}

PickerDecision Pages::picker(View view, bool allows_multiple) {
  PickerDecision decision = book_.on_picker(view, allows_multiple);
  if (decision.kind == PickerDecision::Kind::Files) {
    ORVEX_LOG_INFO(kLogTarget, "seat: answered a file picker with {} file(s)", decision.files.size());
  }
  return decision;
}

void Pages::watch_received(View view, const std::optional<std::string>& body) {
  const std::uint8_t kind = input_kind(body);
  if (!person_.window_of) return;
  std::optional<std::string> window = person_.window_of(view);
  if (!window) return;
  if (person_.confirmed && !person_.confirmed(view, kind)) return;
  if (person_.sink) person_.sink(*window, kind);
}

PersonInput person_input_of(std::shared_ptr<InputProvenance> provenance) {
  PersonInput out;
  if (provenance == nullptr) return out;
  out.window_of = [provenance](View view) { return provenance->watched().window_of(view); };
  out.confirmed = [provenance](View view, std::uint8_t kind) {
    return provenance->page_touch(view, static_cast<person_input::InputKind>(kind)).has_value();
  };
  out.sink = [provenance](const std::string& window, std::uint8_t kind) {
    provenance->touch(window, static_cast<person_input::InputKind>(kind));
  };
  return out;
}

void Pages::forget(View view) {
  std::optional<ParkedDialog> parked = book_.forget(view);
  if (parked && parked->responder != nullptr) parked->responder->respond(default_reply(parked->dialog.kind));
}

}  // namespace orvex_native_views::seat_page
