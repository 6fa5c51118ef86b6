#include "libs/platform/v8/runtime.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>

#include <libplatform/libplatform.h>
#include <v8.h>

#include "libs/platform/engine/spawn_here.h"
#include "libs/platform/engine/spin.h"
#include "libs/platform/v8/buffers.h"
#include "libs/platform/v8/platform.h"

namespace orvex_v8 {

// Made here, in a file built with type information, rather than beside the allocator: the shared
// pointer's control block is then the same in every object file that copies one, and the
// sanitizer's type checks find what they expect of it.
std::shared_ptr<BufferAllocator> BufferAllocator::create(std::size_t limit) {
  return std::make_shared<BufferAllocator>(limit);
}

namespace {

// The slot of the isolate's embedder data that points at its runtime, for V8's callbacks that
// carry no data of their own.
constexpr std::uint32_t kRuntimeSlot = 0;

// The end of one asynchronous op's task, posted from the engine to the isolate's thread.
struct Completion {
  std::uint64_t id = 0;
  OpResult result;
};

// Posted to the isolate's task queue only to wake an event loop blocked in it.
class WakeTask final : public v8::Task {
 public:
  void Run() override {}
};

// Where other threads hand the isolate's thread what it must act on: the completions of ops and
// terminations. Each hand-over also wakes the event loop by posting a task to the isolate's own
// queue, the one the loop blocks on, so no wake is ever lost. Once closed (the runtime is going),
// everything handed over is dropped.
class Inbox {
 public:
  explicit Inbox(std::shared_ptr<v8::TaskRunner> runner) : runner_(std::move(runner)) {}

  void post(Completion completion) {
    const std::scoped_lock hold(mu_);
    if (closed_) return;
    completions_.push_back(std::move(completion));
    wake_locked();
  }

  void terminate() {
    const std::scoped_lock hold(mu_);
    if (closed_) return;
    terminate_ = true;
    wake_locked();
  }

  // Whether a termination was asked for.
  bool terminating() {
    const std::scoped_lock hold(mu_);
    return terminate_;
  }

  struct Taken {
    std::vector<Completion> completions;
    bool terminate = false;
  };
  Taken take() {
    const std::scoped_lock hold(mu_);
    wake_posted_ = false;
    news_.store(false, std::memory_order_relaxed);
    return Taken{std::exchange(completions_, {}), terminate_};
  }

  void close() {
    std::vector<Completion> dropped;
    const std::scoped_lock hold(mu_);
    closed_ = true;
    dropped.swap(completions_);
  }

  // Whether a completion or a termination came since the last `take`, read without the lock by
  // the isolate's thread as it spins before it sleeps.
  bool has_news() const noexcept { return news_.load(std::memory_order_acquire); }

 private:
  void wake_locked() {
    if (wake_posted_) return;
    wake_posted_ = true;
    news_.store(true, std::memory_order_release);
    runner_->PostTask(std::make_unique<WakeTask>());
  }

  std::mutex mu_;
  std::shared_ptr<v8::TaskRunner> runner_;
  std::vector<Completion> completions_;
  bool wake_posted_ = false;
  std::atomic<bool> news_{false};  // mirrors `wake_posted_`
  bool terminate_ = false;
  bool closed_ = false;
};

std::string failed_text(std::string_view op, std::string_view what) {
  std::string text = "op ";
  text.append(op).append(" failed: ").append(what);
  return text;
}

// The promise of one asynchronous op, to be settled exactly once: by `deliver`, or, when the task
// is freed before it ends (its engine stopped), by the destructor with a rejection.
class Delivery {
 public:
  Delivery(std::shared_ptr<Inbox> inbox, std::uint64_t id, std::string op)
      : inbox_(std::move(inbox)), id_(id), op_(std::move(op)) {}
  Delivery(Delivery&& other) noexcept = default;
  Delivery& operator=(Delivery&&) = delete;
  ~Delivery() {
    if (inbox_ == nullptr) return;
    std::string message = "the engine stopped before op ";
    message.append(op_).append(" ended");
    inbox_->post({id_, std::unexpected(OpError::error(std::move(message)))});
  }

  const std::string& op() const noexcept { return op_; }
  void deliver(OpResult result) { std::exchange(inbox_, nullptr)->post({id_, std::move(result)}); }

 private:
  std::shared_ptr<Inbox> inbox_;
  std::uint64_t id_;
  std::string op_;
};

// Both are parameters so that they live in the frame from its creation: a task freed before its
// first step still settles its promise.
orvex_engine::Task<void> run_op(Delivery delivery, orvex_engine::Task<OpResult> task) {
  OpResult result;
  try {
    result = co_await std::move(task);
  } catch (const std::exception& error) {
    result = std::unexpected(OpError::error(failed_text(delivery.op(), error.what())));
  } catch (...) {
    result = std::unexpected(OpError::error(failed_text(delivery.op(), "an unknown exception")));
  }
  delivery.deliver(std::move(result));
}

v8::MaybeLocal<v8::String> js_string(v8::Isolate* isolate, std::string_view text) {
  return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal, static_cast<int>(text.size()));
}

v8::Local<v8::String> js_message(v8::Isolate* isolate, std::string_view text) {
  v8::Local<v8::String> out;
  if (text.size() > static_cast<std::size_t>(v8::String::kMaxLength) || !js_string(isolate, text).ToLocal(&out)) {
    out = v8::String::NewFromUtf8Literal(isolate, "(a message too long for JavaScript)");
  }
  return out;
}

v8::Local<v8::Value> js_error(v8::Isolate* isolate, const OpError& error) {
  const v8::Local<v8::String> message = js_message(isolate, error.message);
  return error.kind == OpError::Kind::type_error ? v8::Exception::TypeError(message) : v8::Exception::Error(message);
}

// The JavaScript value of an op's answer; empty (nothing thrown) for a string longer than
// JavaScript's strings can be.
v8::MaybeLocal<v8::Value> js_value(v8::Isolate* isolate, const Value& value) {
  struct Visit {
    v8::Isolate* isolate;
    v8::MaybeLocal<v8::Value> operator()(Undefined) const { return v8::Undefined(isolate); }
    v8::MaybeLocal<v8::Value> operator()(std::nullptr_t) const { return v8::Null(isolate); }
    v8::MaybeLocal<v8::Value> operator()(bool b) const { return v8::Boolean::New(isolate, b); }
    v8::MaybeLocal<v8::Value> operator()(double n) const { return v8::Number::New(isolate, n); }
    v8::MaybeLocal<v8::Value> operator()(const std::string& s) const {
      v8::Local<v8::String> text;
      if (s.size() > static_cast<std::size_t>(v8::String::kMaxLength) || !js_string(isolate, s).ToLocal(&text))
        return {};
      return text;
    }
  };
  return std::visit(Visit{isolate}, value);
}

std::string too_long_text(std::string_view op) {
  std::string text = "op ";
  text.append(op).append(" answered a string too long for JavaScript");
  return text;
}

// The runtime's text of a thrown value (see runtime.h). Reading `stack` and converting to text
// may run the script's own code; what that throws is swallowed here.
std::string error_text(v8::Isolate* isolate, v8::Local<v8::Context> context, std::string_view prefix,
                       v8::Local<v8::Value> exception, v8::Local<v8::Message> message) {
  const v8::TryCatch swallow(isolate);
  std::string body;
  if (exception->IsObject()) {
    v8::Local<v8::Value> stack;
    if (exception.As<v8::Object>()->Get(context, v8::String::NewFromUtf8Literal(isolate, "stack")).ToLocal(&stack) &&
        stack->IsString()) {
      body = utf8_of(isolate, stack.As<v8::String>());
    }
  }
  if (body.empty()) {
    v8::Local<v8::String> text;
    body = exception->ToString(context).ToLocal(&text) ? utf8_of(isolate, text)
                                                       : "a value that cannot be converted to text";
  }
  std::string out(prefix);
  out += body;
  if (!message.IsEmpty() && body.find("\n    at ") == std::string::npos) {
    const int line = message->GetLineNumber(context).FromMaybe(0);
    const int column = message->GetStartColumn(context).FromMaybe(-1);
    const v8::Local<v8::Value> resource = message->GetScriptResourceName();
    if (line > 0 && column >= 0 && resource->IsString()) {
      out += "\n    at ";
      out += utf8_of(isolate, resource.As<v8::String>());
      out += ':';
      out += std::to_string(line);
      out += ':';
      out += std::to_string(column + 1);
    }
  }
  return out;
}

std::size_t near_heap_limit(void* data, std::size_t current_limit, std::size_t initial_limit) {
  return (*static_cast<NearHeapLimit*>(data))(current_limit, initial_limit);
}

void after_gc(v8::Isolate* isolate, v8::GCType type, v8::GCCallbackFlags flags, void* data);

}  // namespace

struct Runtime::Impl {

  // A promise rejected while no handler was attached.
  struct Rejection {
    v8::Global<v8::Promise> promise;
    v8::Global<v8::Value> reason;
  };

  // The isolate entered with a fresh handle scope and the context entered.
  struct Enter {
    explicit Enter(Impl& impl)
        : isolate_scope(impl.isolate),
          handles(impl.isolate),
          context(impl.context.Get(impl.isolate)),
          context_scope(context) {}
    v8::Isolate::Scope isolate_scope;
    v8::HandleScope handles;
    v8::Local<v8::Context> context;
    v8::Context::Scope context_scope;
  };

  void check_thread() const {
    if (std::this_thread::get_id() == owner) return;
    std::fputs("orvex_v8: a runtime was used off the thread that created it\n", stderr);
    std::abort();
  }

  std::unexpected<std::string> fail_terminated() {
    terminated = true;
    return std::unexpected(std::string(kTerminated));
  }

  // Whether a termination is under way or was asked for through the handle.
  bool terminating() const { return isolate->IsExecutionTerminating() || inbox->terminating(); }

  // The failure of a thrown value. Composing its text runs the script's own code (a `stack`
  // getter, `Error.prepareStackTrace`), which may be what a termination stops.
  std::unexpected<std::string> thrown(v8::Local<v8::Context> context, std::string_view prefix,
                                      v8::Local<v8::Value> exception, v8::Local<v8::Message> message) {
    std::string text = error_text(isolate, context, prefix, exception, message);
    if (terminating()) return fail_terminated();
    return std::unexpected(std::move(text));
  }

  // The failure a TryCatch holds after V8 answered nothing.
  std::unexpected<std::string> failure(const v8::TryCatch& caught, v8::Local<v8::Context> context) {
    if (caught.HasTerminated() || terminating()) return fail_terminated();
    if (!caught.HasCaught()) return std::unexpected(std::string("Uncaught exception"));
    return thrown(context, "Uncaught ", caught.Exception(), caught.Message());
  }

  // Whether the isolate holds more WebAssembly memory than its bound: V8's count of its external
  // memory (every backing store of its ArrayBuffers and WebAssembly memories) beyond what the
  // allocator handed out.
  bool wasm_over_bound() const {
    v8::HeapStatistics stats;
    isolate->GetHeapStatistics(&stats);
    const std::size_t external = stats.external_memory();
    const std::size_t buffers = allocator->used();
    return external > buffers && external - buffers > max_buffer_bytes;
  }
  // After a garbage collection: terminates the script the first time the isolate is found over.
  void check_buffers() {
    if (over_buffers || !wasm_over_bound()) return;
    over_buffers = true;
    isolate->TerminateExecution();
    inbox->terminate();
  }

  // Lists the extensions' ops in `ops`.
  void index_ops();
  // Lists the ops, puts their functions on `__ops` and runs the extensions' scripts.
  std::expected<void, std::string> install(v8::Local<v8::Context> context);
  std::expected<void, std::string> run_script(v8::Local<v8::Context> context, std::string_view name,
                                              std::string_view source);
  void call(const v8::FunctionCallbackInfo<v8::Value>& info, const Op& op);
  std::expected<void, std::string> settle(v8::Local<v8::Context> context, Completion& completion);
  std::expected<void, std::string> run_jobs(v8::Local<v8::Context> context);

  std::thread::id owner = std::this_thread::get_id();
  std::vector<Extension> extensions;
  // Every op of every extension, in order: an op's function carries its index here.
  std::vector<const Op*> ops;
  orvex_engine::Engine* engine = nullptr;
  std::shared_ptr<BufferAllocator> allocator;
  std::size_t max_buffer_bytes = 0;  // 0: none
  bool over_buffers = false;
  v8::Isolate* isolate = nullptr;
  v8::Global<v8::Context> context;
  OpState state;
  std::shared_ptr<Inbox> inbox;
  orvex_engine::SpinBudget spin;  // the event loop's, before it sleeps waiting for ops
  std::unordered_map<std::uint64_t, v8::Global<v8::Promise::Resolver>> pending;
  std::uint64_t next_id = 1;
  bool terminated = false;
  std::vector<Rejection> rejections;
  std::vector<std::unique_ptr<NearHeapLimit>> heap_callbacks;
};

namespace {

Runtime::Impl& runtime_of(v8::Isolate* isolate) { return *static_cast<Runtime::Impl*>(isolate->GetData(kRuntimeSlot)); }

void after_gc(v8::Isolate*, v8::GCType, v8::GCCallbackFlags, void* data) {
  static_cast<Runtime::Impl*>(data)->check_buffers();
}

void call_op(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  auto* impl = static_cast<Runtime::Impl*>(isolate->GetData(kRuntimeSlot));
  const auto index = info.Data().As<v8::Int32>()->Value();
  if (impl == nullptr || index < 0 || static_cast<std::size_t>(index) >= impl->ops.size()) {
    // Only while a snapshot is being made: its scripts run with no runtime to serve ops.
    isolate->ThrowException(
        v8::Exception::Error(v8::String::NewFromUtf8Literal(isolate, "ops cannot be called while a snapshot is made")));
    return;
  }
  impl->call(info, *impl->ops[static_cast<std::size_t>(index)]);
}

// The functions V8 must find again when it reads a snapshot: the one callback of every op.
const intptr_t kExternalReferences[] = {reinterpret_cast<intptr_t>(&call_op), 0};

void on_promise_reject(v8::PromiseRejectMessage message) {
  const v8::Local<v8::Promise> promise = message.GetPromise();
  v8::Isolate* isolate = promise->GetIsolate();
  Runtime::Impl& impl = runtime_of(isolate);
  switch (message.GetEvent()) {
    case v8::kPromiseRejectWithNoHandler:
      impl.rejections.push_back(
          {v8::Global<v8::Promise>(isolate, promise), v8::Global<v8::Value>(isolate, message.GetValue())});
      break;
    case v8::kPromiseHandlerAddedAfterReject:
      std::erase_if(impl.rejections, [&](const Runtime::Impl::Rejection& r) { return r.promise == promise; });
      break;
    default:
      break;
  }
}

}  // namespace

void Runtime::Impl::call(const v8::FunctionCallbackInfo<v8::Value>& info, const Op& op) {
  OpArgs args(info, state, op.name);
  try {
    if (const auto* body = std::get_if<SyncOp>(&op.body)) {
      const OpResult result = (*body)(args);
      if (!result) {
        if (result.error().kind != OpError::Kind::thrown) isolate->ThrowException(js_error(isolate, result.error()));
        return;
      }
      v8::Local<v8::Value> value;
      if (!js_value(isolate, *result).ToLocal(&value)) {
        isolate->ThrowException(v8::Exception::RangeError(js_message(isolate, too_long_text(op.name))));
        return;
      }
      info.GetReturnValue().Set(value);
      return;
    }
    std::expected<orvex_engine::Task<OpResult>, OpError> started = std::get<AsyncOp>(op.body)(args);
    if (!started) {
      if (started.error().kind != OpError::Kind::thrown) isolate->ThrowException(js_error(isolate, started.error()));
      return;
    }
    v8::Local<v8::Promise::Resolver> resolver;
    if (!v8::Promise::Resolver::New(isolate->GetCurrentContext()).ToLocal(&resolver)) return;  // terminating
    const std::uint64_t id = next_id++;
    pending.emplace(id, v8::Global<v8::Promise::Resolver>(isolate, resolver));
    try {
      Delivery delivery(inbox, id, op.name);
      if (op.cancellable) {
        orvex_engine::Task<void> task = run_op(std::move(delivery), std::move(*started));
        (void)(op.first_step_here ? orvex_engine::detail::spawn_cancellable_here(*engine, std::move(task))
                                  : orvex_engine::detail::spawn_cancellable(*engine, std::move(task)));
      } else if (op.first_step_here) {
        orvex_engine::spawn_here(*engine, run_op(std::move(delivery), std::move(*started)));
      } else {
        orvex_engine::spawn(*engine, run_op(std::move(delivery), std::move(*started)));
      }
    } catch (...) {
      pending.erase(id);  // nothing will settle it
      throw;
    }
    info.GetReturnValue().Set(resolver->GetPromise());
  } catch (const std::exception& error) {
    isolate->ThrowException(v8::Exception::Error(js_message(isolate, failed_text(op.name, error.what()))));
  } catch (...) {
    isolate->ThrowException(v8::Exception::Error(js_message(isolate, failed_text(op.name, "an unknown exception"))));
  }
}

void Runtime::Impl::index_ops() {
  ops.clear();
  for (const Extension& extension : extensions) {
    for (const Op& op : extension.ops) ops.push_back(&op);
  }
}

std::expected<void, std::string> Runtime::Impl::install(v8::Local<v8::Context> context) {
  index_ops();
  const v8::TryCatch caught(isolate);
  const v8::Local<v8::Object> table = v8::Object::New(isolate);
  for (std::size_t index = 0; index < ops.size(); ++index) {
    v8::Local<v8::Function> function;
    const v8::Local<v8::String> name = js_message(isolate, ops[index]->name);
    if (!v8::Function::New(context, call_op, v8::Integer::New(isolate, static_cast<std::int32_t>(index)), 0,
                           v8::ConstructorBehavior::kThrow)
             .ToLocal(&function) ||
        table->CreateDataProperty(context, name, function).IsNothing()) {
      return failure(caught, context);
    }
    function->SetName(name);
  }
  if (table->SetIntegrityLevel(context, v8::IntegrityLevel::kFrozen).IsNothing() ||
      context->Global()
          ->DefineOwnProperty(context, v8::String::NewFromUtf8Literal(isolate, "__ops"), table,
                              static_cast<v8::PropertyAttribute>(v8::ReadOnly | v8::DontEnum | v8::DontDelete))
          .IsNothing()) {
    return failure(caught, context);
  }
  for (const Extension& extension : extensions) {
    for (const ExtensionScript& script : extension.scripts) {
      if (auto ran = run_script(context, script.name, script.source); !ran) return ran;
    }
  }
  return {};
}

std::expected<void, std::string> Runtime::Impl::run_script(v8::Local<v8::Context> context, std::string_view name,
                                                           std::string_view source) {
  if (terminated || terminating()) return fail_terminated();
  const v8::TryCatch caught(isolate);
  v8::Local<v8::String> text;
  if (source.size() > static_cast<std::size_t>(v8::String::kMaxLength) || !js_string(isolate, source).ToLocal(&text)) {
    return std::unexpected(std::string("the script is too long for JavaScript"));
  }
  v8::ScriptOrigin origin(isolate, js_message(isolate, name));
  v8::Local<v8::Script> script;
  if (!v8::Script::Compile(context, text, &origin).ToLocal(&script) || script->Run(context).IsEmpty()) {
    return failure(caught, context);
  }
  return {};
}

std::expected<void, std::string> Runtime::Impl::settle(v8::Local<v8::Context> context, Completion& completion) {
  const auto found = pending.find(completion.id);
  if (found == pending.end()) return {};
  const v8::Local<v8::Promise::Resolver> resolver = found->second.Get(isolate);
  pending.erase(found);
  const v8::TryCatch caught(isolate);
  v8::Maybe<bool> settled = v8::Nothing<bool>();
  v8::Local<v8::Value> value;
  if (!completion.result) {
    settled = resolver->Reject(context, js_error(isolate, completion.result.error()));
  } else if (js_value(isolate, *completion.result).ToLocal(&value)) {
    settled = resolver->Resolve(context, value);
  } else {
    settled = resolver->Reject(
        context, v8::Exception::RangeError(js_message(isolate, "an op answered a string too long for JavaScript")));
  }
  if (settled.IsNothing()) return failure(caught, context);
  return {};
}

std::expected<void, std::string> Runtime::Impl::run_jobs(v8::Local<v8::Context> context) {
  const v8::TryCatch caught(isolate);
  isolate->PerformMicrotaskCheckpoint();
  if (caught.HasTerminated() || terminating()) return fail_terminated();
  if (rejections.empty()) return {};
  const v8::Local<v8::Value> reason = rejections.front().reason.Get(isolate);
  rejections.clear();
  return thrown(context, "Uncaught (in promise) ", reason, v8::Exception::CreateMessage(isolate, reason));
}

Runtime::Runtime(std::unique_ptr<Impl> impl) : impl_(std::move(impl)), handle_(std::make_shared<IsolateHandle>()) {
  handle_->attach(impl_->isolate, [inbox = impl_->inbox] { inbox->terminate(); }, impl_->allocator);
}

namespace {

// Why `extensions` cannot make a runtime (two ops share a name), or whether any op is asynchronous.
std::expected<bool, std::string> check_ops(const std::vector<Extension>& extensions) {
  std::set<std::string_view> names;
  bool asynchronous = false;
  for (const Extension& extension : extensions) {
    for (const Op& op : extension.ops) {
      if (!names.insert(op.name).second) {
        return std::unexpected("two ops are named " + op.name + " (the second in extension " + extension.name + ")");
      }
      asynchronous = asynchronous || std::holds_alternative<AsyncOp>(op.body);
    }
  }
  return asynchronous;
}

std::vector<std::string> op_names(const std::vector<Extension>& extensions) {
  std::vector<std::string> names;
  for (const Extension& extension : extensions) {
    for (const Op& op : extension.ops) names.push_back(op.name);
  }
  return names;
}

}  // namespace

std::expected<std::unique_ptr<Runtime>, std::string> Runtime::create(RuntimeOptions options) {
  initialize();
  auto impl = std::make_unique<Impl>();
  impl->extensions = std::move(options.extensions);
  const auto asynchronous = check_ops(impl->extensions);
  if (!asynchronous) return std::unexpected(asynchronous.error());
  const Snapshot* snapshot = options.snapshot.get();
  if (snapshot != nullptr && snapshot->op_names_ != op_names(impl->extensions)) {
    return std::unexpected(std::string("the snapshot was made with other ops than the runtime's"));
  }
  impl->engine = options.engine != nullptr ? options.engine : orvex_engine::Engine::global();
  if (*asynchronous && impl->engine == nullptr) {
    return std::unexpected(std::string("asynchronous ops need an engine: none was given and none is installed"));
  }

  impl->allocator = BufferAllocator::create(options.max_buffer_bytes);
  impl->max_buffer_bytes = options.max_buffer_bytes;
  v8::Isolate::CreateParams params;
  // Shared: every backing store made through it keeps it alive.
  params.array_buffer_allocator_shared = impl->allocator;
  if (snapshot != nullptr) {
    // V8 only reads the blob; its parameter is not const.
    params.snapshot_blob = const_cast<v8::StartupData*>(&snapshot->blob_);
    params.external_references = kExternalReferences;
  }
  if (options.max_heap_bytes > 0) {
    params.constraints.ConfigureDefaultsFromHeapSize(std::min(options.initial_heap_bytes, options.max_heap_bytes),
                                                     options.max_heap_bytes);
  } else if (options.initial_heap_bytes > 0) {
    params.constraints.set_initial_old_generation_size_in_bytes(options.initial_heap_bytes);
  }
  impl->isolate = v8::Isolate::New(params);
  impl->isolate->SetData(kRuntimeSlot, impl.get());
  impl->isolate->SetMicrotasksPolicy(v8::MicrotasksPolicy::kExplicit);
  impl->isolate->SetPromiseRejectCallback(on_promise_reject);
  impl->inbox = std::make_shared<Inbox>(platform().GetForegroundTaskRunner(impl->isolate));
  if (impl->max_buffer_bytes > 0) impl->isolate->AddGCEpilogueCallback(after_gc, impl.get());
  {
    const v8::Isolate::Scope isolate_scope(impl->isolate);
    const v8::HandleScope handles(impl->isolate);
    impl->context.Reset(impl->isolate, v8::Context::New(impl->isolate));
  }

  // From here the runtime's destructor releases the isolate, whatever else fails.
  std::unique_ptr<Runtime> runtime(new Runtime(std::move(impl)));
  Impl& made = *runtime->impl_;
  if (snapshot != nullptr) {
    // The context came out of the snapshot with the ops' functions and the scripts' work in it.
    made.index_ops();
    return runtime;
  }
  const Impl::Enter enter(made);
  if (auto installed = made.install(enter.context); !installed) return std::unexpected(std::move(installed.error()));
  return runtime;
}

std::expected<std::shared_ptr<const Snapshot>, std::string> Snapshot::create(std::vector<Extension> extensions,
                                                                             std::vector<ExtensionScript> scripts) {
  initialize();
  if (const auto checked = check_ops(extensions); !checked) return std::unexpected(checked.error());
  std::shared_ptr<Snapshot> snapshot(new Snapshot());
  snapshot->op_names_ = op_names(extensions);

  // The scripts run as in a runtime, through a runtime's machinery, but with no runtime behind the
  // isolate: an op they call throws.
  Runtime::Impl impl;
  impl.extensions = std::move(extensions);
  impl.inbox = std::make_shared<Inbox>(nullptr);
  v8::SnapshotCreator creator(kExternalReferences);
  impl.isolate = creator.GetIsolate();
  std::expected<void, std::string> made;
  {
    const v8::HandleScope handles(impl.isolate);
    const v8::Local<v8::Context> context = v8::Context::New(impl.isolate);
    const v8::Context::Scope context_scope(context);
    made = impl.install(context);
    for (const ExtensionScript& script : scripts) {
      if (made) made = impl.run_script(context, script.name, script.source);
    }
    if (made) creator.SetDefaultContext(context);
  }
  if (made) snapshot->blob_ = creator.CreateBlob(v8::SnapshotCreator::FunctionCodeHandling::kKeep);
  // The creator disposes of its isolate: the platform drops the isolate's task queue first.
  v8::platform::NotifyIsolateShutdown(&platform(), impl.isolate);
  if (!made) return std::unexpected(std::move(made.error()));
  if (snapshot->blob_.data == nullptr) return std::unexpected(std::string("V8 made no snapshot"));
  return snapshot;
}

Snapshot::~Snapshot() { delete[] blob_.data; }

std::size_t Snapshot::size() const noexcept { return static_cast<std::size_t>(blob_.raw_size); }

Runtime::~Runtime() {
  Impl& impl = *impl_;
  impl.check_thread();
  impl.inbox->close();
  handle_->detach();
  if (impl.max_buffer_bytes > 0) impl.isolate->RemoveGCEpilogueCallback(after_gc, &impl);
  {
    const v8::Isolate::Scope isolate_scope(impl.isolate);
    const v8::HandleScope handles(impl.isolate);
    impl.pending.clear();
    impl.rejections.clear();
    impl.context.Reset();
  }
  dispose_isolate(impl.isolate);
}

std::expected<void, std::string> Runtime::execute_script(std::string_view name, std::string_view source) {
  impl_->check_thread();
  const Impl::Enter enter(*impl_);
  return impl_->run_script(enter.context, name, source);
}

std::expected<void, std::string> Runtime::run_event_loop() {
  Impl& impl = *impl_;
  impl.check_thread();
  const v8::Isolate::Scope isolate_scope(impl.isolate);
  v8::Platform& v8_platform = platform();
  for (;;) {
    if (impl.terminated) return impl.fail_terminated();
    const v8::HandleScope handles(impl.isolate);
    const v8::Local<v8::Context> context = impl.context.Get(impl.isolate);
    const v8::Context::Scope context_scope(context);

    bool progressed = false;
    while (v8::platform::PumpMessageLoop(&v8_platform, impl.isolate)) progressed = true;
    Inbox::Taken taken = impl.inbox->take();
    if (taken.terminate) return impl.fail_terminated();
    for (Completion& completion : taken.completions) {
      progressed = true;
      if (auto settled = impl.settle(context, completion); !settled) return settled;
    }
    if (auto ran = impl.run_jobs(context); !ran) return ran;
    handle_->finished_turn();

    if (impl.pending.empty()) {
      if (!progressed) return {};
    } else if (!progressed) {
      // Ops are in flight and nothing is runnable. An op's completion often follows within a
      // hand-off's time: look for it a short while before sleeping, so that it finds this thread
      // awake. Then sleep until V8 or a completion (or a termination) posts a task to the
      // isolate's queue.
      if (orvex_engine::spin_until([&impl] { return impl.inbox->has_news(); }, impl.spin.budget())) {
        impl.spin.found();
        continue;
      }
      handle_->set_waiting(true);
      const auto parked_at = std::chrono::steady_clock::now();
      v8::platform::PumpMessageLoop(&v8_platform, impl.isolate, v8::platform::MessageLoopBehavior::kWaitForWork);
      impl.spin.parked(std::chrono::steady_clock::now() - parked_at);
      handle_->set_waiting(false);
    }
  }
}

OpState& Runtime::op_state() {
  impl_->check_thread();
  return impl_->state;
}

void Runtime::add_near_heap_limit_callback(NearHeapLimit callback) {
  impl_->check_thread();
  impl_->heap_callbacks.push_back(std::make_unique<NearHeapLimit>(std::move(callback)));
  impl_->isolate->AddNearHeapLimitCallback(near_heap_limit, impl_->heap_callbacks.back().get());
}

void Runtime::set_oom_handler(v8::OOMErrorCallback handler) {
  impl_->check_thread();
  impl_->isolate->SetOOMErrorHandler(handler);
}

bool Runtime::over_buffer_limit() {
  Impl& impl = *impl_;
  impl.check_thread();
  if (!impl.over_buffers && impl.max_buffer_bytes > 0 && impl.wasm_over_bound()) impl.over_buffers = true;
  return impl.over_buffers;
}

}  // namespace orvex_v8
