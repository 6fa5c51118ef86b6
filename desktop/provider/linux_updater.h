// The self-updater of an installed build on Linux.
//
// An installed build is a folder D holding bin/orvex-desktop and share/orvex-desktop (its
// orvex.conf.json, frontend and build.json). The update service's manifest, the first endpoint of
// the shell configuration, names for each platform one archive (tar.gz or tar.xz) with its size,
// SHA-256 and minisign signature:
//   {"version": "1.1.0", "notes": "…" | null, "pubDate": "…",
//    "platforms": {"linux-x86_64": {"url", "size", "sha256", "signature"}}}
// Only a version of higher precedence than the running one is offered.
//
// An install fetches the archive into a staging folder ".<D's name>.update-<token>" beside D (so
// every rename stays on one file system), checks its signature against the configured key before
// anything is unpacked, unpacks it securely, and checks the tree: one top folder, a native program
// at bin/orvex-desktop, a share/orvex-desktop/orvex.conf.json naming the offered version. Then the
// tree and D are exchanged in one rename, so D is at every moment the old tree or the new one,
// whole; the old tree goes to ".<D's name>.previous" and the hand-over record
// ("update-handover.json" beside the settings file) names both. Every failure before the exchange
// removes the staging folder and leaves D as it was.
//
// The hand-over: the new program is started from D; the old process waits up to 30 s for it to
// publish its command port under its own pid and answer "system.ping". Then the kept tree and the
// record go. Otherwise the child is killed, the folders are exchanged back, the record says
// "rolledBack" and the old program is started again from D.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "desktop/provider/updates.h"

namespace orvex_provider::updates::linux_updater {

struct Config {
  std::string pubkey;                      // the minisign public key (text or its Base64)
  std::string endpoint;                    // the manifest's address
  std::string current_version;             // the running version
  std::string platform;                    // the build identity's ("linux-x86_64")
  std::filesystem::path program;           // the running program, D/bin/orvex-desktop
  std::filesystem::path settings_file;     // the hand-over record lies beside it
  std::filesystem::path command_api_file;  // where a program publishes its command port
  std::chrono::seconds hand_over_wait{30};
};

// The manifest's most bytes, and its time limit.
inline constexpr std::size_t kManifestLimit = std::size_t{1} << 20;
inline constexpr std::chrono::seconds kManifestTime{15};

std::expected<std::unique_ptr<SelfUpdater>, std::string> build(Config config);

// Whether the address may be fetched: https, or http to this machine (127.0.0.1, [::1], localhost).
bool allowed_address(std::string_view url);

// Removes the staging folders an earlier, killed install left beside the install folder.
void sweep_staging(const std::filesystem::path& install_folder);

// At start-up: the record an earlier hand-over left, logged and removed; a kept tree of a finished
// hand-over removed with it. The outcome line, or none without a record.
std::optional<std::string> settle_previous(const std::filesystem::path& settings_file);

}  // namespace orvex_provider::updates::linux_updater
