// Credential admission: before a model request is sent, the adapter asks whether the credential
// it is about to use may serve this request. The question goes to the `Admission` its caller
// installed for the running task (the memory pipeline installs one around its model calls);
// without one every request is admitted.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "libs/platform/engine/locals.h"
#include "libs/platform/engine/task.h"

namespace orvex_request_phases::admission {

// How a request's credential is identified: an accepted authority name and 64 lower-case
// hexadecimal digits (a SHA-256 digest) that only the subscription authorities vary by account.
struct CredentialAuthority {
  std::string authority;
  std::string fingerprint;

  bool operator==(const CredentialAuthority&) const = default;
};

// Success, or the refusal text.
using Admitted = std::expected<void, std::string>;

// Decides whether a request may be sent. Shared by reference count; its operations may run
// concurrently for several requests.
class Admission {
 public:
  virtual ~Admission() = default;
  // A request whose credential has no `CredentialAuthority`.
  virtual orvex_engine::Task<Admitted> admit_unidentified() = 0;
  // A request whose credential is `authority`.
  virtual orvex_engine::Task<Admitted> admit(CredentialAuthority authority) = 0;
};

// The task-local slot holding the running task's admission.
const orvex_engine::TaskLocal<std::shared_ptr<Admission>>& current();

// Runs `inner` to completion with the running task's admission set to `admission` (null: none);
// an inner scope overrides it for its own duration, and the earlier value comes back afterwards.
template <class T>
orvex_engine::Task<T> scope(std::shared_ptr<Admission> admission, orvex_engine::Task<T> inner) {
  return orvex_engine::with_local(current(), std::make_shared<const std::shared_ptr<Admission>>(std::move(admission)),
                            std::move(inner));
}

// Asks the running task's admission about a request with `authority`; success when none is set.
orvex_engine::Task<Admitted> admit(CredentialAuthority authority);

// Asks the running task's admission about a request without an authority; success when none is
// set.
orvex_engine::Task<Admitted> admit_unidentified();

// The identity of a credential of `authority`, or none when the name is not one of the accepted
// authorities (compared exactly) or is a subscription authority without a non-empty `account`.
// Authorities other than the subscriptions ignore the account.
std::optional<CredentialAuthority> derive(std::string_view authority, std::optional<std::string_view> account);

}  // namespace orvex_request_phases::admission
