#include "desktop/memory-engine/engine.h"

#include <utility>

#include "desktop/memory-engine/desktop_config.h"

namespace orvex_memory_engine {

orvex_engine::Task<std::expected<Engine, std::string>> Engine::open(
    std::filesystem::path root, std::shared_ptr<const memory_host::llm::StageModels> models) {
  auto opened = co_await memory_host::Engine::open(std::move(root), desktop_config(), std::move(models),
                                                   dudo_memory_runtime::desktop_options());
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  co_return Engine{std::move(opened->runtime), std::move(opened->memory)};
}

}  // namespace orvex_memory_engine
