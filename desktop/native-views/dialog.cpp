#include "desktop/native-views/dialog.h"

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

orvex_engine::Task<Answer> choose_save_path(Post post, std::shared_ptr<Panels> panels, std::string name) {
  std::function<void(Panels::Done)> run = [panels = std::move(panels), name = std::move(name)](Panels::Done done) {
    panels->run_save_panel(name, std::move(done));
  };
  Answer answer = co_await on_main(std::move(post), std::move(run), "the Save panel went away before answering");
  co_return answer;
}

}  // namespace orvex_native_views::dialog
