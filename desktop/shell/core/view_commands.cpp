#include "desktop/shell/core/view_commands.h"

#include <algorithm>
#include <utility>

#include "desktop/native-views/main_window.h"
#include "desktop/native-views/picker.h"
#include "desktop/settings/store.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/reply.h"
#include "desktop/windows/api.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/quote.h"

namespace orvex_desktop::view_commands {
namespace {

namespace code = orvex_wm_types::error::code;
namespace dialog = orvex_native_views::dialog;
using orvex_host::host::DispatchResult;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;

ApiError no_app_handle() { return ApiError(code::internal, "no app handle"); }

// A window request the window could not take: its own reason, as the window layer's error.
ApiError refused(std::string why) { return ApiError(code::internal, std::move(why)); }

// The button pressed on the main window. "close" is the window manager's close, which the shell
// turns into hiding the main window; "zoom" restores a maximised window and maximises any other,
// also one that cannot say whether it is maximised.
DispatchResult press(api::Core& core, const std::string& action) {
  if (core.app() == nullptr) return std::unexpected(no_app_handle());
  const std::shared_ptr<orvex_native_views::MainWindow> window = orvex_windows::api::main_window(core);
  if (window == nullptr) return std::unexpected(ApiError(code::internal, "no main window"));
  std::expected<void, std::string> done;
  if (action == "close") {
    done = window->close();
  } else if (action == "minimize") {
    done = window->minimize();
  } else if (action == "zoom") {
    done = window->set_maximized(!window->is_maximized().value_or(false));
  } else {
    return std::unexpected(ApiError(code::invalid_args, "unknown chrome action " + orvex_json::quoted(action)));
  }
  if (!done) return std::unexpected(refused(std::move(done.error())));
  return reply::one("did", Value(action));
}

// The picked path joins the settings' granted paths, once.
orvex_wm_types::error::Result<void> keep_granted(api::Core& core, const std::string& path) {
  return core.settings_store().update([&](orvex_settings::settings::Settings& settings) {
    if (std::ranges::find(settings.granted_paths, path) == settings.granted_paths.end()) {
      settings.granted_paths.push_back(path);
    }
  });
}

orvex_engine::Task<DispatchResult> pick_path(std::shared_ptr<api::Core> core, Value args) {
  auto decoded = orvex_wm_types::error::parse<orvex_wm_types::args::system::PickPathArgs>(std::move(args));
  if (!decoded) co_return DispatchResult(std::unexpected(std::move(decoded.error())));
  // The chooser stands over the main window: none before the windowed shell exists.
  if (core->app() == nullptr) co_return DispatchResult(std::unexpected(no_app_handle()));
  const dialog::PickKind kind = dialog::parse_pick_kind(decoded->kind.value_or(""));
  dialog::Picked picked = co_await core->pick(kind, std::move(decoded->start_dir));
  if (!picked) co_return DispatchResult(std::unexpected(std::move(picked.error())));
  if (!*picked) co_return DispatchResult(reply::one("path", Value()));
  std::string path = std::move(**picked);
  // A pick the settings could not keep is said: the person would otherwise take it as granted.
  auto save = [core, path] { return keep_granted(*core, path); };
  auto saved = co_await orvex_engine::blocking(std::move(save));
  if (!saved) co_return DispatchResult(std::unexpected(std::move(saved.error())));
  co_return DispatchResult(reply::one("path", Value(std::move(path))));
}

}  // namespace

std::vector<std::string_view> names() { return {"system.chrome", "system.pickPath"}; }

static bool serves(std::string_view name) { return name == "system.pickPath" || name == "system.chrome"; }

orvex_engine::Task<std::optional<DispatchResult>> command(std::shared_ptr<api::Core> core, std::string name, Value args) {
  if (!serves(name)) co_return std::nullopt;
  if (name == "system.pickPath") co_return co_await pick_path(std::move(core), std::move(args));
  auto decoded = orvex_wm_types::error::parse<orvex_wm_types::args::system::ChromeArgs>(std::move(args));
  if (!decoded) co_return DispatchResult(std::unexpected(std::move(decoded.error())));
  // Asking the window whether it is maximised waits for the main thread: on the blocking pool.
  auto work = [core, action = std::move(decoded->action)] { return press(*core, action); };
  co_return co_await orvex_engine::blocking(std::move(work));
}

}  // namespace orvex_desktop::view_commands
