// "policy.check" as the dispatcher calls it: what the arguments it leaves out stand for. The
// workbench records the call arguments it is handed for a package read.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/consent/policy_report.h"
#include "desktop/consent/tests/consent_fixture.h"
#include "libs/platform/json/write.h"
#include "libs/testing/json.h"

namespace orvex_consent::policy_report {
namespace {

using orvex_json::Value;
using orvex_testing::json;

TEST(PolicyCheckCommand, LeftOutArgumentsAreNullAndNotReadOnly) {
  testing::ConsentFixture f;
  std::vector<std::string> handed;  // the call arguments of each package read, as text
  f.wb->set_package_for_read([&](const std::string&, const Value& args) -> std::optional<workbench::PackageRead> {
    handed.push_back(orvex_json::to_string(args));
    return std::nullopt;
  });
  struct Case {
    std::string_view args;
    std::vector<std::string> handed;  // none: the check was not read-only
  };
  const Case cases[] = {
      {R"({"command": "app.notes.list", "readOnly": true})", {"null"}},
      {R"({"command": "app.notes.list", "readOnly": true, "callArgs": null})", {"null"}},
      {R"({"command": "app.notes.list", "readOnly": true, "callArgs": {}})", {"{}"}},
      {R"({"command": "app.notes.list", "readOnly": true, "callArgs": [1]})", {"[1]"}},
      {R"({"command": "app.notes.list"})", {}},
      {R"({"command": "app.notes.list", "readOnly": false})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    handed.clear();
    const auto answer = check_command(*f.wb, json(c.args));
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(handed, c.handed);
  }
  // Without the read-only flag the check answers as with it false.
  EXPECT_EQ(check_command(*f.wb, json(R"({"command": "app.notes.list"})")),
            check_command(*f.wb, json(R"({"command": "app.notes.list", "readOnly": false})")));
}

}  // namespace
}  // namespace orvex_consent::policy_report
