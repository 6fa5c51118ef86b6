// The memory an isolate holds outside its heap: the counting ArrayBuffer allocator on its own and
// from many threads, and a runtime's bound on ArrayBuffers and WebAssembly memory as scripts meet
// it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/engine/engine.h"
#include "libs/platform/v8/buffers.h"
#include "libs/platform/v8/platform.h"
#include "libs/platform/v8/runtime.h"
#include "libs/platform/v8/tests/test_ops.h"

namespace orvex_v8 {
namespace {

using testing::Recorded;

constexpr std::size_t kMiB = std::size_t{1} << 20;

TEST(BufferAllocator, CountsWhatItHandsOutAndRefusesPastItsLimit) {
  const auto allocator = BufferAllocator::create(kMiB);
  void* zeroed = allocator->Allocate(kMiB / 2);
  ASSERT_NE(zeroed, nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(zeroed)[kMiB / 2 - 1], 0);
  void* raw = allocator->AllocateUninitialized(kMiB / 2);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(allocator->used(), kMiB);
  EXPECT_EQ(allocator->Allocate(1), nullptr);
  EXPECT_EQ(allocator->AllocateUninitialized(1), nullptr);
  EXPECT_EQ(allocator->used(), kMiB);  // a refusal counts nothing

  // V8's reallocation goes through the allocator's own calls: the old and the new at once.
  allocator->Free(raw, kMiB / 2);
  void* grown = allocator->Reallocate(zeroed, kMiB / 2, kMiB / 2 + 1);
  EXPECT_EQ(grown, nullptr);  // both would take more than the limit
  grown = allocator->Reallocate(zeroed, kMiB / 2, kMiB / 4);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(allocator->used(), kMiB / 4);
  allocator->Free(grown, kMiB / 4);
  EXPECT_EQ(allocator->used(), 0u);

  // Without a limit it only counts.
  const auto unbounded = BufferAllocator::create(0);
  void* large = unbounded->AllocateUninitialized(256 * kMiB);
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(unbounded->used(), 256 * kMiB);
  unbounded->Free(large, 256 * kMiB);
  EXPECT_EQ(unbounded->used(), 0u);
}

// Threads that allocate at once never get more than the limit between them, and memory given
// back from other threads (as V8's collector threads do) is counted back.
TEST(BufferAllocator, ManyThreadsNeverPassTheLimit) {
  constexpr std::size_t kThreads = 8;
  constexpr std::size_t kBlock = 4096;
  const auto allocator = BufferAllocator::create(256 * kBlock);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::vector<void*>> held(kThreads);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        while (void* block = allocator->AllocateUninitialized(kBlock)) held[t].push_back(block);
      });
    }
    for (std::thread& thread : threads) thread.join();
    std::size_t granted = 0;
    for (const auto& blocks : held) granted += blocks.size();
    ASSERT_EQ(granted, 256u) << "round " << round;
    threads.clear();
    for (std::size_t t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (void* block : held[(t + 1) % kThreads]) allocator->Free(block, kBlock);
      });
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_EQ(allocator->used(), 0u) << "round " << round;
  }
}

class Buffers : public ::testing::Test {
 protected:
  std::unique_ptr<Runtime> runtime(std::size_t max_buffer_bytes, std::size_t max_heap_bytes = 0) {
    RuntimeOptions options;
    options.max_heap_bytes = max_heap_bytes;
    options.max_buffer_bytes = max_buffer_bytes;
    options.extensions.push_back(testing::test_extension(std::make_shared<testing::Gates>()));
    options.engine = &engine_;
    auto made = Runtime::create(std::move(options));
    if (!made) throw std::runtime_error("the runtime was not made: " + made.error());
    recorded_ = std::make_shared<Recorded>();
    (*made)->op_state().put(recorded_);
    return std::move(*made);
  }

  // What `body` returned ("ok:" and its text) or threw (its constructor's name and message).
  std::string outcome_of(Runtime& runtime, const std::string& body) {
    const auto ran = runtime.execute_script(
        "<test>", "try { __ops.record('ok:' + (() => {" + body +
                      "})()); } catch (e) { __ops.record(e.constructor.name + ':' + e.message); }");
    if (!ran) return ran.error();
    const std::vector<std::string> lines = recorded_->lines();
    return lines.size() == 1 ? lines[0] : "recorded " + std::to_string(lines.size()) + " lines";
  }

  orvex_engine::Engine engine_{2};
  std::shared_ptr<Recorded> recorded_;
};

TEST_F(Buffers, ARuntimesBoundRefusesArrayBuffersPastIt) {
  struct Case {
    const char* name;
    const char* body;
    const char* outcome;
  } cases[] = {
      {"one too large", "return new ArrayBuffer(32 << 20).byteLength;", "RangeError:Array buffer allocation failed"},
      {"several adding up",
       "const keep = []; try { for (;;) keep.push(new ArrayBuffer(4 << 20)); } catch (e) { return keep.length; }",
       "ok:4"},
      {"a typed array", "return new Float64Array(4 << 20).length;", "RangeError:Array buffer allocation failed"},
      {"a shared one", "return new SharedArrayBuffer(32 << 20).byteLength;",
       "RangeError:Array buffer allocation failed"},
      {"let go of and made again",
       "let n = 0; for (let i = 0; i < 64; i++) n += new Uint8Array(4 << 20).fill(7)[5]; return n;", "ok:448"},
      {"WebAssembly memory within it", "return new WebAssembly.Memory({ initial: 16 }).buffer.byteLength;",
       "ok:1048576"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bounded = runtime(16 * kMiB);
    EXPECT_EQ(outcome_of(*bounded, c.body), c.outcome);
    EXPECT_FALSE(bounded->over_buffer_limit());
  }
}

// An isolate without a bound of its own (a package's, say) holds what it likes, but no
// WebAssembly memory of the process grows past `kMaxWasmMemoryBytes`.
TEST_F(Buffers, WithoutABoundOnlyEachWebAssemblyMemoryIsBounded) {
  struct Case {
    const char* name;
    const char* body;
    const char* outcome;
  } cases[] = {
      {"a large ArrayBuffer", "return new ArrayBuffer(256 << 20).byteLength;", "ok:268435456"},
      {"WebAssembly memories adding up",
       "const keep = []; for (let i = 0; i < 4; i++) keep.push(new WebAssembly.Memory({ initial: 1024 }));"
       " return keep.length;",
       "ok:4"},
      {"a WebAssembly memory at the bound", "return new WebAssembly.Memory({ initial: 1024 }).buffer.byteLength;",
       "ok:67108864"},
      {"a WebAssembly memory past it",
       "return new WebAssembly.Memory({ initial: 1025 }).buffer.byteLength;",
       "RangeError:WebAssembly.Memory(): could not allocate memory"},
      {"a WebAssembly memory grown past it",
       "const m = new WebAssembly.Memory({ initial: 1 }); try { m.grow(1024); } catch (e) {"
       " return e.constructor.name + ' ' + m.buffer.byteLength; }",
       "ok:RangeError 65536"},
  };
  static_assert(kMaxWasmMemoryBytes == 1024 * 65536);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto unbounded = runtime(0);
    EXPECT_EQ(outcome_of(*unbounded, c.body), c.outcome);
    EXPECT_FALSE(unbounded->over_buffer_limit());
  }
}

// WebAssembly memory bypasses the allocator: past the bound in all, the script is stopped at
// the next garbage collection (with a heap as small as code mode's, one comes with each memory),
// or found over once it ended.
TEST_F(Buffers, WebAssemblyMemoryPastTheBoundStopsTheScript) {
  auto small_heap = runtime(16 * kMiB, 64 * kMiB);
  EXPECT_EQ(outcome_of(*small_heap,
                       "const keep = [];"
                       " for (let i = 0; i < 64; i++) keep.push(new WebAssembly.Memory({ initial: 1024 }));"
                       " return keep.length;"),
            std::string(kTerminated));
  EXPECT_TRUE(small_heap->over_buffer_limit());

  auto ended = runtime(16 * kMiB);
  EXPECT_EQ(outcome_of(*ended, "globalThis.keep = new WebAssembly.Memory({ initial: 512 }); return 1;"), "ok:1");
  EXPECT_TRUE(ended->over_buffer_limit());
}

}  // namespace
}  // namespace orvex_v8
