#include "desktop/consent/package_actor.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/host/secrets.h"
#include "libs/platform/json/write.h"
#include "desktop/consent/testing/fake_workbench.h"
#include "libs/testing/files.h"

namespace orvex_consent::package_report {
namespace {

using workbench::AppPermissions;

constexpr std::string_view kSummary = "Only what its own manifest asked for and you approved when you installed it.";

// A workbench whose host keeps its secrets in a vault file of a temp folder.
struct Fixture {
  Fixture() { wb.fake_host().set_secrets(&secrets); }

  orvex_testing::TempDir dir{"orvex-package-actor"};
  orvex_host::secrets::Secrets secrets{dir.path() / "secrets.json", std::nullopt, nullptr};
  orvex_testing::FakeWorkbench wb;
};

std::string report_of(workbench::Workbench& wb, AppPermissions app) {
  return orvex_json::to_string(actor(wb, std::move(app), kSummary));
}

TEST(PackageActor, EachAskIsApprovedDeclinedOrPending) {
  Fixture f;
  AppPermissions app;
  app.id = "mail";
  app.name = "Mail";
  app.entries = {{"http", "Reach mail.example.com"},
                 {"pty", "Run a terminal"},
                 {"screen", "See the screen"},
                 {"ai", "Use AI models"}};
  app.approved = {"http", "screen", "wm"};  // "wm" is no longer asked for
  app.declined = {"screen", "pty", "HTTP"};  // "screen" is also approved; keys keep their case
  app.help = {{"pty", "Runs the sync helper."}, {"wm", "stale"}};

  EXPECT_EQ(report_of(f.wb, app),
            R"({"kind":"app","id":"mail","name":"Mail",)"
            R"("summary":"Only what its own manifest asked for and you approved when you installed it.",)"
            R"("asks":["Reach mail.example.com","Run a terminal","See the screen","Use AI models"],)"
            R"("askEntries":[)"
            R"({"key":"http","line":"Reach mail.example.com","help":"","approved":true,"state":"approved"},)"
            R"({"key":"pty","line":"Run a terminal","help":"Runs the sync helper.",)"
            R"("approved":false,"state":"declined"},)"
            R"({"key":"screen","line":"See the screen","help":"","approved":true,"state":"approved"},)"
            R"({"key":"ai","line":"Use AI models","help":"","approved":false,"state":"pending"}],)"
            R"("approved":["http","screen","wm"],"notApproved":["Use AI models"],"declined":["Run a terminal"],)"
            R"("secretsToSave":[],"editable":true})");
}

TEST(PackageActor, SecretsToSaveAreTheApprovedOnesTheStoreLacks) {
  Fixture f;
  ASSERT_TRUE(f.secrets.set("app:mail", "imap-password", "hunter2"));
  ASSERT_TRUE(f.secrets.set("app:other", "smtp-token", "t"));  // another package's entry
  ASSERT_TRUE(f.secrets.set("app:mail", "Api-Key", "k"));      // another name's entry

  AppPermissions app;
  app.id = "mail";
  app.name = "Mail";
  app.secrets = {"smtp-token", "imap-password", "api-key", "calendar-key"};
  app.approved = {"secret:smtp-token", "secret:imap-password", "secret:api-key", "calendar-key"};

  const orvex_json::Value report = actor(f.wb, app, kSummary);
  // Typed in already: imap-password. Not approved under its "secret:" key: calendar-key.
  EXPECT_EQ(orvex_json::to_string(*report.find("secretsToSave")), R"(["smtp-token","api-key"])");
}

TEST(PackageActor, APackageWithoutAsksNeedsNoSecretStore) {
  orvex_testing::FakeWorkbench wb;  // no secret store: asking for one would throw
  AppPermissions app;
  app.id = "clock";
  app.name = "Clock";
  app.secrets = {"token"};
  app.declined = {"secret:token"};

  EXPECT_EQ(report_of(wb, app),
            R"({"kind":"app","id":"clock","name":"Clock",)"
            R"("summary":"Only what its own manifest asked for and you approved when you installed it.",)"
            R"("asks":[],"askEntries":[],"approved":[],"notApproved":[],"declined":[],"secretsToSave":[],)"
            R"("editable":true})");
}

}  // namespace
}  // namespace orvex_consent::package_report
