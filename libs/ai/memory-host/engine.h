// The pair of handles through which a host program uses its memory: the runtime, which owns the
// profile's catalogue and serialises access to it, and the profile's default memory, configured
// for the injected model provider.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "libs/ai/dudo-memory-runtime/runtime.h"
#include "libs/ai/memory-domain/config.h"
#include "libs/ai/memory-host/llm.h"
#include "libs/platform/engine/task.h"

namespace memory_host {

struct Engine {
  std::shared_ptr<dudo_memory_runtime::MemoryRuntime> runtime;
  dudo_memory_runtime::MemoryHandle memory;

  // Opens the runtime over a `HostLlm` of the stage models, loads the catalogue's default memory
  // (never the selected one), stores `config` as its configuration unless it is already the
  // injected provider's ("orvex") and ready, loads the memory again and resumes the learning an
  // earlier process left unfinished (`Memory::resume`, in the background). Every failure is the
  // text of the runtime operation that failed, unchanged.
  static orvex_engine::Task<std::expected<Engine, std::string>> open(
      std::filesystem::path root, memory_domain::config::MemoryConfig config,
      std::shared_ptr<const llm::StageModels> models, dudo_memory_runtime::RuntimeOptions profile);
};

// The runtime's memory service: the memory service of the profile's catalogue, with the host's
// provider registered as "orvex".
dudo_memory_runtime::BuildService service_builder();

}  // namespace memory_host
