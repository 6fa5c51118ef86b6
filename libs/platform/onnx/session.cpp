#include "libs/platform/onnx/session.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include "libs/platform/json/quote.h"
#include "libs/platform/thread/thread.h"

namespace orvex_onnx {
namespace {

using namespace c_api;

ElementType element_type_of(ONNXTensorElementDataType type) {
  switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: return ElementType::float32;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: return ElementType::int32;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: return ElementType::int64;
    default: return ElementType::other;
  }
}

ONNXTensorElementDataType onnx_type_of(ElementType type) {
  switch (type) {
    case ElementType::float32: return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
    case ElementType::int32: return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32;
    case ElementType::int64: return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
    case ElementType::other: break;
  }
  return ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
}

std::string shape_text(std::span<const std::int64_t> shape) {
  std::string out = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) out += ", ";
    out += shape[i] < 0 ? std::string("?") : std::to_string(shape[i]);
  }
  out += "]";
  return out;
}

// The name of every thread of a session's pools, and what each runs first.
struct PoolThreads {
  std::string name;
  std::function<void()> on_start;
  std::function<void(std::string_view)> on_failure;
};

OrtCustomThreadHandle create_pool_thread(void* options, OrtThreadWorkerFn work, void* param) {
  const auto* pool = static_cast<const PoolThreads*>(options);
  try {
    auto* thread = new std::thread(orvex_thread::start(pool->name, [pool, work, param] {
      if (pool->on_start) pool->on_start();
      work(param);
    }));
    return reinterpret_cast<OrtCustomThreadHandle>(thread);
  } catch (const std::exception& e) {
    if (pool->on_failure) pool->on_failure(e.what());
    return nullptr;  // the runtime fails the session's creation
  } catch (...) {
    if (pool->on_failure) pool->on_failure("unknown error");
    return nullptr;
  }
}

void join_pool_thread(OrtCustomThreadHandle handle) {
  auto* thread = reinterpret_cast<std::thread*>(const_cast<OrtCustomHandleType*>(handle));
  if (thread->joinable()) thread->join();
  delete thread;
}

// A type info's tensor facts; `info` is released here.
std::expected<TensorInfo, std::string> describe(const Runtime& runtime, OrtTypeInfo* info, std::string name) {
  const OrtApi& api = runtime.api();
  TensorInfo out;
  out.name = std::move(name);
  auto fail = [&](std::string text) {
    api.ReleaseTypeInfo(info);
    return std::unexpected(std::move(text));
  };
  ONNXType kind = ONNX_TYPE_UNKNOWN;
  if (auto error = runtime.take_error(api.GetOnnxTypeFromTypeInfo(info, &kind))) return fail(*error);
  if (kind != ONNX_TYPE_TENSOR) {
    out.tensor = false;
    api.ReleaseTypeInfo(info);
    return out;
  }
  const OrtTensorTypeAndShapeInfo* tensor = nullptr;
  if (auto error = runtime.take_error(api.CastTypeInfoToTensorInfo(info, &tensor))) return fail(*error);
  if (tensor == nullptr) return fail("the model declares " + orvex_json::quoted(out.name) + " without a tensor type");
  ONNXTensorElementDataType element = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  if (auto error = runtime.take_error(api.GetTensorElementType(tensor, &element))) return fail(*error);
  out.type = element_type_of(element);
  std::size_t rank = 0;
  if (auto error = runtime.take_error(api.GetDimensionsCount(tensor, &rank))) return fail(*error);
  out.shape.assign(rank, 0);
  if (auto error = runtime.take_error(api.GetDimensions(tensor, out.shape.data(), rank))) return fail(*error);
  for (std::int64_t& dimension : out.shape) {
    if (dimension < 0) dimension = -1;
  }
  api.ReleaseTypeInfo(info);
  return out;
}

using NameFn = OrtStatusPtr (*)(const OrtSession*, std::size_t, OrtAllocator*, char**);
using TypeFn = OrtStatusPtr (*)(const OrtSession*, std::size_t, OrtTypeInfo**);
using CountFn = OrtStatusPtr (*)(const OrtSession*, std::size_t*);

std::expected<std::vector<TensorInfo>, std::string> declared(const Runtime& runtime, const OrtSession* session,
                                                             CountFn count_of, NameFn name_of, TypeFn type_of) {
  const OrtApi& api = runtime.api();
  OrtAllocator* allocator = nullptr;
  if (auto error = runtime.take_error(api.GetAllocatorWithDefaultOptions(&allocator))) return std::unexpected(*error);
  std::size_t count = 0;
  if (auto error = runtime.take_error(count_of(session, &count))) return std::unexpected(*error);
  std::vector<TensorInfo> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    char* raw = nullptr;
    if (auto error = runtime.take_error(name_of(session, i, allocator, &raw))) return std::unexpected(*error);
    std::string name = raw != nullptr ? raw : "";
    if (raw != nullptr) (void)runtime.take_error(api.AllocatorFree(allocator, raw));
    OrtTypeInfo* info = nullptr;
    if (auto error = runtime.take_error(type_of(session, i, &info))) return std::unexpected(*error);
    auto described = describe(runtime, info, std::move(name));
    if (!described) return std::unexpected(std::move(described.error()));
    out.push_back(std::move(*described));
  }
  return out;
}

const TensorInfo* find_named(const std::vector<TensorInfo>& infos, std::string_view name) {
  for (const TensorInfo& info : infos) {
    if (info.name == name) return &info;
  }
  return nullptr;
}

// Whether the given input fits the declared one; the reason when it does not.
std::optional<std::string> misfit(const Input& given, const TensorInfo& declared) {
  const std::string name = orvex_json::quoted(given.name);
  if (!declared.tensor) return "the model's input " + name + " is not a tensor";
  if (given.type != declared.type || given.type == ElementType::other) {
    return "input " + name + " holds " + std::string(element_type_name(given.type)) + ", the model takes " +
           std::string(element_type_name(declared.type));
  }
  bool fits = given.shape.size() == declared.shape.size();
  std::size_t elements = 1;
  for (std::size_t i = 0; i < given.shape.size(); ++i) {
    if (given.shape[i] < 0) fits = false;
    if (fits && declared.shape[i] >= 0 && declared.shape[i] != given.shape[i]) fits = false;
    elements *= static_cast<std::size_t>(std::max<std::int64_t>(given.shape[i], 0));
  }
  if (!fits) {
    return "input " + name + " has the shape " + shape_text(given.shape) + ", the model takes " +
           shape_text(declared.shape);
  }
  const std::size_t needed = elements * element_size(given.type);
  if (given.bytes != needed || (needed > 0 && given.data == nullptr)) {
    return "input " + name + " holds " + std::to_string(given.bytes) + " bytes, its shape " +
           shape_text(given.shape) + " needs " + std::to_string(needed);
  }
  return std::nullopt;
}

}  // namespace

std::string_view element_type_name(ElementType type) {
  switch (type) {
    case ElementType::float32: return "float32";
    case ElementType::int32: return "int32";
    case ElementType::int64: return "int64";
    case ElementType::other: break;
  }
  return "another element type";
}

std::size_t element_size(ElementType type) {
  switch (type) {
    case ElementType::float32: return sizeof(float);
    case ElementType::int32: return sizeof(std::int32_t);
    case ElementType::int64: return sizeof(std::int64_t);
    case ElementType::other: break;
  }
  return 0;
}

int default_intra_op_threads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores / 2, 1u, 4u));
}

Output::Output(Output&& other) noexcept
    : runtime_(std::move(other.runtime_)),
      value_(std::exchange(other.value_, nullptr)),
      type_(other.type_),
      shape_(std::move(other.shape_)),
      count_(other.count_),
      data_(std::exchange(other.data_, nullptr)) {}

Output& Output::operator=(Output&& other) noexcept {
  if (this != &other) {
    if (value_ != nullptr) runtime_->api().ReleaseValue(value_);
    runtime_ = std::move(other.runtime_);
    value_ = std::exchange(other.value_, nullptr);
    type_ = other.type_;
    shape_ = std::move(other.shape_);
    count_ = other.count_;
    data_ = std::exchange(other.data_, nullptr);
  }
  return *this;
}

Output::~Output() {
  if (value_ != nullptr) runtime_->api().ReleaseValue(value_);
}

struct Session::State {
  std::shared_ptr<const Runtime> runtime;
  // Outlives the session: the runtime reads it whenever a pool starts a thread.
  std::unique_ptr<PoolThreads> pool;
  OrtSession* session = nullptr;
  std::vector<TensorInfo> inputs;
  std::vector<TensorInfo> outputs;

  ~State() {
    if (session != nullptr) runtime->api().ReleaseSession(session);
  }
};

Session::Session(std::unique_ptr<State> state) : state_(std::move(state)) {}
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

const std::vector<TensorInfo>& Session::inputs() const noexcept { return state_->inputs; }
const std::vector<TensorInfo>& Session::outputs() const noexcept { return state_->outputs; }
const TensorInfo* Session::input(std::string_view name) const noexcept { return find_named(state_->inputs, name); }
const TensorInfo* Session::output(std::string_view name) const noexcept { return find_named(state_->outputs, name); }
const Runtime& Session::runtime() const noexcept { return *state_->runtime; }

std::expected<Session, std::string> Session::open(std::shared_ptr<const Runtime> runtime,
                                                  const std::filesystem::path& model, const SessionConfig& config) {
  const OrtApi& api = runtime->api();
  const std::string prefix = "could not load " + model.string() + ": ";
  auto state = std::make_unique<State>();
  state->runtime = runtime;
  state->pool = std::make_unique<PoolThreads>(
      PoolThreads{config.thread_name, config.on_pool_thread, config.on_pool_thread_failure});

  OrtSessionOptions* options = nullptr;
  if (auto error = runtime->take_error(api.CreateSessionOptions(&options))) return std::unexpected(prefix + *error);
  const int intra = config.intra_op_threads > 0 ? config.intra_op_threads : default_intra_op_threads();
  const int inter = std::max(config.inter_op_threads, 1);
  std::optional<std::string> error;
  if (!config.runtime_thread_counts) {
    error = runtime->take_error(api.SetIntraOpNumThreads(options, intra));
    if (!error) error = runtime->take_error(api.SetInterOpNumThreads(options, inter));
  }
  if (!error) error = runtime->take_error(api.SetSessionGraphOptimizationLevel(options, ORT_ENABLE_ALL));
  if (!error) error = runtime->take_error(api.SessionOptionsSetCustomCreateThreadFn(options, &create_pool_thread));
  if (!error) {
    error = runtime->take_error(api.SessionOptionsSetCustomThreadCreationOptions(options, state->pool.get()));
  }
  if (!error) error = runtime->take_error(api.SessionOptionsSetCustomJoinThreadFn(options, &join_pool_thread));
  if (!error && !config.spin) {
    error = runtime->take_error(api.AddSessionConfigEntry(options, "session.intra_op.allow_spinning", "0"));
    if (!error) error = runtime->take_error(api.AddSessionConfigEntry(options, "session.inter_op.allow_spinning", "0"));
  }
  if (!error) error = runtime->take_error(api.CreateSession(runtime->env(), model.c_str(), options, &state->session));
  api.ReleaseSessionOptions(options);
  if (error) {
    state->session = nullptr;
    return std::unexpected(prefix + *error);
  }

  auto inputs = declared(*runtime, state->session, api.SessionGetInputCount, api.SessionGetInputName,
                         api.SessionGetInputTypeInfo);
  if (!inputs) return std::unexpected(prefix + inputs.error());
  auto outputs = declared(*runtime, state->session, api.SessionGetOutputCount, api.SessionGetOutputName,
                          api.SessionGetOutputTypeInfo);
  if (!outputs) return std::unexpected(prefix + outputs.error());
  state->inputs = std::move(*inputs);
  state->outputs = std::move(*outputs);
  return Session(std::move(state));
}

std::expected<std::vector<Output>, std::string> Session::run(std::span<const Input> inputs,
                                                             std::span<const std::string> outputs) const {
  const Runtime& runtime = *state_->runtime;
  const OrtApi& api = runtime.api();

  for (const Input& given : inputs) {
    const TensorInfo* want = input(given.name);
    if (want == nullptr) return std::unexpected("the model has no input " + orvex_json::quoted(given.name));
    if (auto why = misfit(given, *want)) return std::unexpected(std::move(*why));
  }
  for (const TensorInfo& want : state_->inputs) {
    const bool given = std::any_of(inputs.begin(), inputs.end(), [&](const Input& in) { return in.name == want.name; });
    if (!given) return std::unexpected("the model's input " + orvex_json::quoted(want.name) + " was not given");
  }
  for (const std::string& name : outputs) {
    if (output(name) == nullptr) return std::unexpected("the model has no output " + orvex_json::quoted(name));
  }

  // The runtime's values over the caller's buffers; released on every way out.
  struct Values {
    const OrtApi& api;
    std::vector<OrtValue*> items;
    ~Values() {
      for (OrtValue* value : items) {
        if (value != nullptr) api.ReleaseValue(value);
      }
    }
  };
  Values in{api, {}};
  std::vector<std::string> in_names;
  in_names.reserve(inputs.size());
  for (const Input& given : inputs) {
    OrtValue* value = nullptr;
    // The runtime only reads an input's buffer; its signature takes it as writable.
    if (auto error = runtime.take_error(api.CreateTensorWithDataAsOrtValue(
            runtime.cpu_memory(), const_cast<void*>(given.data), given.bytes, given.shape.data(), given.shape.size(),
            onnx_type_of(given.type), &value))) {
      return std::unexpected(*error);
    }
    in.items.push_back(value);
    in_names.emplace_back(given.name);
  }
  std::vector<const char*> in_name_ptrs;
  for (const std::string& name : in_names) in_name_ptrs.push_back(name.c_str());
  std::vector<const char*> out_name_ptrs;
  for (const std::string& name : outputs) out_name_ptrs.push_back(name.c_str());
  Values out{api, std::vector<OrtValue*>(outputs.size(), nullptr)};

  std::vector<const OrtValue*> in_values(in.items.begin(), in.items.end());
  if (auto error = runtime.take_error(api.Run(state_->session, nullptr, in_name_ptrs.data(), in_values.data(),
                                              in_values.size(), out_name_ptrs.data(), out_name_ptrs.size(),
                                              out.items.data()))) {
    return std::unexpected(*error);
  }

  std::vector<Output> results;
  results.reserve(outputs.size());
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    Output result;
    result.runtime_ = state_->runtime;
    result.value_ = std::exchange(out.items[i], nullptr);
    if (result.value_ == nullptr) return std::unexpected("the model gave no value for " + orvex_json::quoted(outputs[i]));
    OrtTensorTypeAndShapeInfo* info = nullptr;
    if (auto error = runtime.take_error(api.GetTensorTypeAndShape(result.value_, &info))) return std::unexpected(*error);
    ONNXTensorElementDataType element = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    std::size_t rank = 0;
    std::optional<std::string> error = runtime.take_error(api.GetTensorElementType(info, &element));
    if (!error) error = runtime.take_error(api.GetDimensionsCount(info, &rank));
    if (!error) {
      result.shape_.assign(rank, 0);
      error = runtime.take_error(api.GetDimensions(info, result.shape_.data(), rank));
    }
    if (!error) error = runtime.take_error(api.GetTensorShapeElementCount(info, &result.count_));
    api.ReleaseTensorTypeAndShapeInfo(info);
    if (error) return std::unexpected(*error);
    result.type_ = element_type_of(element);
    if (result.type_ != ElementType::other && result.count_ > 0) {
      void* data = nullptr;
      if (auto failed = runtime.take_error(api.GetTensorMutableData(result.value_, &data))) {
        return std::unexpected(*failed);
      }
      result.data_ = data;
    }
    results.push_back(std::move(result));
  }
  return results;
}

}  // namespace orvex_onnx
