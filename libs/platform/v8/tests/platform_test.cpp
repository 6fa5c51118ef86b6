#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <v8.h>

#include "libs/platform/v8/platform.h"

namespace orvex_v8 {
namespace {

int run_one_plus_one() {
  initialize();
  v8::Isolate::CreateParams params;
  std::unique_ptr<v8::ArrayBuffer::Allocator> allocator(v8::ArrayBuffer::Allocator::NewDefaultAllocator());
  params.array_buffer_allocator = allocator.get();
  v8::Isolate* isolate = v8::Isolate::New(params);
  int out = 0;
  {
    v8::Isolate::Scope isolate_scope(isolate);
    v8::HandleScope handles(isolate);
    v8::Local<v8::Context> context = v8::Context::New(isolate);
    v8::Context::Scope context_scope(context);
    v8::Local<v8::Script> script =
        v8::Script::Compile(context, v8::String::NewFromUtf8Literal(isolate, "1+1")).ToLocalChecked();
    out = script->Run(context).ToLocalChecked()->Int32Value(context).FromJust();
  }
  dispose_isolate(isolate);
  return out;
}

// Set up once from whichever thread comes first; isolates then run side by side.
TEST(Platform, IsolatesRunOnSeveralThreadsAfterOneSetUp) {
  std::vector<int> answers(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < answers.size(); ++i) threads.emplace_back([&, i] { answers[i] = run_one_plus_one(); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(answers, std::vector<int>(4, 2));
  EXPECT_EQ(std::string(v8::V8::GetVersion()).substr(0, 4), "10.2");
}

}  // namespace
}  // namespace orvex_v8
