#include "libs/agent/provider/request-phases/admission.h"

#include <algorithm>
#include <array>

#include "libs/platform/hash/sha256.h"

namespace orvex_request_phases::admission {
namespace {

struct AuthorityKind {
  std::string_view name;
  bool account_required;  // false: the account is ignored
};

constexpr std::array<AuthorityKind, 10> kAuthorities{{
    {"stored_key", false},
    {"host_managed", false},
    {"configured", false},
    {"orvex_login", false},
    {"orvex_api_key", false},
    {"fx_login", false},
    {"ai_gateway_api_key", false},
    {"vercel_oidc_token", false},
    {"chatgpt_subscription", true},
    {"grok_subscription", true},
}};

constexpr std::string_view kDomainTag = "fx-credential-authority-v1";

// The admission installed for the running task, held so that it outlives the question even if
// the slot changes while it is awaited; null when none is set.
std::shared_ptr<Admission> installed() {
  const std::shared_ptr<Admission>* held = current().get();
  return held != nullptr ? *held : nullptr;
}

}  // namespace

const orvex_engine::TaskLocal<std::shared_ptr<Admission>>& current() {
  static const orvex_engine::TaskLocal<std::shared_ptr<Admission>> slot;
  return slot;
}

orvex_engine::Task<Admitted> admit(CredentialAuthority authority) {
  std::shared_ptr<Admission> admission = installed();
  if (!admission) co_return Admitted{};
  co_return co_await admission->admit(std::move(authority));
}

orvex_engine::Task<Admitted> admit_unidentified() {
  std::shared_ptr<Admission> admission = installed();
  if (!admission) co_return Admitted{};
  co_return co_await admission->admit_unidentified();
}

std::optional<CredentialAuthority> derive(std::string_view authority, std::optional<std::string_view> account) {
  const auto* kind = std::ranges::find(kAuthorities, authority, &AuthorityKind::name);
  if (kind == kAuthorities.end()) return std::nullopt;

  // Fields are separated by zero bytes so that no name/account split can collide with another.
  std::string input;
  input.append(kDomainTag).push_back('\0');
  input.append(authority).push_back('\0');
  if (kind->account_required) {
    if (!account || account->empty()) return std::nullopt;
    input.append("account").push_back('\0');
    input.append(*account);
  } else {
    input.append("slot").push_back('\0');
  }
  return CredentialAuthority{std::string(authority), orvex_hash::sha256_hex(input)};
}

}  // namespace orvex_request_phases::admission
