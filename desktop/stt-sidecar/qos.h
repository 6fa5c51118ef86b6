// The sidecar's thread classes: the serving threads run user-initiated and the offline corpus run
// utility, as the per-thread nice values of the program's priority classes (-5 and 5). ONNX
// Runtime's workers are started here too (`QosThreads`), each entering the class of its session.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "desktop/stt-sidecar/diagnostics.h"
#include "libs/platform/priority/priority.h"

namespace orvex_stt_sidecar::qos {

enum class Class : std::uint8_t { UserInitiated, Utility };

// "UserInitiated" or "Utility", as messages name them.
std::string_view name_of(Class cls);
// The nice value of the class.
int nice_of(Class cls);

// True while the process works as an offline tool (the corpus run): set at start-up and by every
// worker as it starts (true exactly when its class is `Utility`); the speaking engine reads it
// when it builds its session.
extern std::atomic<bool> OFFLINE;

// Gives the calling thread the class. A refusal is the line "[speech-sidecar] could not set
// {class} on this thread (error {errno})", and the thread goes on at the class it has.
void set_class(Class cls, const Log& log,
               orvex_native_views::priority::System& system = orvex_native_views::priority::linux_system());

// ONNX Runtime's thread creation for one session: each worker is a thread "speech-onnx" that
// enters the class, stores it in `OFFLINE`, and then runs the work the runtime gives it.
class QosThreads {
 public:
  explicit QosThreads(Class cls) : class_(cls) {}
  Class cls() const { return class_; }

  // The runtime's creation call: `options` is a `QosThreads`. Answers the worker's handle, or
  // null after writing "could not start an ONNX worker: {error}" to standard error.
  static void* create(void* options, void (*work)(void*), void* param);
  // The runtime's join call: waits for the worker to end and frees its handle.
  static void join(void* handle);

 private:
  Class class_;
};

}  // namespace orvex_stt_sidecar::qos
