#include "desktop/native-views/clipboard.h"

#include <mutex>
#include <utility>

#include "libs/platform/engine/oneshot.h"

namespace orvex_native_views::clipboard {
namespace {

// The one way back from a board: the first answer counts, later ones are dropped. Destroyed
// unanswered (with the board's last copy of `done`), it closes the channel.
template <class T>
using Reply = orvex_engine::FirstAnswer<T>;

// Hands `ask` a `done` for the board and waits for what it is given: the board's outcome, a
// failure to reach the clipboard when `done` went uncalled, or the time-out after `kLimit`.
template <class T>
orvex_engine::Task<Outcome<T>> answer_of(const orvex_clock::Clock& clock,
                                         std::function<void(std::function<void(Outcome<T>)>)> ask) {
  auto [sender, receiver] = orvex_engine::one_shot<Outcome<T>>();
  auto reply = std::make_shared<Reply<Outcome<T>>>(std::move(sender));
  std::function<void(Outcome<T>)> done = [reply](Outcome<T> outcome) { reply->send(std::move(outcome)); };
  reply.reset();  // `done` holds the only way back now
  ask(std::move(done));
  const std::optional<orvex_clock::SteadyTime> deadline = orvex_clock::deadline_after(clock, kLimit);
  std::expected<Outcome<T>, orvex_engine::OneShotEnd> got = co_await receiver.wait(clock, deadline);
  if (got) co_return std::move(*got);
  if (got.error() == orvex_engine::OneShotEnd::timeout) {
    co_return std::unexpected(Failure{Failure::Stage::act, "no answer within 5s"});
  }
  co_return std::unexpected(Failure{Failure::Stage::reach, "the clipboard went away before it answered"});
}

}  // namespace

ApiError failed(Failure failure, std::string_view verb) {
  const std::string_view said = failure.stage == Failure::Stage::reach ? std::string_view("reach") : verb;
  return ApiError(orvex_wm_types::error::code::internal,
                  "could not " + std::string(said) + " the clipboard: " + failure.text);
}

orvex_engine::Task<Result<std::string>> read(std::shared_ptr<Board> board,
                                             std::shared_ptr<const orvex_clock::Clock> clock) {
  std::function<void(std::function<void(Outcome<std::optional<std::string>>)>)> ask =
      [board](std::function<void(Outcome<std::optional<std::string>>)> done) { board->read_text(std::move(done)); };
  Outcome<std::optional<std::string>> got = co_await answer_of(*clock, std::move(ask));
  if (!got) co_return std::unexpected(failed(std::move(got.error()), "read from"));
  co_return got->value_or(std::string());
}

orvex_engine::Task<Result<void>> write(std::shared_ptr<Board> board, std::shared_ptr<const orvex_clock::Clock> clock,
                                       std::string text) {
  std::function<void(std::function<void(Outcome<void>)>)> ask =
      [board, text = std::move(text)](std::function<void(Outcome<void>)> done) mutable {
        board->write_text(std::move(text), std::move(done));
      };
  Outcome<void> got = co_await answer_of(*clock, std::move(ask));
  if (!got) co_return std::unexpected(failed(std::move(got.error()), "write to"));
  co_return Result<void>{};
}

orvex_engine::Task<Result<void>> clear(std::shared_ptr<Board> board, std::shared_ptr<const orvex_clock::Clock> clock) {
  std::function<void(std::function<void(Outcome<void>)>)> ask =
      [board](std::function<void(Outcome<void>)> done) { board->clear(std::move(done)); };
  Outcome<void> got = co_await answer_of(*clock, std::move(ask));
  if (!got) co_return std::unexpected(failed(std::move(got.error()), "clear"));
  co_return Result<void>{};
}

}  // namespace orvex_native_views::clipboard
