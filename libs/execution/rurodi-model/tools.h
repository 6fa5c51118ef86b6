// The table of task-protocol tools: every tool the task protocol offers, its family and place in
// it, and whether a task may be granted it. The task-protocol tool list filters its tools with
// this table: a tool without a row, or whose row is not grantable, is dropped; an always-kept row
// is kept; any other is kept when granted ("search" also when "list_files" and "read_file" are).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace rurodi_model::tools {

enum class Family : std::uint8_t { Task = 0, Workspace = 1 };

struct ToolSpec {
  std::string_view name;
  Family family;
  std::uint8_t ordinal;  // the place within its family
  bool always_kept;
  bool grantable;
  friend bool operator==(const ToolSpec&, const ToolSpec&) = default;
};

// Every row, in the table's order.
std::span<const ToolSpec> table() noexcept;

// The row with exactly that name, or none.
std::optional<ToolSpec> spec(std::string_view name) noexcept;

}  // namespace rurodi_model::tools
