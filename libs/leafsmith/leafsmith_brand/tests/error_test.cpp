#include "libs/leafsmith/leafsmith_brand/error.h"

#include <gtest/gtest.h>

namespace leafsmith_brand {
namespace {

TEST(BrandError, DisplayTexts) {
  const std::vector<Issue> issues{{"a.b", "missing"}, {"c", "bad"}};
  struct Case {
    BrandError error;
    std::string text;
  };
  const std::vector<Case> cases{
      {{BrandError::Invalid{issues}}, "brand document is invalid: a.b: missing; c: bad"},
      {{BrandError::MalformedJson{"x"}}, "malformed JSON: x"},
      {{BrandError::MissingAsset{"logo"}}, "asset logo is referenced but was not found"},
      {{BrandError::UnknownBlock{"hero"}}, "unknown block hero"},
      {{BrandError::InvalidBlock{issues}}, "block is invalid: a.b: missing; c: bad"},
      {{BrandError::InvalidSlots{{}}}, "slot values are invalid: "},
      {BrandError::svg_rejected("no <svg> element"), "svg rejected: no <svg> element"},
      {BrandError::font_rejected("font has no tables"), "font rejected: font has no tables"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

}  // namespace
}  // namespace leafsmith_brand
