#include "desktop/app-host/metrics.h"

#include <expected>
#include <utility>
#include <variant>

#include "libs/platform/engine/task.h"

namespace orvex_app_host::metrics {

namespace {

using orvex_apps::idleness::Idleness;
using orvex_engine::Task;
using orvex_v8::OpArgs;
using orvex_v8::OpError;
using orvex_v8::OpResult;

// Takes the call off the count when it goes away, however it ends.
class Counted {
 public:
  explicit Counted(std::shared_ptr<Idleness> idleness) noexcept : idleness_(std::move(idleness)) {
    idleness_->add_ops(1);
  }
  Counted(Counted&& other) noexcept : idleness_(std::move(other.idleness_)) {}
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  Counted& operator=(Counted&&) = delete;
  ~Counted() {
    if (idleness_) idleness_->add_ops(-1);
  }

 private:
  std::shared_ptr<Idleness> idleness_;
};

// The op's task, its call counted until the task ends or is dropped unfinished.
// (`call` lives in the task's frame.)
Task<OpResult> counted([[maybe_unused]] Counted call, Task<OpResult> work) {
  co_return co_await std::move(work);
}

}  // namespace

std::shared_ptr<Idleness> OpMetrics::hook(std::string_view name) const {
  if (name == kUncounted) return nullptr;
  return idleness_;
}

orvex_v8::Op OpMetrics::apply(orvex_v8::Op op) const {
  std::shared_ptr<Idleness> idleness = hook(op.name);
  if (!idleness) return op;
  if (auto* body = std::get_if<orvex_v8::SyncOp>(&op.body)) {
    return orvex_v8::Op::sync(std::move(op.name),
                              [idleness, body = std::move(*body)](OpArgs& args) -> OpResult {
                                // The record outlives the call (the op holds it): no reference is
                                // taken per call.
                                struct Ends {
                                  Idleness& idleness;
                                  ~Ends() { idleness.add_ops(-1); }
                                };
                                idleness->add_ops(1);
                                const Ends ends{*idleness};
                                return body(args);
                              });
  }
  auto& body = std::get<orvex_v8::AsyncOp>(op.body);
  return orvex_v8::Op::async(
      std::move(op.name),
      [idleness, body = std::move(body)](OpArgs& args) -> std::expected<Task<OpResult>, OpError> {
        Counted call(idleness);
        std::expected<Task<OpResult>, OpError> started = body(args);
        // A call refused before it started its task ends here, and `call` with it.
        if (!started) return started;
        return counted(std::move(call), std::move(*started));
      });
}

OpMetrics op_metrics(std::shared_ptr<Idleness> idleness) { return OpMetrics(std::move(idleness)); }

}  // namespace orvex_app_host::metrics
