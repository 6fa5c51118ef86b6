// Package folders for tests: a manifest and an entry script written into a folder of the test's,
// and the manifest as the workbench reads it.
//
//   orvex_testing::TempDir apps;
//   auto notes = orvex_testing::packages::write(apps.path(), "notes", "app.define({});");
//   ASSERT_TRUE(notes) << notes.error().message;
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "desktop/wm-types/manifest.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"

namespace orvex_testing::packages {

struct Written {
  std::filesystem::path folder;
  orvex_wm_types::manifest::AppManifest manifest;
};

// The folder `root`/`id` holding "manifest.json" ({"id": id, "name": id, "description",
// "version": "1.0.0", "icon": "icon.svg", "entry": "main.ts"} with the members of `extra` added
// or replacing those), the icon, and the entry file named by the manifest with `entry` as its
// text; the manifest as `AppManifest::load` reads it from there.
inline orvex_wm_types::error::Result<Written> write(const std::filesystem::path& root, std::string_view id,
                                                    std::string_view entry, orvex_json::Object extra = {}) {
  orvex_json::Object manifest{{"id", orvex_json::Value(std::string(id))},
                              {"name", orvex_json::Value(std::string(id))},
                              {"description", orvex_json::Value("A package of the tests.")},
                              {"version", orvex_json::Value("1.0.0")},
                              {"icon", orvex_json::Value("icon.svg")},
                              {"entry", orvex_json::Value("main.ts")}};
  for (auto& [key, value] : extra.members()) manifest.set(key, std::move(value));
  const std::filesystem::path folder = root / std::string(id);
  std::filesystem::create_directories(folder);
  std::string text;
  orvex_json::write_value(text, orvex_json::Value(std::move(manifest)));
  write_file(folder / "manifest.json", text);
  write_file(folder / "icon.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1 1"/>)");
  auto loaded = orvex_wm_types::manifest::AppManifest::load(folder);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  write_file(folder / loaded->entry, entry);
  return Written{folder, std::move(*loaded)};
}

}  // namespace orvex_testing::packages
