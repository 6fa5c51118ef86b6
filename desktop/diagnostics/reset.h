// The factory reset: what the program keeps for the person in the per-user folder, listed with its
// size (`plan`), and removed (`perform`), the downloaded speech models only when asked.
//
// The plan's token stands for what would be removed: each item's label, path and whether it
// exists, not its size, so a plan shown before a restart still matches after it while a new item
// on disk changes it. Nothing here follows a symbolic link it removes: a linked item goes as the
// link, and folder trees are removed by a walk that leaves links' targets alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/json/value.h"

namespace orvex_diagnostics::reset {

struct Item {
  std::string label;
  std::filesystem::path path;
  bool exists = false;      // the path's metadata could be read, following a link
  std::uint64_t bytes = 0;  // `size::of` when it exists, its companions' included
  // Files that go with it: a database's journal and shared-memory files, which a new database of
  // the same name would otherwise read back.
  std::vector<std::filesystem::path> companions;
  // Entries of the folder that stay, with their own item (a model kept with its data's folder):
  // the folder's other entries are what goes, and it exists only while it holds one.
  std::vector<std::filesystem::path> spared;

  orvex_json::Value to_json() const;
};

struct Plan {
  std::vector<Item> items;
  std::uint64_t bytes = 0;
  std::vector<Item> models;
  std::uint64_t model_bytes = 0;

  // The digest that `perform_checked` compares, 16 hex digits.
  std::string token() const;
  // {"items", "bytes", "models", "modelBytes", "token"}.
  orvex_json::Value to_json() const;
};

// One item, measured now.
Item item(std::string label, std::filesystem::path path);
// One folder item whose `spared` entries stay, measured now.
Item item_sparing(std::string label, std::filesystem::path path, std::vector<std::filesystem::path> spared);

// The folders the person's memory is kept in, as the shell finds them (their owners sit above the
// diagnostics): the memory engine's, and the SourceBooks library's, whose "models" folder holds
// the downloaded embedding model.
struct Memory {
  std::optional<std::filesystem::path> engine;
  std::optional<std::filesystem::path> sourcebooks;
};

// The plan of the person's profile as it stands now.
Plan plan(const Memory& memory = {});

// How items are removed; the real one is the file system, a test's may refuse.
class Removal {
 public:
  virtual ~Removal() = default;
  // Removes a file, or a link as a link.
  virtual std::error_code remove_entry(const std::filesystem::path& path) = 0;
  // Removes a folder with everything below it, never following a link.
  virtual std::error_code remove_tree(const std::filesystem::path& path) = 0;
};
Removal& file_system();

struct Outcome {
  std::vector<std::string> removed;  // labels
  std::vector<std::string> failed;   // "<label>: <error>"
};

// Removes every item of a fresh plan that exists (the models too when asked), in the plan's order,
// going on past a failure.
Outcome perform(bool include_models, const Memory& memory = {}, Removal& removal = file_system());

}  // namespace orvex_diagnostics::reset
