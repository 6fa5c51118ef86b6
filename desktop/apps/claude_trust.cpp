#include "desktop/apps/claude_trust.h"

#include <string>
#include <system_error>
#include <utility>

#include "libs/platform/fs/file.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"

namespace orvex_apps::claude_trust {
namespace {

constexpr std::string_view kLogTarget = "orvex_apps::claude_trust";
using trust_file::Outcome;

Outcome failed(std::string message) { return Outcome{Outcome::Kind::failed, std::move(message)}; }

}  // namespace

Outcome record(const std::filesystem::path& config, std::string_view folder,
               const std::function<void()>& before_check) {
  const auto read = orvex_fs::read_file(config);
  if (!read) {
    if (read.error() == std::errc::no_such_file_or_directory) return Outcome{Outcome::Kind::no_file};
    return failed(read.error().message());
  }
  auto document = orvex_json::read(*read);
  if (!document) return failed(document.error().to_string());
  orvex_json::Object* root = document->if_object();
  if (root == nullptr) return failed("the Claude config is not a JSON object");
  if (!root->contains("projects")) root->push_back("projects", orvex_json::Value(orvex_json::Object{}));
  orvex_json::Object* projects = root->find("projects")->if_object();
  if (projects == nullptr) return failed("`projects` in the Claude config is not an object");
  if (!projects->contains(folder)) projects->push_back(std::string(folder), orvex_json::Value(orvex_json::Object{}));
  orvex_json::Value& entry = *projects->find(folder);
  if (orvex_json::Object* own = entry.if_object()) {
    if (const orvex_json::Value* accepted = own->find("hasTrustDialogAccepted");
        accepted != nullptr && accepted->is_bool() && accepted->as_bool()) {
      return Outcome{Outcome::Kind::unchanged};
    }
  } else {
    return failed("this folder's entry in the Claude config is not an object");
  }
  entry.as_object().set("hasTrustDialogAccepted", orvex_json::Value(true));
  const std::string text = orvex_json::to_pretty_string(*document);
  if (auto replaced = trust_file::replace(config, *read, text, before_check); !replaced) {
    return failed(std::move(replaced.error()));
  }
  return Outcome{Outcome::Kind::trusted};
}

void before_launch(std::string_view package_id, std::optional<std::string_view> folder, bool trusted) {
  if (package_id != "claude" || !trusted || !folder) return;
  const auto config = trust_file::config_path("CLAUDE_CONFIG_DIR", "", ".claude.json");
  if (!config) return;
  const Outcome outcome = record(*config, *folder);
  trust_file::log_outcome(kLogTarget, "claude", *folder, outcome);
}

}  // namespace orvex_apps::claude_trust
