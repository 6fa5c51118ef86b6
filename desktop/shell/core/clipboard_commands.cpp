#include "desktop/shell/core/clipboard_commands.h"

#include <utility>

#include "desktop/native-views/clipboard.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/reply.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/utf8.h"

namespace orvex_desktop::clipboard_commands {
namespace {

namespace clipboard = orvex_native_views::clipboard;
using orvex_host::host::DispatchResult;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;

// The headless program has no clipboard to reach.
ApiError unreachable(std::string_view verb) {
  return clipboard::failed(clipboard::Failure{clipboard::Failure::Stage::reach, "there is no display"}, verb);
}

using reply::one;

}  // namespace

bool handles(std::string_view name) {
  return name == "clipboard.read" || name == "clipboard.write" || name == "clipboard.clear";
}

orvex_engine::Task<std::optional<DispatchResult>> command(std::shared_ptr<api::Core> core, std::string name, Value args) {
  if (!handles(name)) co_return std::nullopt;
  std::shared_ptr<clipboard::Board> board = core->clipboard();
  const std::shared_ptr<const orvex_clock::Clock>& clock = core->clock_handle();
  if (name == "clipboard.read") {
    if (!board) co_return DispatchResult(std::unexpected(unreachable("read from")));
    orvex_wm_types::error::Result<std::string> text = co_await clipboard::read(std::move(board), clock);
    if (!text) co_return DispatchResult(std::unexpected(std::move(text.error())));
    co_return DispatchResult(one("text", Value(std::move(*text))));
  }
  if (name == "clipboard.write") {
    auto decoded = orvex_wm_types::error::parse<orvex_wm_types::args::clipboard::WriteArgs>(std::move(args));
    if (!decoded) co_return DispatchResult(std::unexpected(std::move(decoded.error())));
    if (!board) co_return DispatchResult(std::unexpected(unreachable("write to")));
    const std::size_t written = orvex_json::utf8_length(decoded->text);
    orvex_wm_types::error::Result<void> done = co_await clipboard::write(std::move(board), clock, std::move(decoded->text));
    if (!done) co_return DispatchResult(std::unexpected(std::move(done.error())));
    co_return DispatchResult(one("written", Value(static_cast<std::uint64_t>(written))));
  }
  if (!board) co_return DispatchResult(std::unexpected(unreachable("clear")));
  orvex_wm_types::error::Result<void> done = co_await clipboard::clear(std::move(board), clock);
  if (!done) co_return DispatchResult(std::unexpected(std::move(done.error())));
  co_return DispatchResult(one("cleared", Value(true)));
}

}  // namespace orvex_desktop::clipboard_commands
