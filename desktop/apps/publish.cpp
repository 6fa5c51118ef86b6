#include "desktop/apps/publish.h"

#include <utility>
#include <variant>
#include <vector>

#include "desktop/settings/credentials.h"
#include "desktop/wm-types/manifest.h"
#include "desktop/wm-types/package_args.h"
#include "desktop/workspaces/git.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/inside.h"
#include "libs/platform/http/body.h"
#include "libs/platform/http/client.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/redact.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/url/url.h"

namespace orvex_apps::publish {
namespace {

namespace code = orvex_wm_types::error::code;
namespace credentials = orvex_settings::provider;
namespace workspaces = orvex_workspaces::workspaces;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::manifest::AppManifest;

constexpr std::string_view kLogTarget = "orvex_apps::publish";

constexpr std::string_view kNext =
    "A reviewer of the package service looks at this version and lists the package; until then it is in nobody's "
    "store.";
constexpr std::string_view kShownAs =
    "Once the package is listed, the package service shows your display name there as its publisher.";

std::unexpected<ApiError> fail(std::string_view error_code, std::string message) {
  return std::unexpected(ApiError(error_code, std::move(message)));
}

// One git step in the folder, read-only: its trimmed output, or "internal" when git could not
// start and "invalid_args" with the arguments, the folder and git's own words when it failed.
Result<std::string> git(const std::string& folder, std::vector<std::string> args) {
  const std::string shown = orvex_text::join(args, " ");
  const workspaces::GitCall call{.folder = folder, .args = std::move(args), .access = workspaces::GitAccess::read_only};
  const workspaces::GitOutcome ran = workspaces::run_git_call(call, workspaces::GitLimits{}.facts);
  if (!ran) return fail(code::internal, "git failed to run: " + ran.error());
  if (ran->exit_code != 0) {
    return fail(code::invalid_args,
                "git " + shown + " in " + folder + ": " + std::string(orvex_text::trim(ran->err)));
  }
  return std::string(orvex_text::trim(ran->out));
}

// The address as written, less any user name and password it carries: a remote may hold a token.
std::string without_credentials(const std::string& address) {
  auto url = orvex_url::parse(address);
  if (!url || !url->has_credentials()) return address;
  url->clear_credentials();
  return url->href();
}

Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); }

// The description's member, or null when it has none.
Value member(const Value& description, std::string_view key) {
  const Value* found = description.find(key);
  return found != nullptr ? *found : Value(nullptr);
}

// None when the publish key may go to `base`; else why not. Plain http reaches only this machine.
std::optional<ApiError> plain_http_elsewhere(std::string_view base) {
  const auto url = orvex_url::parse(base);
  if (!url || url->scheme() != "http") return std::nullopt;
  if (url->host() && orvex_url::is_loopback_host(*url->host())) return std::nullopt;
  return ApiError(code::invalid_args, orvex_json::quoted(base) +
                                          " is a plain http address of another machine: the publish key would cross "
                                          "the network readable by anyone on the way; use the service's https address");
}

std::string_view code_of_status(int status) {
  if (status == 400 || status == 422) return code::invalid_args;
  if (status == 401 || status == 403) return code::forbidden;
  if (status == 409) return code::conflict;
  return code::unavailable;
}

// "HTTP <status> <reason phrase>", the phrase left out for a status that has none.
std::string status_text(int status) {
  std::string text = "HTTP " + std::to_string(status);
  if (const std::string_view reason = orvex_http::standard_reason(status); !reason.empty()) {
    text += ' ';
    text += reason;
  }
  return text;
}

}  // namespace

Result<Value> prepare(const std::string& folder) {
  const std::filesystem::path manifest_path = std::filesystem::path(folder) / "manifest.json";
  auto text = orvex_fs::read_inside(folder, "manifest.json", orvex_wm_types::manifest::kMaxManifestBytes);
  if (text && !orvex_json::valid_utf8(*text)) text = std::unexpected("stream did not contain valid UTF-8");
  if (!text) return fail(code::not_found, "cannot read " + manifest_path.string() + ": " + text.error());
  auto manifest = AppManifest::parse(*text);
  if (!manifest) return std::unexpected(std::move(manifest.error()));

  // Inside a repository's own ".git" folder git answers "false": that is no checkout either.
  if (auto inside = git(folder, {"rev-parse", "--is-inside-work-tree"}); !inside || *inside != "true") {
    return fail(code::invalid_args, folder + " is not a git checkout: publishing pins a commit");
  }
  auto prefix = git(folder, {"rev-parse", "--show-prefix"});
  if (!prefix) return std::unexpected(std::move(prefix.error()));
  Value path(nullptr);
  if (!prefix->empty()) {
    auto checked = orvex_wm_types::package_path::check(*prefix);
    if (!checked) return fail(code::invalid_args, checked.error() + "; rename the folder");
    if (const std::string* relative = std::get_if<std::string>(&*checked)) path = Value(*relative);
  }
  auto remote = git(folder, {"remote", "get-url", "origin"});
  if (!remote) {
    return fail(code::invalid_args, "the checkout has no origin remote: add the public repository as origin");
  }
  auto changes = git(folder, {"status", "--porcelain", "--untracked-files=no"});
  if (!changes) return std::unexpected(std::move(changes.error()));
  if (!changes->empty()) {
    return fail(code::invalid_args,
                "commit or discard your changes first: what is published is a commit, and these files differ from "
                "it:\n" +
                    *changes);
  }
  auto commit = git(folder, {"rev-parse", "HEAD"});
  if (!commit) return std::unexpected(std::move(commit.error()));
  // Only the local copies of the remote's branches are read: nothing is fetched.
  auto on_remote = git(folder, {"branch", "-r", "--contains", *commit, "--list", "origin/*"});
  if (!on_remote) return std::unexpected(std::move(on_remote.error()));
  if (on_remote->empty()) {
    return fail(code::invalid_args, "push " + commit->substr(0, 12) +
                                        " to origin first: no origin branch has it, so nobody else could fetch it");
  }
  const std::optional<std::string> git_url = https_url(*remote);
  if (!git_url) {
    return fail(code::invalid_args, "the remote " + orvex_json::quoted(without_credentials(*remote)) +
                                        " has no https address to publish; use an https remote");
  }
  auto as_json = orvex_json::read(*text);
  Object description;
  description.push_back("id", Value(manifest->id));
  description.push_back("version", text_or_null(manifest->version));
  description.push_back("gitUrl", Value(*git_url));
  description.push_back("commit", Value(std::move(*commit)));
  description.push_back("path", std::move(path));
  description.push_back("manifest", as_json ? std::move(*as_json) : Value(nullptr));
  return Value(std::move(description));
}

std::optional<std::string> https_url(std::string_view remote) {
  const std::string_view address = orvex_text::trim(remote);
  // "git@host:path" and "ssh://git@host/path": the host, then the path after the first separator.
  constexpr std::pair<std::string_view, char> kForms[] = {{"git@", ':'}, {"ssh://git@", '/'}};
  for (const auto& [start, separator] : kForms) {
    if (!address.starts_with(start)) continue;
    const std::string_view rest = address.substr(start.size());
    const std::size_t at = rest.find(separator);
    if (at == std::string_view::npos || at == 0 || at + 1 == rest.size()) return std::nullopt;
    return "https://" + std::string(rest.substr(0, at)) + "/" + std::string(rest.substr(at + 1));
  }
  if (!address.starts_with("https://")) return std::nullopt;
  auto url = orvex_url::parse(address);
  if (!url) return std::nullopt;
  url->clear_credentials();
  return url->href();
}

Result<Value> save_key(std::string_view key) {
  const std::string trimmed(orvex_text::trim(key));
  if (!trimmed.empty() && !trimmed.starts_with(kKeyPrefix)) {
    return fail(code::invalid_args, "that is not a package service API key: those begin with " +
                                        orvex_json::quoted(kKeyPrefix) +
                                        ". Create one with the package-publishing scope on the package service's "
                                        "website, then save it with app.publishKey(key).");
  }
  // One entry changes; every other entry of the file stays as another writer left it.
  auto written = credentials::update_credentials([&](credentials::Credentials& file) {
    if (trimmed.empty()) {
      file.api_keys.erase(std::string(kCredentialEntry));
    } else {
      file.api_keys.insert_or_assign(std::string(kCredentialEntry), trimmed);
    }
  });
  if (!written) return std::unexpected(std::move(written.error()));
  ORVEX_LOG_INFO(kLogTarget, "the package service's publish key was {}", trimmed.empty() ? "cleared" : "saved");
  return Value(Object{{"saved", Value(!trimmed.empty())}});
}

orvex_engine::Task<Result<Value>> submit(std::string folder, std::optional<std::string> registry, Asker asker) {
  // Naming the address decides where the person's key goes: that is the person's to change.
  if (registry && asker != Asker::person) {
    co_return fail(code::forbidden, "the package service's address is the person's to change");
  }
  Result<Value> prepared = co_await orvex_engine::blocking([folder] { return prepare(folder); });
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  const Value description = std::move(*prepared);

  const credentials::Credentials held = co_await orvex_engine::blocking([] { return credentials::load_credentials(); });
  const auto stored = held.api_keys.find(std::string(kCredentialEntry));
  if (stored == held.api_keys.end() || stored->second.empty()) {
    co_return fail(code::not_configured,
                   "No publish key is saved. Create an API key with the package-publishing scope on the package "
                   "service's website, then save it with app.publishKey(key).");
  }
  const std::string& key = stored->second;

  std::string base = registry ? *registry : std::string(kServiceBase);
  while (base.ends_with('/')) base.pop_back();
  if (auto refused = plain_http_elsewhere(base)) co_return std::unexpected(std::move(*refused));

  const std::string* id = description.string_at("id");
  const std::string url = base + "/v1/packages/" + (id != nullptr ? *id : std::string()) + "/versions";
  Object body;
  for (std::string_view name : {"gitUrl", "commit", "path", "manifest"}) {
    body.push_back(std::string(name), member(description, name));
  }

  auto client = orvex_http::Client::create();
  if (!client) co_return fail(code::internal, "http client: " + client.error());
  orvex_http::Request request{.method = "POST",
                              .url = url,
                              .headers = {{"Authorization", "Bearer " + key},
                                          {"Content-Type", "application/json"},
                                          {"Accept", "application/json"}},
                              .body = orvex_json::to_string(Value(std::move(body))),
                              .transfer_timeout = kSubmitTimeout};
  orvex_http::Response response = client->send(std::move(request));
  auto head = co_await response.head();
  if (!head) {
    co_return fail(code::unavailable, "cannot reach " + base + ": " + head.error().text);
  }
  auto read = co_await orvex_http::read_bounded(response, kAnswerBodyLimit);
  Value answer(nullptr);
  if (read && !read->cut) {
    if (auto parsed = orvex_json::read(read->bytes)) answer = std::move(*parsed);
  }

  const int status = head->status;
  if (status >= 200 && status <= 299) {
    Object accepted;
    accepted.push_back("published", id != nullptr ? Value(*id) : Value(std::string()));
    accepted.push_back("version", member(description, "version"));
    accepted.push_back("commit", member(description, "commit"));
    accepted.push_back("gitUrl", member(description, "gitUrl"));
    accepted.push_back("path", member(description, "path"));
    accepted.push_back("state", member(answer, "state"));
    accepted.push_back("registry", Value(base));
    accepted.push_back("next", Value(std::string(kNext)));
    accepted.push_back("shownAs", Value(std::string(kShownAs)));
    co_return Value(std::move(accepted));
  }
  // A server may echo what it was sent: its words pass through the mask of the key first.
  const std::vector<std::string> secrets{key};
  const std::string* message = answer.string_at("message");
  const std::string reason = message != nullptr ? *message : status_text(status);
  co_return fail(code_of_status(status),
                 orvex_crash_reports::redact::redact_with(base + " refused the version: " + reason, secrets));
}

}  // namespace orvex_apps::publish
