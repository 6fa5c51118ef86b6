#include "desktop/computer-use/seat/upload.h"

#include <filesystem>
#include <system_error>
#include <utility>
#include <variant>

#include "desktop/computer-use/seams/leaves.h"

namespace orvex_computer_use::seat::upload {
namespace {

using orvex_json::Value;

std::string str(std::string_view s) { return std::string(s); }
std::string in_quotes(std::string_view text) { return "\"" + str(text) + "\""; }

// The path taken at its real path, or why it cannot be offered.
std::expected<std::string, std::string> real_file(const std::string& path) {
  const std::filesystem::path given(path);
  if (path.find('\0') != std::string::npos || !given.is_absolute()) {
    return std::unexpected(path + " is not an absolute path; name the file by its full path");
  }
  std::error_code error;
  const std::filesystem::path real = std::filesystem::canonical(given, error);
  if (error) return std::unexpected(path + " does not lead to a file that can be uploaded (" + error.message() + ")");
  const std::filesystem::file_status status = std::filesystem::status(real, error);
  if (error) return std::unexpected(path + " does not lead to a file that can be uploaded (" + error.message() + ")");
  if (std::filesystem::is_directory(status))
    return std::unexpected(path + " is a folder, and a seat never uploads folders");
  if (!std::filesystem::is_regular_file(status)) return std::unexpected(path + " is not a regular file");
  return real.string();
}

}  // namespace

std::expected<std::vector<std::string>, std::string> checked(orvex_host::host::Host& host,
                                                             const orvex_wm_types::caller::Caller& caller,
                                                             const std::optional<std::string>& workspace,
                                                             const std::vector<std::string>& paths) {
  std::shared_ptr<seams::ComputerLeaves> leaves = seams::leaves(host);
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const std::string& path : paths) {
    std::expected<std::string, std::string> real = real_file(path);
    if (!real) return std::unexpected(std::move(real.error()));
    std::expected<std::string, std::string> answer = leaves->seat_file(host, caller, workspace, *real);
    if (!answer) return std::unexpected(std::move(answer.error()));
    out.push_back(std::move(*answer));
  }
  return out;
}

std::string file_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return str(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string names(const std::vector<std::string>& paths) {
  std::string out;
  for (std::size_t i = 0; i < paths.size() && i < kNamesShown; ++i) {
    if (i > 0) out += ", ";
    out += file_name(paths[i]);
  }
  if (paths.size() > kNamesShown) out += " and " + std::to_string(paths.size() - kNamesShown) + " more";
  return out;
}

PermissionRequest card(std::string_view seat_name, std::string_view seat_address, std::string_view window_id,
                       std::string_view window_title, std::string_view site, const std::vector<std::string>& paths,
                       const std::optional<std::string>& own_window) {
  const std::string n = str(seat_name);
  const std::string s = str(site);
  const std::string listed = names(paths);
  std::string every;
  for (const std::string& path : paths) {
    if (!every.empty()) every += ", ";
    every += file_name(path);
  }
  PermissionRequest request;
  request.requester = str(seat_address);
  request.capability = str(kCapability);
  request.subject = listed + " to " + s + " in window " + str(window_id) + " " + in_quotes(window_title);
  request.reason = n + " chose " +
                   (paths.size() == 1 ? std::string("a file") : std::to_string(paths.size()) + " files") +
                   " from its folders for the page's file field";
  request.title = "Let " + n + " upload " + listed + " to " + s + "?";
  request.suggested_scopes = {PermissionScope::Once, PermissionScope::Session, PermissionScope::Workspace};
  request.excludes = "The page at " + s + " in " + in_quotes(window_title) +
                     " gets these files as if you had chosen them: " + every + ". Only files from " + n +
                     "'s own folders can be offered. This session: " + n + " may upload to " + s +
                     " in this window again without asking until Orvex quits. This workspace: the same for every "
                     "window of the workspace.";
  request.window_id = own_window ? *own_window : str(window_id);
  return request;
}

std::string window_subject(std::string_view address, std::string_view site, std::string_view window_id) {
  return str(address) + " may upload files to " + str(site) + " in window " + str(window_id);
}

std::string workspace_subject(std::string_view address, std::string_view site, std::string_view workspace_id) {
  return str(address) + " may upload files to " + str(site) + " in the windows of workspace " + str(workspace_id);
}

bool held(const act::Ctx& ctx, std::string_view site) {
  if (ctx.host == nullptr) return false;
  const seams::Grants grants(*ctx.host);
  const std::string& address = ctx.lease.seat.address;
  const std::optional<std::string>& workspace = ctx.lease.workspace_id;
  if (grants.allows_literal(kCapability, window_subject(address, site, ctx.lease.window_id), workspace)) return true;
  return workspace && grants.allows_literal(kCapability, workspace_subject(address, site, *workspace), workspace);
}

void remember(const act::Ctx& ctx, std::string_view site, std::optional<PermissionScope> scope) {
  if (ctx.host == nullptr || !scope || *scope == PermissionScope::Once) return;
  const seams::Grants grants(*ctx.host);
  const std::string& address = ctx.lease.seat.address;
  const std::optional<std::string>& workspace = ctx.lease.workspace_id;
  if (*scope == PermissionScope::Workspace && workspace) {
    grants.record_literal_grant(PermissionScope::Workspace, kCapability, workspace_subject(address, site, *workspace),
                                address, workspace);
    return;
  }
  // A persistent choice lasts until the program quits, like session.
  grants.record_literal_grant(PermissionScope::Session, kCapability, window_subject(address, site, ctx.lease.window_id),
                              address, workspace);
}

Value target_json(const actions::Target& target) {
  orvex_json::Object out;
  if (const auto* ref = std::get_if<actions::Ref>(&target.at)) {
    out.push_back("ref", Value(ref->ref));
  } else if (const auto* css = std::get_if<actions::CssPoint>(&target.at)) {
    out.push_back("x", Value(css->x));
    out.push_back("y", Value(css->y));
  } else {
    const auto& image = std::get<actions::ImagePoint>(target.at);
    out.push_back("x", Value(image.x));
    out.push_back("y", Value(image.y));
  }
  return Value(std::move(out));
}

}  // namespace orvex_computer_use::seat::upload
