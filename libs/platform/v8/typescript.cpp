#include "libs/platform/v8/typescript.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <v8.h>

#include "libs/platform/thread/thread.h"
#include "libs/platform/v8/platform.h"

namespace orvex_v8::typescript {
namespace {

// Evaluated once after the compiler: answers the function that serves every request. It answers
// [true, text] or [false, message, line, column] for the first syntax error; anything TypeScript
// throws goes to the caller as the exception.
constexpr std::string_view kServe = R"js((function (ts) {
  "use strict";
  const compilerOptions = {
    target: ts.ScriptTarget.ES2022,
    module: ts.ModuleKind.ESNext,
    sourceMap: false,
    inlineSourceMap: false,
    inlineSources: false,
  };
  // TypeScript keeps a module a module: when every import was type-only and is gone, it adds an
  // empty `export {}`, which would not compile inside the function body the script runs in. Only
  // that added statement (it has no place in the source) is dropped.
  const isAddedEmptyExport = (node) =>
    ts.isExportDeclaration(node) && ts.nodeIsSynthesized(node) && !node.moduleSpecifier &&
    node.exportClause !== undefined && ts.isNamedExports(node.exportClause) &&
    node.exportClause.elements.length === 0;
  const dropAddedEmptyExport = () => (file) => {
    const kept = file.statements.filter((node) => !isAddedEmptyExport(node));
    return kept.length === file.statements.length ? file : ts.factory.updateSourceFile(file, kept);
  };
  const transformers = { after: [dropAddedEmptyExport] };
  return (source, fileName) => {
    const out = ts.transpileModule(source, {
      compilerOptions,
      fileName,
      reportDiagnostics: true,
      jsDocParsingMode: ts.JSDocParsingMode.ParseNone,
      transformers,
    });
    // The diagnostics of the source are its syntax errors; those without a file are about the
    // options, which are fixed here.
    const first = out.diagnostics.find((d) => d.file !== undefined && d.category === ts.DiagnosticCategory.Error);
    if (first === undefined) return [true, out.outputText];
    const at = first.file.getLineAndCharacterOfPosition(first.start ?? 0);
    return [false, ts.flattenDiagnosticMessageText(first.messageText, "\n"), at.line + 1, at.character + 1];
  };
}))js";

std::string text_of(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  const v8::String::Utf8Value utf8(isolate, value);
  return *utf8 != nullptr ? std::string(*utf8, static_cast<std::size_t>(utf8.length())) : std::string();
}

// What a caught exception says: its string conversion ("Error: Debug Failure.").
std::string exception_text(v8::Isolate* isolate, const v8::TryCatch& caught) {
  if (caught.HasTerminated()) return "execution terminated";
  return text_of(isolate, caught.Exception());
}

v8::MaybeLocal<v8::String> js_string(v8::Isolate* isolate, std::string_view text) {
  if (text.size() > static_cast<std::size_t>(v8::String::kMaxLength)) return {};
  return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal, static_cast<int>(text.size()));
}

}  // namespace

std::filesystem::path compiler_path() {
  const char* set = std::getenv("ORVEX_TYPESCRIPT_JS");
  if (set != nullptr && *set != '\0') return set;
  return ORVEX_TYPESCRIPT_JS;
}

// The isolate with the compiler evaluated in its context, and the function that serves requests.
// Lives on the transpiler's thread only.
class Transpiler::Loaded {
 public:
  Loaded() : allocator_(v8::ArrayBuffer::Allocator::NewDefaultAllocator()) {
    initialize();
    v8::Isolate::CreateParams params;
    params.array_buffer_allocator = allocator_.get();
    isolate_ = v8::Isolate::New(params);
  }
  ~Loaded() {
    serve_.Reset();
    context_.Reset();
    dispose_isolate(isolate_);
  }
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;

  // Evaluates the compiler and then the serving function; the error says what went wrong.
  std::optional<std::string> load(const std::string& compiler, const std::string& compiler_name) {
    const v8::Isolate::Scope isolate_scope(isolate_);
    const v8::HandleScope handles(isolate_);
    const v8::Local<v8::Context> context = v8::Context::New(isolate_);
    const v8::Context::Scope context_scope(context);
    const v8::TryCatch caught(isolate_);
    v8::Local<v8::String> text;
    v8::Local<v8::String> name;
    if (!js_string(isolate_, compiler).ToLocal(&text) || !js_string(isolate_, compiler_name).ToLocal(&name)) {
      return "the TypeScript compiler " + compiler_name + " is too large";
    }
    v8::ScriptOrigin origin(isolate_, name);
    v8::Local<v8::Script> script;
    v8::Local<v8::Value> ignored;
    if (!v8::Script::Compile(context, text, &origin).ToLocal(&script) || !script->Run(context).ToLocal(&ignored)) {
      return "the TypeScript compiler " + compiler_name + " did not load: " + exception_text(isolate_, caught);
    }
    v8::Local<v8::Value> ts;
    if (!context->Global()->Get(context, v8::String::NewFromUtf8Literal(isolate_, "ts")).ToLocal(&ts) ||
        !ts->IsObject()) {
      return "the TypeScript compiler " + compiler_name + " defines no `ts`";
    }
    v8::Local<v8::Script> serve_script;
    v8::Local<v8::Value> make_serve;
    v8::Local<v8::Value> serve;
    if (!v8::Script::Compile(context, js_string(isolate_, kServe).ToLocalChecked()).ToLocal(&serve_script) ||
        !serve_script->Run(context).ToLocal(&make_serve) || !make_serve->IsFunction() ||
        !make_serve.As<v8::Function>()->Call(context, context->Global(), 1, &ts).ToLocal(&serve) ||
        !serve->IsFunction()) {
      return "the TypeScript compiler " + compiler_name + " lacks what transpiling needs: " +
             exception_text(isolate_, caught);
    }
    context_.Reset(isolate_, context);
    serve_.Reset(isolate_, serve.As<v8::Function>());
    return std::nullopt;
  }

  std::expected<std::string, Error> transpile(const std::string& source, const std::string& file_name) {
    const v8::Isolate::Scope isolate_scope(isolate_);
    const v8::HandleScope handles(isolate_);
    const v8::Local<v8::Context> context = context_.Get(isolate_);
    const v8::Context::Scope context_scope(context);
    const v8::TryCatch caught(isolate_);
    auto failed = [](std::string message) { return std::unexpected(Error{ErrorKind::failed, std::move(message)}); };

    v8::Local<v8::Value> args[2];
    v8::Local<v8::String> source_text;
    if (!js_string(isolate_, source).ToLocal(&source_text)) return failed("the script is too large to transpile");
    args[0] = source_text;
    v8::Local<v8::String> name;
    if (!js_string(isolate_, file_name).ToLocal(&name)) return failed("the script's name is too large");
    args[1] = name;

    v8::Local<v8::Value> answer;
    if (!serve_.Get(isolate_)->Call(context, context->Global(), 2, args).ToLocal(&answer)) {
      return failed(exception_text(isolate_, caught));
    }
    const v8::Local<v8::Array> parts = answer.As<v8::Array>();
    auto part = [&](std::uint32_t i) { return parts->Get(context, i).ToLocalChecked(); };
    if (part(0)->IsTrue()) return text_of(isolate_, part(1));
    return std::unexpected(Error{ErrorKind::syntax, text_of(isolate_, part(1)),
                                 part(2)->Uint32Value(context).FromMaybe(0),
                                 part(3)->Uint32Value(context).FromMaybe(0)});
  }

 private:
  std::unique_ptr<v8::ArrayBuffer::Allocator> allocator_;
  v8::Isolate* isolate_ = nullptr;
  v8::Global<v8::Context> context_;
  v8::Global<v8::Function> serve_;
};

Transpiler::Transpiler(std::string compiler, std::string compiler_name) {
  thread_ = orvex_thread::start("orvex-ts", [this, compiler = std::move(compiler),
                                             compiler_name = std::move(compiler_name)]() mutable {
    run(std::move(compiler), std::move(compiler_name));
  });
}

Transpiler::~Transpiler() {
  {
    const std::scoped_lock hold(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

std::expected<std::string, Error> Transpiler::transpile(std::string_view source, std::string_view file_name) {
  std::future<std::expected<std::string, Error>> answer;
  {
    const std::scoped_lock hold(lock_);
    Request& request = queue_.emplace_back(Request{std::string(source), std::string(file_name), {}});
    answer = request.answer.get_future();
  }
  wake_.notify_one();
  return answer.get();
}

void Transpiler::run(std::string compiler, std::string compiler_name) {
  Loaded loaded;
  const std::optional<std::string> load_error = loaded.load(compiler, compiler_name);
  // The compiler's text is in the isolate now (or never will be): its copy is not kept.
  std::string().swap(compiler);
  for (;;) {
    Request request;
    {
      std::unique_lock hold(lock_);
      wake_.wait(hold, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      request = std::move(queue_.front());
      queue_.pop_front();
    }
    if (load_error) {
      request.answer.set_value(std::unexpected(Error{ErrorKind::unavailable, *load_error}));
    } else {
      request.answer.set_value(loaded.transpile(request.source, request.file_name));
    }
  }
}

}  // namespace orvex_v8::typescript
