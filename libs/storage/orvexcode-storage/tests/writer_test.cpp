// The single-writer claim on real files: where its lock file lives and with which mode, a second
// claim in this process, and a real second process (flock(1)) holding the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/storage/orvexcode-storage/json.h"
#include "libs/storage/orvexcode-storage/tests/support.h"
#include "libs/storage/orvexcode-storage/writer.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/flock_holder.h"

namespace orvexcode_conversation::writer {
namespace {

namespace fs = std::filesystem;
using orvexcode_storage::error::StorageError;
using orvexcode_storage::json::JsonStorage;

class Writer : public ::testing::Test {
 protected:
  orvexcode_storage::json::Result<WriterLease> take() {
    return orvex_engine::block_on(engine_, acquire(store_, "orvex-memory", "desktop"));
  }
  bool contended() {
    auto taken = take();
    return !taken && taken.error().is<StorageError::Contended>();
  }

  orvex_testing::TempDir tmp_{"orvex-writer"};
  fs::path root_ = tmp_.path() / "coordination";
  fs::path lock_file_ = root_ / "session_writer" / "orvex-memory" / "desktop.running.lock";
  JsonStorage store_{root_, true, std::make_shared<orvex_clock::SystemClock>()};
  orvex_engine::Engine engine_{1, 2};
};

TEST_F(Writer, OneClaimAtATimeInThisProcess) {
  {
    auto taken = take();
    ASSERT_TRUE(taken) << taken.error().to_string();
    std::optional<WriterLease> first(std::move(*taken));
    EXPECT_EQ(orvexcode_storage::test_support::mode_of(lock_file_), 0600);
    EXPECT_TRUE(contended());
    const WriterLease copy = *first;  // a copy shares the claim
    first.reset();
    EXPECT_TRUE(contended());
  }
  auto again = take();
  EXPECT_TRUE(again) << again.error().to_string();
}

TEST_F(Writer, AnotherProcessHoldingTheLockFileKeepsTheClaim) {
  ASSERT_TRUE(take());  // the file as an earlier run of the program left it (flock(1) would make it 0644)
  orvex_testing::FlockHolder holder(lock_file_);
  ASSERT_TRUE(holder.started());
  EXPECT_TRUE(orvex_testing::eventually([&] { return contended(); }));
  holder.release();
  EXPECT_TRUE(orvex_testing::eventually([&] { return take().has_value(); }));
}

}  // namespace
}  // namespace orvexcode_conversation::writer
