#include "libs/platform/v8/platform.h"

#include <memory>
#include <mutex>
#include <string>

#include <libplatform/libplatform.h>
#include <v8.h>

namespace orvex_v8 {
namespace {

// Kept for the life of the process: isolates may run on any thread until exit, and V8 is never
// disposed (its teardown would race with them).
v8::Platform* the_platform = nullptr;

}  // namespace

void initialize() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Flags are read once, before V8 is set up.
    constexpr std::size_t kWasmPageBytes = std::size_t{64} << 10;
    const std::string flags = "--wasm-max-mem-pages=" + std::to_string(kMaxWasmMemoryBytes / kWasmPageBytes);
    v8::V8::SetFlagsFromString(flags.c_str(), flags.size());
    // Never freed, not even by the static destructors at exit: an isolate thread may still be
    // disposing of its isolate then.
    v8::Platform* const platform = v8::platform::NewDefaultPlatform().release();
    v8::V8::InitializePlatform(platform);
    v8::V8::Initialize();
    the_platform = platform;
  });
}

v8::Platform& platform() {
  initialize();
  return *the_platform;
}

void dispose_isolate(v8::Isolate* isolate) {
  v8::platform::NotifyIsolateShutdown(&platform(), isolate);
  isolate->Dispose();
}

}  // namespace orvex_v8
