// The `file` action: files of the agent put into a page's file field once the person allowed it.
#include <algorithm>
#include <filesystem>
#include <utility>

#include "desktop/computer-use/computer/observe.h"
#include "desktop/computer-use/seams/leaves.h"
#include "desktop/computer-use/seat/step.h"
#include "desktop/computer-use/seat/upload.h"
#include "desktop/computer-use/seat/watch.h"
#include "desktop/windows/quiet_eval.h"
#include "libs/platform/engine/clock_sleep.h"

namespace orvex_computer_use::seat::act {
namespace {

namespace sp = orvex_native_views::seat_page;
using orvex_json::Value;
using namespace std::chrono_literals;

// How often the picker's outcome is looked at, how long the page has to open its picker, and the
// pause after delivery in which the page's own change handlers run.
inline constexpr std::chrono::milliseconds kPickerPoll{25};
inline constexpr std::chrono::milliseconds kPickerLimit{3000};
inline constexpr std::chrono::milliseconds kSettle{100};

// The one script a seat runs with a user gesture, after the person allowed the upload.
inline constexpr std::string_view kOpenPickerJs =
    R"(return window.__orvexSeat ? window.__orvexSeat.openPicker() : { refused: "page_changed", why: "the page changed before its picker opened" };)";

ApiError unsupported(std::string message) { return ApiError("unsupported_target", std::move(message)); }

std::string site_of(const Look& look) { return look.origin.empty() || look.origin == "null" ? look.url : look.origin; }

// The folders the offered files are taken from: each file's own folder, once.
std::vector<std::filesystem::path> roots_of(const std::vector<std::string>& files) {
  std::vector<std::filesystem::path> out;
  for (const std::string& file : files) {
    std::filesystem::path folder = std::filesystem::path(file).parent_path();
    if (std::find(out.begin(), out.end(), folder) == out.end()) out.push_back(std::move(folder));
  }
  return out;
}

}  // namespace

orvex_engine::Task<Result<Step>> file(const Ctx& ctx, const actions::File& action) {
  if (ctx.host == nullptr || !ctx.caller) {
    co_return std::unexpected(ApiError("internal", "the file action needs the caller whose folders it uploads from"));
  }
  orvex_host::host::Host& host = *ctx.host;
  const std::string& address = ctx.lease.seat.address;
  const std::string& window = ctx.lease.window_id;

  // 1. The files, as the folder check answers them.
  std::expected<std::vector<std::string>, std::string> files =
      upload::checked(host, *ctx.caller, ctx.lease.workspace_id, action.paths);
  if (!files) co_return std::unexpected(ApiError(std::string(upload::kRefusedCode), files.error()));

  // 2. The page's file input, kept by the seat script for the picker. An image point is turned
  // into CSS pixels by the seat's last snapshot of this tab, as for every other target.
  Result<Value> target = std::holds_alternative<actions::ImagePoint>(action.target.at)
                             ? page_target(address, ctx.page.target, action.target)
                             : Result<Value>(upload::target_json(action.target));
  if (!target) co_return std::unexpected(target.error());
  Result<Value> input = co_await value(ctx, "fileTarget", {std::move(*target)});
  if (!input) co_return std::unexpected(input.error());
  const Value* multiple_flag = input->find("multiple");
  const bool multiple = multiple_flag != nullptr && multiple_flag->is_bool() && multiple_flag->as_bool();

  // 3. A single-file input takes one file.
  if (!multiple && files->size() >= 2) {
    co_return std::unexpected(
        unsupported("that file input takes one file and " + std::to_string(files->size()) + " were given"));
  }

  // Without the page's seat book no offer can reach its picker: the person is not asked for nothing.
  if (!ctx.page.seat || ctx.page.identity == 0) {
    co_return std::unexpected(unsupported("the page's seat world could not be reached"));
  }

  // 4. What the person is told about.
  const std::string site = site_of(ctx.look);
  std::optional<std::string> shown = orvex_computer_use::windows::tabs::shown_title(host, window);
  const std::string title = shown && !shown->empty() ? *shown : window;

  // 5. The person's approval: given earlier, or on a card now.
  std::string via = "grant";
  const std::string note = std::to_string(files->size()) + " file(s) to " + site;
  if (upload::held(ctx, site)) {
    watch::audit(host, address, "upload", window, "allowed", note);
  } else {
    seams::Outcome outcome = co_await seams::Security(host).request(
        upload::card(ctx.lease.seat.name, address, window, title, site, *files, ctx.lease.seat.window));
    const std::string said = outcome.granted ? "allowed" : outcome.unanswered ? "no_answer" : "denied";
    watch::audit(host, address, "upload", window, said, note);
    if (!outcome.granted) {
      co_return std::unexpected(
          ApiError("upload_denied", "the person did not allow uploading " + upload::names(*files) + " to " + site));
    }
    upload::remember(ctx, site, outcome.scope);
    via = "card";
  }

  // 6. The files offered to the page's next picker, which the seat script then opens.
  sp::Book& book = ctx.page.seat->book();
  const sp::View view = world::SeatViews::as_view(ctx.page.identity);
  if (std::expected<void, std::string> offered = book.offer_files(view, *files, roots_of(*files)); !offered) {
    co_return std::unexpected(unsupported(offered.error()));
  }
  Result<world::Ran> opened =
      co_await world::eval(ctx.page, std::string(kOpenPickerJs), orvex_native_views::Gesture::With);
  if (!opened) {
    book.withdraw_files(view);
    if (opened.error().code == orvex_windows::quiet_eval::kUnavailableCode) {
      co_return std::unexpected(unsupported("the page's seat world could not be reached"));
    }
    co_return std::unexpected(opened.error());
  }
  if (const Dialog* dialog = std::get_if<Dialog>(&*opened)) {
    book.withdraw_files(view);
    co_return std::unexpected(dialog_refusal(*dialog));
  }
  if (std::optional<ApiError> no = refused(std::get<Value>(*opened))) {
    book.withdraw_files(view);
    co_return std::unexpected(*no);
  }

  // 7. The picker's outcome.
  std::shared_ptr<const orvex_clock::Clock> clock = lease::shared_book().clock();
  const orvex_clock::SteadyTime started = clock->steady_now();
  for (;;) {
    const sp::FileOutcome outcome = book.file_outcome(view);
    if (outcome.tag == sp::FileOutcome::Tag::Accepted) break;
    if (outcome.tag == sp::FileOutcome::Tag::Refused) {
      book.withdraw_files(view);
      // A picker refuses several files when it takes one; a single file is refused only when it
      // no longer passed the check as the picker took it (replaced, or turned into a link, since).
      if (outcome.count >= 2) co_return std::unexpected(unsupported("the page's picker takes one file"));
      co_return std::unexpected(unsupported(
          "the file changed after it was checked (it is no longer a plain file in your folders), so nothing was "
          "uploaded"));
    }
    if (clock->steady_now() - started >= kPickerLimit) {
      book.withdraw_files(view);
      co_return std::unexpected(unsupported("the page did not open its file picker, so nothing was uploaded"));
    }
    co_await orvex_engine::sleep_until(*clock, clock->steady_now() + kPickerPoll);
  }

  co_await orvex_engine::sleep_until(*clock, clock->steady_now() + kSettle);
  Result<Value> held = co_await value(ctx, "files", {});
  Value names;
  if (held) {
    if (const Value* list = held->find("files")) names = *list;
  }

  // 8. The result.
  orvex_json::Object out;
  out.push_back("action", Value("file"));
  out.push_back("files", std::move(names));
  out.push_back("origin", Value(site));
  out.push_back("via", Value(via));
  co_return Step{Value(std::move(out)), std::nullopt};
}

}  // namespace orvex_computer_use::seat::act
