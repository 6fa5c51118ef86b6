#include "desktop/stt-sidecar/qos.h"

#include <exception>
#include <string>
#include <thread>

#include "libs/platform/thread/thread.h"

namespace orvex_stt_sidecar::qos {

std::atomic<bool> OFFLINE{false};

std::string_view name_of(Class cls) { return cls == Class::Utility ? "Utility" : "UserInitiated"; }

int nice_of(Class cls) {
  namespace priority = orvex_native_views::priority;
  return *priority::nice_of(cls == Class::Utility ? priority::QosClass::Utility : priority::QosClass::UserInitiated);
}

void set_class(Class cls, const Log& log, orvex_native_views::priority::System& system) {
  if (const int refused = system.set_thread_nice(nice_of(cls)); refused != 0) {
    log("[speech-sidecar] could not set " + std::string(name_of(cls)) + " on this thread (error " +
        std::to_string(refused) + ")");
  }
}

void* QosThreads::create(void* options, void (*work)(void*), void* param) {
  const Class cls = static_cast<const QosThreads*>(options)->class_;
  try {
    return new std::thread(orvex_thread::start("speech-onnx", [cls, work, param] {
      OFFLINE.store(cls == Class::Utility);
      set_class(cls, to_standard_error);
      work(param);
    }));
  } catch (const std::exception& e) {
    to_standard_error(std::string("could not start an ONNX worker: ") + e.what());
    return nullptr;
  }
}

void QosThreads::join(void* handle) {
  auto* thread = static_cast<std::thread*>(handle);
  if (thread == nullptr) return;
  if (thread->joinable()) thread->join();
  delete thread;
}

}  // namespace orvex_stt_sidecar::qos
