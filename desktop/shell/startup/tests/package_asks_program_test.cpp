// A package's question end to end on the real program: `orvex-desktop` (headless, its own HOME,
// on the isolated test route so that the port's client may answer the person's cards) with one
// package whose command asks before it sends. The card waits over the port, the answer approves,
// and the command answers approved with a receipt of the line the audit log lists.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "desktop/host/audit.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"
#include "desktop/apps/testing/packages/package.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;
using orvex_json::Value;

constexpr std::string_view kEntry = R"(app.define({ commands: { mail: async () => await app.ask({
  title: "Send the report to bob@example.com?",
  detail: ["Subject: numbers"],
  audit: { action: "mail.send", recipient: "bob@example.com", body: "the quarterly numbers" },
}) } });)";

TEST(PackageAsksProgram, AnApprovedQuestionAnswersWithTheReceiptOfItsAuditLine) {
  orvex_testing::TempDir dir("orvex-asks-program");
  const fs::path apps = dir.path() / "apps";
  const fs::path profile = dir.path() / "home" / ".orvex-desktop";
  const auto written = orvex_testing::packages::write(
      apps, "mailer", kEntry,
      orvex_json::read(R"({"name": "Mailer", "permissions": {"assistant": true}, "commands": {"mail": {}}})")
          ->as_object());
  ASSERT_TRUE(written) << written.error().message;
  orvex_testing::write_file(profile / "settings.json", R"({"approvedPermissions": {"mailer": ["assistant"]}})");
  orvex_testing::write_file(profile / "isolated-test-profile", "");
  orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, dir.path() / "home",
                               orvex_testing::LaunchOptions{.env = {{"VAVOVEZ_ER_APPS_DIR", apps.string()},
                                                                    {"ORVEX_ISOLATED_TEST_ROUTE", "1"}}});
  const std::optional<int> opened = launch.port();
  ASSERT_TRUE(opened.has_value()) << launch.err();
  const auto port = static_cast<std::uint16_t>(*opened);

  // The command waits for the person.
  Value sent;
  std::thread caller([&] { sent = orvex_testing::command(port, "apps.mailer.mail", "{}"); });

  Value card;
  const bool shown = orvex_testing::eventually([&] {
    const Value pending = orvex_testing::command_result(port, "ask.pending", "{}");
    const Value* list = pending.find("pending");
    if (list == nullptr || !list->is_array() || list->as_array().empty()) return false;
    card = list->as_array().front();
    return true;
  });
  if (!shown) {
    caller.join();
    FAIL() << "no card: " << orvex_json::to_string(sent) << launch.err();
  }
  EXPECT_EQ(*card.string_at("from"), "mailer");
  EXPECT_EQ(*card.string_at("title"), "Send the report to bob@example.com?");
  const Value& field = card.find("fields")->as_array().at(0);
  EXPECT_EQ(*field.string_at("kind"), "choice");
  EXPECT_EQ(*field.string_at("label"), "Subject: numbers");

  const Value answered = orvex_testing::command_result(
      port, "ask.answer", R"({"id": ")" + *card.string_at("id") + R"(", "answer": {"decision": "approve"}})");
  EXPECT_EQ(orvex_json::to_string(answered), R"({"answered":true})");
  caller.join();

  const Value* reply = sent.find("result");
  ASSERT_NE(reply, nullptr) << orvex_json::to_string(sent) << launch.err();
  EXPECT_TRUE(reply->find("approved")->as_bool()) << orvex_json::to_string(*reply);
  EXPECT_EQ(*reply->string_at("decision"), "approve");
  EXPECT_EQ(*reply->string_at("hazard"), "externalEffect");
  ASSERT_NE(reply->string_at("auditId"), nullptr) << orvex_json::to_string(*reply);

  // The receipt is the digest of the listed line; the body itself is not there.
  const Value listed = orvex_testing::command_result(port, "audit.list", R"({"kind": "mailer"})");
  const Value* records = listed.find("records");
  ASSERT_TRUE(records != nullptr && records->is_array() && records->as_array().size() == 1)
      << orvex_json::to_string(listed);
  auto record = orvex_json::from_value<orvex_host::audit::Record>(records->as_array().front());
  ASSERT_TRUE(record) << record.error().to_string();
  EXPECT_EQ(record->outcome, "approve");
  EXPECT_EQ(record->approver, "person");
  EXPECT_EQ(record->recipient, "bob@example.com");
  EXPECT_EQ(record->note, "Send the report to bob@example.com?");
  EXPECT_EQ(record->body_hash, orvex_host::audit::body_hash("the quarterly numbers"));
  EXPECT_EQ(*reply->string_at("auditId"), orvex_host::audit::body_hash(orvex_json::to_json(*record)));
  EXPECT_EQ(orvex_testing::read_file(profile / "audit.jsonl").find("quarterly"), std::string::npos);
}

}  // namespace
