// The command port's screen at the dispatcher: a real core on a temporary HOME and its real task
// database; a reply meant for the person (payload "commandApiReply") asked for over the command
// port and from the console.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/dispatching_core.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "desktop/surface/builtin.h"
#include "desktop/surface/contract.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/json.h"

namespace orvex_desktop::api {
namespace {

using orvex_json::Object;
using orvex_json::Value;
using orvex_testing::json;
using orvex_wm_types::caller::Caller;

using testing::text_of;

class CommandPortScreenTest : public testing::DispatchingCore {
 protected:
  CommandPortScreenTest() : DispatchingCore("orvex-command-port-screen") {}

  std::string post(std::string_view args) {
    const DispatchResult posted = run(Caller::System{}, "inbox.post", json(args));
    EXPECT_TRUE(posted.has_value()) << text_of(posted);
    const std::string* id = posted ? posted->string_at("id") : nullptr;
    return id != nullptr ? *id : std::string();
  }

  std::vector<std::string> listed(Caller caller) {
    const DispatchResult list = run(std::move(caller), "inbox.list", json(R"({"to": "console", "state": "all"})"));
    EXPECT_TRUE(list.has_value()) << text_of(list);
    std::vector<std::string> ids;
    if (!list) return ids;
    for (const Value& event : list->find("events")->as_array()) ids.push_back(*event.string_at("id"));
    return ids;
  }
};

TEST_F(CommandPortScreenTest, AReplyForThePersonIsHiddenFromTheCommandPort) {
  const std::string first = post(R"({"to": "console", "body": "a note for the person"})");
  const std::string reply = post(R"({"to": "console", "subject": "Reply to a command-API request",
                                     "body": "the build is green",
                                     "payload": {"commandApiReply": {"label": "Reply to a command-API request",
                                                                     "requestId": null, "request": null}}})");
  const std::string last = post(R"({"to": "console", "body": "another note", "payload": {"commandApiReply": null}})");
  const Value asked = Value(Object{{"id", reply}});

  const DispatchResult by_console = run(Caller::Console{}, "inbox.get", asked);
  ASSERT_TRUE(by_console.has_value()) << text_of(by_console);
  EXPECT_EQ(text_of(run(Caller::External{}, "inbox.get", asked)), "not_found: no such message");
  EXPECT_EQ(listed(Caller::Console{}).size(), 3u);
  const std::vector<std::string> external = listed(Caller::External{});
  EXPECT_EQ(external.size(), 2u);
  EXPECT_EQ(std::ranges::find(external, reply), external.end());
  EXPECT_NE(std::ranges::find(external, first), external.end());
  EXPECT_NE(std::ranges::find(external, last), external.end());
  // A command outside the screened ones is answered to the command port as to anyone.
  EXPECT_TRUE(run(Caller::External{}, "inbox.post", json(R"({"to": "console", "body": "hello"})")).has_value());
}

}  // namespace
}  // namespace orvex_desktop::api
