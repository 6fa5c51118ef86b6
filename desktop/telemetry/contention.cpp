#include "desktop/telemetry/contention.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace orvex_telemetry::perf::contention {
namespace {

double one_decimal(double value) { return std::round(value * 10.0) / 10.0; }

// The CPUs of this process's affinity mask; 0 when it cannot be read. The mask is sized for the
// machine's configured CPUs and grown when the kernel's mask is larger still.
std::uint32_t affinity_cpus() noexcept {
  const long configured = ::sysconf(_SC_NPROCESSORS_CONF);
  int count = static_cast<int>(std::clamp(configured, 1L, 1L << 16));
  for (int attempt = 0; attempt < 8; ++attempt, count *= 2) {
    cpu_set_t* set = CPU_ALLOC(count);
    if (set == nullptr) return 0;
    const std::size_t size = CPU_ALLOC_SIZE(count);
    CPU_ZERO_S(size, set);
    const int rc = ::sched_getaffinity(0, size, set);
    const int cpus = rc == 0 ? CPU_COUNT_S(size, set) : 0;
    const int error = errno;
    CPU_FREE(set);
    if (rc == 0) return static_cast<std::uint32_t>(cpus);
    if (error != EINVAL) return 0;
  }
  return 0;
}

}  // namespace

std::uint32_t cores() noexcept {
  if (const std::uint32_t cpus = affinity_cpus(); cpus > 0) return cpus;
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::uint32_t>(std::min<long>(online, 1L << 30)) : 1;
}

orvex_json::Value summarize(std::span<const std::pair<double, std::int32_t>> processes, std::optional<double> load1,
                            std::uint32_t cores) {
  double at_default = 0.0;
  double in_background = 0.0;
  std::uint64_t busy = 0;
  for (const auto& [cpu, priority] : processes) {
    if (priority >= kDefaultPriority) {
      at_default += cpu;
      if (cpu >= kBusyCpuPct) ++busy;
    } else {
      in_background += cpu;
    }
  }
  const double half_machine = static_cast<double>(std::max<std::uint32_t>(cores, 1)) * 100.0 * 0.5;

  orvex_json::Object summary;
  summary.reserve(6);
  summary.push_back("load1", load1 ? orvex_json::Value(*load1) : orvex_json::Value());
  summary.push_back("cores", cores);
  summary.push_back("foreignDefaultCpuPct", one_decimal(at_default));
  summary.push_back("foreignBackgroundCpuPct", one_decimal(in_background));
  summary.push_back("busyAtDefault", busy);
  summary.push_back("contended", at_default >= half_machine);
  return summary;
}

}  // namespace orvex_telemetry::perf::contention
