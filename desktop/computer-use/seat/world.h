// The seat's script world: everything a seat does inside a page runs in the named script world
// "orvex-seat", which shares the page's document but none of its scripts. The page can neither
// see the seat's functions (`window.__orvexSeat`, with the agent and browser page scripts of its
// own) nor replace them, nor change what the seat reads.
//
// `page` prepares a leased window's page for a seat once per web view: the world's user script,
// the native seat-page machinery (dialogs and file pickers parked for the seat, the handler that
// hears the person's input) and the web view's throttling. `eval` runs a seat script in the world
// without a user gesture and answers a dialog the page parked instead when one appears. `let_go`
// gives the page back when the lease ends or pauses.
//
// The main-thread side is `SeatViews`, which the windowed program hands to the host (`NativeSeat`);
// all WebKit work is posted to the main thread and awaited at most 10 s on the lease book's clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/computer-use/seat/book.h"
#include "desktop/host/keep_awake.h"
#include "desktop/native-views/api.h"
#include "desktop/native-views/seat_page.h"
#include "desktop/shared/model/window.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/oneshot.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_computer_use::seat::world {

using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

inline constexpr std::string_view kWorld = orvex_native_views::seat_page::kSeatWorld;
// How long main-thread work is awaited, and how long a window that is still being built is.
inline constexpr std::chrono::seconds kMainLimit{10};
inline constexpr std::uint64_t kBuildLimitMs = 10000;
inline constexpr std::chrono::milliseconds kBuildPoll{100};
// How often a running evaluation looks for a dialog the page parked meanwhile.
inline constexpr std::chrono::milliseconds kDialogPoll{25};

// The seated pages as the windowed program's toolkit has them. A web view is named by its label
// on the main thread and by its identity (never 0) everywhere else.
class SeatViews {
 public:
  virtual ~SeatViews() = default;

  // Any thread: queues `job` for the main thread; false when it cannot.
  virtual bool post(std::function<void()> job) = 0;
  // Any thread: the dialog the page parked for the seat, if any.
  virtual std::optional<orvex_native_views::seat_page::Dialog> parked(std::uint64_t view) = 0;
  // Any thread: the book of seated pages (file offers and their outcomes are kept there). The web
  // view `view` is its key `as_view(view)`.
  virtual orvex_native_views::seat_page::Book& book() = 0;
  static orvex_native_views::seat_page::View as_view(std::uint64_t view) {
    return reinterpret_cast<orvex_native_views::seat_page::View>(static_cast<std::uintptr_t>(view));
  }

  // ---- main thread ----
  // The identity of the web view labelled `label`; 0 when there is none.
  virtual std::uint64_t identity(std::string_view label) = 0;
  // Adds `source` as a user script of the named world; `AlreadyPresent` when the view carries that
  // source already, `Failed` when it cannot take one.
  virtual orvex_native_views::UserScript add_user_script(std::uint64_t view, std::string_view world,
                                                         std::string_view source) = 0;
  // The native seat-page preparation: dialogs and pickers parked, the person-input handler added.
  virtual bool prepare(std::uint64_t view) = 0;
  virtual void release(std::uint64_t view) = 0;
  // Answers the parked dialog; false when none is parked (or it could not take the answer).
  virtual bool answer(std::uint64_t view, const orvex_native_views::seat_page::Answer& answer) = 0;
  // Shows the parked dialog to the person, who answers it.
  virtual void hand_to_person(std::uint64_t view) = 0;
  // Forgets the view in the seat-page book.
  virtual void unseat(std::uint64_t view) = 0;
  // The view's throttling switches, or null when its engine has none.
  virtual orvex_host::keep_awake::webview::ThrottleControls* throttle(std::uint64_t view) = 0;
};

// What the host keeps for the seat world (`orvex_host::host::state<NativeSeat>`); empty without a
// windowed program.
struct NativeSeat {
  std::shared_ptr<SeatViews> views;
};

// A page a seat drives: the web view (its label), the window or tab it shows, whether it is the
// content web view (else the frame web view of the target), and the native web view's identity
// (0 when it could not be learned). It carries what `eval` needs, so the host need not outlive it.
struct Page {
  std::string label;
  std::string target;
  bool content = false;
  std::uint64_t identity = 0;
  std::shared_ptr<orvex_native_views::NativeViews> views;
  std::shared_ptr<SeatViews> seat;
};

// What `eval` answers: the script's value, or the dialog the page parked instead.
using Ran = std::variant<orvex_json::Value, orvex_native_views::seat_page::Dialog>;

// One prepared web view: the leased window it was prepared for and what unthrottling took.
struct Prepared {
  std::string window;
  orvex_host::keep_awake::webview::Throttle throttle;
};

using PreparedMap = std::map<std::uint64_t, Prepared>;

// The prepared web views behind their lock, held only for a few synchronous steps.
class PreparedGuard {
 public:
  PreparedMap& operator*() const { return **map_; }
  PreparedMap* operator->() const { return &**map_; }

 private:
  friend PreparedGuard prepared();
  PreparedGuard(std::mutex& mu, std::optional<PreparedMap>& map) : lock_(mu), map_(&map) {
    if (!map_->has_value()) map_->emplace();
  }
  std::unique_lock<std::mutex> lock_;
  std::optional<PreparedMap>* map_;
};

// `PREPARED`, made empty on first use.
PreparedGuard prepared();

// The world's script: the seat marker, the agent and browser page scripts, then the seat page
// script.
std::string seat_world_source();
// The seat page script alone (`window.__orvexSeat`).
std::string_view seat_script();
// Loads the world's script into a document that lacks it and answers the page state.
std::string install_js();
// Answers the page state, or null when the document has no seat script.
inline constexpr std::string_view kProbeJs = "return window.__orvexSeat ? window.__orvexSeat.state() : null;";

// Whether a window of this kind is driven through its content web view (browser, PDF, package).
bool takes_content(orvex_desktop_model::WindowKind kind);

// The page target: the leased window's content target, or `tab` when it is a tab of that window.
Result<std::string> tab_of(orvex_host::host::Host& host, const lease::Lease& lease,
                           const std::optional<std::string>& tab);

// The lease's page (or its tab's), prepared for the seat.
orvex_engine::Task<Result<Page>> page(orvex_host::host::Host& host, lease::Lease lease, std::optional<std::string> tab);

// Runs `body` (a function body) in the page's seat world, without a user gesture unless asked.
orvex_engine::Task<Result<Ran>> eval(Page page, std::string body,
                                     orvex_native_views::Gesture gesture = orvex_native_views::Gesture::Without);

// Lets the window's prepared web views go: a parked dialog goes to the person when the person
// took the window (`preempted_by_person`), else it is dismissed. Returns at once; the work runs on
// the main thread.
void let_go(orvex_host::host::Host& host, std::string_view window, lease::EndReason reason);

// Runs `work` on the main thread with the identity of the web view labelled `label` (0 when there
// is none) and waits for its answer at most 10 s on the lease book's clock; none when it could not
// be posted, was dropped or took longer.
template <class T>
orvex_engine::Task<std::optional<T>> on_main(std::shared_ptr<SeatViews> views, std::string label,
                                             std::function<T(SeatViews&, std::uint64_t)> work);

// The web view labels of a window: its frame, its content and each tab's content.
std::vector<std::string> labels_of(orvex_host::host::Host& host, std::string_view window);

// ---- on_main ----

template <class T>
orvex_engine::Task<std::optional<T>> on_main(std::shared_ptr<SeatViews> views, std::string label,
                                             std::function<T(SeatViews&, std::uint64_t)> work) {
  if (!views) co_return std::nullopt;
  auto [sender, receiver] = orvex_engine::one_shot<T>();
  auto reply = std::make_shared<orvex_engine::OneShotSender<T>>(std::move(sender));
  SeatViews* raw = views.get();
  std::function<void()> job = [views, raw, reply, label = std::move(label), work = std::move(work)]() mutable {
    reply->send(work(*raw, raw->identity(label)));
  };
  if (!views->post(std::move(job))) co_return std::nullopt;
  reply.reset();  // the job holds the only way back now: dropped unrun, the wait ends closed
  std::shared_ptr<const orvex_clock::Clock> clock = lease::shared_book().clock();
  std::expected<T, orvex_engine::OneShotEnd> got =
      co_await receiver.wait(*clock, orvex_clock::deadline_after(*clock, kMainLimit));
  if (!got) co_return std::nullopt;
  co_return std::move(*got);
}

}  // namespace orvex_computer_use::seat::world
