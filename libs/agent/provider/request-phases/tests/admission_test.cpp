#include "libs/agent/provider/request-phases/admission.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "libs/platform/engine/engine.h"

namespace orvex_request_phases::admission {
namespace {

using orvex_engine::Engine;
using orvex_engine::Task;

// The fingerprints of names that ignore the account are constants, the same on every machine.
constexpr std::string_view kConfigured = "40122b758656199048961e6e8369383c25ebcdeddced75b64ad736e527014da8";
constexpr std::string_view kStoredKey = "d1fcd673bcdd12a457bcd59787e84ca8680c1cdc25bceed7d7dadb0eec86b7c2";

TEST(CredentialAuthorityTest, DeriveAnswersTheDigestOfAcceptedNamesOnly) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view authority;
    std::optional<std::string_view> account;
    std::optional<std::string_view> fingerprint;  // none: no identity
  };
  const Case cases[] = {
      {"configured", std::nullopt, kConfigured},
      {"configured", "acct-1", kConfigured},
      {"configured", "", kConfigured},
      {"stored_key", std::nullopt, kStoredKey},
      {"stored_key", "acct-2", kStoredKey},
      {"chatgpt_subscription", "acct-1", "b0ec8eb0f639683b4840b3309fa489ecfd0e453b78a1e8fc8cfbb13f98efbfe3"},
      {"chatgpt_subscription", "acct-2", "141c80b8c20c09ea5369316be8f4852baddb07858ed231e047d850271324badb"},
      // The account's bytes are taken unchanged, a zero byte included.
      {"chatgpt_subscription", "\xff\0x"sv, "d1dd783722af188d43384a52fdeb405b86407b972e63f4f9f8fb7f57433c7d36"},
      {"grok_subscription", "acct-1", "3fbe2dc2affd925f9e2c23aa124566449ae25119f0690f9bce0f5b2b1f4a2a0b"},
      {"chatgpt_subscription", std::nullopt, std::nullopt},
      {"chatgpt_subscription", "", std::nullopt},
      {"grok_subscription", std::nullopt, std::nullopt},
      {"Configured", std::nullopt, std::nullopt},
      {"STORED_KEY", std::nullopt, std::nullopt},
      {"stored-key", std::nullopt, std::nullopt},
      {"chatgpt-subscription", "acct-1", std::nullopt},
      {"configured ", std::nullopt, std::nullopt},
      {"configure", std::nullopt, std::nullopt},
      {"configured\0"sv, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"an_unknown_authority_name_that_is_much_longer_than_any_accepted_one", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "authority '" << c.authority << "', account "
                                      << (c.account ? "'" + std::string(*c.account) + "'" : "none"));
    const std::optional<CredentialAuthority> got = derive(c.authority, c.account);
    if (!c.fingerprint) {
      EXPECT_FALSE(got);
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->authority, c.authority);
    EXPECT_EQ(got->fingerprint, *c.fingerprint);
  }
}

// Every name that ignores the account answers one fingerprint of its own, with or without one.
TEST(CredentialAuthorityTest, AccountFreeNamesHaveDistinctFixedFingerprints) {
  const std::string_view names[] = {"stored_key", "host_managed",       "configured",        "orvex_login",
                                    "orvex_api_key", "fx_login", "ai_gateway_api_key", "vercel_oidc_token"};
  std::vector<std::string> seen;
  for (std::string_view name : names) {
    SCOPED_TRACE(name);
    const auto bare = derive(name, std::nullopt);
    ASSERT_TRUE(bare);
    EXPECT_EQ(derive(name, "someone"), bare);
    EXPECT_EQ(bare->fingerprint.size(), 64u);
    EXPECT_EQ(bare->fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(std::ranges::find(seen, bare->fingerprint), seen.end());
    seen.push_back(bare->fingerprint);
  }
}

// An admission that answers after a suspension and records what it was asked.
class RecordingAdmission final : public Admission {
 public:
  explicit RecordingAdmission(std::optional<std::string> refusal) : refusal_(std::move(refusal)) {}

  Task<Admitted> admit_unidentified() override { return answer(std::nullopt); }
  Task<Admitted> admit(CredentialAuthority authority) override { return answer(std::move(authority)); }

  // One entry per question: the authority, or none for an unidentified request.
  std::vector<std::optional<CredentialAuthority>> asked() const {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  Task<Admitted> answer(std::optional<CredentialAuthority> authority) {
    co_await orvex_engine::yield();
    {
      std::lock_guard lock(mu_);
      asked_.push_back(std::move(authority));
    }
    if (refusal_) co_return std::unexpected(*refusal_);
    co_return Admitted{};
  }

  const std::optional<std::string> refusal_;
  mutable std::mutex mu_;
  std::vector<std::optional<CredentialAuthority>> asked_;
};

Task<Admitted> ask(std::optional<CredentialAuthority> authority) {
  if (authority) co_return co_await admit(std::move(*authority));
  co_return co_await admit_unidentified();
}

// Without an installed admission (none set, a null one set, or in a task spawned from inside a
// scope) both questions succeed; with one, each question reaches its own operation and the
// refusal text comes back unchanged.
TEST(AdmissionTest, QuestionsGoToTheInstalledAdmission) {
  Engine engine(2, 1);
  const CredentialAuthority configured = *derive("configured", std::nullopt);
  for (const std::optional<CredentialAuthority>& authority :
       {std::optional<CredentialAuthority>{}, std::optional<CredentialAuthority>{configured}}) {
    SCOPED_TRACE(authority ? "admit" : "admit_unidentified");
    EXPECT_EQ(orvex_engine::block_on(engine, ask(authority)), Admitted{});
    EXPECT_EQ(orvex_engine::block_on(engine, scope(nullptr, ask(authority))), Admitted{});

    auto refusing = std::make_shared<RecordingAdmission>("over the memory budget");
    EXPECT_EQ(orvex_engine::block_on(engine, scope(refusing, ask(authority))),
              (Admitted{std::unexpect, "over the memory budget"}));
    auto admitting = std::make_shared<RecordingAdmission>(std::nullopt);
    EXPECT_EQ(orvex_engine::block_on(engine, scope(admitting, ask(authority))), Admitted{});
    EXPECT_EQ(refusing->asked(), (std::vector{authority}));
    EXPECT_EQ(admitting->asked(), (std::vector{authority}));

    EXPECT_EQ(orvex_engine::block_on(engine, scope(refusing, [](Engine& engine,
                                                                std::optional<CredentialAuthority> authority)
                                                                 -> Task<Admitted> {
                co_return co_await orvex_engine::spawn(engine, ask(std::move(authority)));
              }(engine, authority))),
              Admitted{});
    EXPECT_EQ(refusing->asked().size(), 1u);
  }
}

// An inner scope answers for its own duration; the outer admission answers again after it ends,
// also when the inner task threw, and nothing is left installed after the outer one.
TEST(AdmissionTest, NestedScopesOverrideAndRestore) {
  Engine engine(2, 1);
  auto outer = std::make_shared<RecordingAdmission>("outer");
  auto inner = std::make_shared<RecordingAdmission>("inner");
  const auto answers = orvex_engine::block_on(
      engine, [](std::shared_ptr<Admission> outer, std::shared_ptr<Admission> inner) -> Task<std::vector<Admitted>> {
        std::vector<Admitted> answers;
        answers.push_back(co_await scope(outer, admit_unidentified()));
        answers.push_back(co_await scope(outer, [](std::shared_ptr<Admission> inner) -> Task<Admitted> {
          Admitted before = co_await admit_unidentified();
          Admitted nested = co_await scope(inner, admit_unidentified());
          Admitted nulled = co_await scope(nullptr, admit_unidentified());
          Admitted after = co_await admit_unidentified();
          EXPECT_EQ(before, (Admitted{std::unexpect, "outer"}));
          EXPECT_EQ(nested, (Admitted{std::unexpect, "inner"}));
          EXPECT_EQ(nulled, Admitted{});
          try {
            co_await scope(inner, []() -> Task<void> {
              co_await admit_unidentified();
              throw std::runtime_error("request failed");
            }());
          } catch (const std::runtime_error&) {
          }
          Admitted after_throw = co_await admit_unidentified();
          EXPECT_EQ(after_throw, after);
          co_return after;
        }(inner)));
        answers.push_back(co_await admit_unidentified());
        co_return answers;
      }(outer, inner));
  EXPECT_EQ(answers, (std::vector<Admitted>{Admitted{std::unexpect, "outer"}, Admitted{std::unexpect, "outer"},
                                            Admitted{}}));
  EXPECT_EQ(outer->asked().size(), 4u);
  EXPECT_EQ(inner->asked().size(), 2u);
}

// One admission shared by many tasks answers each of their concurrent questions.
TEST(AdmissionTest, SharedAdmissionAnswersConcurrentRequests) {
  Engine engine(4, 1);
  constexpr int kTasks = 32;
  auto shared = std::make_shared<RecordingAdmission>("busy");
  std::vector<orvex_engine::JoinHandle<Admitted>> running;
  for (int i = 0; i < kTasks; ++i) {
    running.push_back(orvex_engine::spawn(
        engine, scope(shared, admit(*derive("chatgpt_subscription", "acct-" + std::to_string(i))))));
  }
  for (auto& handle : running) EXPECT_EQ(handle.get(), (Admitted{std::unexpect, "busy"}));
  std::vector<std::string> accounts;
  for (const auto& asked : shared->asked()) {
    ASSERT_TRUE(asked);
    accounts.push_back(asked->fingerprint);
  }
  std::ranges::sort(accounts);
  EXPECT_EQ(std::ranges::unique(accounts).begin(), accounts.end());
  EXPECT_EQ(accounts.size(), static_cast<std::size_t>(kTasks));
}

}  // namespace
}  // namespace orvex_request_phases::admission
