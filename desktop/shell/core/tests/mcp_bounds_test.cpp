// A tool call held past its limit on the core's clock is answered as such.
#include <gtest/gtest.h>

#include <chrono>

#include "desktop/mcp-server/lib.h"
#include "desktop/shell/core/tests/clocked_core.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"

namespace orvex_desktop::api {
namespace {

using orvex_json::Object;
using orvex_json::Value;

class McpBoundsTest : public testing::ClockedCoreTest {
 protected:
  McpBoundsTest() : ClockedCoreTest("orvex-mcp-bounds") {}
};

TEST_F(McpBoundsTest, AToolHeldPastItsLimitIsAnsweredAsSuch) {
  auto asked = orvex_engine::spawn(
      engine_, orvex_mcp_server::call_tool(
                   core_, "claude", std::nullopt,
                   Value(Object{{"name", Value("permission_prompt")},
                                {"arguments", Value(Object{{"tool_name", Value("Bash")},
                                                           {"input", Value(Object{{"command", Value("ls")}})}})}}),
                   std::chrono::seconds(5)));
  // The card waits on its 120 s, the call on its 5 s.
  ASSERT_TRUE(orvex_testing::eventually([&] { return broker().pending_details().size() == 1; }));
  ASSERT_TRUE(clock_->wait_for_alarms(std::chrono::seconds(5), 1));
  clock_->advance(std::chrono::seconds(5));
  const Value result = asked.get();
  EXPECT_EQ(orvex_json::to_string(result),
            R"({"content":[{"type":"text","text":"permission_prompt did not finish within 5 s"}],"isError":true})");
}

}  // namespace
}  // namespace orvex_desktop::api
