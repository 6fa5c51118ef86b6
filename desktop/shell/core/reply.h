// The small replies the dispatcher's command handlers build.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "libs/platform/json/value.h"

namespace orvex_desktop::reply {

// An object of one member.
inline orvex_json::Value one(std::string_view key, orvex_json::Value value) {
  orvex_json::Object out;
  out.push_back(std::string(key), std::move(value));
  return orvex_json::Value(std::move(out));
}

}  // namespace orvex_desktop::reply
