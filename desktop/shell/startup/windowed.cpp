#include "desktop/shell/startup/windowed.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "desktop/shell/core/page_call.h"
#include "desktop/shell/core/window_ipc.h"
#include "desktop/shell/startup/starting_card.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/focus.h"
#include "desktop/windows/global_shortcuts.h"
#include "desktop/windows/key_monitor.h"
#include "libs/platform/log/log.h"

namespace orvex_desktop::windowed {

namespace {

// Functions of the program that only the windowed module calls: named here so that the program
// links them in and exports them to the module.
[[gnu::used]] const void* const kForTheModule[] = {
    reinterpret_cast<const void*>(&page_call::wm_call),
    reinterpret_cast<const void*>(&window_ipc::register_bodies),
    reinterpret_cast<const void*>(&orvex_windows::windows::remember_inner_size),
    reinterpret_cast<const void*>(&orvex_windows::keymonitor::install),
    reinterpret_cast<const void*>(&orvex_windows::global_keys::install),
    reinterpret_cast<const void*>(&orvex_windows::global_keys::follow),
    reinterpret_cast<const void*>(&orvex_windows::windows::hand_keyboard),
    reinterpret_cast<const void*>(&starting_card::close_after_first_frame),
};

}  // namespace

Entry load() {
  constexpr std::string_view kTarget = "orvex_desktop::windowed";
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    ORVEX_LOG_ERROR(kTarget, "the windowed shell: where this program lies is unknown: {}", ec.message());
    return nullptr;
  }
  const std::filesystem::path module = exe.parent_path() / kModuleFile;
  // Every symbol at once: a module that does not fit this program is refused here, not later.
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    std::fprintf(stderr, "[orvex-desktop] the windowed shell could not be loaded, running without windows: %s\n",
                 why != nullptr ? why : "unknown error");
    ORVEX_LOG_ERROR(kTarget, "the windowed shell could not be loaded: {}", why != nullptr ? why : "unknown error");
    return nullptr;
  }
  void* entry = ::dlsym(handle, kEntryName);
  if (entry == nullptr) {
    ORVEX_LOG_ERROR(kTarget, "the windowed shell has no entry {}", kEntryName);
    return nullptr;
  }
  return reinterpret_cast<Entry>(entry);
}

}  // namespace orvex_desktop::windowed
