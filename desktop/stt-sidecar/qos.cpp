#include "desktop/stt-sidecar/qos.h"

#include <string>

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

void QosThreads::install(orvex_onnx::SessionConfig& config) const {
  const Class cls = class_;
  config.thread_name = "speech-onnx";
  config.on_pool_thread = [cls] {
    OFFLINE.store(cls == Class::Utility);
    set_class(cls, to_standard_error);
  };
  config.on_pool_thread_failure = [](std::string_view error) {
    to_standard_error("could not start an ONNX worker: " + std::string(error));
  };
}

orvex_onnx::SessionConfig parakeet_config() {
  orvex_onnx::SessionConfig config{.intra_op_threads = 4, .inter_op_threads = 1};
  QosThreads(Class::UserInitiated).install(config);
  return config;
}

}  // namespace orvex_stt_sidecar::qos
