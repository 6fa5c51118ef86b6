// What the tools tests start from: installs as the installer leaves them (a receipt in the
// install's folder and a small script at each program's path), a downloaded registry to fill with
// tools, and a registry published signed for the process to believe.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/tools/installed.h"
#include "desktop/tools/paths.h"
#include "desktop/tools/registry.h"
#include "desktop/tools/source.h"
#include "libs/platform/hash/sha256.h"
#include "libs/platform/json/codec.h"
#include "libs/testing/files.h"
#include "libs/testing/minisign.h"

namespace orvex_tools::testing {

// A receipt of the version for this machine, its programs at the given paths under files/.
inline installed::Receipt receipt(std::string_view id, std::string_view version,
                                  std::map<std::string, std::string> programs,
                                  std::string arch = std::string(registry::this_arch())) {
  installed::Receipt r;
  r.id = std::string(id);
  r.version = std::string(version);
  r.arch = std::move(arch);
  r.url = "https://example.org/dl";
  r.sha256 = std::string(64, 'a');
  r.size = 4096;
  r.programs = std::move(programs);
  r.licence = "MIT";
  r.source = "https://example.org/source";
  r.installed_at = "2026-12-01T10:00:00Z";
  r.requested_by = "console";
  return r;
}

// Writes the install into `folder` (by default its place in the current layout): the receipt, and
// a file at each program's path except those named in `missing`.
inline std::filesystem::path write_install(const std::filesystem::path& tools, const installed::Receipt& r,
                                           const std::vector<std::string>& missing = {},
                                           std::filesystem::path folder = {}) {
  if (folder.empty()) folder = paths::version_dir(tools, r.id, r.version, r.arch);
  for (const auto& [name, path] : r.programs) {
    if (std::find(missing.begin(), missing.end(), name) == missing.end()) {
      orvex_testing::write_file(folder / "files" / path, "#!/bin/sh\n");
    }
  }
  orvex_testing::write_file(folder / "receipt.json", orvex_json::to_json(r));
  return folder;
}

// A downloaded registry of serial 9, generated 2026-10-16 and expiring 2027-04-16, with no tool yet.
inline std::shared_ptr<source::Loaded> remote_registry() {
  auto loaded = std::make_shared<source::Loaded>();
  loaded->index.schema = 1;
  loaded->index.serial = 9;
  loaded->index.generated = "2026-10-16T00:00:00Z";
  loaded->index.expires = "2027-04-16T00:00:00Z";
  loaded->origin = source::Origin::Remote;
  loaded->url = "https://example.org/tools.json";
  return loaded;
}

// A raw download of one program, checked against the digest and size given.
inline registry::Artifact artifact(std::string url, std::string sha, std::uint64_t size, std::string program) {
  registry::Artifact a;
  a.url = std::move(url);
  a.sha256 = std::move(sha);
  a.size = size;
  a.format = registry::Format::Raw;
  a.files.emplace(program, registry::ProgramFile{program, std::nullopt, std::nullopt});
  return a;
}

// The artifact of the bytes as they would be served at `url`.
inline registry::Artifact artifact_of(std::string url, std::string_view bytes, std::string program) {
  return artifact(std::move(url), orvex_hash::sha256_hex(bytes), bytes.size(), std::move(program));
}

// An MIT version built by "the maintainers", downloadable for `arch`.
inline registry::ToolVersion version(std::string arch, registry::Artifact a) {
  registry::ToolVersion v;
  v.licence = {"MIT", "https://example.org/licence", std::nullopt};
  v.source = {"https://example.org/source", std::nullopt, std::nullopt};
  v.builder = "the maintainers";
  v.artifacts.emplace(std::move(arch), std::move(a));
  return v;
}

// A tier-1 tool with one program and no versions yet.
inline registry::Tool tool(std::string name, std::string program) {
  registry::Tool t;
  t.name = std::move(name);
  t.summary = "Does one thing.";
  t.homepage = "https://example.org";
  t.tier = 1;
  t.programs = {std::move(program)};
  return t;
}

// Publishes the index as a document signed with a new key of `signer` at a file:// URL in
// `folder`, and answers the override file that names it and the key (only its owner may write it,
// or it would not be believed): what ORVEX_TOOLS_REGISTRY points the process at.
inline std::filesystem::path publish(const std::filesystem::path& folder, const registry::Index& index,
                                     orvex_testing::Minisign& signer) {
  const std::string document = orvex_json::to_json(index);
  const orvex_testing::MinisignKey key = signer.key("registry");
  orvex_testing::write_file(folder / "tools.json", document);
  orvex_testing::write_file(folder / "tools.json.minisig", signer.sign(key, document));
  orvex_json::Object source{{"url", orvex_json::Value("file://" + (folder / "tools.json").string())},
                            {"publicKey", orvex_json::Value(key.public_key)}};
  const std::filesystem::path file = folder / "source.json";
  orvex_testing::write_file(file, orvex_json::to_string(orvex_json::Value(std::move(source))));
  ::chmod(file.c_str(), 0600);
  return file;
}

}  // namespace orvex_tools::testing
