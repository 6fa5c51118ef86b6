// The clicked-content watch: a click into a window's content web view moves the native keyboard
// focus into that view without going through the window manager, so nothing would raise the
// window. The watch polls which content views of the shown windows hold the keyboard and raises
// and focuses a window whose content view newly took it. A view that took the keyboard on its own
// (a page just built grabbing it while it loads, or a page an agent drives) does not raise its
// window: the recorded focus is reconciled instead.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "libs/platform/engine/task.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::windows {

inline constexpr std::string_view kClickRaiseLogTarget = "orvex_windows::windows";
// The pause before every pass, on the registry's clock.
inline constexpr std::chrono::milliseconds kClickPollEvery{150};

// Forever: pauses `kClickPollEvery`, then makes one pass. A pass is skipped without a registry or
// native views, and while the launcher, the create sheet or expose is shown (the labels claimed
// before stay on record). Otherwise it asks the native views once which content views of the
// active workspace's top-level windows hold the keyboard because the person pressed into them,
// records them as `claimed_labels`, and for every newly claimed one whose window is not the
// focused one either reconciles the focus (just built, or driven by an agent) or raises and
// focuses the window. Ends only when its engine stops.
orvex_engine::Task<void> raise_clicked_content(std::shared_ptr<orvex_host::host::Host> host);

}  // namespace orvex_windows::windows
