// A model loaded into ONNX Runtime and run on the CPU: inputs and outputs by name, float, int32 and
// int64 tensors, shapes checked against what the model declares.
//
// A session's pool threads are started as every thread of this program is (`orvex_thread::start`:
// named, with an alternate signal stack), through the runtime's custom thread hooks. The intra-op
// pool is bounded (half the cores, at most 4, by default) and the inter-op pool is one thread, so
// that a model never takes every core from the rest of the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/onnx/runtime.h"

namespace orvex_onnx {

enum class ElementType : std::uint8_t { other, float32, int32, int64 };

// "float32", "int32", "int64" or "another element type".
std::string_view element_type_name(ElementType type);
std::size_t element_size(ElementType type);  // 0 for `other`

// An input or output as the model declares it. A dimension the model leaves open is -1.
struct TensorInfo {
  std::string name;
  bool tensor = true;  // false for a sequence, map or other non-tensor value
  ElementType type = ElementType::other;
  std::vector<std::int64_t> shape;
};

// Half the cores, at least 1 and at most 4.
int default_intra_op_threads();

struct SessionConfig {
  int intra_op_threads = 0;  // 0: default_intra_op_threads()
  int inter_op_threads = 1;
  // Leaves both pool sizes to ONNX Runtime's own defaults instead of the two counts above.
  bool runtime_thread_counts = false;
  // The name of the session's pool threads.
  std::string thread_name = "orvex-onnx";
  // Runs on every pool thread of the session as it starts, before the runtime's work (to give the
  // thread a scheduling class, say).
  std::function<void()> on_pool_thread{};
  // Told why a pool thread could not be started; the runtime then fails what needed the thread.
  std::function<void(std::string_view)> on_pool_thread_failure{};
  // Whether the pools' threads spin while they wait for work (quicker to answer, at the cost of
  // busy cores between runs) or sleep.
  bool spin = true;
};

// One input of a run. It borrows the caller's data until `run` returns.
struct Input {
  std::string_view name;
  ElementType type = ElementType::other;
  std::span<const std::int64_t> shape;
  const void* data = nullptr;
  std::size_t bytes = 0;

  static Input floats(std::string_view name, std::span<const float> data, std::span<const std::int64_t> shape) {
    return {name, ElementType::float32, shape, data.data(), data.size_bytes()};
  }
  static Input int32s(std::string_view name, std::span<const std::int32_t> data, std::span<const std::int64_t> shape) {
    return {name, ElementType::int32, shape, data.data(), data.size_bytes()};
  }
  static Input int64s(std::string_view name, std::span<const std::int64_t> data, std::span<const std::int64_t> shape) {
    return {name, ElementType::int64, shape, data.data(), data.size_bytes()};
  }
};

// One output of a run, owned: its element type, its shape (of any rank) and its elements.
class Output {
 public:
  Output(Output&&) noexcept;
  Output& operator=(Output&&) noexcept;
  ~Output();

  ElementType type() const noexcept { return type_; }
  const std::vector<std::int64_t>& shape() const noexcept { return shape_; }
  std::size_t element_count() const noexcept { return count_; }
  // The elements, row-major; empty when T is not the output's element type.
  std::span<const float> floats() const noexcept { return typed<float>(ElementType::float32); }
  std::span<const std::int32_t> int32s() const noexcept { return typed<std::int32_t>(ElementType::int32); }
  std::span<const std::int64_t> int64s() const noexcept { return typed<std::int64_t>(ElementType::int64); }

 private:
  friend class Session;
  Output() = default;
  template <class T>
  std::span<const T> typed(ElementType want) const noexcept {
    if (type_ != want || data_ == nullptr) return {};
    return {static_cast<const T*>(data_), count_};
  }

  std::shared_ptr<const Runtime> runtime_;
  c_api::OrtValue* value_ = nullptr;
  ElementType type_ = ElementType::other;
  std::vector<std::int64_t> shape_;
  std::size_t count_ = 0;
  const void* data_ = nullptr;
};

class Session {
 public:
  // Loads the model file. Failures: the runtime's message, prefixed with "could not load <path>: ".
  static std::expected<Session, std::string> open(std::shared_ptr<const Runtime> runtime,
                                                  const std::filesystem::path& model, const SessionConfig& config = {});

  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  ~Session();

  const std::vector<TensorInfo>& inputs() const noexcept;
  const std::vector<TensorInfo>& outputs() const noexcept;
  // The declared input or output of that name, or null.
  const TensorInfo* input(std::string_view name) const noexcept;
  const TensorInfo* output(std::string_view name) const noexcept;

  // Runs the model once. Every input must be one the model declares, of its element type and
  // rank, with its fixed dimensions, and hold exactly its shape's elements; every declared input
  // must be given. The outputs come in the order of `outputs`, each a name the model declares.
  // Safe to call from several threads at once.
  std::expected<std::vector<Output>, std::string> run(std::span<const Input> inputs,
                                                      std::span<const std::string> outputs) const;

  const Runtime& runtime() const noexcept;

 private:
  struct State;
  explicit Session(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace orvex_onnx
