#include "libs/platform/v8/op_state.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace orvex_v8 {

void OpState::missing(const std::type_info& type) {
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> readable(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  throw std::logic_error(std::string("the op state holds no ") + (status == 0 ? readable.get() : type.name()));
}

}  // namespace orvex_v8
