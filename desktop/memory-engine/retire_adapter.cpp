#include "desktop/memory-engine/retire_adapter.h"

#include <array>
#include <filesystem>
#include <string>

#include "libs/ai/memory-host/retire_adapter.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/fs/profile.h"
#include "libs/platform/log/log.h"

namespace orvex_memory_engine::retire_adapter {

void retire_old_data() {
  const auto home = orvex_fs::env_text("HOME");
  if (!home || home->empty()) return;
  const std::filesystem::path folder = std::filesystem::path(*home) / ".orvex-desktop";
  constexpr std::array<std::string_view, 2> kNames = {"memory", "conversation"};
  const std::string stamp = orvex_clock::local_time_text(orvex_clock::SystemClock().now(), "%Y%m%d");
  const auto moved = memory_host::retire_adapter::retire(folder, kNames, ".old-memory-retired", stamp);
  if (!moved) {
    ORVEX_LOG_WARN(kLogTarget, "memory: could not move the retired memory bank and archive aside in {}: {}",
                   folder.string(), moved.error().message());
    return;
  }
  if (moved->empty()) return;
  std::string entries;
  for (const auto& entry : *moved) {
    if (!entries.empty()) entries += ", ";
    entries += entry.from.string() + " -> " + entry.to.string();
  }
  ORVEX_LOG_INFO(kLogTarget, "memory: moved the retired memory bank and archive aside: {}", entries);
}

}  // namespace orvex_memory_engine::retire_adapter
