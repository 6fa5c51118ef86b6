// The text of the system clipboard, for the `clipboard.*` commands: read, write and clear.
//
// The clipboard itself is reached through `Board`, a narrow interface the windowed program
// implements on GTK (`gtk/clipboard_gtk.h`, on the main thread) and tests fake
// (`libs/testing/fake_clipboard.h`). A board answers each operation once, from any thread; this
// layer waits for that answer for at most `kLimit` and turns failures into the commands' errors.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/wm-types/error.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"

namespace orvex_native_views::clipboard {

// How long an operation waits for the clipboard's answer; a later answer is dropped.
inline constexpr std::chrono::seconds kLimit{5};

// Why a board could not do an operation: it did not reach the clipboard at all (no display, no
// main loop), or the clipboard refused the operation; with the reason in words.
struct Failure {
  enum class Stage : unsigned char { reach, act };
  Stage stage = Stage::act;
  std::string text;
};

template <class T>
using Outcome = std::expected<T, Failure>;

// The system clipboard, opened afresh by each operation. Each operation calls `done` at most once,
// on any thread; a `done` destroyed uncalled means the clipboard could not be reached.
class Board {
 public:
  virtual ~Board() = default;
  // The clipboard's text; none when it holds no text (only an image, say, or nothing).
  virtual void read_text(std::function<void(Outcome<std::optional<std::string>>)> done) = 0;
  // Replaces the clipboard's contents by `text`.
  virtual void write_text(std::string text, std::function<void(Outcome<void>)> done) = 0;
  // Empties the clipboard: afterwards it holds no text.
  virtual void clear(std::function<void(Outcome<void>)> done) = 0;
};

using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

// The error of a failed operation: "internal", "could not " + the verb ("reach" when the
// clipboard was not reached, else "read from", "write to" or "clear") + " the clipboard: " + why.
ApiError failed(Failure failure, std::string_view verb);

// The clipboard's text, empty when it holds none.
orvex_engine::Task<Result<std::string>> read(std::shared_ptr<Board> board, std::shared_ptr<const orvex_clock::Clock> clock);
orvex_engine::Task<Result<void>> write(std::shared_ptr<Board> board, std::shared_ptr<const orvex_clock::Clock> clock,
                                       std::string text);
orvex_engine::Task<Result<void>> clear(std::shared_ptr<Board> board, std::shared_ptr<const orvex_clock::Clock> clock);

}  // namespace orvex_native_views::clipboard
