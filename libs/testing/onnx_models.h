// Tiny ONNX models for the tests and benchmarks of code that runs ONNX Runtime, made at run time
// with Debian's python3-onnx. They take and give what a sentence-embedding model does: int64
// "input_ids" and "attention_mask" of shape [batch, sequence], and a float "last_hidden_state" of
// shape [batch, sequence, kTinyWidth] that is row `id` of a small table for each token (times its
// mask). The table is `tiny_table`, so a test computes the expected vectors itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "libs/platform/onnx/runtime.h"

namespace orvex_testing {

inline constexpr int kTinyWidth = 4;

// Entry (token, column) of the models' table.
inline float tiny_table(int token, int column) {
  return static_cast<float>(((token * 7 + column * 3) % 11) - 5) / 4.0f;
}

struct TinyModels {
  std::filesystem::path embed;             // input_ids, attention_mask -> last_hidden_state
  std::filesystem::path with_token_types;  // also declares token_type_ids; a nonzero one shifts the output
  std::filesystem::path pooled;            // -> sentence_embedding [batch, width]: the first token's row
  std::filesystem::path wrong_output;      // last_hidden_state of int64 elements
  std::filesystem::path int32_add;         // int32 x [batch, 3] -> int32 y = x + 1
  std::filesystem::path unused_initializer;  // int32_add with an initializer no node reads
};

// Writes the models into `folder` for a table of `vocabulary` rows. The error text when python3
// or its onnx module could not make them.
std::expected<TinyModels, std::string> make_tiny_models(const std::filesystem::path& folder, int vocabulary);

// The runtime for a test: ONNX Runtime as the program finds it (ORVEX_ONNXRUNTIME, or the checkout's
// tools/onnxruntime from the source folder). Under CI=true its absence is an error the test must
// fail on; elsewhere a test skips.
struct RuntimeForTests {
  std::shared_ptr<const orvex_onnx::Runtime> runtime;
  std::string missing;  // why there is none
  bool must_have = false;
};
RuntimeForTests runtime_for_tests();

}  // namespace orvex_testing

// Gives `var` the runtime or ends the test: skipped, or failed under CI=true.
#define ORVEX_ONNX_RUNTIME_OR_SKIP(var)                                                   \
  std::shared_ptr<const orvex_onnx::Runtime> var;                                         \
  do {                                                                                    \
    ::orvex_testing::RuntimeForTests found_runtime_ = ::orvex_testing::runtime_for_tests(); \
    if (!found_runtime_.runtime) {                                                        \
      if (found_runtime_.must_have) FAIL() << found_runtime_.missing;                     \
      GTEST_SKIP() << found_runtime_.missing;                                             \
    }                                                                                     \
    var = found_runtime_.runtime;                                                         \
  } while (false)
