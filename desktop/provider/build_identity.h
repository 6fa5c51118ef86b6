// Which build is running: version, provenance, update channel, source revision and whether that
// source had uncommitted changes.
//
// The identity is worked out on demand from the version the caller gives, the small JSON build
// file packed inside the application bundle (Contents/Resources/build.json) or the install folder
// (share/orvex-desktop/build.json) and the update
// endpoint. Nothing here fails: whatever cannot be read or decoded lowers what is known.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_provider::build_identity {

enum class Provenance {
  Release,      // inside an application bundle whose build file was read and decoded
  Packaged,     // inside a bundle, but its build file is missing, unreadable or undecodable
  Development,  // program path unknown, or not inside a bundle
};

inline auto json_words(std::type_identity<Provenance>) {
  return orvex_json::words<Provenance>({{Provenance::Release, "release"},
                                        {Provenance::Packaged, "packaged"},
                                        {Provenance::Development, "development"}});
}

struct BuildIdentity {
  std::string version;
  // "linux-" + the processor architecture the program was built for ("linux-x86_64").
  std::string platform;
  std::optional<std::string> channel;
  std::optional<std::string> revision;
  bool dirty = false;
  Provenance provenance = Provenance::Development;

  // The identity from what is given; reads nothing from the system. `build_file` is the text of
  // the bundle's build file, when one was read.
  static BuildIdentity resolve(std::string_view version,
                               const std::optional<std::filesystem::path>& program,
                               std::optional<std::string_view> build_file,
                               std::optional<std::string_view> endpoint);

  // The identity of the program at `program`: when it lies in a bundle, that bundle's build file
  // is read (a file over 64 KiB is not read).
  static BuildIdentity for_program(std::string_view version,
                                   const std::optional<std::filesystem::path>& program,
                                   std::optional<std::string_view> endpoint);

  // The identity of the running program, found through /proc/self/exe.
  static BuildIdentity current(std::string_view version, std::optional<std::string_view> endpoint);

  // The revision's first 10 characters (all of it when shorter), then "-dirty" when dirty.
  std::optional<std::string> short_revision() const;

  // One line: "<version> (<channel or 'unknown channel'>, <build part>)", where the build part
  // is "build <short revision>", "development build" or "build unknown".
  std::string summary() const;

  // {"version","channel","revision","shortRevision","dirty","provenance","platform","summary"},
  // in that order, absent values as null.
  orvex_json::Value to_json() const;
};

// The application bundle holding the program: the folder named "<something>.app" whose
// Contents/MacOS folder is the program's folder. Names are compared exactly.
std::optional<std::filesystem::path> app_bundle(const std::filesystem::path& program);
// The install folder holding the program, Linux's counterpart of the bundle: the program's folder
// is named "bin" and its parent holds "share/orvex-desktop" as a folder.
std::optional<std::filesystem::path> install_folder(const std::filesystem::path& program);
// Where the build's resources lie (orvex.conf.json, build.json, the frontend): the bundle's
// Contents/Resources or the install folder's share/orvex-desktop; none in a build tree.
std::optional<std::filesystem::path> resources_folder(const std::filesystem::path& program);

// The update channel named by an update endpoint ".../<channel>/latest.json", where the channel is
// "beta", "staging" or "stable". A query, a fragment and trailing slashes are ignored.
std::optional<std::string> channel_from_endpoint(std::string_view url);

}  // namespace orvex_provider::build_identity
