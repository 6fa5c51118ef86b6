#include "desktop/terminal/device.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace orvex_terminal::pty {

namespace {

std::string reason(const char* call, int error) {
  return std::string(call) + ": " + std::error_code(error, std::system_category()).message();
}

}  // namespace

std::expected<PtyPair, std::string> PtyPair::open(PtySize size) {
  orvex_fs::Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master) return std::unexpected(reason("posix_openpt", errno));
  if (::grantpt(master.get()) != 0) return std::unexpected(reason("grantpt", errno));
  if (::unlockpt(master.get()) != 0) return std::unexpected(reason("unlockpt", errno));
  char name[128] = {};
  if (const int rc = ::ptsname_r(master.get(), name, sizeof name); rc != 0) {
    return std::unexpected(reason("ptsname_r", rc));
  }
  PtyPair pair(std::move(master), std::string(name));
  if (auto sized = pair.resize(size); !sized) return std::unexpected(sized.error());
  return pair;
}

std::expected<orvex_fs::Fd, std::string> PtyPair::clone_reader() const {
  orvex_fs::Fd reader(::fcntl(master_.get(), F_DUPFD_CLOEXEC, 0));
  if (!reader) return std::unexpected(reason("fcntl(F_DUPFD_CLOEXEC)", errno));
  return reader;
}

std::expected<void, std::string> PtyPair::resize(PtySize size) const {
  const winsize window{
      .ws_row = size.rows, .ws_col = size.cols, .ws_xpixel = size.pixel_width, .ws_ypixel = size.pixel_height};
  if (::ioctl(master_.get(), TIOCSWINSZ, &window) != 0) return std::unexpected(reason("ioctl(TIOCSWINSZ)", errno));
  return {};
}

std::expected<PtySize, std::string> PtyPair::size() const {
  winsize window{};
  if (::ioctl(master_.get(), TIOCGWINSZ, &window) != 0) return std::unexpected(reason("ioctl(TIOCGWINSZ)", errno));
  return PtySize{.rows = window.ws_row, .cols = window.ws_col, .pixel_width = window.ws_xpixel,
                 .pixel_height = window.ws_ypixel};
}

}  // namespace orvex_terminal::pty
