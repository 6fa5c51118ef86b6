// Helpers shared by the whole-reply and the streaming readers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "desktop/shared/protocol/protocol.h"

namespace orvex_desktop_protocol::protocol {

// Loose text: debris removed and trimmed; added as a `Stray` when anything is left.
void push_stray(std::vector<Element>& out, std::string_view text);
// A `Stray` with the text as it is.
void push_stray_element(std::vector<Element>& out, std::string text);
// Room for the elements that reading the text adds, taken once before the read: a long reply read
// at once then fills one block instead of growing through ever larger ones, each of them fresh
// memory from the system that is touched, copied and given back on every read.
void reserve_elements(std::vector<Element>& out, std::string_view text);

}  // namespace orvex_desktop_protocol::protocol
