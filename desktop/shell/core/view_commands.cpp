#include "desktop/shell/core/view_commands.h"

#include <utility>

#include "desktop/native-views/picker.h"
#include "desktop/shell/core/core.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"

namespace orvex_desktop::view_commands {
namespace {

namespace dialog = orvex_native_views::dialog;
using orvex_host::host::DispatchResult;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;

}  // namespace

bool handles(std::string_view name) { return name == "system.pickPath"; }

orvex_engine::Task<std::optional<DispatchResult>> command(std::shared_ptr<api::Core> core, std::string name, Value args) {
  if (!handles(name)) co_return std::nullopt;
  auto decoded = orvex_wm_types::error::parse<orvex_wm_types::args::system::PickPathArgs>(std::move(args));
  if (!decoded) co_return DispatchResult(std::unexpected(std::move(decoded.error())));
  // The chooser stands over the main window: none before the windowed shell exists.
  if (core->app() == nullptr) {
    co_return DispatchResult(std::unexpected(ApiError(orvex_wm_types::error::code::internal, "no app handle")));
  }
  const dialog::PickKind kind = dialog::parse_pick_kind(decoded->kind.value_or(""));
  dialog::Picked picked = co_await core->pick(kind, std::move(decoded->start_dir));
  if (!picked) co_return DispatchResult(std::unexpected(std::move(picked.error())));
  Object out;
  out.push_back("path", *picked ? Value(std::move(**picked)) : Value());
  co_return DispatchResult(Value(std::move(out)));
}

}  // namespace orvex_desktop::view_commands
