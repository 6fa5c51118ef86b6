// The memory's boot, once per process during start-up: the older layout's data retired, the
// SourceBooks started, the memory engine opened and the assistant chat's transcript record
// attached. The engine and the record are kept in set-once cells for the rest of the process;
// the accessors read them without a lock from any thread and answer none until they are set.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/memory-engine/dag_record.h"
#include "desktop/memory-engine/engine.h"
#include "libs/platform/engine/task.h"

namespace orvex_host::host {
class Host;
}
namespace orvex_chat::chat {
class Chat;
}

namespace orvex_memory_engine::boot_adapter {

inline constexpr std::string_view kNoRoot = "no home directory for Orvex's memory";
inline constexpr std::string_view kChatHasRecord = "the chat already has a record";
inline constexpr std::string_view kOpenedTwice = "Orvex's memory was opened twice";

// A process-wide cell written at most once and never cleared; readers load it with acquire
// ordering and take no lock. The kept value lives as long as the process.
template <class T>
class SetOnce {
 public:
  constexpr SetOnce() noexcept = default;
  SetOnce(const SetOnce&) = delete;
  SetOnce& operator=(const SetOnce&) = delete;

  // Keeps `value` unless a value was kept already (then `value` is dropped); whether it was kept.
  bool set(T value) {
    const T* made = new T(std::move(value));
    const T* none = nullptr;
    if (cell_.compare_exchange_strong(none, made, std::memory_order_acq_rel, std::memory_order_acquire)) return true;
    delete made;
    return false;
  }
  // The kept value; null before `set`.
  const T* get() const noexcept { return cell_.load(std::memory_order_acquire); }

 private:
  std::atomic<const T*> cell_{nullptr};  // never freed
};

// The open engine and the assistant chat's transcript record, kept by the first successful boot.
extern SetOnce<Engine> ENGINE;
extern SetOnce<std::shared_ptr<dag_record::DagRecord>> RECORD;

// Boots the memory for the assistant chat; `chat` outlives the boot. A second boot after a
// successful one does nothing.
orvex_engine::Task<std::expected<void, std::string>> boot(std::shared_ptr<orvex_host::host::Host> host,
                                                          orvex_chat::chat::Chat& chat);

// ORVEX_MEMORY_ENGINE when set and not empty, else HOME/.orvex-desktop; none with neither.
std::optional<std::filesystem::path> root();

const Engine* engine();
std::shared_ptr<dag_record::DagRecord> record();

// The engine's memory and the record's conversation, once both cells are set.
struct Live {
  dudo_memory_runtime::MemoryHandle memory;
  std::string conversation;
};
std::optional<Live> live();

}  // namespace orvex_memory_engine::boot_adapter
