#include "libs/agent/provider/orvexcode-provider/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <limits>
#include <string>
#include <vector>

namespace orvexcode_provider::error {
namespace {

namespace pe = provider_error;
namespace api = orvex_codex_client::error::api;
using orvex_codex_client::error::ApiError;

orvex_http::Error http_error(std::string text) {
  return orvex_http::Error{orvex_http::Error::Kind::connect, std::move(text), ECONNREFUSED};
}

TEST(ProviderErrorTest, EveryVariantShowsItsFixedText) {
  struct Case {
    ProviderError error;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {{pe::RequestFailed{http_error("Could not connect")}}, "Request failed: Could not connect"},
      {{pe::ConnectionUnavailable{http_error("refused")}},
       "Connection unavailable before request delivery: refused"},
      {{pe::InvalidResponse{"no choices"}}, "Invalid response: no choices"},
      {{pe::ModelNotFound{"openai", "gpt-x"}}, "Model not found: openai/gpt-x"},
      {{pe::MissingApiKey{"anthropic"}}, "Missing API key for provider: anthropic"},
      {{pe::InvalidApiKey{"xai"}}, "Invalid API key for provider: xai"},
      {{pe::RateLimited{pe::RetryAfter(30)}}, "Rate limited, retry after Some(30s)"},
      {{pe::ContextLengthExceeded{200001, 200000}}, "Context length exceeded: 200001 > 200000"},
      {{pe::ContentFiltered{"policy"}}, "Content filtered: policy"},
      {{pe::StreamInterrupted{}}, "Stream interrupted"},
      {{pe::ReplyCutOff{"max tokens"}}, "Reply cut off: max tokens"},
      {{pe::Cancelled{}}, "Operation cancelled"},
      {{pe::Json{orvex_json::Error{"expected value", orvex_json::Position{1, 2}}}},
       "JSON error: expected value at line 1 column 2"},
      {{pe::InvalidUrl{"relative URL without a base"}}, "Invalid URL: relative URL without a base"},
      {{pe::Io{IoError::other("broken pipe")}}, "IO error: broken pipe"},
      {ProviderError::internal("boom"), "Provider error: boom"},
      {{pe::Api{418, "teapot"}}, "API error (418): teapot"},
  };
  ASSERT_EQ(cases.size(), std::variant_size_v<ProviderError::Variant>);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].shown);
    EXPECT_EQ(cases[i].error.value.index(), i) << "variants keep their order";
    EXPECT_EQ(cases[i].error.to_string(), cases[i].shown);
  }
}

TEST(ProviderErrorTest, RateLimitedShowsAbsentZeroAndLargestHints) {
  EXPECT_EQ((ProviderError{pe::RateLimited{}}).to_string(), "Rate limited, retry after None");
  EXPECT_EQ((ProviderError{pe::RateLimited{pe::RetryAfter(0)}}).to_string(), "Rate limited, retry after Some(0ns)");
  EXPECT_EQ((ProviderError{pe::RateLimited{pe::RetryAfter(std::numeric_limits<std::uint64_t>::max())}}).to_string(),
            "Rate limited, retry after Some(18446744073709551615s)");
}

TEST(ProviderErrorTest, InternalCopiesItsMessage) {
  std::string message = "adapter state";
  const ProviderError error = ProviderError::internal(message);
  message.assign("changed");
  ASSERT_TRUE(error.is<pe::Provider>());
  EXPECT_EQ(error.get<pe::Provider>()->message, "adapter state");
}

// A fallback that records what reached it.
struct Recorder {
  std::vector<std::string> bodies;
  ProviderError::Fallback fallback() {
    return [this](std::string body) {
      bodies.push_back(body);
      return ProviderError::internal("fallback: " + body);
    };
  }
};

TEST(FromStatusTest, RetryAfterOf429IsReadAsWholeSeconds) {
  struct Case {
    std::optional<std::string_view> header;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {" 120 ", "Rate limited, retry after Some(120s)"},
      {"\t120\t", "Rate limited, retry after Some(120s)"},
      {"+7", "Rate limited, retry after Some(7s)"},
      {"0", "Rate limited, retry after Some(0ns)"},
      {"18446744073709551615", "Rate limited, retry after Some(18446744073709551615s)"},
      {"-7", "Rate limited, retry after None"},
      {"1.5", "Rate limited, retry after None"},
      {"Wed, 21 Oct 2026 07:28:00 GMT", "Rate limited, retry after None"},
      {"123456789012345678901", "Rate limited, retry after None"},  // 21 digits
      {"18446744073709551616", "Rate limited, retry after None"},   // one past 64 bits
      {"+", "Rate limited, retry after None"},
      {"++7", "Rate limited, retry after None"},
      {"7 s", "Rate limited, retry after None"},
      {"", "Rate limited, retry after None"},
      {"   ", "Rate limited, retry after None"},
      {std::nullopt, "Rate limited, retry after None"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header ? std::string(*c.header) : std::string("(no header)"));
    Recorder recorder;
    const ProviderError error = ProviderError::from_status(429, c.header, "slow down", recorder.fallback());
    ASSERT_TRUE(error.is<pe::RateLimited>());
    EXPECT_EQ(error.to_string(), c.shown);
    EXPECT_TRUE(recorder.bodies.empty());
  }
}

TEST(FromStatusTest, ServerErrorsKeepTheBodyOrNameTheStatusAndOthersFallBack) {
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string shown;
    bool fell_back;
  };
  const std::vector<Case> cases = {
      {500, "boom", "API error (500): boom", false},
      {503, " \n\t\n ", "API error (503): HTTP 503", false},
      {503, "", "API error (503): HTTP 503", false},
      {503, "\u00a0\u2003", "API error (503): HTTP 503", false},  // Unicode white space only
      {502, "  busy  ", "API error (502):   busy  ", false},
      {599, "edge", "API error (599): edge", false},
      {499, "client closed", "Provider error: fallback: client closed", true},
      {600, "odd", "Provider error: fallback: odd", true},
      {404, "", "Provider error: fallback: ", true},
      {400, "bad", "Provider error: fallback: bad", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Recorder recorder;
    const ProviderError error = ProviderError::from_status(c.status, " 5 ", c.body, recorder.fallback());
    EXPECT_EQ(error.to_string(), c.shown);
    EXPECT_EQ(recorder.bodies, c.fell_back ? std::vector<std::string>{c.body} : std::vector<std::string>{});
  }
}

TEST(FromStatusTest, TheFallbacksInUse) {
  struct Case {
    std::uint16_t status;
    std::string body;
    ProviderError::Fallback fallback;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {401, "", fallback::native_refused(401), "API error (401): Provider request refused"},
      {404, "ignored", fallback::native_refused(404), "API error (404): Provider request refused"},
      {404, "nope", fallback::labelled("OpenAI API error", 404),
       "Provider error: OpenAI API error 404 Not Found: nope"},
      {413, "big", fallback::labelled("API error", 413), "Provider error: API error 413 Payload Too Large: big"},
      {499, "x", fallback::labelled("API error", 499), "Provider error: API error 499 <unknown status code>: x"},
      {400, "{\"error\":1}", fallback::response_check(400), "Invalid response: HTTP 400: {\"error\":1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(ProviderError::from_status(c.status, std::nullopt, c.body, c.fallback).to_string(), c.shown);
  }
  // The fixed rules come first whatever the fallback: on the native route a 5xx names its status
  // and a 429 keeps its hint.
  EXPECT_EQ(ProviderError::from_status(502, std::nullopt, "", fallback::native_refused(502)).to_string(),
            "API error (502): HTTP 502");
  EXPECT_EQ(ProviderError::from_status(429, "3", "", fallback::native_refused(429)).to_string(),
            "Rate limited, retry after Some(3s)");
}

TEST(OverflowTest, OverflowTexts) {
  struct Case {
    std::string text;
    bool overflow;
  };
  const std::vector<Case> cases = {
      {"This model's CONTEXT WINDOW is full", true},
      {"error: context_length_exceeded", true},
      {"Context Length Exceeded", true},
      {"maximum context length is 8192 tokens", true},
      {"Prompt too long", true},
      {"prompt is too long: 210000 tokens > 200000 maximum", true},
      {"Context size has been exceeded", true},
      {"input exceeds the model's maximum", true},
      {"\u212Aontext window", false},          // a Kelvin sign is no "c"
      {"CONTEXT WİNDOW", false},               // dotted capital I lower-cases to "i" and a combining dot
      {"maximum \u212Aontext length", false},
      {"context windows", true},
      {"rate limited", false},
      {"max_tokens", false},                   // only the message rule of some variants adds this
      {"", false},
      {"\xff\xfe context window", true},       // bytes that are not UTF-8 do not hide a phrase
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_overflow_text(c.text), c.overflow);
  }
}

TEST(OverflowTest, WhichErrorsAreContextOverflows) {
  struct Case {
    ProviderError error;
    bool overflow;
  };
  const std::vector<Case> cases = {
      {{pe::Api{413, "anything"}}, true},
      {{pe::Api{400, "This exceeds the maximum context length"}}, true},
      {{pe::Api{400, "max_tokens too large"}}, false},  // the token phrases are not read for Api
      {{pe::Api{400, "bad request"}}, false},
      {{pe::ContextLengthExceeded{2, 1}}, true},
      {ProviderError::internal("Value of MaX_ToKeNs exceeded"), true},
      {ProviderError::internal("hit the TOKEN LIMIT"), true},
      {ProviderError::internal("Maximum Tokens reached"), true},
      {ProviderError::internal("prompt is too long"), true},
      {ProviderError::internal("TO\u212AEN LIMIT"), true},  // Kelvin sign lower-cases to "k"
      {ProviderError::internal("something else"), false},
      {{pe::InvalidResponse{"max_tokens"}}, true},
      {{pe::InvalidResponse{"context window"}}, true},
      {{pe::InvalidResponse{"no choices"}}, false},
      {{pe::ReplyCutOff{"Value of MaX_ToKeNs exceeded"}}, false},
      {{pe::RequestFailed{http_error("context window")}}, false},
      {{pe::ContentFiltered{"context window"}}, false},
      {{pe::RateLimited{}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.to_string());
    EXPECT_EQ(ProviderError::is_context_overflow(c.error), c.overflow);
  }
}

TEST(StreamErrorTest, CodesAndMessagesChooseTheVariant) {
  struct Case {
    std::string code;
    std::string message;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"SERVER_ERROR", "Try Again", "API error (503): Codex API error: Try Again"},
      {"server_error", "x", "API error (503): Codex API error: x"},
      {"model_overloaded", "busy", "API error (503): Codex API error: busy"},
      {"Service_Unavailable", "down", "API error (503): Codex API error: down"},
      {"", "The engine is OverLoaded now", "API error (503): Codex API error: The engine is OverLoaded now"},
      {"rate_limit_exceeded", "slow", "Rate limited, retry after None"},
      {"RATE_LIMIT", "overloaded", "API error (503): Codex API error: overloaded"},  // 503 is tried first
      {"internal_server_error", "x", "Provider error: Codex API error: x"},
      {"", "", "Provider error: Codex API error: "},
      {"server_error_extra", "y", "Provider error: Codex API error: y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code + " / " + c.message);
    EXPECT_EQ(stream_error(c.code, c.message).to_string(), c.shown);
  }
}

TEST(MapCodexApiErrorTest, EveryClientErrorMaps) {
  struct Case {
    ApiError error;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {{api::AdmissionFailed{"no slot"}}, "Provider error: Codex API error: Request admission failed: no slot"},
      {{api::ConnectorFailed{http_error("refused")}}, "Connection unavailable before request delivery: refused"},
      {{api::Interrupted{orvex_http::native_watch::Interruption::SystemResumed}},
       "IO error: The system resumed during the request"},
      {{api::Interrupted{orvex_http::native_watch::Interruption::StreamStalled}},
       "IO error: The connected stream stopped sending bytes"},
      {{api::Authentication{"no token"}}, "Provider error: Codex API error: Authentication error: no token"},
      {{api::Unauthorized{"secret detail"}}, "API error (401): Responses authentication rejected"},
      {{api::Forbidden{"plan"}}, "API error (403): plan"},
      {{api::BadRequest{"bad field"}}, "API error (400): bad field"},
      {{api::NotFound{"no model"}}, "API error (404): no model"},
      {{api::RateLimited{"slow", 12}}, "Rate limited, retry after Some(12s)"},
      {{api::RateLimited{"slow", std::nullopt}}, "Rate limited, retry after None"},
      {{api::QuotaExceeded{"monthly"}}, "Provider error: Codex API error: Quota exceeded: monthly"},
      {{api::ServerError{502, "gateway"}}, "API error (502): gateway"},
      {{api::ServiceUnavailable{}}, "API error (503): Codex service unavailable"},
      {{api::Network{http_error("reset")}}, "Request failed: reset"},
      {{api::Timeout{}}, "Stream interrupted"},
      {{api::StreamCut{1500, 42, false, "eof"}},
       "Reply cut off: the reply was cut off after 1500 ms and 42 events: eof"},
      {{api::InvalidHeaderValue{}}, "Provider error: Codex API error: Invalid header value"},
      {{api::Json{"trailing characters"}}, "Provider error: Codex API error: JSON error: trailing characters"},
      {{api::Stream{"closed"}}, "Provider error: Codex API error: Stream error: closed"},
      {{api::SseParse{"bad line"}}, "Provider error: Codex API error: SSE parsing error: bad line"},
      {{api::UnexpectedResponse{"html"}}, "Provider error: Codex API error: Unexpected response: html"},
      {{api::Io{std::make_error_code(std::errc::broken_pipe)}},
       "Provider error: Codex API error: IO error: " + std::make_error_code(std::errc::broken_pipe).message()},
      {{api::Credentials{orvex_codex_auth::error::AuthError{orvex_codex_auth::error::auth::InvalidApiKey{}}}},
       "Provider error: Codex API error: Authentication error: Invalid API key"},
  };
  std::vector<bool> seen(std::variant_size_v<ApiError::Variant>, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    seen[c.error.value.index()] = true;
    EXPECT_EQ(map_codex_api_error(c.error).to_string(), c.shown);
  }
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << "client error alternative " << i;
}

TEST(MapCodexApiErrorTest, KeepsTheInnerErrorsItCarries) {
  const orvex_http::Error inner{orvex_http::Error::Kind::connect, "refused", ECONNREFUSED};
  const ProviderError unavailable = map_codex_api_error(ApiError{api::ConnectorFailed{inner}});
  ASSERT_TRUE(unavailable.is<pe::ConnectionUnavailable>());
  EXPECT_EQ(unavailable.get<pe::ConnectionUnavailable>()->error, inner);

  const orvex_http::Error network{orvex_http::Error::Kind::timeout, "read timed out", ETIMEDOUT};
  const ProviderError failed = map_codex_api_error(ApiError{api::Network{network}});
  ASSERT_TRUE(failed.is<pe::RequestFailed>());
  EXPECT_EQ(failed.get<pe::RequestFailed>()->error, network);

  const ProviderError io = map_codex_api_error(
      ApiError{api::Interrupted{orvex_http::native_watch::Interruption::SystemResumed}});
  ASSERT_TRUE(io.is<pe::Io>());
  EXPECT_TRUE(io.get<pe::Io>()->error.is_other());
}

TEST(ShownErrorTest, ShowsOnlyTheMaskedText) {
  const ShownError shown{"API error (401): key sk-...masked", ProviderError{pe::Api{401, "key sk-secret"}}};
  EXPECT_EQ(shown.to_string(), "API error (401): key sk-...masked");
  EXPECT_EQ(shown.debug_string(), "API error (401): key sk-...masked");
  ASSERT_TRUE(shown.error.is<pe::Api>());
  EXPECT_EQ(shown.error.get<pe::Api>()->status, 401);
}

}  // namespace
}  // namespace orvexcode_provider::error
