#include "libs/platform/v8/platform.h"

#include <memory>
#include <mutex>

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
    // TurboFan leaves functions of more bytecode than this to the interpreter and the baseline
    // code. The TypeScript compiler's checker is one function of 29 KB of bytecode that every
    // transpile calls once: optimizing it took 8 s of a core and over 1 GB of memory and gained
    // nothing measurable. A script's function that large is rare, and it still runs as baseline code.
    v8::V8::SetFlagsFromString("--max-optimized-bytecode-size=16384");
    static std::unique_ptr<v8::Platform> platform = v8::platform::NewDefaultPlatform();
    v8::V8::InitializePlatform(platform.get());
    v8::V8::Initialize();
    the_platform = platform.get();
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
