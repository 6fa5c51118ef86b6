// The client side of the speech sidecar: one kept process per role, framed exchanges bounded by
// poll() deadlines, the child's diagnostics forwarded to the log.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "desktop/host/keep_awake.h"
#include "desktop/speech/local_stt.h"
#include "desktop/speech/models.h"
#include "desktop/speech/pcm.h"
#include "desktop/speech/speech_health.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/priority/priority.h"
#include "libs/platform/process/spawn.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/thread/thread.h"

extern char** environ;

namespace orvex_speech::local_stt {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "orvex_speech::local_stt";
constexpr std::size_t kReadBuffer = 8192;
// A diagnostic line longer than this is cut; the rest of it is dropped.
constexpr std::size_t kLineLimit = 8192;

std::mutex limits_mu;
Limits current_limits;

std::string seconds_text(std::chrono::milliseconds ms) {
  if (ms.count() % 1000 == 0) return std::to_string(ms.count() / 1000);
  std::string text = std::to_string(static_cast<double>(ms.count()) / 1000.0);
  while (text.ends_with('0')) text.pop_back();
  return text;
}

std::string did_not_answer(std::chrono::milliseconds limit) {
  return "the sidecar did not answer within " + seconds_text(limit) + " s";
}

// What went wrong in an exchange; a timeout means the child is hung.
struct IoError {
  std::string text;
  bool timed_out = false;
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Waits for `events` on `fd` until `deadline`: false on expiry.
std::expected<bool, IoError> wait_fd(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(IoError{std::system_category().message(errno)});
    if (n > 0) return true;
  }
}

struct Sidecar {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
  std::string buffer;  // read but not yet consumed, at most one read's worth
  std::size_t used = 0;
  orvex_host::keep_awake::KeepAwake awake;
  enum class Streams : std::uint8_t { unknown, yes, no } streams = Streams::unknown;

  Sidecar() = default;
  Sidecar(const Sidecar&) = delete;
  Sidecar& operator=(const Sidecar&) = delete;
  ~Sidecar() { discard(); }

  void discard() {
    if (pid > 0) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      (void)orvex_process::wait_for(pid);
    }
    pid = -1;
    close_fd(in);
    close_fd(out);
    awake = orvex_host::keep_awake::KeepAwake();
  }

  std::expected<void, IoError> write_all(std::string_view bytes, std::chrono::milliseconds limit) {
    while (!bytes.empty()) {
      const ssize_t put = ::write(in, bytes.data(), bytes.size());
      if (put > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(put));
        continue;
      }
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        return std::unexpected(IoError{std::system_category().message(errno)});
      }
      auto ready = wait_fd(in, POLLOUT, Clock::now() + limit);  // a stall, not the whole write
      if (!ready) return std::unexpected(ready.error());
      if (!*ready) return std::unexpected(IoError{did_not_answer(limit), true});
    }
    return {};
  }

  // Exactly `n` bytes into `to`, by `deadline`.
  std::expected<void, IoError> read_exact(char* to, std::size_t n, Clock::time_point deadline,
                                          std::chrono::milliseconds limit) {
    while (n > 0) {
      if (used < buffer.size()) {
        const std::size_t take = std::min(n, buffer.size() - used);
        std::memcpy(to, buffer.data() + used, take);
        used += take;
        to += take;
        n -= take;
        continue;
      }
      auto ready = wait_fd(out, POLLIN, deadline);
      if (!ready) return std::unexpected(ready.error());
      if (!*ready) return std::unexpected(IoError{did_not_answer(limit), true});
      if (n >= kReadBuffer) {  // a large frame goes straight to its place
        const ssize_t got = ::read(out, to, n);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got < 0) return std::unexpected(IoError{std::system_category().message(errno)});
        if (got == 0) return std::unexpected(IoError{"the sidecar's output ended early"});
        to += got;
        n -= static_cast<std::size_t>(got);
        continue;
      }
      buffer.resize(kReadBuffer);
      const ssize_t got = ::read(out, buffer.data(), kReadBuffer);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
        buffer.clear();
        used = 0;
        continue;
      }
      if (got < 0) return std::unexpected(IoError{std::system_category().message(errno)});
      if (got == 0) return std::unexpected(IoError{"the sidecar's output ended early"});
      buffer.resize(static_cast<std::size_t>(got));
      used = 0;
    }
    return {};
  }

  // One reply frame, within `limit` of now.
  std::expected<std::string, IoError> read_frame(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    unsigned char header[4];
    if (auto r = read_exact(reinterpret_cast<char*>(header), 4, deadline, limit); !r) return std::unexpected(r.error());
    const std::uint32_t n = header[0] | (header[1] << 8) | (header[2] << 16) | (static_cast<std::uint32_t>(header[3]) << 24);
    if (n > kFrameLimit) {
      return std::unexpected(IoError{"sidecar frame claims " + std::to_string(n) + " bytes, over the " +
                                     std::to_string(kFrameLimit) + "-byte limit"});
    }
    std::string payload(n, '\0');
    if (auto r = read_exact(payload.data(), n, deadline, limit); !r) return std::unexpected(r.error());
    return payload;
  }
};

std::string request_bytes(std::uint8_t kind, std::string_view payload) {
  std::string out;
  out.reserve(5 + payload.size());
  out.push_back(static_cast<char>(kind));
  const auto n = static_cast<std::uint32_t>(payload.size());
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((n >> shift) & 0xff));
  out.append(payload);
  return out;
}

// The variables a sidecar may see: nothing of the person's keys or the command token.
bool passed_to_child(std::string_view name) {
  static constexpr std::string_view kNames[] = {"PATH",           "HOME",           "USER",
                                                "LOGNAME",        "TMPDIR",         "LANG",
                                                "ORVEX_STT_MODEL", "ORVEX_TTS_MODEL", "ORVEX_ONNXRUNTIME",
                                                "ESPEAK_DATA_PATH"};
  if (name.starts_with("LC_")) return true;
  for (std::string_view n : kNames) {
    if (n == name) return true;
  }
  return false;
}

std::vector<std::pair<std::string, std::string>> child_environment() {
  std::vector<std::pair<std::string, std::string>> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    if (passed_to_child(entry.substr(0, eq))) env.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return env;
}

void forward_diagnostics(int fd) {
  std::string line;
  bool cut = false;
  char chunk[kReadBuffer];
  const auto emit = [&] {
    if (!orvex_json::valid_utf8(line)) return false;
    if (auto level = sidecar_line_level(line)) ORVEX_LOG(*level, kTarget, "{}", line);
    line.clear();
    cut = false;
    return true;
  };
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    std::string_view rest(chunk, static_cast<std::size_t>(got));
    bool stop = false;
    while (!rest.empty()) {
      const auto nl = rest.find('\n');
      const std::string_view piece = rest.substr(0, nl);
      if (!cut) {
        const std::size_t room = kLineLimit - line.size();
        line.append(piece.substr(0, room));
        if (piece.size() > room) cut = true;
      }
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
      if (!emit()) {
        stop = true;
        break;
      }
    }
    if (stop) break;
  }
  if (!line.empty()) (void)emit();
  ::close(fd);
}

std::expected<std::unique_ptr<Sidecar>, IoError> spawn_sidecar(std::string_view role);

struct Slot {
  std::mutex mu;
  std::unique_ptr<Sidecar> process;
};

Slot& stt_slot() {
  static Slot slot;
  return slot;
}
Slot& tts_slot() {
  static Slot slot;
  return slot;
}
std::mutex voice_mu;
std::string chosen_voice;
std::atomic<bool> voice_changed{false};

std::expected<std::unique_ptr<Sidecar>, IoError> spawn_sidecar(std::string_view role) {
  const fs::path path = sidecar_path();
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(IoError{std::system_category().message(errno)});
  if (::pipe2(out, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(in[0]);
    ::close(in[1]);
    return std::unexpected(IoError{std::system_category().message(e)});
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    const int e = errno;
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    return std::unexpected(IoError{std::system_category().message(e)});
  }
  orvex_process::Spawn spawn;
  spawn.program = path.string();
  spawn.stdin_fd = in[0];
  spawn.stdout_fd = out[1];
  spawn.stderr_fd = err[1];
  spawn.env_only = true;
  spawn.env = child_environment();
  spawn.env.emplace_back("ORVEX_ROLE", std::string(role));
  if (role == "tts") {
    std::lock_guard lock(voice_mu);
    if (!chosen_voice.empty()) spawn.env.emplace_back("ORVEX_TTS_VOICE", chosen_voice);
  }
  spawn.own_process_group = true;
  auto pid = orvex_process::spawn(spawn);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (!pid) {
    for (int fd : {in[1], out[0], err[0]}) ::close(fd);
    return std::unexpected(IoError{"could not start the speech sidecar " + path.string() + ": " + pid.error().message()});
  }
  orvex_native_views::priority::record_process("speechSidecar." + std::string(role), *pid, "default");
  auto sidecar = std::make_unique<Sidecar>();
  sidecar->pid = *pid;
  sidecar->in = in[1];
  sidecar->out = out[0];
  ::fcntl(sidecar->in, F_SETFL, ::fcntl(sidecar->in, F_GETFL) | O_NONBLOCK);
  try {
    orvex_thread::start("speech-sidecar-log", [fd = err[0]] { forward_diagnostics(fd); }).detach();
  } catch (const std::system_error&) {
    ::close(err[0]);
  }
  sidecar->awake = orvex_host::keep_awake::KeepAwake::for_speech_sidecar();
  if (role == "tts") {
    const auto probe_limit = limits().probe;
    auto asked = sidecar->write_all(request_bytes(2, ""), probe_limit);
    std::expected<std::string, IoError> answer = asked ? sidecar->read_frame(probe_limit)
                                                       : std::expected<std::string, IoError>(std::unexpected(asked.error()));
    if (!answer && answer.error().timed_out) return std::unexpected(answer.error());  // hung: discarded here
    sidecar->streams = answer && *answer == kStreamingAnswer ? Sidecar::Streams::yes : Sidecar::Streams::no;
  }
  return sidecar;
}

// One request on a slot: the ticket, the process (started when the slot is empty), the exchange;
// any failure discards the process.
std::expected<void, std::string> on_slot(Slot& slot, std::string_view role, std::string_view request,
                                         const std::function<std::expected<void, IoError>(Sidecar&)>& replies) {
  speech_health::Queued ticket = speech_health::queued(std::string(role));
  std::lock_guard lock(slot.mu);
  ticket.start();
  if (role == "tts" && voice_changed.exchange(false)) slot.process.reset();
  if (!slot.process) {
    auto started = spawn_sidecar(role);
    if (!started) {
      std::move(ticket).done(false);
      return std::unexpected(started.error().text);
    }
    slot.process = std::move(*started);
  }
  auto sent = slot.process->write_all(request, limits().reply);
  auto result = sent ? replies(*slot.process) : sent;
  if (!result) {
    slot.process.reset();
    std::move(ticket).done(false);
    return std::unexpected("the speech sidecar request failed: " + result.error().text);
  }
  std::move(ticket).done(true);
  return {};
}

}  // namespace

Limits limits() {
  std::lock_guard lock(limits_mu);
  return current_limits;
}

void set_limits(Limits l) {
  std::lock_guard lock(limits_mu);
  current_limits = l;
}

std::string encode_tts(std::string_view text) { return request_bytes(1, text); }

std::string narrow_to_pcm16(std::string_view float_bytes) {
  static_assert(std::endian::native == std::endian::little, "the frames' floats are read as the host's");
  const std::size_t n = float_bytes.size() / 4;
  std::string out(2 * n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    float x;
    std::memcpy(&x, float_bytes.data() + 4 * i, sizeof x);  // little-endian, as the host
    const auto s = static_cast<std::uint16_t>(pcm::narrow_sample(x));
    out[2 * i] = static_cast<char>(s & 0xff);
    out[2 * i + 1] = static_cast<char>(s >> 8);
  }
  return out;
}

std::optional<orvex_log::Level> sidecar_line_level(std::string_view line) {
  if (orvex_text::trim(line).empty()) return std::nullopt;
  const std::string lower = orvex_text::ascii_lower(line);
  for (std::string_view word : {"failed", "error", "unknown", "not installed", "panicked"}) {
    if (lower.find(word) != std::string::npos) return orvex_log::Level::warn;
  }
  return orvex_log::Level::info;
}

std::vector<std::string> installed_voices() { return installed_voices(models::tts_model_dir()); }

std::vector<std::string> installed_voices(const fs::path& tts_model_folder) {
  std::set<std::string> voices;
  std::error_code ec;
  fs::directory_iterator it(tts_model_folder / "voices", ec);
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (p.extension() != ".bin") continue;
    std::string stem = p.stem().string();
    if (!stem.empty() && orvex_json::valid_utf8(stem)) voices.insert(std::move(stem));
  }
  return {voices.begin(), voices.end()};
}

std::expected<std::string, std::string> transcribe_via_sidecar(std::span<const float> samples) {
  std::string payload;
  payload.reserve(4 * samples.size());
  for (const float x : samples) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    for (int shift = 0; shift < 32; shift += 8) payload.push_back(static_cast<char>((bits >> shift) & 0xff));
  }
  std::string transcript;
  auto done = on_slot(stt_slot(), "stt", request_bytes(0, payload), [&](Sidecar& s) -> std::expected<void, IoError> {
    auto frame = s.read_frame(limits().reply);
    if (!frame) return std::unexpected(frame.error());
    transcript = orvex_json::lossy_utf8(*frame);
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return transcript;
}

std::expected<void, std::string> speak_via_sidecar(std::string_view text,
                                                   const std::function<void(std::string_view)>& frame) {
  return on_slot(tts_slot(), "tts", encode_tts(text), [&](Sidecar& s) -> std::expected<void, IoError> {
    for (;;) {
      auto payload = s.read_frame(limits().reply);
      if (!payload) return std::unexpected(payload.error());
      if (payload->empty()) return {};
      frame(*payload);
    }
  });
}

bool tts_streaming_ready() {
  Slot& slot = tts_slot();
  std::lock_guard lock(slot.mu);
  if (voice_changed.exchange(false)) slot.process.reset();
  if (!slot.process) {
    auto started = spawn_sidecar("tts");
    if (!started) {
      ORVEX_LOG_WARN(kTarget, "voice: TTS sidecar spawn failed: {}", started.error().text);
      return false;
    }
    slot.process = std::move(*started);
  }
  if (slot.process->streams == Sidecar::Streams::yes) return true;
  ORVEX_LOG_WARN(kTarget,
                 "voice: the on-device speech sidecar is out of date (no streamed TTS) \u2014 using cloud speech; "
                 "reinstall the sidecar for on-device voice");
  return false;
}

void set_local_voice(std::string_view key) {
  {
    std::lock_guard lock(voice_mu);
    if (chosen_voice == key) return;
    chosen_voice = std::string(key);
  }
  voice_changed.store(true);
  Slot& slot = tts_slot();
  std::unique_lock lock(slot.mu, std::try_to_lock);
  if (lock.owns_lock() && voice_changed.exchange(false)) slot.process.reset();
}

void prewarm_sidecar() {
  Slot& slot = stt_slot();
  std::lock_guard lock(slot.mu);
  if (slot.process) return;
  auto started = spawn_sidecar("stt");
  if (!started) {
    ORVEX_LOG_WARN(kTarget, "voice: STT sidecar pre-warm failed (the first turn will load the model): {}",
                   started.error().text);
    return;
  }
  slot.process = std::move(*started);
}

std::string sidecar_selftest() {
  const fs::path path = sidecar_path();
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    return "the on-device speech engine is not installed (looked for it at " + path.string() +
           "). Reinstall Orvex, or run make in a source checkout.";
  }
  orvex_process::Spawn spawn;
  spawn.program = path.string();
  spawn.args = {"--selftest"};
  spawn.env_only = true;
  spawn.env = child_environment();
  const std::chrono::milliseconds limit = limits().selftest;
  auto ran = orvex_process::run_collecting(std::move(spawn), limit);
  if (!ran) return "could not run the on-device speech engine: " + ran.error().message();
  std::string said(orvex_text::trim(orvex_json::lossy_utf8(ran->out + ran->err)));
  // How the run ended is said whenever the engine did not end by itself: a crash or a hang says
  // nothing of its own, or not the end of it.
  std::string ended;
  if (!ran->status) {
    ended = fmt::format("the on-device speech engine's self-test did not finish within {} and was stopped",
                        orvex_clock::compact_duration(limit));
  } else if (WIFSIGNALED(*ran->status)) {
    const int signal = WTERMSIG(*ran->status);
    const char* name = ::sigabbrev_np(signal);
    ended = fmt::format("the on-device speech engine crashed during its self-test (signal {}{})", signal,
                        name != nullptr ? fmt::format(", SIG{}", name) : std::string());
  } else if (said.empty()) {
    ended = fmt::format("the on-device speech engine's self-test exited with status {} and said nothing",
                        WEXITSTATUS(*ran->status));
  }
  if (ended.empty()) return said;
  return said.empty() ? ended : said + "\n" + ended;
}

std::optional<int> sidecar_pid(std::string_view role) {
  Slot& slot = role == "tts" ? tts_slot() : stt_slot();
  std::lock_guard lock(slot.mu);
  if (!slot.process) return std::nullopt;
  return slot.process->pid;
}

void shutdown_sidecars() {
  for (Slot* slot : {&stt_slot(), &tts_slot()}) {
    std::lock_guard lock(slot->mu);
    slot->process.reset();
  }
}

}  // namespace orvex_speech::local_stt
