// A package's audit records from package code in a real runtime, over the real audit log in a temp
// HOME: written under the package's own id with only a digest of the body, read back newest first,
// bounded, and never another package's.
#include "desktop/app-host/audit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "desktop/app-host/tests/op_runtime.h"
#include "desktop/host/audit.h"
#include "desktop/settings/store.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/testing/env.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "libs/testing/files.h"
#include "libs/testing/programs.h"

namespace orvex_app_host {
namespace {

class PackageAuditTest : public ::testing::Test {
 protected:
  PackageAuditTest() {
    ::setenv("HOME", home_.path().c_str(), 1);
    env_->fake_host->set_settings(settings_.get());
    ctx_->manifest.id = "mailer";
    ctx_->env = env_;
    app_ext::Bodies bodies;
    package_audit::add_to(bodies);
    runtime_ = std::make_unique<testing::OpRuntime>(std::move(bodies), ctx_, engine_);
  }

  std::string outcome(std::string_view expression) { return runtime_->outcome(testing::coded_outcome(expression)); }

  std::filesystem::path log() const { return home_.path() / ".orvex-desktop" / "audit.jsonl"; }
  std::string log_text() const {
    std::ifstream file(log());
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }

  // `count` records of another kind straight into the log, with the action "a<n>".
  void append_as(std::string kind, int count) {
    for (int i = 0; i < count; ++i) {
      orvex_host::audit::Record record;
      record.kind = kind;
      record.action = "a" + std::to_string(i);
      ASSERT_TRUE(orvex_host::audit::append(*env_->fake_host, std::move(record)));
    }
  }

  // How many records a listing answered, and the first one's action.
  std::pair<std::size_t, std::string> listed(std::string_view expression) {
    const std::string got = outcome(expression);
    EXPECT_TRUE(got.starts_with("ok ")) << got;
    auto value = orvex_json::read(got.substr(3));
    if (!value || value->find("records") == nullptr) return {0, ""};
    const orvex_json::Array& records = value->find("records")->as_array();
    return {records.size(), records.empty() ? "" : *records.front().string_at("action")};
  }

  orvex_testing::SavedEnv saved_{"HOME"};
  orvex_testing::TempDir home_;
  orvex_engine::Engine engine_{2};
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings_ =
      orvex_settings::settings::SettingsStore::empty(home_.path() / ".orvex-desktop" / "settings.json");
  std::shared_ptr<orvex_testing::FakeAppHostEnv> env_ = orvex_testing::FakeAppHostEnv::make();
  std::shared_ptr<AppCtx> ctx_ = std::make_shared<AppCtx>();
  std::unique_ptr<testing::OpRuntime> runtime_;
};

TEST_F(PackageAuditTest, ARecordIsThePackagesWithOnlyTheDigestOfItsBody) {
  const std::string got = outcome(
      R"(app.audit.record({ action: "sent", recipient: "ada@example.org", subject: "Q3", )"
      R"(body: "the secret plan", note: "n" }))");
  ASSERT_TRUE(got.starts_with("ok ")) << got;
  auto record = orvex_json::read(got.substr(3));
  ASSERT_TRUE(record);
  const std::string* at = record->string_at("at");
  ASSERT_NE(at, nullptr);
  EXPECT_TRUE(orvex_clock::read_rfc3339(*at)) << *at;
  const std::string digest = orvex_testing::run_capture("printf %s 'the secret plan' | sha256sum").value_or("");
  ASSERT_GE(digest.size(), 64u);
  EXPECT_EQ(got, R"(ok {"at":")" + *at +
                     R"(","kind":"mailer","action":"sent","recorder":"mailer","recipient":"ada@example.org",)"
                     R"("subject":"Q3","bodyHash":"sha256:)" +
                     digest.substr(0, 64) + R"(","note":"n"})");
  const std::string text = log_text();
  EXPECT_EQ(text, got.substr(3) + "\n");
  EXPECT_EQ(text.find("secret plan"), std::string::npos);
}

TEST_F(PackageAuditTest, EntriesThatDoNotFitAreRefused) {
  struct Case {
    std::string entry;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {R"({ action: "sent", kind: "other" })", "threw - audit.record: unknown field `kind`"},
      {R"({ subject: "s" })", "threw - audit.record: missing field `action`"},
      {R"({ action: 7 })", "threw - audit.record: invalid type"},
      {R"({ action: "  " })", "threw invalid_args audit: a record needs a kind and an action"},
  };
  for (const Case& c : cases) {
    const std::string got = outcome("app.audit.record(" + c.entry + ")");
    EXPECT_TRUE(got.starts_with(c.outcome)) << c.entry << " gave " << got;
  }
  EXPECT_FALSE(std::filesystem::exists(log()) && !log_text().empty());
}

TEST_F(PackageAuditTest, AListingIsThePackagesOwnNewestFirst) {
  append_as("other", 3);
  ASSERT_EQ(outcome(R"(app.audit.record({ action: "first" }))").substr(0, 3), "ok ");
  append_as("mailerx", 2);
  ASSERT_EQ(outcome(R"(app.audit.record({ action: "second" }))").substr(0, 3), "ok ");
  const std::string got = outcome("app.audit.list()");
  ASSERT_TRUE(got.starts_with("ok ")) << got;
  auto value = orvex_json::read(got.substr(3));
  ASSERT_TRUE(value);
  const orvex_json::Array& records = value->find("records")->as_array();
  ASSERT_EQ(records.size(), 2u) << got;
  EXPECT_EQ(*records[0].string_at("action"), "second");
  EXPECT_EQ(*records[1].string_at("action"), "first");
  for (const auto& record : records) EXPECT_EQ(*record.string_at("kind"), "mailer");
}

TEST_F(PackageAuditTest, ListingsAreBounded) {
  append_as("mailer", 600);
  struct Case {
    std::string expression;
    std::size_t count;
  };
  const std::vector<Case> cases = {
      {"app.audit.list({ limit: 0 })", 100},     {"app.audit.list()", 100},
      {"app.audit.list({ limit: -5 })", 100},    {"app.audit.list({ limit: 'x' })", 100},
      {"app.audit.list({ limit: 10000 })", 500}, {"app.audit.list({ limit: 2.9 })", 2},
      {"app.audit.list({ limit: 1 })", 1},
  };
  for (const Case& c : cases) {
    const auto [count, newest] = listed(c.expression);
    EXPECT_EQ(count, c.count) << c.expression;
    EXPECT_EQ(newest, "a599") << c.expression;
  }
  EXPECT_EQ(outcome("app.audit.list({ limit: 2 ** 32 })"), "threw - expected u32");
}

}  // namespace
}  // namespace orvex_app_host
