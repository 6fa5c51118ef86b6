// TypeScript to JavaScript with TypeScript's own transpiler (`ts.transpileModule`).
//
// The compiler is one 9 MB script: evaluating it costs hundreds of milliseconds, so a `Transpiler`
// evaluates it once, in an isolate of its own on a thread of its own ("orvex-ts"), and keeps both
// for its whole life. Every transpile is queued to that thread; the caller, on any thread, blocks
// until its answer is there. The compiler's text is evaluated on the transpiler's thread, so
// making a `Transpiler` returns at once and the first transpile waits for the load.
//
// Scripts are transpiled as modules for ES2022 (what V8 10.2 runs) without a source map. The
// answer is meant to run as the body of an async function: a top-level `return` or `await` is
// kept as written, and the empty `export {}` that TypeScript adds to a module whose imports were
// all type-only is left out. Module syntax the script writes itself stays, and fails where it runs.
//
// The compiler's checker is left unoptimized by a flag `orvex_v8::initialize` sets for the process
// (platform.cpp): optimizing it costs seconds and over a gigabyte of memory for nothing.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace orvex_v8::typescript {

// Where the compiler's script (typescript.js of the pinned npm package) is read from: the
// environment variable ORVEX_TYPESCRIPT_JS when it is set and not empty (installed layouts), else
// the copy in the source tree that the build found.
std::filesystem::path compiler_path();

enum class ErrorKind : std::uint8_t {
  unavailable,  // the compiler could not be loaded; every transpile answers this
  syntax,       // the source does not parse: the first syntax diagnostic
  failed,       // the transpiler threw, or its answer could not be handed back
};

struct Error {
  ErrorKind kind;
  // The diagnostic's text with its message chain flattened, or the failure's text.
  std::string message;
  // Where a syntax diagnostic starts, from 1; 0 for the other kinds.
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

class Transpiler {
 public:
  // Starts the transpiler's thread, which evaluates `compiler` (the text of typescript.js) in a new
  // isolate. `compiler_name` names that script in the load error.
  Transpiler(std::string compiler, std::string compiler_name);
  // Stops the thread once the requests already queued are answered, and disposes of the isolate.
  // No call of `transpile` may be running or start.
  ~Transpiler();
  Transpiler(const Transpiler&) = delete;
  Transpiler& operator=(const Transpiler&) = delete;

  // The JavaScript text of `source`, a TypeScript module named `file_name` (its extension picks
  // TypeScript, TSX or JavaScript), or why there is none. Blocks until the transpiler's thread has
  // answered; safe to call from several threads at once.
  std::expected<std::string, Error> transpile(std::string_view source, std::string_view file_name);

 private:
  struct Request {
    std::string source;
    std::string file_name;
    std::promise<std::expected<std::string, Error>> answer;
  };
  class Loaded;

  void run(std::string compiler, std::string compiler_name);

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Request> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace orvex_v8::typescript
