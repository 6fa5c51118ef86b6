#include "libs/platform/hash/pkce.h"

#include <gtest/gtest.h>

#include <string>

namespace orvex_hash::pkce {
namespace {

bool base64url_text(const std::string& text) {
  return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
         std::string::npos;
}

// The example of RFC 7636, Appendix B.
TEST(PkceTest, ChallengeOfTheRfcVerifier) {
  const PkceCodes codes = PkceCodes::from_verifier("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(codes.code_challenge, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(PkceTest, FreshCodesAndStates) {
  const PkceCodes a = PkceCodes::generate();
  const PkceCodes b = PkceCodes::generate();
  EXPECT_NE(a.code_verifier, b.code_verifier);
  for (const PkceCodes& codes : {a, b}) {
    EXPECT_EQ(codes.code_verifier.size(), 43u);
    EXPECT_EQ(codes.code_challenge.size(), 43u);
    EXPECT_TRUE(base64url_text(codes.code_verifier)) << codes.code_verifier;
    EXPECT_TRUE(base64url_text(codes.code_challenge)) << codes.code_challenge;
    EXPECT_EQ(codes.code_challenge, PkceCodes::from_verifier(codes.code_verifier).code_challenge);
  }
  const std::string state = generate_state();
  EXPECT_EQ(state.size(), 43u);
  EXPECT_TRUE(base64url_text(state)) << state;
  EXPECT_NE(state, generate_state());
}

}  // namespace
}  // namespace orvex_hash::pkce
