#include "libs/protocol/types/models-api/inference_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace models_api::inference_options {
namespace {

using decimal::Decimal;

// (text, accepted, negative, zero)
struct DecimalCase {
  std::string_view text;
  bool accepted;
  bool negative = false;
  bool zero = false;
};

TEST(Decimal, ParsesPlainAndScientificTextExactly) {
  const DecimalCase cases[] = {
      {"0", true, false, true},
      {"-0", true, false, true},
      {"-0.000e7", true, false, true},
      {"+0", true, false, true},
      {"1.25", true},
      {"-1.25", true, true},
      {"-0.0000000000000000000000000000000001", true, true},
      {"2.5E-1", true},
      {"1e+3", true},
      {".5", true},
      {"5.", true},
      {"12345678901234567890123456789012345678901234567890", true},
      {"", false},
      {"-", false},
      {".", false},
      {"1e", false},
      {"1e+", false},
      {" 1", false},
      {"1 ", false},
      {"1,5", false},
      {"NaN", false},
      {"inf", false},
      {"0x10", false},
      {"1e1000000001", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto d = Decimal::parse(c.text);
    ASSERT_EQ(d.has_value(), c.accepted);
    if (!d) continue;
    EXPECT_EQ(d->text(), c.text);
    EXPECT_EQ(d->is_negative(), c.negative);
    EXPECT_EQ(d->is_zero(), c.zero);
  }
}

TEST(Decimal, ComparesByValueNotByText) {
  const std::pair<std::string_view, std::string_view> same[] = {
      {"0.25", "2.5e-1"}, {"0.250", "25E-2"}, {"-0", "0.000"}, {"100", "1e2"}, {"007", "7.0"}};
  for (const auto& [a, b] : same) EXPECT_EQ(*Decimal::parse(a), *Decimal::parse(b)) << a << " " << b;
  const std::pair<std::string_view, std::string_view> different[] = {
      {"0.25", "0.025"}, {"-1", "1"}, {"10", "1"}, {"1e-28", "1e-29"}};
  for (const auto& [a, b] : different) EXPECT_NE(*Decimal::parse(a), *Decimal::parse(b)) << a << " " << b;
}

InferenceOptions declared(std::vector<std::string> tiers = {}, std::vector<std::string> routes = {},
                          std::vector<std::string> efforts = {}, std::string_view price = {}) {
  InferenceOptions o{std::move(tiers), std::move(routes), std::move(efforts), std::nullopt};
  if (!price.empty()) o.cached_input_per_million = Decimal::parse(price);
  return o;
}

// (JSON text, the price's text or the decoder's full message)
struct ReadCase {
  std::string_view json;
  std::optional<std::string_view> price;
  std::string_view error = {};
};

TEST(InferenceOptionsJson, ReadsDefaultsPricesAndReportsFaults) {
  const ReadCase cases[] = {
      {R"({})", std::nullopt},
      {R"({"cached_input_per_million":null})", std::nullopt},
      {R"({"cached_input_per_million":0.125})", "0.125"},
      {R"({"cached_input_per_million":"0.125"})", "0.125"},
      {R"({"cached_input_per_million":"1.5e-1"})", "1.5e-1"},
      {R"({"cached_input_per_million":-0})", "-0"},
      {R"({"cached_input_per_million":12345678901234567890.000000000000000000001})",
       "12345678901234567890.000000000000000000001"},
      {R"({"cached_input_per_million":"cheap"})", {},
       R"(invalid value: string "cheap", expected a decimal number at line 1 column 35)"},
      {R"({"cached_input_per_million":true})", {}, "invalid type: boolean `true`, expected a decimal number at line 1 column 32"},
      {R"({"service_tiers":null})", {}, "invalid type: null, expected a sequence at line 1 column 21"},
      {R"({"service_tiers":[1]})", {}, "invalid type: integer `1`, expected a string at line 1 column 19"},
      {R"({"service_tiers":[],"service_tiers":[]})", {}, "duplicate field `service_tiers` at line 1 column 35"},
      {R"({"unknown":{"deep":[1,2]},"reasoning_efforts":["low"]})", std::nullopt},
      {R"("low")", {}, R"(invalid type: string "low", expected struct InferenceOptions at line 1 column 5)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto read = orvex_json::from_text<InferenceOptions>(c.json);
    if (!c.error.empty()) {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().to_string(), c.error);
      continue;
    }
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    ASSERT_EQ(read->cached_input_per_million.has_value(), c.price.has_value());
    if (c.price) {
      EXPECT_EQ(read->cached_input_per_million->text(), *c.price);
    }
  }
}

TEST(InferenceOptionsJson, WritesEveryListAndThePriceAsText) {
  InferenceOptions options = declared({"priority"}, {}, {"low", "high"}, "2.5e-1");
  EXPECT_EQ(orvex_json::to_json(options),
            R"({"service_tiers":["priority"],"routing_providers":[],"reasoning_efforts":["low","high"],)"
            R"("cached_input_per_million":"2.5e-1"})");
  auto back = orvex_json::from_text<InferenceOptions>(orvex_json::to_json(options));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, options);
}

std::vector<std::string> slugs(std::size_t n, std::string_view stem = "tier") {
  std::vector<std::string> list;
  for (std::size_t i = 0; i < n; ++i) list.push_back(std::string(stem) + std::to_string(i));
  return list;
}

TEST(InferenceOptionsValidate, ChecksPriceThenEachListInOrder) {
  struct Case {
    std::string_view name;
    InferenceOptions options;
    std::string_view error;  // empty: valid
  };
  const std::string longest(64, 'a');
  const Case cases[] = {
      {"nothing declared", declared(), ""},
      {"zero price", declared({}, {}, {}, "0"), ""},
      {"negative zero price", declared({}, {}, {}, "-0"), ""},
      {"negative price", declared({}, {}, {}, "-0.01"), kNegativePrice},
      {"negative price beats 40 tiers", declared(slugs(40), {}, {}, "-1e-9"), kNegativePrice},
      {"one slug in two lists", declared({"fast"}, {"fast"}, {}), ""},
      {"one slug twice in one list", declared({"fast", "fast"}, {}, {}), kBadSlugs},
      {"case differs", declared({"fast", "Fast"}, {}, {}), ""},
      {"32 entries", declared(slugs(32), slugs(32), slugs(32)), ""},
      {"33 entries", declared(slugs(33), {}, {}), kTooManyOptions},
      {"33 entries before a bad slug", declared(slugs(33), {}, {"bad slug"}), kTooManyOptions},
      {"bad slug before 33 entries", declared({"bad slug"}, slugs(33), {}), kBadSlugs},
      {"33 entries in the last list", declared({}, {}, slugs(33)), kTooManyOptions},
      {"empty slug", declared({}, {""}, {}), kBadSlugs},
      {"64 bytes", declared({}, {}, {longest}), ""},
      {"65 bytes", declared({}, {}, {longest + "a"}), kBadSlugs},
      {"every allowed character", declared({"aZ09-._"}, {}, {}), ""},
      {"space", declared({"a b"}, {}, {}), kBadSlugs},
      {"slash", declared({"a/b"}, {}, {}), kBadSlugs},
      {"non-ASCII", declared({"caf\xc3\xa9"}, {}, {}), kBadSlugs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = c.options.validate();
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace models_api::inference_options
