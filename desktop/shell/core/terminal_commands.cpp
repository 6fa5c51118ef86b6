#include "desktop/shell/core/terminal_commands.h"

#include <cstdint>
#include <utility>

#include "desktop/shell/core/clipboard_commands.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/reply.h"
#include "desktop/terminal/exec.h"
#include "desktop/terminal/storage_clean.h"
#include "desktop/terminal/storage_preflight.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/engine.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/utf8.h"

namespace orvex_desktop::terminal_commands {
namespace {

using orvex_host::host::DispatchResult;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;
namespace code = orvex_wm_types::error::code;
namespace args = orvex_wm_types::args::terminal;

// A terminal's error text as the command's error: "not_found" when the window the caller named has
// no terminal session, "internal" when the session failed.
template <class T>
std::unexpected<ApiError> failed(api::Core& core, std::string_view window_id, std::expected<T, std::string>&& failed) {
  if (!core.terminals().has(window_id)) return std::unexpected(ApiError(code::not_found, std::move(failed).error()));
  return std::unexpected(ApiError::from(std::move(failed).error()));
}

DispatchResult done() { return DispatchResult(reply::one("ok", Value(true))); }

DispatchResult write(api::Core& core, Value given) {
  auto decoded = orvex_wm_types::error::parse<args::TermWriteArgs>(std::move(given));
  if (!decoded) return DispatchResult(std::unexpected(std::move(decoded.error())));
  if (auto wrote = core.terminals().write(decoded->window_id, decoded->data); !wrote) {
    return DispatchResult(failed(core, decoded->window_id, std::move(wrote)));
  }
  return done();
}

DispatchResult resize(api::Core& core, Value given) {
  auto decoded = orvex_wm_types::error::parse<args::TermResizeArgs>(std::move(given));
  if (!decoded) return DispatchResult(std::unexpected(std::move(decoded.error())));
  if (auto resized = core.terminals().resize(decoded->window_id, decoded->cols, decoded->rows); !resized) {
    return DispatchResult(failed(core, decoded->window_id, std::move(resized)));
  }
  return done();
}

orvex_engine::Task<DispatchResult> paste(std::shared_ptr<api::Core> core, Caller caller, Value given) {
  std::string why = clipboard_commands::reason_of(given);
  auto decoded = orvex_wm_types::error::parse<args::PasteArgs>(std::move(given));
  if (!decoded) co_return DispatchResult(std::unexpected(std::move(decoded.error())));
  std::string text;
  if (decoded->text) {
    text = std::move(*decoded->text);
  } else {
    orvex_wm_types::error::Result<std::string> read =
        co_await clipboard_commands::read_text(core, std::move(caller), std::move(why));
    if (!read) co_return DispatchResult(std::unexpected(std::move(read.error())));
    text = std::move(*read);
  }
  Object answer;
  if (text.empty()) {
    answer.push_back("pasted", Value(std::uint64_t{0}));
    answer.push_back("bracketed", Value(false));
    co_return DispatchResult(Value(std::move(answer)));
  }
  std::expected<bool, std::string> bracketed = core->terminals().paste(decoded->window_id, text);
  if (!bracketed) co_return DispatchResult(failed(*core, decoded->window_id, std::move(bracketed)));
  const std::uint64_t waiting = core->terminals().backlog(decoded->window_id).transform([](const auto& b) {
    return b.bytes;
  }).value_or(0);
  answer.push_back("pasted", Value(static_cast<std::uint64_t>(orvex_json::utf8_length(text))));
  answer.push_back("bracketed", Value(*bracketed));
  answer.push_back("waiting", Value(waiting));
  co_return DispatchResult(Value(std::move(answer)));
}

orvex_engine::Task<DispatchResult> exec(std::shared_ptr<api::Core> core, Value given) {
  auto decoded = orvex_wm_types::error::parse<orvex_terminal::pty::exec::ExecArgs>(std::move(given));
  if (!decoded) co_return DispatchResult(std::unexpected(std::move(decoded.error())));
  std::optional<std::string> workspace = orvex_windows::windows::workspace_of_window(*core, decoded->window_id);
  orvex_terminal::pty::PtyManager& terminals = core->terminals();
  std::shared_ptr<orvex_host::host::Host> host = std::move(core);
  co_return co_await orvex_terminal::pty::exec::run(std::move(host), terminals, std::move(*decoded),
                                                    std::move(workspace));
}

namespace storage = orvex_terminal::storage;

orvex_engine::Task<DispatchResult> storage_command(std::shared_ptr<api::Core> core, std::string name, Value given) {
  namespace records = orvex_wm_types::args::storage;
  std::shared_ptr<const orvex_clock::Clock> clock = core->clock_handle();
  if (name == "storage.report") {
    co_return DispatchResult(co_await orvex_engine::blocking([core, clock] { return storage::report(*core, *clock); }));
  }
  if (name == "storage.plan") {
    auto decoded = orvex_wm_types::error::parse<records::PlanArgs>(std::move(given));
    if (!decoded) co_return DispatchResult(std::unexpected(std::move(decoded.error())));
    std::vector<std::string> ids = std::move(decoded->ids).value_or(std::vector<std::string>{});
    co_return DispatchResult(co_await orvex_engine::blocking([core, clock, ids = std::move(ids)] {
      return storage::clean::to_json(storage::clean::plan(*core, ids, *clock));
    }));
  }
  auto decoded = orvex_wm_types::error::parse<records::CleanArgs>(std::move(given));
  if (!decoded) co_return DispatchResult(std::unexpected(std::move(decoded.error())));
  std::vector<std::string> ids = std::move(decoded->ids).value_or(std::vector<std::string>{});
  co_return co_await orvex_engine::blocking(
      [core, clock, ids = std::move(ids), confirm = std::move(decoded->confirm_shared)] {
        return DispatchResult(storage::clean::perform(*core, ids, confirm, *clock));
      });
}

}  // namespace

std::vector<std::string_view> names() {
  return {"storage.clean", "storage.plan", "storage.report", "terminal.exec", "terminal.paste", "terminal.resize",
          "terminal.write"};
}


orvex_engine::Task<std::optional<DispatchResult>> command(std::shared_ptr<api::Core> core, Caller caller,
                                                          std::string name, Value args) {
  if (name == "terminal.write") co_return write(*core, std::move(args));
  if (name == "terminal.resize") co_return resize(*core, std::move(args));
  if (name == "terminal.paste") co_return co_await paste(std::move(core), std::move(caller), std::move(args));
  if (name == "terminal.exec") co_return co_await exec(std::move(core), std::move(args));
  if (name.starts_with("storage.")) co_return co_await storage_command(std::move(core), std::move(name), std::move(args));
  co_return std::nullopt;
}

}  // namespace orvex_desktop::terminal_commands
