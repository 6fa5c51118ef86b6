// The sources of a provider test: an environment that holds only what the test puts in it, the
// real credentials file (wherever VAVOVEZ_ER_CREDENTIALS points) and the test's sign-in states.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/provider/profiles.h"

namespace orvex_provider::testing_sources {

using Env = std::map<std::string, std::string>;

// Looks names up in `env`, which must outlive the lookup.
inline orvexcode_provider::registry::EnvLookup lookup_in(const Env& env) {
  return [&env](std::string_view name) -> std::optional<std::string> {
    const auto it = env.find(std::string(name));
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
}

inline Sources sources(const Env& env, const SignInFacts* sign_ins = nullptr) {
  return Sources{.env = lookup_in(env), .saved_keys = Sources::default_saved_keys, .sign_ins = sign_ins};
}

// Sign-in flags a test sets by hand; no served models.
class FlagSignIns final : public SignInFacts {
 public:
  bool chatgpt = false;
  bool grok = false;
  std::optional<bool> chatgpt_signed_in() const override { return chatgpt; }
  std::optional<bool> grok_signed_in() const override { return grok; }
  std::vector<std::string> served_codex_models() const override { return {}; }
};

}  // namespace orvex_provider::testing_sources
