// The local files a browser call would send to a page, so that the policy can check each of them
// as a read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/json/value.h"

namespace orvex_policy::uploads {

// The paths of "browser.fileUpload" (its `paths`), or of every file-upload action inside a
// "browser.batch" (each action's `input.paths`), in order; nothing for any other command.
// Elements that are not text are skipped.
std::vector<std::string> upload_paths(std::string_view command, const orvex_json::Value& args);

}  // namespace orvex_policy::uploads
