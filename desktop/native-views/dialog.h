// The toolkit's own open and save choosers, for when the person has to choose a file, a folder or
// where to save: shown modally from the main thread, the chosen path handed back to callers anywhere.
// `Panels` is the toolkit side (GTK: `desktop/native-views/gtk/panels.h`); `pick` and
// `choose_save_path` reach it from any thread and wait, without a time limit, for the person.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/native-views/picker.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"

namespace orvex_native_views::dialog {

// The choosers. Main thread; each shows modally over the main window and returns at once, and
// `done` gets the chosen path once the person answers, or none when they cancelled or the chooser
// gave no usable path (one that is not UTF-8). The main loop goes on while a chooser is open, so
// other work queued to the main thread is not held up by the person.
class Panels {
 public:
  using Done = std::function<void(std::optional<std::string>)>;
  virtual ~Panels() = default;
  // A file or a folder, opening in `start` when it is given, not empty and holds no NUL byte.
  virtual void run_panel(bool folder, const std::optional<std::string>& start, Done done) = 0;
  // Where to save, the name field holding `name`; none without a chooser when `name` holds a NUL.
  virtual void run_save_panel(std::string_view name, Done done) = 0;
};

// A chosen path as the toolkit hands it over: none for no text or text that is not UTF-8.
std::optional<std::string> usable_path(const char* text);

// Queues a step to the main thread, or says why it cannot.
using Post = std::function<std::expected<void, std::string>(std::function<void()>)>;

// Runs `Panels::run_panel` on the main thread and answers its path. "internal" "cannot reach the
// main thread: " + the reason when the step cannot be queued; "internal" "the picker went away
// before answering" when it was dropped unrun.
orvex_engine::Task<orvex_wm_types::error::Result<std::optional<std::string>>> pick(
    Post post, std::shared_ptr<Panels> panels, bool folder, std::optional<std::string> start);

// The same with `Panels::run_save_panel` ("the Save panel went away before answering").
orvex_engine::Task<orvex_wm_types::error::Result<std::optional<std::string>>> choose_save_path(
    Post post, std::shared_ptr<Panels> panels, std::string name);

// How long the main thread has to put a Save chooser up once it is queued.
inline constexpr std::chrono::seconds kStartLimit{10};

// `choose_save_path` with a bounded wait for the main thread: when it has not started the chooser
// within `kStartLimit` by `clock` (a main loop that is stuck or gone), the answer is "internal"
// "cannot reach the main thread: it did not put the Save panel up within 10 seconds", and the
// chooser is never shown afterwards. Once the chooser is up the person takes as long as they like.
orvex_engine::Task<orvex_wm_types::error::Result<std::optional<std::string>>> choose_save_path_within(
    Post post, std::shared_ptr<Panels> panels, std::string name, const orvex_clock::Clock& clock);

}  // namespace orvex_native_views::dialog
