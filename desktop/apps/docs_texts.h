// The texts the docs topics and the package kit serve, built into the program at build time
// (desktop/apps/CMakeLists.txt, through cmake/embed_files.cmake), so that nothing is read from
// disk to serve them and the declaration files served are the repository's own, byte for byte.
#pragma once

#include <optional>
#include <string_view>

namespace orvex_apps::docs_texts {

// The file at that path of the repository ("orvex-runtime/wm.d.ts",
// "desktop/apps/docs/oauth.md", ...), or none when it is not built in.
std::optional<std::string_view> embedded_file(std::string_view key);

}  // namespace orvex_apps::docs_texts
