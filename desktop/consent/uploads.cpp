#include "desktop/consent/uploads.h"

#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"

namespace orvex_policy::uploads {

namespace {

// The prefix a browser extension's tool names carry; a batch may name its actions either way.
constexpr std::string_view kToolPrefix = "mcp__claude-in-chrome__";

// Whether a batch action's name means a file upload: "fileUpload", "file_upload" and the same
// behind the tool prefix, in any ASCII case.
bool is_upload_action(std::string_view name) {
  name = orvex_text::trim(name);
  while (name.starts_with(kToolPrefix)) name.remove_prefix(kToolPrefix.size());
  std::string bare;
  for (const char c : name) {
    if (c != '_') bare += c;
  }
  return orvex_text::ascii_lower(bare) == "fileupload";
}

void append_paths(const orvex_json::Value* holder, std::vector<std::string>& out) {
  const orvex_json::Value* paths = holder ? holder->find("paths") : nullptr;
  const auto* list = paths ? paths->if_array() : nullptr;
  if (!list) return;
  for (const orvex_json::Value& item : *list) {
    if (const std::string* text = item.if_string()) out.push_back(*text);
  }
}

}  // namespace

std::vector<std::string> upload_paths(std::string_view command, const orvex_json::Value& args) {
  std::vector<std::string> out;
  if (command == "browser.fileUpload" || command == "sourcebook.add") {
    append_paths(&args, out);
  } else if (command == "browser.batch") {
    const orvex_json::Value* actions = args.find("actions");
    const auto* list = actions ? actions->if_array() : nullptr;
    if (!list) return out;
    for (const orvex_json::Value& action : *list) {
      const orvex_json::Value* name = action.find("name");
      const std::string* text = name ? name->if_string() : nullptr;
      if (text && is_upload_action(*text)) append_paths(action.find("input"), out);
    }
  }
  return out;
}

}  // namespace orvex_policy::uploads
