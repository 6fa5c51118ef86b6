// Op metrics: the count of a package instance's ops in flight, which keeps the idle reaper from
// stopping an instance in the middle of its work.
//
// Every op but "op_app_next" counts: +1 when a call is dispatched, -1 at its end, whether it
// answers at once or through a promise, with a value or an error. "op_app_next" is left out because
// the request pump keeps it pending whenever the package is idle. Each change is one atomic add on
// the instance's idleness record, which the reaper reads from its own thread.
#pragma once

#include <memory>
#include <string_view>

#include "desktop/apps/running.h"
#include "libs/platform/v8/ops.h"

namespace orvex_app_host::metrics {

// The op that is never counted.
inline constexpr std::string_view kUncounted = "op_app_next";

// What the package extension is built with to count its ops on one instance's idleness record.
class OpMetrics {
 public:
  explicit OpMetrics(std::shared_ptr<orvex_apps::idleness::Idleness> idleness) noexcept
      : idleness_(std::move(idleness)) {}

  // The record the op `name` counts on; null for "op_app_next" (and without a record).
  std::shared_ptr<orvex_apps::idleness::Idleness> hook(std::string_view name) const;

  // `op`, counting every call on the record; `op` as it is when it has no hook.
  orvex_v8::Op apply(orvex_v8::Op op) const;

 private:
  std::shared_ptr<orvex_apps::idleness::Idleness> idleness_;
};

// The op metrics of the instance whose use clock is `idleness`.
OpMetrics op_metrics(std::shared_ptr<orvex_apps::idleness::Idleness> idleness);

}  // namespace orvex_app_host::metrics
