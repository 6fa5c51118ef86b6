// The PKCE codes and state of the ChatGPT sign-in, as `orvex_codex_auth::pkce`: the generator is
// the shared one of libs/platform/hash.
#pragma once

#include "libs/platform/hash/pkce.h"

namespace orvex_codex_auth {
namespace pkce = orvex_hash::pkce;
}  // namespace orvex_codex_auth
