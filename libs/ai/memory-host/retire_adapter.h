// Moving the data of an older memory layout aside, once: the named entries of a folder go into a
// dated folder beside them, and a marker file records that it has been done.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace memory_host::retire_adapter {

// One moved entry: where it was and where it is now.
struct Moved {
  std::filesystem::path from;
  std::filesystem::path to;
  friend bool operator==(const Moved&, const Moved&) = default;
};

// With `marker` present in `folder` (links followed), nothing. Otherwise the entries of `names`
// that exist in `folder` (links not followed: a dangling link counts) are renamed, in order, into
// "retired-<stamp>" in `folder` under their own name, or that name with "-2", "-3", ... after it
// where the name is taken; then `marker` is written with one line per new path. With no entry to
// move the marker is written empty, and only where `folder` is a folder. A failed rename ends the
// run at once: what moved stays moved and no marker is written, so the next run moves the rest.
std::expected<std::vector<Moved>, std::error_code> retire(const std::filesystem::path& folder,
                                                         std::span<const std::string_view> names,
                                                         std::string_view marker, std::string_view stamp);

}  // namespace memory_host::retire_adapter
