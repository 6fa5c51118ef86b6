#include "desktop/terminal/pump.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "libs/platform/json/utf8.h"
#include "libs/platform/thread/thread.h"

namespace orvex_terminal::pty {
namespace {

constexpr std::string_view kBracketOn = "\x1b[?2004h";
constexpr std::string_view kBracketOff = "\x1b[?2004l";

// The reader thread: appends what the terminal gives until its output ends or a read fails.
void read_loop(OutputBuffer& buffer, Reader& reader) {
  std::string chunk(kReadChunk, '\0');
  for (;;) {
    const std::expected<std::size_t, int> got = reader.read(chunk);
    // A signal that interrupts the read says nothing about the output: the read is made again.
    if (!got && got.error() == EINTR) continue;
    if (!got || *got == 0) break;
    {
      std::lock_guard guard(buffer.mu);
      buffer.bytes.append(chunk.data(), std::min(*got, chunk.size()));
      ++buffer.wakes;
    }
    buffer.cv.notify_all();
  }
  {
    std::lock_guard guard(buffer.mu);
    buffer.closed = true;
    ++buffer.wakes;
  }
  buffer.cv.notify_all();
}

// The flag after a piece of output: the later of the last switch-on and switch-off marks decides;
// without either it stays.
void follow_bracketed(std::string_view text, std::atomic<bool>& bracketed) {
  const std::size_t on = text.rfind(kBracketOn);
  const std::size_t off = text.rfind(kBracketOff);
  if (on != std::string_view::npos) {
    bracketed.store(off == std::string_view::npos || off < on, std::memory_order_relaxed);
  } else if (off != std::string_view::npos) {
    bracketed.store(false, std::memory_order_relaxed);
  }
}

}  // namespace

FdReader::~FdReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::size_t, int> FdReader::read(std::span<char> into) {
  const ssize_t got = ::read(fd_, into.data(), into.size());
  if (got < 0) return std::unexpected(errno);
  return static_cast<std::size_t>(got);
}

std::size_t deliverable(std::string_view bytes) {
  const std::size_t size = bytes.size();
  // The start of the last character: at most 3 bytes back.
  std::size_t lead = size;
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    const auto c = static_cast<unsigned char>(bytes[size - back]);
    if ((c & 0xC0) != 0x80) {
      lead = size - back;
      break;
    }
  }
  if (lead == size) return size;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + lead;
  const auto* end = reinterpret_cast<const unsigned char*>(bytes.data()) + size;
  if (*p < 0xC2 || *p > 0xF4) return size;                         // ASCII, or a byte that starts no character
  if (orvex_json::utf8_sequence_length(p, end) != 0) return size;  // a whole character
  // Unfinished when every byte after the lead could still belong to it.
  return orvex_json::utf8_invalid_stretch(p, end) == static_cast<std::size_t>(end - p) ? lead : size;
}

void pump_output(std::unique_ptr<Reader> reader, std::string_view name, std::atomic<bool>& bracketed,
                 const std::function<void(std::string text)>& deliver,
                 std::shared_ptr<const orvex_clock::Clock> clock) {
  if (!clock) clock = std::make_shared<orvex_clock::SystemClock>();
  auto buffer = std::make_shared<OutputBuffer>();
  std::thread thread;
  try {
    thread = orvex_thread::start(name, [buffer, reader = std::move(reader)]() mutable {
      read_loop(*buffer, *reader);
      reader.reset();
    });
  } catch (const std::system_error&) {
    return;
  }

  std::optional<orvex_clock::SteadyTime> last;
  std::unique_lock lock(buffer->mu);
  for (;;) {
    buffer->cv.wait(lock, [&] { return !buffer->bytes.empty() || buffer->closed; });
    if (buffer->bytes.empty()) break;  // closed, and everything delivered
    const bool closed = buffer->closed;
    const std::size_t buffered = buffer->bytes.size();
    std::chrono::nanoseconds pause{0};
    if (last) {
      const std::chrono::nanoseconds passed = clock->steady_now() - *last;
      if (passed < kDeliverEvery) pause = kDeliverEvery - passed;
    }
    lock.unlock();
    if (!closed && pause.count() > 0 && buffered < kSkipPauseFrom) {
      detail::sleep_until(*clock, clock->steady_now() + pause);
    }
    lock.lock();
    const std::size_t take = buffer->closed ? buffer->bytes.size() : deliverable(buffer->bytes);
    if (take == 0) {
      // Only the start of a split character: its rest comes with the next read, or the wait ends.
      detail::wait_once(lock, buffer, *clock, clock->steady_now() + kDeliverEvery);
      continue;
    }
    std::string taken;
    if (take == buffer->bytes.size()) {
      taken.swap(buffer->bytes);
    } else {
      taken = buffer->bytes.substr(0, take);
      buffer->bytes.erase(0, take);
    }
    lock.unlock();
    std::string text = orvex_json::lossy_utf8(taken);
    follow_bracketed(text, bracketed);
    deliver(std::move(text));
    last = clock->steady_now();
    lock.lock();
  }
  lock.unlock();
  thread.join();
}

std::string paste_bytes(std::string_view text, bool bracketed) {
  std::string out;
  out.reserve(text.size() + (bracketed ? 12 : 0));
  if (bracketed) out += "\x1b[200~";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += '\r';
      ++i;
    } else if (c == '\n') {
      out += '\r';
    } else {
      out += c;
    }
  }
  if (bracketed) out += "\x1b[201~";
  return out;
}

}  // namespace orvex_terminal::pty
