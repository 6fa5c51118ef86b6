#include "desktop/stt-sidecar/g2p.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <unordered_set>
#include <vector>

#include "libs/platform/fs/file.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/process/spawn.h"
#include "libs/platform/text/white_space.h"

namespace orvex_stt_sidecar::g2p {
namespace {

// Ties first (a tied pair is one phoneme), then single letters and marks.
constexpr auto kTable = std::to_array<Mapping>({
    {"e\u0361ɪ", "A"}, {"a\u0361ɪ", "I"}, {"o\u0361ʊ", "O"}, {"ə\u0361ʊ", "O"}, {"a\u0361ʊ", "W"},
    {"ɔ\u0361ɪ", "Y"}, {"t\u0361ʃ", "ʧ"}, {"d\u0361ʒ", "ʤ"}, {"ɚ", "əɹ"},       {"ɝ", "ɜɹ"},
    {"r", "ɹ"},        {"\u0361", ""},   {"ː", ""},         {"ˑ", ""},
});

// What espeak-ng is sent after every phrase: inline phonemes (a velar fricative four times) that
// no English text is said as. A written "[[" is broken up, so no phrase can ask for it.
constexpr std::string_view kMark = "[[xxxx]]";
constexpr std::string_view kMarkAnswer = "xxxx";

std::string os_error(int error) { return std::system_category().message(error); }

// The marks that end a clause; espeak-ng says a clause a line and writes no punctuation, so they
// are put back after the clause's phonemes, where the voice pauses for them.
constexpr auto kClauseMarks = std::to_array<std::string_view>({",", ".", "!", "?", ";", ":", "\u2014", "\u2026"});

// Part of a phrase: its words, and the marks that end it.
struct Clause {
  std::string words;
  std::string marks;
};

std::vector<Clause> clauses_of(std::string_view phrase) {
  std::vector<Clause> out;
  Clause current;
  for (std::string_view word : orvex_text::words(phrase)) {
    std::string marks;
    for (bool cut = true; cut;) {
      cut = false;
      for (const std::string_view mark : kClauseMarks) {
        if (word.ends_with(mark)) {
          marks.insert(0, mark);
          word.remove_suffix(mark.size());
          cut = true;
        }
      }
    }
    if (!word.empty()) {
      if (!current.words.empty()) current.words += ' ';
      current.words += word;
    }
    if (marks.empty()) continue;
    if (current.words.empty() && !out.empty()) {
      out.back().marks += marks;
      continue;
    }
    current.marks = std::move(marks);
    out.push_back(std::move(current));
    current = Clause{};
  }
  if (!current.words.empty() || out.empty()) out.push_back(std::move(current));
  return out;
}

// A clause as one line espeak-ng reads as text: line ends made spaces, and "[[" (which would start
// inline phonemes, the end mark among them) broken up.
std::string safe_line(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  for (const char c : text) line += c == '\n' || c == '\r' ? ' ' : c;
  for (std::size_t at = line.find("[["); at != std::string::npos; at = line.find("[[", at)) line.insert(at + 1, " ");
  return line;
}

class Espeak final : public G2p {
 public:
  Espeak(Variety variety, EspeakOptions options) : variety_(variety), options_(std::move(options)) {
    const std::string path = options_.word_list.value_or(std::string(word_list_of(variety)));
    auto text = orvex_fs::read_file(path);
    if (!text) {
      options_.log("[speech-sidecar] no word list at " + path + "; every word goes to espeak-ng");
    } else {
      have_words_ = true;
    }
    for (std::string_view rest = text ? std::string_view(*text) : std::string_view(); !rest.empty();) {
      const std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!line.empty()) words_.emplace(line);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    // Started at once, so that a missing program is known before the first word is looked up.
    (void)start();
  }

  ~Espeak() override { stop(); }

  Variety variety() const override { return variety_; }

  std::expected<std::string, std::string> phrase(std::string_view text) override {
    const std::vector<Clause> clauses = clauses_of(text);
    std::vector<std::string> lines;
    for (const Clause& clause : clauses) lines.push_back(safe_line(clause.words));
    auto answers = ask(lines);
    // A process that died since the last phrase is started again once.
    if (!answers && !missing_ && !timed_out_) answers = ask(lines);
    if (!answers) return std::unexpected(answers.error());
    std::string out;
    for (std::size_t i = 0; i < clauses.size(); ++i) {
      std::string said = map_ipa((*answers)[i]) + clauses[i].marks;
      if (said.empty()) continue;
      if (!out.empty()) out += ' ';
      out += said;
    }
    return out;
  }

  bool lists(std::string_view word) override {
    if (missing_) return false;
    if (!have_words_) return true;
    return words_.contains(std::string(word));
  }

  std::optional<std::string> lookup(std::string_view word) override {
    if (have_words_ && !words_.contains(std::string(word))) return std::nullopt;
    if (missing_) return std::nullopt;
    auto said = phrase(word);
    if (!said) return std::nullopt;
    return std::string(orvex_text::trim(*said));
  }

 private:
  std::expected<void, std::string> start() {
    int to_child[2];
    int from_child[2];
    // The child's input is a socket, so that writing to a child that has died is an error here
    // rather than a SIGPIPE.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, to_child) != 0) {
      return std::unexpected("could not start espeak-ng: " + os_error(errno));
    }
    if (::pipe2(from_child, O_CLOEXEC) != 0) {
      const int error = errno;
      ::close(to_child[0]);
      ::close(to_child[1]);
      return std::unexpected("could not start espeak-ng: " + os_error(error));
    }
    orvex_process::Spawn spawn;
    spawn.program = options_.program;
    spawn.search_path = options_.program.find('/') == std::string::npos;
    spawn.args = {"-q", "--ipa", "--tie=\u0361", "-v", std::string(voice_of(variety_))};
    spawn.stdin_fd = to_child[1];
    spawn.stdout_fd = from_child[1];
    spawn.own_process_group = true;
    auto pid = orvex_process::spawn(spawn);
    ::close(to_child[1]);
    ::close(from_child[1]);
    if (!pid) {
      ::close(to_child[0]);
      ::close(from_child[0]);
      missing_ = true;
      const std::string error = "could not start " + options_.program + ": " + pid.error().message();
      options_.log("[speech-sidecar] " + error + "; words go to the letter-to-sound fallback");
      failure_ = error;
      return std::unexpected(error);
    }
    pid_ = *pid;
    in_ = to_child[0];
    out_ = from_child[0];
    buffered_.clear();
    return {};
  }

  void stop() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      (void)orvex_process::wait_for(pid_);
      pid_ = -1;
    }
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    in_ = out_ = -1;
    buffered_.clear();
  }

  // espeak-ng's answers to the lines: for each, the lines it writes up to the mark's, joined by
  // spaces. Writing and reading go together, so that a long request never waits on an answer
  // nobody reads.
  std::expected<std::vector<std::string>, std::string> ask(const std::vector<std::string>& lines) {
    timed_out_ = false;
    if (missing_) return std::unexpected(failure_);
    if (pid_ < 0) {
      if (auto started = start(); !started) return std::unexpected(started.error());
    }
    std::string request;
    for (const std::string& line : lines) {
      request += line;
      request += '\n';
      request += kMark;
      request += '\n';
    }
    std::string_view unsent = request;
    const auto deadline = std::chrono::steady_clock::now() + options_.phrase_limit;
    std::vector<std::string> answers(1);
    auto fail = [&](std::string error) -> std::expected<std::vector<std::string>, std::string> {
      stop();
      return std::unexpected(std::move(error));
    };
    for (;;) {
      for (std::size_t end = buffered_.find('\n'); end != std::string::npos; end = buffered_.find('\n')) {
        const std::string_view said = orvex_text::trim(std::string_view(buffered_).substr(0, end));
        if (said == kMarkAnswer) {
          if (answers.size() == lines.size()) {
            buffered_.erase(0, end + 1);
            return answers;
          }
          answers.emplace_back();
        } else if (!said.empty()) {
          if (!answers.back().empty()) answers.back() += ' ';
          answers.back() += said;
        }
        buffered_.erase(0, end + 1);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        timed_out_ = true;
        return fail("espeak-ng gave no answer within " + std::to_string(options_.phrase_limit.count()) + " ms");
      }
      std::array<pollfd, 2> watch{pollfd{out_, POLLIN, 0}, pollfd{in_, POLLOUT, 0}};
      const int ready = ::poll(watch.data(), unsent.empty() ? 1 : 2, static_cast<int>(left.count()));
      if (ready < 0) {
        if (errno == EINTR) continue;
        return fail("could not wait for espeak-ng: " + os_error(errno));
      }
      if (!unsent.empty() && (watch[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
        const ssize_t sent = ::send(in_, unsent.data(), unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno != EINTR && errno != EAGAIN) return fail("could not write to espeak-ng: " + os_error(errno));
        if (sent > 0) unsent.remove_prefix(static_cast<std::size_t>(sent));
      }
      if ((watch[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
        char chunk[4096];
        const ssize_t got = ::read(out_, chunk, sizeof chunk);
        if (got < 0 && errno != EINTR) return fail("could not read espeak-ng: " + os_error(errno));
        if (got == 0) return fail("espeak-ng ended");
        if (got > 0) buffered_.append(chunk, static_cast<std::size_t>(got));
      }
    }
  }

  Variety variety_;
  EspeakOptions options_;
  bool have_words_ = false;
  std::unordered_set<std::string> words_;
  bool missing_ = false;
  bool timed_out_ = false;
  std::string failure_;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffered_;
};

}  // namespace

std::string_view voice_of(Variety variety) { return variety == Variety::british ? "en-gb" : "en-us"; }

std::string_view word_list_of(Variety variety) {
  return variety == Variety::british ? "/usr/share/dict/british-english" : "/usr/share/dict/american-english";
}

std::span<const Mapping> mapping() { return kTable; }

std::string map_ipa(std::string_view ipa) {
  std::string out;
  out.reserve(ipa.size());
  while (!ipa.empty()) {
    bool mapped = false;
    for (const Mapping& m : kTable) {
      if (ipa.starts_with(m.from)) {
        out += m.to;
        ipa.remove_prefix(m.from.size());
        mapped = true;
        break;
      }
    }
    if (mapped) continue;
    const std::size_t len = orvex_json::decode_utf8_at(ipa, 0).second;
    out += ipa.substr(0, len);
    ipa.remove_prefix(len);
  }
  return out;
}

std::unique_ptr<G2p> espeak(Variety variety, EspeakOptions options) {
  return std::make_unique<Espeak>(variety, std::move(options));
}

}  // namespace orvex_stt_sidecar::g2p
