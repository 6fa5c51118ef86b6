#include "desktop/native-views/dialog.h"

#include <atomic>
#include <memory>
#include <utility>

#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/oneshot.h"
#include "libs/platform/json/utf8.h"

namespace orvex_native_views::dialog {

std::optional<std::string> usable_path(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::string path(text);
  if (!orvex_json::valid_utf8(path)) return std::nullopt;
  return path;
}

namespace {

using Answer = orvex_wm_types::error::Result<std::optional<std::string>>;

// Starts `run` on the main thread and waits for its answer as long as it takes. An answer that
// never comes because the chooser went away (its `done` dropped uncalled) closes the channel.
orvex_engine::Task<Answer> on_main(Post post, std::function<void(Panels::Done)> run, std::string_view went_away) {
  auto [sender, receiver] = orvex_engine::one_shot<std::optional<std::string>>();
  std::function<void()> step = [sender = std::make_shared<orvex_engine::OneShotSender<std::optional<std::string>>>(
                                    std::move(sender)),
                                run = std::move(run)]() mutable {
    run([sender = std::move(sender)](std::optional<std::string> path) { sender->send(std::move(path)); });
  };
  if (std::expected<void, std::string> posted = post(std::move(step)); !posted) {
    co_return std::unexpected(orvex_wm_types::error::ApiError(orvex_wm_types::error::code::internal,
                                                              "cannot reach the main thread: " + posted.error()));
  }
  // The person may leave the chooser open as long as they like: no deadline.
  static const orvex_clock::SystemClock system;
  std::expected<std::optional<std::string>, orvex_engine::OneShotEnd> got =
      co_await receiver.wait(system, std::nullopt);
  if (!got) co_return std::unexpected(orvex_wm_types::error::ApiError(orvex_wm_types::error::code::internal, went_away));
  co_return std::move(*got);
}

}  // namespace

orvex_engine::Task<Answer> pick(Post post, std::shared_ptr<Panels> panels, bool folder,
                                std::optional<std::string> start) {
  std::function<void(Panels::Done)> run = [panels = std::move(panels), folder,
                                           start = std::move(start)](Panels::Done done) {
    panels->run_panel(folder, start, std::move(done));
  };
  Answer answer = co_await on_main(std::move(post), std::move(run), "the picker went away before answering");
  co_return answer;
}

orvex_engine::Task<Answer> choose_save_path_within(Post post, std::shared_ptr<Panels> panels, std::string name,
                                                   const orvex_clock::Clock& clock) {
  using Sender = orvex_engine::OneShotSender<std::optional<std::string>>;
  auto [sender, receiver] = orvex_engine::one_shot<std::optional<std::string>>();
  auto [started_sender, started] = orvex_engine::one_shot<bool>();
  // 0 while queued, 1 once the main thread took the step, 2 once the wait gave up on it: whichever
  // side moves it from 0 first decides.
  auto gate = std::make_shared<std::atomic<int>>(0);
  std::function<void()> step = [sender = std::make_shared<Sender>(std::move(sender)),
                                started_sender = std::make_shared<orvex_engine::OneShotSender<bool>>(
                                    std::move(started_sender)),
                                gate, panels = std::move(panels), name = std::move(name)]() mutable {
    int queued = 0;
    if (!gate->compare_exchange_strong(queued, 1)) return;  // given up on: nothing is shown
    started_sender->send(true);
    panels->run_save_panel(name, [sender = std::move(sender)](std::optional<std::string> path) {
      sender->send(std::move(path));
    });
  };
  if (std::expected<void, std::string> posted = post(std::move(step)); !posted) {
    co_return std::unexpected(orvex_wm_types::error::ApiError(orvex_wm_types::error::code::internal,
                                                              "cannot reach the main thread: " + posted.error()));
  }
  constexpr std::string_view kWentAway = "the Save panel went away before answering";
  std::expected<bool, orvex_engine::OneShotEnd> up =
      co_await started.wait(clock, orvex_clock::deadline_after(clock, kStartLimit));
  if (!up && up.error() == orvex_engine::OneShotEnd::timeout) {
    int queued = 0;
    if (gate->compare_exchange_strong(queued, 2)) {
      co_return std::unexpected(orvex_wm_types::error::ApiError(
          orvex_wm_types::error::code::internal,
          "cannot reach the main thread: it did not put the Save panel up within 10 seconds"));
    }
    // It started just as the limit came: the person answers as usual.
  }
  // A step dropped unrun closes both channels: the wait below then reports the chooser gone.
  // The person may leave the chooser open as long as they like: no deadline.
  std::expected<std::optional<std::string>, orvex_engine::OneShotEnd> got =
      co_await receiver.wait(clock, std::nullopt);
  if (!got) {
    co_return std::unexpected(orvex_wm_types::error::ApiError(orvex_wm_types::error::code::internal, kWentAway));
  }
  co_return std::move(*got);
}

orvex_engine::Task<Answer> choose_save_path(Post post, std::shared_ptr<Panels> panels, std::string name) {
  std::function<void(Panels::Done)> run = [panels = std::move(panels), name = std::move(name)](Panels::Done done) {
    panels->run_save_panel(name, std::move(done));
  };
  Answer answer = co_await on_main(std::move(post), std::move(run), "the Save panel went away before answering");
  co_return answer;
}

}  // namespace orvex_native_views::dialog
