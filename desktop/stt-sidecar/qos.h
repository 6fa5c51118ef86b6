// The sidecar's thread classes: the serving threads run user-initiated and the offline corpus run
// utility, as the per-thread nice values of the program's priority classes (-5 and 5). ONNX
// Runtime's workers are started here too (`QosThreads`), each entering the class of its session.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "desktop/stt-sidecar/diagnostics.h"
#include "libs/platform/onnx/session.h"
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

// ONNX Runtime's threads for one session: each worker is a thread "speech-onnx" that stores
// whether its class is `Utility` in `OFFLINE`, enters the class, and then runs the work the
// runtime gives it. A worker that cannot start is the line "could not start an ONNX worker:
// {error}" on standard error (the runtime hears only that there is no thread).
class QosThreads {
 public:
  explicit QosThreads(Class cls) : class_(cls) {}
  Class cls() const { return class_; }

  // Makes the session's pool threads these.
  void install(orvex_onnx::SessionConfig& config) const;

 private:
  Class class_;
};

// The listening model's session settings: 4 intra-op threads, 1 inter-op thread, user-initiated
// workers.
orvex_onnx::SessionConfig parakeet_config();

}  // namespace orvex_stt_sidecar::qos
