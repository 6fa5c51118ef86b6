// Session records carried in the ledger: their part identities and the identity rule.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "libs/ai/memory-domain/dag_payload.h"

namespace memory_domain::dag::canonical_message {

// Each part's id in part order; a completed tool part's attachments follow it. The message's own id
// is not among them.
std::vector<std::string> identities(const payload::ChatRecord& record);
// The texts of the text parts marked neither synthetic nor ignored, in part order, one line break
// between them.
std::string text_of(const payload::ChatRecord& record);
// 1 to 256 bytes, no white space, no control character.
bool valid_id(std::string_view id);

}  // namespace memory_domain::dag::canonical_message
