// The listings of large folders that "fs.find" and "fs.search" keep between pages belong to the
// core that served the calls: two cores in one process keep their own.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"

namespace orvex_desktop::api {
namespace {

using orvex_wm_types::caller::Caller;

// More entries than the walk keeps listings from.
constexpr int kEntries = 4200;

class WalkListingsTest : public ::testing::Test {
 protected:
  WalkListingsTest() {
    orvex_engine::Engine::install(engine_);
    first_ = Core::new_arc();
    second_ = Core::new_arc();
    std::filesystem::create_directories(folder());
    for (int i = 0; i < kEntries; ++i) orvex_testing::write_file(folder() / ("f" + std::to_string(i)), "");
  }
  ~WalkListingsTest() override {
    first_.reset();
    second_.reset();
    engine_.shutdown();
  }

  std::filesystem::path folder() const { return profile_.dir.path() / "wide"; }

  // One page of "fs.find" through the wide folder, served by `core`.
  void find_page(const std::shared_ptr<Core>& core) {
    auto args = orvex_testing::json(R"({"roots": [")" + folder().string() + R"("], "limit": 10})");
    const auto answer =
        orvex_engine::block_on(engine_, Core::dispatch_as(core, Caller::Console{}, "fs.find", std::move(args)));
    ASSERT_TRUE(answer.has_value()) << answer.error().code << ": " << answer.error().message;
  }

  api::testing::TempProfile profile_{"orvex-core-listings"};
  orvex_engine::Engine engine_{2};
  std::shared_ptr<Core> first_;
  std::shared_ptr<Core> second_;
};

TEST_F(WalkListingsTest, EachCoreKeepsTheListingsOfItsOwnCalls) {
  ASSERT_NE(first_->walk_listings(), nullptr);
  ASSERT_NE(second_->walk_listings(), nullptr);
  // A listing is kept only once the folder has stood unchanged for a while after it was made.
  ASSERT_TRUE(orvex_testing::eventually([&] {
    find_page(first_);
    return first_->walk_listings()->names() >= static_cast<std::size_t>(kEntries);
  }));
  EXPECT_EQ(second_->walk_listings()->names(), 0u);

  find_page(second_);
  EXPECT_GE(second_->walk_listings()->names(), static_cast<std::size_t>(kEntries));
}

}  // namespace
}  // namespace orvex_desktop::api
