#include "desktop/app-host/app_ext.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "desktop/app-host/contain.h"
#include "desktop/app-host/env.h"
#include "desktop/wm-types/not_built.h"

namespace orvex_app_host::app_ext {

orvex_engine::Task<orvex_v8::OpResult> rejected(orvex_v8::OpError error) { co_return std::unexpected(std::move(error)); }

namespace {

using orvex_engine::Task;
using orvex_v8::Op;
using orvex_v8::OpArgs;
using orvex_v8::OpError;
using orvex_v8::OpResult;

// The table position of the op `name` of that kind.
std::size_t position_of(std::string_view name, ops::Kind kind) {
  const auto index = ops::index_of(name);
  if (!index || ops::kTable[*index].kind != kind) {
    const char* kind_text = kind == ops::Kind::sync ? "synchronous" : "asynchronous";
    throw std::invalid_argument(std::string(name) + " is no " + kind_text + " op of the package extension");
  }
  return *index;
}

// "<op> is not available: this build does not have <capability> yet", coded "unavailable".
OpError unavailable(const ops::Entry& entry) {
  return env::coded(orvex_wm_types::error::not_built(entry.name, entry.capability));
}

Op sync_op(const ops::Entry& entry, SyncBody body) {
  if (!body) {
    return Op::sync(std::string(entry.name), [error = unavailable(entry)](OpArgs&) -> OpResult {
      return std::unexpected(error);
    });
  }
  return Op::sync(std::string(entry.name), [&entry, body = std::move(body)](OpArgs& script) -> OpResult {
    ops::Args args;
    if (auto read = args.read(entry, script); !read) return std::unexpected(std::move(read.error()));
    Call call{entry, script.state(), args};
    return contain::value(entry.name, [&] { return body(call); });
  });
}

Op async_op(const ops::Entry& entry, AsyncBody body) {
  if (!body) {
    return Op::async(std::string(entry.name),
                     [error = unavailable(entry)](OpArgs&) -> std::expected<Task<OpResult>, OpError> {
                       return rejected(error);
                     });
  }
  return Op::async(std::string(entry.name),
                   [&entry, body = std::move(body)](OpArgs& script) -> std::expected<Task<OpResult>, OpError> {
                     ops::Args args;
                     if (auto read = args.read(entry, script); !read) return std::unexpected(std::move(read.error()));
                     Call call{entry, script.state(), args};
                     return body(call);
                   });
}

// The body given, or none.
template <class B, class Body>
B take(Body& body) {
  B* given = std::get_if<B>(&body);
  return given != nullptr ? std::move(*given) : B();
}

// Each call's dispatch and its end counted for the instance's idleness (every op but
// "op_app_next", which the request pump keeps pending while the package is idle).
Op with_metrics(Op op, const std::optional<metrics::OpMetrics>& metrics) {
  return metrics ? metrics->apply(std::move(op)) : op;
}

}  // namespace

Bodies& Bodies::sync(std::string_view name, SyncBody body) {
  at_[position_of(name, ops::Kind::sync)] = std::move(body);
  return *this;
}

Bodies& Bodies::async(std::string_view name, AsyncBody body) {
  const std::size_t at = position_of(name, ops::Kind::async);
  at_[at] = std::move(body);
  here_[at] = false;
  in_place_[at] = false;
  return *this;
}

Bodies& Bodies::async_here(std::string_view name, AsyncBody body) {
  async(name, std::move(body));
  here_[position_of(name, ops::Kind::async)] = true;
  return *this;
}

Bodies& Bodies::async_in_place(std::string_view name, AsyncBody body) {
  async(name, std::move(body));
  in_place_[position_of(name, ops::Kind::async)] = true;
  return *this;
}

orvex_v8::Extension ext(Bodies bodies, std::optional<metrics::OpMetrics> metrics) {
  orvex_v8::Extension extension{.name = std::string(kName), .ops = {}, .scripts = {}};
  extension.ops.reserve(ops::kCount);
  for (std::size_t i = 0; i < ops::kCount; ++i) {
    const ops::Entry& entry = ops::kTable[i];
    Bodies::Body& body = bodies.at_[i];
    // A fast op is built as an ordinary synchronous op: the runtime layer has no fast calls.
    Op op = entry.kind == ops::Kind::sync ? sync_op(entry, take<SyncBody>(body)) : async_op(entry, take<AsyncBody>(body));
    Op counted = with_metrics(std::move(op), metrics);
    counted.first_step_here = bodies.here_[i];
    counted.cancellable = bodies.in_place_[i];
    extension.ops.push_back(std::move(counted));
  }
  return extension;
}

orvex_v8::Extension init(Bodies bodies, std::optional<metrics::OpMetrics> metrics) {
  return ext(std::move(bodies), std::move(metrics));
}

orvex_engine::Task<orvex_v8::OpResult> answer_ended(
    std::string label, orvex_engine::Task<offload::Ended<env::Result<orvex_json::Value>>> call) {
  offload::Ended<env::Result<orvex_json::Value>> ended = co_await std::move(call);
  if (!ended) co_return std::unexpected(env::coded(env::ApiError("internal", std::move(ended.error()))));
  if (!*ended) co_return std::unexpected(env::coded(ended->error()));
  std::expected<std::string, orvex_v8::OpError> text = env::answer(label, **ended);
  if (!text) co_return std::unexpected(std::move(text.error()));
  co_return orvex_v8::Value(std::move(*text));
}

}  // namespace orvex_app_host::app_ext
