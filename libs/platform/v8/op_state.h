// The state an isolate's ops reach: shared values found by their type.
//
// The runtime's owner puts what its ops need (a run context, a host, a policy slot…) before the
// scripts run; an op finds each by its type. One value per type: putting another replaces it.
// The state lives on the isolate's thread and is reached only from there (an asynchronous op copies
// what its task needs before the task starts).
#pragma once

#include <memory>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>

namespace orvex_v8 {

class OpState {
 public:
  OpState() = default;
  OpState(const OpState&) = delete;
  OpState& operator=(const OpState&) = delete;

  // Keeps `value` as the one value of type T, replacing any earlier one. A null pointer removes it.
  template <class T>
  void put(std::shared_ptr<T> value) {
    if (value == nullptr) {
      values_.erase(typeid(T));
    } else {
      values_.insert_or_assign(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value)));
    }
  }

  // The value of type T, or null when none was put.
  template <class T>
  std::shared_ptr<T> try_get() const {
    const auto found = values_.find(typeid(T));
    if (found == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }

  // The value of type T; its absence is a bug of the runtime's owner, thrown as std::logic_error
  // (an op that lets it escape fails its call with that text).
  template <class T>
  std::shared_ptr<T> get() const {
    std::shared_ptr<T> value = try_get<T>();
    if (value == nullptr) missing(typeid(T));
    return value;
  }

 private:
  [[noreturn]] static void missing(const std::type_info& type);

  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace orvex_v8
