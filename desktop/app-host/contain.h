// The crash boundary of the package's synchronous ops. A throw out of an op body's host code never
// ends the isolate nor unwinds into the script engine: it is recorded as a crash, logged, and
// reaches the script as the coded op error "internal", and the isolate goes on. A body that ends,
// with a value or an op error of its own, is not touched. Asynchronous ops have no boundary here:
// a throw in one ends the isolate through the isolate thread's own boundary.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "desktop/app-host/env.h"
#include "desktop/crash-reports/boundary.h"
#include "libs/platform/v8/ops.h"

namespace orvex_app_host::contain {

namespace detail {
// Logs the contained crash of the op and answers its coded "internal" error.
orvex_v8::OpError internal(const orvex_crash_reports::boundary::Contained& contained);
}  // namespace detail

// Runs `body` (no arguments, returning std::expected<T, orvex_v8::OpError>) once, on this thread,
// inside the boundary labelled "the package op <op>": its result as it is, or, when it throws, the
// "internal" op error "the package op <op> crashed and was contained: <what> (crash report <id>)".
template <class F>
auto value(std::string_view op, F&& body) -> std::invoke_result_t<F&> {
  using Result = std::invoke_result_t<F&>;
  static_assert(std::is_same_v<typename Result::error_type, orvex_v8::OpError>,
                "a contained op body answers its value or an op error");
  // The label is only read once the body panicked: it is made then, so the common path
  // allocates nothing.
  auto answered = orvex_crash_reports::boundary::contain(op, std::forward<F>(body));
  if (answered) return std::move(*answered);
  answered.error().what.insert(0, "the package op ");
  return std::unexpected(detail::internal(answered.error()));
}

}  // namespace orvex_app_host::contain
