#include "libs/agent/provider/codex-client/error.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <system_error>

namespace orvex_codex_client::error {
namespace {

TEST(ApiErrorTest, ShowsTheTextOfEachAlternative) {
  const orvex_http::Error http{orvex_http::Error::Kind::connect, "Couldn't connect to server", 111};
  const struct {
    ApiError error;
    std::string text;
  } cases[] = {
      {{api::AdmissionFailed{"no lease"}}, "Request admission failed: no lease"},
      {{api::ConnectorFailed{http}}, "Connector failed before HTTP delivery: Couldn't connect to server"},
      {{api::Interrupted{orvex_http::native_watch::Interruption::SystemResumed}},
       "The system resumed during the request"},
      {{api::Interrupted{orvex_http::native_watch::Interruption::StreamStalled}},
       "The connected stream stopped sending bytes"},
      {{api::Authentication{"bad token"}}, "Authentication error: bad token"},
      {{api::Unauthorized{"who"}}, "Unauthorized: who"},
      {{api::Forbidden{"no"}}, "Forbidden: no"},
      {{api::BadRequest{"odd"}}, "Bad request: odd"},
      {{api::NotFound{"gone"}}, "Not found: gone"},
      {{api::RateLimited{"slow down", 30}}, "Rate limited. Retry after 30 seconds"},
      {{api::RateLimited{"slow down 30", std::nullopt}}, "Rate limited. Try again later"},
      {{api::QuotaExceeded{"pay up"}}, "Quota exceeded: pay up"},
      {{api::ServerError{502, "bad gateway"}}, "Server error (502): bad gateway"},
      {{api::ServiceUnavailable{}}, "Service unavailable"},
      {{api::Network{http}}, "Network error: Couldn't connect to server"},
      {{api::Timeout{}}, "Request timeout"},
      {{api::StreamCut{1500, 12, true, "no byte for 60 s"}},
       "the reply was cut off after 1500 ms and 12 events: no byte for 60 s"},
      {{api::InvalidHeaderValue{}}, "Invalid header value"},
      {{api::Json{"expected value at line 1 column 1"}}, "JSON error: expected value at line 1 column 1"},
      {{api::Stream{"broken"}}, "Stream error: broken"},
      {{api::SseParse{"Failed to parse error event: x"}}, "SSE parsing error: Failed to parse error event: x"},
      {{api::UnexpectedResponse{"302 Found: "}}, "Unexpected response: 302 Found: "},
      {{api::Io{std::make_error_code(std::errc::permission_denied)}}, "IO error: Permission denied"},
      {{api::Credentials{orvex_codex_auth::error::AuthError{orvex_codex_auth::error::auth::NotAuthenticated{}}}},
       "Authentication error: Not authenticated. Please run 'codex login' first."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text) << c.error.value.index();
}

TEST(ApiErrorTest, MapsARefusedReplyByStatusAndBody) {
  const struct {
    const char* name;
    std::uint16_t status;
    std::string body;
    std::size_t alternative;
    std::string text;
  } cases[] = {
      {"400 with a JSON message", 400, R"({"error":{"message":"bad input","code":"invalid"}})",
       ApiError::Variant(api::BadRequest{}).index(), "Bad request: bad input"},
      {"401 with an empty error object", 401, R"({"error":{}})", ApiError::Variant(api::Unauthorized{}).index(),
       "Unauthorized: "},
      {"403 with only a code", 403, R"({"error":{"code":"denied"}})", ApiError::Variant(api::Forbidden{}).index(),
       "Forbidden: denied"},
      {"404 in plain text", 404, "no such model", ApiError::Variant(api::NotFound{}).index(),
       "Not found: no such model"},
      {"429 whose code names the quota", 429,
       R"({"error":{"message":"You exceeded your current quota","code":"insufficient_quota"}})",
       ApiError::Variant(api::QuotaExceeded{}).index(), "Quota exceeded: You exceeded your current quota"},
      {"429 whose code names billing", 429, R"({"error":{"code":"billing_hard_limit"}})",
       ApiError::Variant(api::QuotaExceeded{}).index(), "Quota exceeded: billing_hard_limit"},
      // Only the code is searched, and case-sensitively.
      {"429 whose message names the quota", 429, R"({"error":{"message":"quota reached","code":"rate_limit"}})",
       ApiError::Variant(api::RateLimited{}).index(), "Rate limited. Try again later"},
      {"429 whose code says Quota", 429, R"({"error":{"code":"Quota"}})",
       ApiError::Variant(api::RateLimited{}).index(), "Rate limited. Try again later"},
      {"429 in plain text naming the quota", 429, "insufficient_quota", ApiError::Variant(api::RateLimited{}).index(),
       "Rate limited. Try again later"},
      {"500 with a JSON message", 500, R"({"error":{"message":"oops"}})",
       ApiError::Variant(api::ServerError{}).index(), "Server error (500): oops"},
      {"502 in plain text", 502, "<html>Bad Gateway</html>", ApiError::Variant(api::ServerError{}).index(),
       "Server error (502): <html>Bad Gateway</html>"},
      {"503 with a JSON message", 503, R"({"error":{"message":"busy"}})",
       ApiError::Variant(api::ServiceUnavailable{}).index(), "Service unavailable"},
      {"503 in plain text", 503, "busy", ApiError::Variant(api::ServiceUnavailable{}).index(),
       "Service unavailable"},
      {"418 in plain text", 418, "short and stout", ApiError::Variant(api::UnexpectedResponse{}).index(),
       "Unexpected response: 418 I'm a teapot: short and stout"},
      {"418 with a JSON error body", 418, R"({"error":{"message":"m"}})",
       ApiError::Variant(api::UnexpectedResponse{}).index(), R"(Unexpected response: 418 I'm a teapot: {"error":{"message":"m"}})"},
      {"a status without a reason phrase", 299, "", ApiError::Variant(api::UnexpectedResponse{}).index(),
       "Unexpected response: 299 <unknown status code>: "},
      // Bodies that are not an error body fall back to the whole text.
      {"an error detail of the wrong type", 400, R"({"error":{"message":5}})",
       ApiError::Variant(api::BadRequest{}).index(), R"(Bad request: {"error":{"message":5}})"},
      {"no error key", 400, R"({"detail":"x"})", ApiError::Variant(api::BadRequest{}).index(),
       R"(Bad request: {"detail":"x"})"},
      {"an error key given twice", 400, R"({"error":{"message":"a"},"error":{"message":"b"}})",
       ApiError::Variant(api::BadRequest{}).index(), R"(Bad request: {"error":{"message":"a"},"error":{"message":"b"}})"},
      {"a null message falls to the code", 400, R"({"error":{"message":null,"code":"c","extra":1}})",
       ApiError::Variant(api::BadRequest{}).index(), "Bad request: c"},
  };
  for (const auto& c : cases) {
    const ApiError e = ApiError::from_response(c.status, c.body);
    EXPECT_EQ(e.value.index(), c.alternative) << c.name;
    EXPECT_EQ(e.to_string(), c.text) << c.name;
  }
}

TEST(ApiErrorTest, KeepsTheMessageOfARateLimitAndNoRetryAfter) {
  const ApiError e = ApiError::from_response(429, R"({"error":{"message":"slow down","code":"rate_limit_exceeded"}})");
  ASSERT_TRUE(e.is<api::RateLimited>());
  EXPECT_EQ(e.get<api::RateLimited>()->message, "slow down");
  EXPECT_EQ(e.get<api::RateLimited>()->retry_after, std::nullopt);

  const ApiError plain = ApiError::from_response(429, "too many");
  ASSERT_TRUE(plain.is<api::RateLimited>());
  EXPECT_EQ(plain.get<api::RateLimited>()->message, "too many");

  const ApiError server = ApiError::from_response(599, "x");
  ASSERT_TRUE(server.is<api::ServerError>());
  EXPECT_EQ(server.get<api::ServerError>()->status, 599);
}

}  // namespace
}  // namespace orvex_codex_client::error
