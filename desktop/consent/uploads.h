// The local files a call would send on: a browser call to a page, or `sourcebook.add` into a book
// whose passages the caller can read back. The policy checks each of them as a read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/json/value.h"

namespace orvex_policy::uploads {

// The paths of "browser.fileUpload" and "sourcebook.add" (their `paths`), or of every file-upload action inside a
// "browser.batch" (each action's `input.paths`), in order; nothing for any other command.
// Elements that are not text are skipped.
std::vector<std::string> upload_paths(std::string_view command, const orvex_json::Value& args);

}  // namespace orvex_policy::uploads
