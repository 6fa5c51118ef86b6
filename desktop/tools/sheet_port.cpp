#include "desktop/tools/sheet_port.h"

#include "desktop/tools/commands.h"
#include "desktop/tools/paths.h"

namespace orvex_tools::env {

std::filesystem::path SheetPort::tools_dir() const { return paths::tools_dir(); }

orvex_engine::Task<Result<source::Shared>> SheetPort::registry() { return source::registry_from_env(); }

orvex_engine::Task<Result<bool>> SheetPort::confirm(Card) {
  // The sheet itself was the person's approval: nothing more is ever asked of anyone here.
  co_return std::unexpected(orvex_wm_types::error::ApiError("forbidden", std::string(commands::kPersonsOnly)));
}

}  // namespace orvex_tools::env
