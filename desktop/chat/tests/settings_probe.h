// What the chat's setting commands leave behind, as the tests look at it: the settings file
// (its bytes, and whether a save replaced it) and the "chat.changed" announcements.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <variant>

#include "desktop/host/events.h"
#include "desktop/shared/model/event.h"
#include "libs/testing/files.h"

namespace orvex_chat::testing {

// How many "chat.changed" were announced since the receiver was made (or last asked).
inline std::size_t chat_changes(orvex_host::events::EventBus::Receiver& events) {
  std::size_t n = 0;
  while (auto event = events.try_recv()) {
    if (std::holds_alternative<orvex_desktop_model::events::ChatChanged>(event->event)) ++n;
  }
  return n;
}

// The file as it is now: its bytes and its inode. A save renames a new file over the old one, so
// a save of the same bytes still shows as a new inode.
struct FileState {
  std::string bytes;
  ino_t inode = 0;
  friend bool operator==(const FileState&, const FileState&) = default;
};

inline FileState file_state(const std::filesystem::path& path) {
  struct stat st {};
  FileState state{orvex_testing::read_file(path), 0};
  if (::stat(path.c_str(), &st) == 0) state.inode = st.st_ino;
  return state;
}

}  // namespace orvex_chat::testing
