// Which of the desktop's own web views may invoke which IPC command. The same table gives the
// check the IPC guard asks before running a command and the label patterns the shell's capability
// list is built from, so the two always agree.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orvex_wm_types::ipc_access {

// Who may send a command: the code group (running code), the window group (what a window's
// content page needs to act as a window) and every other command.
enum class Group : std::uint8_t { Code, Window, Other };

// The group of an IPC command, by exact name.
Group group_of(std::string_view command);

struct Refused {
  std::string command;
  std::string label;
  Group allowed;

  // "<command>" may not be invoked from webview "<label>": only <pages> may
  std::string to_string() const;
  friend bool operator==(const Refused&, const Refused&) = default;
};

// Allowed, or the refusal naming the command, the label and the pages that may send it.
std::expected<void, Refused> may_invoke(std::string_view command, std::string_view label);

// The label patterns that may send the command ("?" one character, "*" any run).
std::vector<std::string_view> webview_globs(std::string_view command);

}  // namespace orvex_wm_types::ipc_access
