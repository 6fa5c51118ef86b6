#include "libs/platform/v8/platform.h"

#include <memory>
#include <mutex>

#include <libplatform/libplatform.h>
#include <v8.h>

namespace orvex_v8 {

void initialize() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Kept for the life of the process: isolates may run on any thread until exit, and V8 is never
    // disposed (its teardown would race with them).
    static std::unique_ptr<v8::Platform> platform = v8::platform::NewDefaultPlatform();
    v8::V8::InitializePlatform(platform.get());
    v8::V8::Initialize();
  });
}

}  // namespace orvex_v8
