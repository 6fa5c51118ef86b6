// A task that keeps its owner alive until it has finished: for a member coroutine, or a call into
// an object, whose object nobody else may hold while it is suspended.
//
//   return orvex_engine::holding(broker, broker->request(std::move(request)));
#pragma once

#include <memory>
#include <utility>

#include "libs/platform/engine/task.h"

namespace orvex_engine {

template <class Owner, class T>
Task<T> holding(std::shared_ptr<Owner> owner, Task<T> task) {
  T answer = co_await std::move(task);
  owner.reset();
  co_return answer;
}

}  // namespace orvex_engine
