// Script evaluation in WebKitGTK web views, user scripts and web processes, as free functions on a
// `WebKitWebView`; `GtkNativeViews` wraps them for its labelled views.
//
// With a gesture a script runs through WebKit's public evaluation call, which treats it as if the
// person had acted (it may open windows, start media). Without a gesture it runs through the
// program's web-process extension `orvex-webext.so` (a message to the page), which does not grant
// those rights; when the extension did not load there is no answer, never a fall-back to the
// gesture call.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/native-views/api.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"

typedef struct _WebKitWebView WebKitWebView;

namespace orvex_native_views::gtk::eval {

// The names of the messages the extension answers.
inline constexpr const char* kEvalMessage = "orvex.eval";
inline constexpr const char* kPidMessage = "orvex.pid";
inline constexpr const char* kWorldMessage = "orvex.world";

inline constexpr std::chrono::seconds kEvalLimit{10};
inline constexpr std::chrono::seconds kProcessLimit{5};

// Called once, on the main thread, with the page's answer text, or none (the script did not
// compile or threw outside the envelope, the view went away, the extension did not answer).
using TextDone = std::function<void(std::optional<std::string>)>;

// Main thread: runs the JavaScript `text` (whole, NUL bytes included) in the view's main frame,
// in the page's world (no world) or the named script world, and hands its string result to `done`.
void run_script(WebKitWebView* view, std::string_view text, const std::optional<std::string>& world, Gesture gesture,
                TextDone done);

// Queues a step to the main thread; false when it cannot (the loop is gone).
using Post = std::function<bool(std::function<void()>)>;
// Main thread: the web view to work on, or null when it is gone.
using FindView = std::function<WebKitWebView*()>;

// Evaluates `script` inside the envelope (`webkit_eval::evaluation_text`) in the view `find`
// answers on the main thread and reads the answer with `webkit_eval::parse`: no answer when the
// step cannot be posted, the view is gone or the page answered nothing; "timeout" when nothing came
// within `kEvalLimit` on `clock` (a later answer is dropped). `clock` must outlive the task.
orvex_engine::Task<EvalAnswer> evaluate(Post post, FindView find, const orvex_clock::Clock& clock, std::string script,
                                        std::optional<std::string> world, Gesture gesture);

// Main thread: installs `source` in the view's user content manager, run at document start of
// every later main-frame load in the named world (the page's world for an empty name). A source
// this function added to the view before, in any world, is not added again.
UserScript add_user_script(WebKitWebView* view, std::string_view world, std::string_view source);

// Main thread: asks the view's web process for its id through the extension; `done` gets it, or
// none when the page has no process that answers.
void ask_process_id(WebKitWebView* view, std::function<void(std::optional<pid_t>)> done);

// Asks the view's web process for its id (within `kProcessLimit` on `clock`): a page without an
// answering process is not ended. The process is then ended by WebKit, which knows which process it
// started for the view; the id the process reports is never signalled, only answered.
orvex_engine::Task<ProcessEnded> end_process(Post post, FindView find,
                                                                 const orvex_clock::Clock& clock);

}  // namespace orvex_native_views::gtk::eval
