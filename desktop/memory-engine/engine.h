// The desktop's memory engine: the runtime and the one memory the desktop works with, opened with
// the desktop's memory profile ("Orvex", "orvex-memory", "desktop") and configuration.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "libs/ai/memory-host/engine.h"
#include "libs/ai/memory-host/llm.h"
#include "libs/platform/engine/task.h"

namespace orvex_memory_engine {

struct Engine {
  std::shared_ptr<dudo_memory_runtime::MemoryRuntime> runtime;
  dudo_memory_runtime::MemoryHandle memory;

  // `memory_host::Engine::open` with `desktop_config()` and the desktop profile.
  static orvex_engine::Task<std::expected<Engine, std::string>> open(
      std::filesystem::path root, std::shared_ptr<const memory_host::llm::StageModels> models);
};

}  // namespace orvex_memory_engine
