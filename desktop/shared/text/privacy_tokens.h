// Published key formats of outside services: a word that begins with one of these prefixes
// (compared byte for byte) and has at least `min_after` more characters is taken as a credential.
// The rows are tried in this order.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace orvex_desktop_text::privacy::redact {

struct TokenFormat {
  std::string_view prefix;
  std::size_t min_after;
  std::string_view credential;  // what the service issues under this prefix
};

inline constexpr std::array<TokenFormat, 37> kTokenFormats{{
    {"sk-", 16, "secret API keys of OpenAI-style model providers"},
    {"sk_live_", 8, "Stripe live secret key"},
    {"sk_test_", 8, "Stripe test secret key"},
    {"rk_live_", 8, "Stripe live restricted key"},
    {"rk_test_", 8, "Stripe test restricted key"},
    {"pk_live_", 8, "Stripe live publishable key"},
    {"whsec_", 8, "Stripe webhook signing secret"},
    {"ghp_", 20, "GitHub personal access token (classic)"},
    {"gho_", 20, "GitHub OAuth access token"},
    {"ghu_", 20, "GitHub user-to-server token"},
    {"ghs_", 20, "GitHub server-to-server token"},
    {"ghr_", 20, "GitHub refresh token"},
    {"github_pat_", 20, "GitHub fine-grained personal access token"},
    {"glpat-", 16, "GitLab personal access token"},
    {"gldt-", 16, "GitLab deploy token"},
    {"glrt-", 16, "GitLab runner token"},
    {"xoxb-", 10, "Slack bot token"},
    {"xoxp-", 10, "Slack user token"},
    {"xoxa-", 10, "Slack workspace app token"},
    {"xoxs-", 10, "Slack session token"},
    {"xapp-", 10, "Slack app-level token"},
    {"AKIA", 16, "AWS long-term access key id"},
    {"ASIA", 16, "AWS temporary access key id"},
    {"AIza", 30, "Google API key"},
    {"ya29.", 20, "Google OAuth access token"},
    {"hf_", 20, "Hugging Face token"},
    {"r8_", 20, "Replicate API token"},
    {"gsk_", 20, "Groq API key"},
    {"xai-", 20, "xAI API key"},
    {"npm_", 20, "npm access token"},
    {"pypi-", 20, "PyPI API token"},
    {"dop_v1_", 20, "DigitalOcean personal access token"},
    {"shpat_", 20, "Shopify access token"},
    {"shpss_", 20, "Shopify shared secret"},
    {"SG.", 20, "SendGrid API key"},
    {"sq0atp-", 10, "Square access token"},
    {"sq0csp-", 10, "Square client secret"},
}};

}  // namespace orvex_desktop_text::privacy::redact
