#include "desktop/memory-engine/sourcebook_serve.h"

#include <exception>
#include <variant>

#include "desktop/consent/task_policy.h"
#include "desktop/memory-engine/sourcebooks_boot.h"
#include "libs/platform/engine/engine.h"
#include "libs/tools/orvexcode-tools-core/context.h"
#include "libs/platform/json/codec.h"

namespace orvex_memory_engine::sourcebooks {

namespace code = orvex_wm_types::error::code;
using memory_host::sourcebooks::Library;
using orvex_json::Value;

namespace {

constexpr std::string_view kRemoveBook = "sourcebook.removeBook";
constexpr std::string_view kRemoveSource = "sourcebook.removeSource";

// The answering-tool command: the chat's tool set for the caller, the tool run with the
// caller's address and the library's folder.
orvex_engine::Task<Answer> tool_command(std::shared_ptr<Library> library, std::string_view tool_id, Value args,
                                        std::string caller) {
  if (library->chosen().empty()) co_return std::unexpected(ApiError(code::bad_args, kNoChoice));
  Value arguments = orvex_wm_types::error::optional(std::move(args));
  auto looked_up = [library, caller] { return library->tools(caller); };
  auto tools = co_await orvex_engine::blocking(std::move(looked_up));
  if (!tools) co_return std::unexpected(api(tools.error()));
  std::shared_ptr<dudo_sourcebook_runtime::tools::SourcebookTool> tool;
  for (const auto& candidate : *tools) {
    if (candidate->id() == tool_id) {
      tool = candidate;
      break;
    }
  }
  if (!tool) co_return std::unexpected(internal("the library offers no " + std::string(tool_id)));
  const orvexcode_tools_core::tool::ToolContext context =
      orvexcode_tools_core::tool::ToolContextBuilder(caller, library->root()).build();
  auto ran = co_await tool->execute(std::move(arguments), context);
  if (!ran) co_return std::unexpected(ApiError(code::bad_args, ran.error().to_string()));
  const Value* citations = ran->metadata.find("citations");
  orvex_json::Object out;
  out.push_back("tool", tool_id);
  out.push_back("ok", true);
  out.push_back("text", std::move(ran->output));
  out.push_back("step", std::move(ran->title));
  out.push_back("citations", citations ? *citations : Value(orvex_json::Array{}));
  out.push_back("books", orvex_json::to_value(library->chosen()));
  co_return Value(std::move(out));
}

}  // namespace

std::optional<std::string_view> tool_of(std::string_view command) {
  for (const ToolCommand& row : kToolCommands) {
    if (row.command == command) return row.tool;
  }
  return std::nullopt;
}

std::optional<ApiError> gate(const wires::Ctx& ctx, std::string_view name) {
  const std::string named(name);
  if (std::holds_alternative<wires::Outside>(ctx.reader)) {
    return ApiError(code::forbidden, named +
                                         " is not for a request from outside the workbench (a mail, or a notice "
                                         "nobody could trace); offer it to the host");
  }
  if (std::holds_alternative<wires::Viewers>(ctx.reader)) {
    return ApiError(code::forbidden, named +
                                         " is not for a viewer's request: a run woken by live chat reads nothing in "
                                         "the SourceBooks and adds nothing to them");
  }
  if ((name == kRemoveBook || name == kRemoveSource) && !ctx.is_console) {
    return ApiError(code::forbidden, named + " deletes what was read, for good: the person's to do, in Orvex itself");
  }
  return std::nullopt;
}

bool reads_paths(const wires::Ctx& ctx) {
  return ctx.is_console || orvex_policy::diagnostics::running_mode().get() != nullptr;
}

ApiError api(const memory_host::sourcebooks::LibraryError& error) { return ApiError(error.code, error.message); }
ApiError internal(std::string message) { return ApiError(code::internal, std::move(message)); }
ApiError internal(const sb_service::ServiceError& error) { return ApiError(code::internal, error.to_string()); }

orvex_engine::Task<Answer> serve_with(std::shared_ptr<Library> library, Value args, wires::Ctx ctx,
                                      std::string caller, std::string name) {
  if (auto refused = gate(ctx, name)) co_return std::unexpected(std::move(*refused));
  if (!library) co_return std::unexpected(ApiError(code::unavailable, kUnavailable));
  if (const std::optional<std::string_view> tool = tool_of(name)) {
    co_return co_await tool_command(std::move(library), *tool, std::move(args), std::move(caller));
  }
  // The book commands' database and file work stays off the engine's workers.
  const bool read_paths = reads_paths(ctx);
  auto work = [library = std::move(library), name = std::move(name), args = std::move(args), read_paths]() mutable {
    return run(*library, name, std::move(args), read_paths);
  };
  co_return co_await orvex_engine::blocking(std::move(work));
}

orvex_engine::Task<std::expected<orvex_json::Value, orvex_wm_types::error::ApiError>> serve(Value args, wires::Ctx ctx,
                                                                                             std::string caller,
                                                                                             std::string name) {
  co_return co_await serve_with(library(), std::move(args), std::move(ctx), std::move(caller), std::move(name));
}

}  // namespace orvex_memory_engine::sourcebooks
