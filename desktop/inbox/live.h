// Live-stream chat mail as the inbox sees it: its kinds, its packages, and mentions the chat's
// moderation held back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/json/value.h"

namespace orvex_inbox::live {

// "youtube-chat.mention" or "restream.mention".
bool is_live(std::string_view kind);
// "restream" or "youtube-chat": a package id equal to the part of a live kind before its ".".
bool is_chat_package(std::string_view package_id);
// With a moderation verdict "block" or "hold": the held categories (their texts joined with ", ",
// or "not said"); none for any other payload.
std::optional<std::string> withheld(const orvex_json::Value& payload);

}  // namespace orvex_inbox::live
