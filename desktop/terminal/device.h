// The pseudo-terminal pair of one terminal session: the master this program writes to and reads
// from, a second descriptor of it for a reader of its own, and the slave's device path, which the
// shell opens as its terminal.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "libs/platform/fs/fd.h"

namespace orvex_terminal::pty {

// A terminal's window size in character cells (and pixels, 0 when unknown).
struct PtySize {
  std::uint16_t rows = 24;
  std::uint16_t cols = 80;
  std::uint16_t pixel_width = 0;
  std::uint16_t pixel_height = 0;
};

class PtyPair {
 public:
  // A new pair of the given size. The master is close-on-exec and never this process's
  // controlling terminal. On failure, the failing call and the system's reason ("grantpt: ...").
  static std::expected<PtyPair, std::string> open(PtySize size);

  PtyPair(PtyPair&&) noexcept = default;
  PtyPair& operator=(PtyPair&&) noexcept = default;
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;
  // Dropping the pair closes the master (and with it the session's terminal, once every other
  // descriptor of the master is closed).
  ~PtyPair() = default;

  // The master, for writing (and reading) the terminal.
  int master() const noexcept { return master_.get(); }
  // The slave's device path ("/dev/pts/N").
  const std::string& slave_path() const noexcept { return slave_path_; }

  // A second descriptor of the master (close-on-exec), owned by the caller, for a reader that
  // runs apart from the writer; the system's reason when none can be had.
  std::expected<orvex_fs::Fd, std::string> clone_reader() const;

  // Sets the terminal's window size (the program in it is told with SIGWINCH); the system's
  // reason on failure.
  std::expected<void, std::string> resize(PtySize size) const;
  // The terminal's window size now.
  std::expected<PtySize, std::string> size() const;

 private:
  PtyPair(orvex_fs::Fd master, std::string slave_path)
      : master_(std::move(master)), slave_path_(std::move(slave_path)) {}

  orvex_fs::Fd master_;
  std::string slave_path_;
};

}  // namespace orvex_terminal::pty
