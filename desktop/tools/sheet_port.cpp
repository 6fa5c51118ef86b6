#include "desktop/tools/sheet_port.h"

#include "desktop/tools/paths.h"

namespace orvex_tools::env {

std::filesystem::path SheetPort::tools_dir() const { return paths::tools_dir(); }

orvex_engine::Task<Result<source::Shared>> SheetPort::registry() { return source::registry_from_env(); }

orvex_engine::Task<Result<bool>> SheetPort::confirm(Card) {
  co_return std::unexpected(orvex_wm_types::error::ApiError(
      "forbidden", "the package's consent sheet is the person's approval of its tools; no card is shown for them"));
}

}  // namespace orvex_tools::env
