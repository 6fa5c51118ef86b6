// The thread classes as nice values over a stand-in for the scheduling calls: each class's value,
// and a refusal written as one line with its errno while the thread goes on.
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/stt-sidecar/qos.h"
#include "libs/platform/priority/tests/fake_system.h"

namespace orvex_stt_sidecar::qos {
namespace {

TEST(Qos, ClassesAreNiceValuesAndARefusalIsOneLine) {
  orvex_native_views::priority::testing::FakeSystem system;
  std::vector<std::string> log;
  const Log into = [&](std::string_view line) { log.emplace_back(line); };
  set_class(Class::UserInitiated, into, system);
  set_class(Class::Utility, into, system);
  EXPECT_EQ(system.nice_sets, (std::vector<int>{-5, 5}));
  EXPECT_TRUE(log.empty());

  system.refuse_nice = EACCES;
  set_class(Class::UserInitiated, into, system);
  system.refuse_nice = EPERM;
  set_class(Class::Utility, into, system);
  EXPECT_EQ(log, (std::vector<std::string>{"[speech-sidecar] could not set UserInitiated on this thread (error 13)",
                                           "[speech-sidecar] could not set Utility on this thread (error 1)"}));
}

TEST(Qos, TheListeningSessionsWorkersAreUserInitiated) {
  const orvex_onnx::SessionConfig config = parakeet_config();
  EXPECT_EQ(config.intra_op_threads, 4);
  EXPECT_EQ(config.inter_op_threads, 1);
  EXPECT_FALSE(config.runtime_thread_counts);
  EXPECT_EQ(config.thread_name, "speech-onnx");
  // Run on a thread of their own, as a worker would: each stores its class.
  OFFLINE.store(true);
  std::thread(config.on_pool_thread).join();
  EXPECT_FALSE(OFFLINE.load());
  orvex_onnx::SessionConfig offline;
  QosThreads(Class::Utility).install(offline);
  std::thread(offline.on_pool_thread).join();
  EXPECT_TRUE(OFFLINE.load());
  OFFLINE.store(false);
}

}  // namespace
}  // namespace orvex_stt_sidecar::qos
