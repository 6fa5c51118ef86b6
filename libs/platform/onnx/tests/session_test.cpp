// Sessions on the real runtime, over tiny models made by python3-onnx for this run.
#include "libs/platform/onnx/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <atomic>
#include <fstream>
#include <mutex>

#include "libs/platform/thread/thread.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/onnx_models.h"

namespace orvex_onnx {
namespace {

namespace fs = std::filesystem;
using orvex_testing::kTinyWidth;
using orvex_testing::tiny_table;

constexpr int kVocabulary = 40;

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = orvex_testing::make_tiny_models(dir_.path(), kVocabulary);
    ASSERT_TRUE(made) << made.error();
    models_ = *made;
  }
  orvex_testing::TempDir dir_;
  orvex_testing::TinyModels models_;
};

// Token ids of a batch padded to its longest text, and the mask that marks the real tokens.
struct Batch {
  std::vector<std::int64_t> ids;
  std::vector<std::int64_t> mask;
  std::vector<std::int64_t> shape;
};

Batch batch_of(const std::vector<std::vector<std::int64_t>>& texts) {
  std::size_t longest = 0;
  for (const auto& text : texts) longest = std::max(longest, text.size());
  Batch batch;
  for (const auto& text : texts) {
    for (std::size_t i = 0; i < longest; ++i) {
      batch.ids.push_back(i < text.size() ? text[i] : 1);
      batch.mask.push_back(i < text.size() ? 1 : 0);
    }
  }
  batch.shape = {static_cast<std::int64_t>(texts.size()), static_cast<std::int64_t>(longest)};
  return batch;
}

TEST_F(SessionTest, DeclaresTheModelsInputsAndOutputs) {
  ORVEX_ONNX_RUNTIME_OR_SKIP(runtime);
  auto session = Session::open(runtime, models_.embed);
  ASSERT_TRUE(session) << session.error();
  ASSERT_EQ(session->inputs().size(), 2u);
  EXPECT_EQ(session->inputs()[0].name, "input_ids");
  EXPECT_EQ(session->inputs()[0].type, ElementType::int64);
  EXPECT_EQ(session->inputs()[0].shape, (std::vector<std::int64_t>{-1, -1}));
  EXPECT_EQ(session->inputs()[1].name, "attention_mask");
  const TensorInfo* hidden = session->output("last_hidden_state");
  ASSERT_NE(hidden, nullptr);
  EXPECT_EQ(hidden->type, ElementType::float32);
  EXPECT_EQ(hidden->shape, (std::vector<std::int64_t>{-1, -1, kTinyWidth}));
  EXPECT_EQ(session->input("token_type_ids"), nullptr);

  auto wrong = Session::open(runtime, models_.wrong_output);
  ASSERT_TRUE(wrong) << wrong.error();
  EXPECT_EQ(wrong->output("last_hidden_state")->type, ElementType::int64);
}

TEST_F(SessionTest, RunsBatchesOfEverySizeWithRaggedTexts) {
  ORVEX_ONNX_RUNTIME_OR_SKIP(runtime);
  auto session = Session::open(runtime, models_.embed);
  ASSERT_TRUE(session) << session.error();

  std::vector<std::vector<std::vector<std::int64_t>>> batches = {
      {{0, 5, 7, 2}},
      {{0, 3, 2}, {0, 9, 9, 9, 9, 12, 2}, {0, 2}},
  };
  std::vector<std::vector<std::int64_t>> many;
  for (int i = 0; i < 32; ++i) {
    std::vector<std::int64_t> text{0};
    for (int j = 0; j < 1 + (i * 5) % 17; ++j) text.push_back((i + j * 3) % kVocabulary);
    text.push_back(2);
    many.push_back(std::move(text));
  }
  batches.push_back(many);

  const std::vector<std::string> outputs{"last_hidden_state"};
  for (const auto& texts : batches) {
    const Batch batch = batch_of(texts);
    const Input inputs[] = {Input::int64s("input_ids", batch.ids, batch.shape),
                            Input::int64s("attention_mask", batch.mask, batch.shape)};
    auto ran = session->run(inputs, outputs);
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_EQ(ran->size(), 1u);
    const Output& hidden = (*ran)[0];
    EXPECT_EQ(hidden.shape(), (std::vector<std::int64_t>{batch.shape[0], batch.shape[1], kTinyWidth}));
    const std::span<const float> values = hidden.floats();
    ASSERT_EQ(values.size(), batch.ids.size() * kTinyWidth);
    for (std::size_t token = 0; token < batch.ids.size(); ++token) {
      for (int c = 0; c < kTinyWidth; ++c) {
        const float expected = batch.mask[token] != 0 ? tiny_table(static_cast<int>(batch.ids[token]), c) : 0.0f;
        ASSERT_EQ(values[token * kTinyWidth + c], expected) << "batch of " << texts.size() << ", token " << token;
      }
    }
    EXPECT_TRUE(hidden.int64s().empty());
  }
}

// Everything a folder holds, as paths relative to it.
std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator at(folder, ec), end; !ec && at != end; at.increment(ec)) {
    out.push_back(fs::relative(at->path(), folder).string());
  }
  return out;
}

// The runtime writes nothing of its own into the home or the caches while it loads and runs a
// model: no identifier of the machine that would outlive the program's own folder. The runtime is
// loaded here for the first time in this process, after HOME and XDG_CACHE_HOME point at empty
// folders.
TEST_F(SessionTest, LoadingAndRunningWritesNothingIntoTheHomeOrTheCaches) {
  orvex_testing::TempDir home;
  orvex_testing::TempDir cache;
  orvex_testing::SavedEnv saved{"HOME", "XDG_CACHE_HOME"};
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
  {
    ORVEX_ONNX_RUNTIME_OR_SKIP(runtime);
    auto session = Session::open(runtime, models_.embed);
    ASSERT_TRUE(session) << session.error();
    const Batch batch = batch_of({{0, 5, 7, 2}});
    const Input inputs[] = {Input::int64s("input_ids", batch.ids, batch.shape),
                            Input::int64s("attention_mask", batch.mask, batch.shape)};
    const std::vector<std::string> outputs{"last_hidden_state"};
    ASSERT_TRUE(session->run(inputs, outputs));
  }
  EXPECT_EQ(entries_of(home.path()), std::vector<std::string>{});
  EXPECT_EQ(entries_of(cache.path()), std::vector<std::string>{});
}

TEST_F(SessionTest, RunsInt32Tensors) {
  ORVEX_ONNX_RUNTIME_OR_SKIP(runtime);
  auto session = Session::open(runtime, models_.int32_add, SessionConfig{.intra_op_threads = 2, .spin = false});
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(session->input("x")->shape, (std::vector<std::int64_t>{-1, 3}));
  const std::vector<std::int32_t> x{1, 2, 3, -4, -5, 2147483646};
  const std::vector<std::int64_t> shape{2, 3};
  const Input inputs[] = {Input::int32s("x", x, shape)};
  auto ran = session->run(inputs, std::vector<std::string>{"y"});
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ((*ran)[0].type(), ElementType::int32);
  EXPECT_EQ((*ran)[0].shape(), shape);
  EXPECT_THAT((*ran)[0].int32s(), ::testing::ElementsAre(2, 3, 4, -3, -4, 2147483647));
}

TEST_F(SessionTest, RefusesInputsThatDoNotFitTheModel) {
  ORVEX_ONNX_RUNTIME_OR_SKIP(runtime);
  auto embed = Session::open(runtime, models_.embed);
  ASSERT_TRUE(embed) << embed.error();
  auto add = Session::open(runtime, models_.int32_add);
  ASSERT_TRUE(add) << add.error();

  const std::vector<std::int64_t> ids{0, 4, 2};
  const std::vector<std::int64_t> row{1, 3};
  const std::vector<std::int64_t> flat{3};
  const std::vector<float> floats{1, 2, 3};
  const std::vector<std::int32_t> eight(8, 1);
  const std::vector<std::int64_t> two_by_four{2, 4};
  const std::vector<std::int32_t> five(5, 1);
  const std::vector<std::int64_t> two_by_three{2, 3};
  const std::vector<std::string> hidden{"last_hidden_state"};
  const std::vector<std::string> y{"y"};

  struct Case {
    const Session* session;
    std::vector<Input> inputs;
    std::vector<std::string> outputs;
    std::string expected;
  };
  const Case cases[] = {
      {&*embed, {Input::floats("input_ids", floats, row), Input::int64s("attention_mask", ids, row)}, hidden,
       "input \"input_ids\" holds float32, the model takes int64"},
      {&*embed, {Input::int64s("input_ids", ids, flat), Input::int64s("attention_mask", ids, flat)}, hidden,
       "input \"input_ids\" has the shape [3], the model takes [?, ?]"},
      {&*add, {Input::int32s("x", eight, two_by_four)}, y, "input \"x\" has the shape [2, 4], the model takes [?, 3]"},
      {&*add, {Input::int32s("x", five, two_by_three)}, y, "input \"x\" holds 20 bytes, its shape [2, 3] needs 24"},
      {&*embed, {Input::int64s("input_ids", ids, row)}, hidden, "the model's input \"attention_mask\" was not given"},
      {&*embed,
       {Input::int64s("input_ids", ids, row), Input::int64s("attention_mask", ids, row),
        Input::int64s("token_type_ids", ids, row)},
       hidden, "the model has no input \"token_type_ids\""},
      {&*embed, {Input::int64s("input_ids", ids, row), Input::int64s("attention_mask", ids, row)},
       std::vector<std::string>{"pooler_output"}, "the model has no output \"pooler_output\""},
  };
  for (const Case& c : cases) {
    auto ran = c.session->run(c.inputs, c.outputs);
    ASSERT_FALSE(ran) << c.expected;
    EXPECT_EQ(ran.error(), c.expected);
  }
}

TEST_F(SessionTest, AFileThatIsNoModelFailsWithTheRuntimesMessage) {
  ORVEX_ONNX_RUNTIME_OR_SKIP(runtime);
  const fs::path garbage = dir_.path() / "garbage.onnx";
  orvex_testing::write_file(garbage, "this is not a model");
  auto session = Session::open(runtime, garbage);
  ASSERT_FALSE(session);
  EXPECT_TRUE(session.error().starts_with("could not load " + garbage.string() + ": ")) << session.error();
  EXPECT_GT(session.error().size(), ("could not load " + garbage.string() + ": ").size());

  auto missing = Session::open(runtime, dir_.path() / "absent.onnx");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("could not load ")) << missing.error();
}

TEST_F(SessionTest, TheRuntimesWarningsGoToTheLogAndNothingToStandardError) {
  ORVEX_ONNX_RUNTIME_OR_SKIP(runtime);
  orvex_testing::CapturedLog& log = orvex_testing::captured_log();
  (void)log.take();
  // Standard error goes to a file while the model is loaded.
  const fs::path stderr_file = dir_.path() / "stderr.txt";
  std::fflush(stderr);
  const int saved = ::dup(2);
  const int file = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  ::dup2(file, 2);
  auto session = Session::open(runtime, models_.unused_initializer);
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(file);
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(orvex_testing::read_file(stderr_file), "");
  const std::vector<std::string> warnings = orvex_testing::take_warnings();
  ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
  EXPECT_TRUE(warnings[0].starts_with("orvex_onnx: ONNX Runtime [onnxruntime] Removing initializer 'unused'."))
      << warnings[0];
}

// The names of this process's threads as the kernel keeps them.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

TEST_F(SessionTest, ThePoolThreadsAreStartedAsTheProgramsOwnAndJoinedWithTheSession) {
  ORVEX_ONNX_RUNTIME_OR_SKIP(runtime);
  {
    auto session =
        Session::open(runtime, models_.embed, SessionConfig{.intra_op_threads = 3, .thread_name = "onnx-pool-test"});
    ASSERT_TRUE(session) << session.error();
    // An intra-op pool of three runs on the caller and two threads of its own.
    EXPECT_EQ(std::ranges::count(thread_names(), std::string("onnx-pool-test")), 2);
  }
  EXPECT_EQ(std::ranges::count(thread_names(), std::string("onnx-pool-test")), 0);
}

TEST_F(SessionTest, EveryPoolThreadRunsTheStartHookFirst) {
  ORVEX_ONNX_RUNTIME_OR_SKIP(runtime);
  std::atomic<int> started{0};
  std::mutex mu;
  std::vector<std::string> names;
  SessionConfig config{.intra_op_threads = 3, .thread_name = "onnx-hook-test"};
  config.on_pool_thread = [&] {
    ++started;
    std::lock_guard lock(mu);
    names.push_back(orvex_thread::own_name().value_or(""));
  };
  auto session = Session::open(runtime, models_.embed, config);
  ASSERT_TRUE(session) << session.error();
  // Each of the two pool threads runs the hook once, on itself, as it starts.
  ASSERT_TRUE(orvex_testing::eventually([&] { return started.load() == 2; }));
  std::lock_guard lock(mu);
  EXPECT_EQ(names, (std::vector<std::string>{"onnx-hook-test", "onnx-hook-test"}));
  EXPECT_EQ(started.load(), 2);
}

}  // namespace
}  // namespace orvex_onnx
