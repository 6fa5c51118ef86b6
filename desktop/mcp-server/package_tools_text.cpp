// The package-development tools' definitions: the texts the agents read and act on.
#include <array>
#include <utility>

#include "desktop/mcp-server/package_tools.h"

namespace orvex_mcp_server::package_tools {

namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

Value property(std::string_view type, std::string_view description) {
  return Value(Object{{"type", Value(std::string(type))}, {"description", Value(std::string(description))}});
}

Value definition(std::string_view name, std::string_view description, Object properties, Array required) {
  Object schema{{"type", Value("object")}, {"properties", Value(std::move(properties))}};
  if (!required.empty()) schema.set("required", Value(std::move(required)));
  return Value(Object{{"name", Value(std::string(name))},
                      {"description", Value(std::string(description))},
                      {"inputSchema", Value(std::move(schema))}});
}

constexpr std::array<std::string_view, 11> kNames = {
    "package_docs",  "package_create", "package_link", "package_reload",           "package_inspect", "package_errors",
    "package_logs",  "package_test",   "package_request_approval", "package_commit", "package_kit",
};

}  // namespace

Value id_schema() {
  return property("string", "The package id, the `id` in its manifest.json (lowercase letters, digits and dashes).");
}

Value reason_schema() { return property("string", "One sentence for the person on the approval card: why you need this."); }

Value by_id(std::string_view name, std::string_view description) {
  return definition(name, description, Object{{"id", id_schema()}}, Array{Value("id")});
}

Array tools() {
  Array out;
  out.push_back(definition(
      "package_docs",
      "Orvex's package-development documentation, served by the Orvex you are running in. READ THIS INSTEAD OF "
      "LOOKING FOR THE ORVEX SOURCE: you never need it. With no topic it lists the topics; start with "
      "`build-a-package`. A long topic comes in pages: pass the answer's `next` back as `offset`. The same texts are "
      "MCP resources at `orvex://docs/<topic>`.",
      Object{{"topic", property("string", "A topic name from the list, e.g. `build-a-package`, `app-api`, `style-guide`.")},
             {"offset", property("number", "The byte offset to read from: the previous answer's `next`.")}},
      Array{}));
  Value git(Object{
      {"description", Value("`\"init\"` (default: a new repository, or the one the folder is already in), `\"none\"`, or "
                            "`{ \"remote\": \"<url>\" }` to also add an origin. Nothing is ever pushed.")},
      {"oneOf", Value(Array{Value(Object{{"type", Value("string")}, {"enum", Value(Array{Value("init"), Value("none")})}}),
                            Value(Object{{"type", Value("object")},
                                         {"properties", Value(Object{{"remote", Value(Object{{"type", Value("string")}})}})},
                                         {"required", Value(Array{Value("remote")})}})})}});
  out.push_back(definition(
      "package_create",
      "Create a new Orvex package that already works: manifest, main.ts, a test, a window, an icon and the kit "
      "(runtime declarations, checker, AGENTS.md). By default it is a new git repository with a first commit, linked "
      "so every save reloads it. The folder is `<parent>/<id>`; `parent` must be inside your workspace and defaults "
      "to its folder. The person approves it on a card.",
      Object{{"id", id_schema()},
             {"parent", property("string", "Absolute folder to create it in; inside your workspace. Defaults to the "
                                           "workspace folder.")},
             {"name", property("string", "The name a person sees.")},
             {"description", property("string", "One line on what it does.")},
             {"git", std::move(git)},
             {"link", property("boolean", "Link and load it in the same call. Default true.")},
             {"reason", reason_schema()}},
      Array{Value("id")}));
  out.push_back(definition(
      "package_link",
      "Run the package in a folder straight from that folder, so every save reloads it within about a second. Use it "
      "for an existing package you were asked to work on. The person approves it on a card; a folder outside your "
      "workspace is asked about as such, and once approved stays yours until Orvex quits.",
      Object{{"path", property("string", "Absolute path of the package folder (the one holding manifest.json).")},
             {"reason", reason_schema()}},
      Array{Value("path")}));
  out.push_back(definition(
      "package_reload",
      "Reload a linked package now and answer how it went, stage by stage (validate, transpile, start, announce), "
      "each with its time in ms. A failed reload keeps the previous version running; read the failing stage, fix it "
      "and save. Saving already reloads; call this to see the stages.",
      Object{{"id", id_schema()}, {"reason", reason_schema()}}, Array{Value("id")}));
  out.push_back(by_id(
      "package_inspect",
      "Everything Orvex knows about a package you are working on: what it declares, which version is loaded and which "
      "the source says, whether the source manifest loads, the last reload's stages, its instances and windows, recent "
      "errors, and which permissions are stripped because nobody approved them."));
  out.push_back(definition(
      "package_errors",
      "A package's recent errors, each with its phase and, where known, file and line. Read after a reload fails or a "
      "command misbehaves.",
      Object{{"id", id_schema()},
             {"clear", property("boolean", "Empty the log as it is read, so the next read shows only new errors.")}},
      Array{Value("id")}));
  out.push_back(by_id("package_logs",
                      "What a package wrote with console.log/info (stdout) and console.warn/error (stderr), per running "
                      "instance, newest last."));
  out.push_back(by_id(
      "package_test",
      "Run a package's checks from its folder: main.test.ts under Deno, and the API check (manifest fields, then "
      "main.ts type-checked against the Orvex that is running). Run it after every change that matters, before you "
      "report back."));
  out.push_back(by_id(
      "package_request_approval",
      "Ask the person to approve the permissions the package's manifest.json declares and nobody approved yet "
      "(network hosts, secrets, AI). Only the person answers this card. Call it after adding a permission, and say in "
      "your report what it is for."));
  out.push_back(definition(
      "package_commit",
      "Commit the changes in a package folder you are working on. Orvex runs git for you, because your sandbox must "
      "not write `.git`: hooks and fsmonitor are off, the person is the author, Orvex the committer, and nothing is "
      "ever pushed. Only the package folder (or the `paths` you name inside it) is committed, even in a larger "
      "repository. A clean folder answers `state: \"nothing_to_commit\"`. Commit each working step with a clear "
      "message; never write `.git` yourself.",
      Object{{"id", id_schema()},
             {"path", property("string", "Or the absolute path of the package folder, instead of `id`.")},
             {"message", property("string", "The commit message, e.g. `feat: show the forecast`.")},
             {"paths", Value(Object{{"type", Value("array")},
                                    {"items", Value(Object{{"type", Value("string")}})},
                                    {"description", Value("Files or folders inside the package folder to commit "
                                                          "(relative to it); all of it when left out.")}})}},
      Array{Value("message")}));
  out.push_back(definition(
      "package_kit",
      "Write or refresh the kit in a package folder: runtime/*.d.ts, scripts/check-package-api.sh, deno.json, "
      "AGENTS.md, CLAUDE.md and .gitignore. Your own files are never touched. The person approves it on a card. The "
      "kit files are also MCP resources at `orvex://kit/<file>`.",
      Object{{"path", property("string", "Absolute path of the package folder.")}, {"reason", reason_schema()}},
      Array{Value("path")}));
  return out;
}

bool handles(std::string_view name) {
  for (std::string_view listed : kNames) {
    if (listed == name) return true;
  }
  return false;
}

}  // namespace orvex_mcp_server::package_tools
