// Source-to-source transforms (TypeScript to JavaScript, mostly) with esbuild's `transform`.
//
// One `Transformer` keeps one esbuild service (service.h) and starts it on first use; a service
// that stopped is replaced by the next call, and a transform cut short by its stopping is tried
// once more on the new one. `shared()` is the process's transformer, running the pinned binary.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvex_esbuild {

class Service;

// Where the esbuild binary is read from: the environment variable ORVEX_ESBUILD when it is set and
// not empty (installed layouts), else the copy of the pinned npm package that the build found.
std::filesystem::path program_path();

// The version the project pins, which the binary must be.
std::string_view pinned_version();

enum class ErrorKind : std::uint8_t {
  unavailable,  // the service could not be started
  syntax,       // the source does not parse: esbuild's first error, with where it is
  failed,       // esbuild failed some other way, or its answer made no sense
};

struct Error {
  ErrorKind kind;
  std::string message;
  // Where a syntax error is: line from 1, column from 0 (in bytes); 0 and 0 when esbuild gave no
  // place.
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

class Transformer {
 public:
  Transformer(std::filesystem::path program, std::string version);
  ~Transformer();
  Transformer(const Transformer&) = delete;
  Transformer& operator=(const Transformer&) = delete;

  // `source` transformed under esbuild's command-line `flags` (for example "--loader=ts"). Blocks
  // until the answer is there; safe to call from several threads at once.
  std::expected<std::string, Error> transform(std::string_view source, const std::vector<std::string>& flags);

 private:
  std::expected<std::shared_ptr<Service>, Error> service();

  std::filesystem::path program_;
  std::string version_;
  std::mutex lock_;
  std::shared_ptr<Service> service_;
};

// The process's transformer, made on first use and kept until the process exits.
Transformer& shared();

}  // namespace orvex_esbuild
