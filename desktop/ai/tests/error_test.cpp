#include "desktop/ai/error.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "desktop/ai/audit.h"
#include "desktop/host/audit.h"
#include "desktop/provider/tests/host_world.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/env.h"

namespace orvex_ai::error {
namespace {

namespace pe = orvexcode_provider::error::provider_error;
using orvexcode_provider::error::ProviderError;

TEST(AiErrorTest, ClassifiesProviderTexts) {
  struct Row {
    std::string name;
    std::string text;
    AiErrorCode code;
    std::optional<std::uint64_t> wait;
    std::string message;
  };
  const std::string limited = "The provider for cheap image is rate limiting requests.";
  const std::vector<Row> rows = {
      {"429 with a Retry-After header in any case", "HTTP 429 Too Many Requests; RETRY-AFTER: 12",
       AiErrorCode::rate_limited, 12, limited + " Try again in 12 s."},
      {"a marker followed by no digit gives no wait", "429: please retry after a while", AiErrorCode::rate_limited,
       std::nullopt, limited + " Try again shortly."},
      {"digits that overflow pass to the next marker", "rate limit; retry-after: 99999999999999999999999; retry in 7",
       AiErrorCode::rate_limited, 7, limited + " Try again in 7 s."},
      {"rate limiting wins over refused credentials", "401 rate_limit reached", AiErrorCode::rate_limited, std::nullopt,
       limited + " Try again shortly."},
      {"unauthorized in any case", "UnAuthorized", AiErrorCode::provider_auth, std::nullopt,
       "The provider for cheap image refused its credentials. Check its key in Settings \u25B8 AI."},
      {"a missing key", "Invalid API_KEY given", AiErrorCode::provider_auth, std::nullopt,
       "The provider for cheap image refused its credentials. Check its key in Settings \u25B8 AI."},
      {"none of the words", "connection reset by peer", AiErrorCode::provider_error, std::nullopt,
       "The provider for cheap image failed to answer. Try again; if it keeps failing, use Test in Settings \u25B8 "
       "AI."},
  };
  for (const Row& row : rows) {
    const AiError got = from_provider_text(Task::Image, Tier::Cheap, row.text);
    EXPECT_EQ(got.code, row.code) << row.name;
    EXPECT_EQ(got.retry_after, row.wait) << row.name;
    EXPECT_EQ(got.message, row.message) << row.name;
  }
}

TEST(AiErrorTest, MapsAdapterErrors) {
  struct Row {
    std::string name;
    ProviderError error;
    AiErrorCode code;
    std::optional<std::uint64_t> wait;
  };
  const std::vector<Row> rows = {
      {"missing key", ProviderError{pe::MissingApiKey{"openai"}}, AiErrorCode::provider_auth, std::nullopt},
      {"invalid key", ProviderError{pe::InvalidApiKey{"openai"}}, AiErrorCode::provider_auth, std::nullopt},
      {"a wait under a second counts as 1 s", ProviderError{pe::RateLimited{pe::RetryAfter{0}}},
       AiErrorCode::rate_limited, 1},
      {"a wait is kept", ProviderError{pe::RateLimited{pe::RetryAfter{30}}}, AiErrorCode::rate_limited, 30},
      {"no wait", ProviderError{pe::RateLimited{std::nullopt}}, AiErrorCode::rate_limited, std::nullopt},
      {"other errors go by their text", ProviderError{pe::Api{503, "HTTP 503"}}, AiErrorCode::provider_error,
       std::nullopt},
      {"a refused status in the text", ProviderError{pe::Api{403, "forbidden"}}, AiErrorCode::provider_auth,
       std::nullopt},
  };
  for (const Row& row : rows) {
    const AiError got = from_provider(Task::Chat, Tier::Medium, row.error);
    EXPECT_EQ(got.code, row.code) << row.name;
    EXPECT_EQ(got.retry_after, row.wait) << row.name;
  }
}

TEST(AiErrorTest, RebuildsStoredErrorsAndWritesJson) {
  EXPECT_EQ(from_record("rate_limited", "m"), (AiError{AiErrorCode::rate_limited, "m", std::nullopt}));
  EXPECT_EQ(from_record("invalid_input", "m").code, AiErrorCode::invalid_input);
  EXPECT_EQ(from_record("timed_out", "m").code, AiErrorCode::provider_error);
  EXPECT_EQ(from_record("", "m").code, AiErrorCode::provider_error);

  EXPECT_EQ(orvex_json::to_string(to_json(AiError::interrupted())),
            R"({"code":"provider_error","message":"The chat turn stopped without an answer. Try again."})");
  EXPECT_EQ(orvex_json::to_string(to_json(AiError::rate_limited(Task::Music, Tier::Expensive, std::nullopt))),
            R"({"code":"rate_limited","message":"The provider for expensive music is rate limiting requests. )"
            R"(Try again shortly."})");
  EXPECT_EQ(orvex_json::to_string(to_json(AiError::rate_limited(Task::Music, Tier::Expensive, 5))),
            R"({"code":"rate_limited","message":"The provider for expensive music is rate limiting requests. )"
            R"(Try again in 5 s.","retryAfter":5})");
}

TEST(AiErrorTest, ConstructorsNameTheTierBeforeTheKind) {
  EXPECT_EQ(AiError::not_configured(Task::Chat, Tier::Default).message,
            "No default chat model is set up: the assistant has no working model (it may be in demo mode). Choose "
            "one in Settings \u25B8 Model, or a chat tier in Settings \u25B8 AI.");
  EXPECT_EQ(AiError::not_configured(Task::Video, Tier::Cheap).message,
            "No cheap video model is set up. Choose one in Settings \u25B8 AI.");
  EXPECT_EQ(AiError::not_permitted(Task::Embed).message,
            "This package may not use AI for embed: add \"embed\" to permissions.ai in its manifest and have the "
            "person approve it.");
  EXPECT_EQ(AiError::timed_out(Task::Image, Tier::Medium, 120),
            (AiError{AiErrorCode::provider_error,
                     "The provider for medium image did not finish within 120 s. Try again, or use a faster tier.",
                     std::nullopt}));
}

TEST(AiErrorTest, LogsProviderTextsWithKeysMasked) {
  orvex_testing::CapturedLog& log = orvex_testing::captured_log();
  log.take();
  orvex_provider::testing_sources::Env env;
  orvex_provider::Sources sources = orvex_provider::testing_sources::sources(env);
  sources.saved_keys = [] { return std::map<std::string, std::string>{{"openai", "sk-live-secret-0123456789"}}; };
  from_provider_text(Task::Image, Tier::Cheap, "401 for key sk-live-secret-0123456789", sources);
  const auto lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].target, "orvex_ai::error");
  EXPECT_TRUE(lines[0].text.starts_with("[orvex-ai] image cheap failed: 401 for key ")) << lines[0].text;
  EXPECT_EQ(lines[0].text.find("sk-live-secret"), std::string::npos) << lines[0].text;
}

TEST(AiAuditTest, RecordsEachCallInTheHostsAuditLog) {
  orvex_provider::testing_sources::HostWorld w;
  // The host's audit log lies beside the settings file the environment names.
  const orvex_testing::SavedEnv saved_env{"VAVOVEZ_ER_SETTINGS", "HOME"};
  ::setenv("VAVOVEZ_ER_SETTINGS", w.store->path().c_str(), 1);
  ::setenv("HOME", w.home().c_str(), 1);
  audit::record(*w.host, "app:notes", Task::Image, Tier::Cheap, std::chrono::milliseconds(2500), "ok");
  audit::record(*w.host, "settings", Task::Embed, std::nullopt, std::chrono::nanoseconds(1'999'999),
                code_name(AiErrorCode::rate_limited));
  const std::vector<orvex_host::audit::Record> records = orvex_host::audit::list(*w.host, "ai", std::nullopt);
  ASSERT_EQ(records.size(), 2u);
  const orvex_host::audit::Record& newest = records[0];
  EXPECT_EQ(newest.action, "embed");
  EXPECT_EQ(newest.recorder, "settings");
  EXPECT_EQ(newest.outcome, "rate_limited");
  EXPECT_EQ(newest.tier, std::nullopt);
  EXPECT_EQ(newest.duration_ms, 1u);
  const orvex_host::audit::Record& first = records[1];
  EXPECT_EQ(first.action, "image");
  EXPECT_EQ(first.recorder, "app:notes");
  EXPECT_EQ(first.outcome, "ok");
  EXPECT_EQ(first.tier, "cheap");
  EXPECT_EQ(first.duration_ms, 2500u);
  EXPECT_EQ(first.subject, std::nullopt);
}

}  // namespace
}  // namespace orvex_ai::error
