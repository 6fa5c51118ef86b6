#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <re2/re2.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "desktop/codemode/fs/guard.h"
#include "desktop/codemode/fs_find/fs_find.h"
#include "libs/platform/fs/fd.h"
#include "libs/platform/fs/os_error.h"
#include "libs/platform/json/utf8.h"

namespace orvex_codemode_host::fs_find {

namespace code = orvex_wm_types::error::code;

namespace {

// The lines of a file's text are split at each "\n", a "\r" just before it being dropped; a final
// line break does not start an empty last line. A line is named by the offset it starts at, and
// found only where needed: most files hold no match, and counting their lines would cost more
// than searching them.
struct Line {
  std::size_t begin = 0;
  std::size_t end = 0;   // where its text ends, before the line break
  std::size_t next = 0;  // where the next line starts; the text's size after the last line
};

Line line_at(std::string_view text, std::size_t begin) {
  const void* found = std::memchr(text.data() + begin, '\n', text.size() - begin);
  if (found == nullptr) return {begin, text.size(), text.size()};
  std::size_t end = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
  const std::size_t next = end + 1;
  if (end > begin && text[end - 1] == '\r') --end;
  return {begin, end, next};
}

// The start of the line that holds the byte at `offset`, looking back no further than `floor`
// (a line start).
std::size_t line_start(std::string_view text, std::size_t floor, std::size_t offset) {
  const void* found = ::memrchr(text.data() + floor, '\n', offset - floor);
  return found == nullptr ? floor : static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) + 1;
}

// The offset of the first place from `from` on where `text` holds `needle` (not empty); none when
// it holds it nowhere there. Sixteen places are tested at a time on their first and last bytes,
// and only those that match both are compared whole; what is left at the end goes to `memmem`.
std::optional<std::size_t> find_bytes(std::string_view text, std::size_t from, std::string_view needle) {
  std::size_t at = from;
#if defined(__SSE2__)
  const std::size_t k = needle.size();
  if (k >= 2) {
    const __m128i first = _mm_set1_epi8(needle.front());
    const __m128i last = _mm_set1_epi8(needle.back());
    // The places at .. at + 15 read bytes up to at + 15 + k - 1.
    for (; at + 15 + k <= text.size(); at += 16) {
      const __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
      const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at + k - 1));
      auto both = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(starts, first), _mm_cmpeq_epi8(ends, last))));
      for (; both != 0; both &= both - 1) {
        const auto place = at + static_cast<std::size_t>(__builtin_ctz(both));
        if (std::memcmp(text.data() + place + 1, needle.data() + 1, k - 2) == 0) return place;
      }
    }
  }
#endif
  const void* found = ::memmem(text.data() + at, text.size() - at, needle.data(), needle.size());
  if (found == nullptr) return std::nullopt;
  return static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
}

// The compiled pattern and how lines are tested against it.
class Matcher {
 public:
  static std::expected<Matcher, ApiError> compile(const Needle& needle, bool case_sensitive) {
    if (!needle.regex && needle.text.empty())
      return std::unexpected(ApiError(code::invalid_args, "text must not be empty"));
    RE2::Options options;
    options.set_max_mem(kMaxPatternMemory);
    options.set_case_sensitive(case_sensitive);
    options.set_log_errors(false);
    Matcher matcher;
    matcher.re_ = std::make_unique<RE2>(needle.regex ? needle.text : RE2::QuoteMeta(needle.text), options);
    if (!matcher.re_->ok()) return std::unexpected(ApiError(code::invalid_args, "regex: " + matcher.re_->error()));
    // A literal without a line break can only match inside one line, so the whole text is
    // searched at once and each match is taken back to its line, which is much faster than a
    // search per line. Patterns are tested line by line: anchors and classes see one line.
    matcher.whole_text_ = !needle.regex && needle.text.find_first_of("\r\n") == std::string::npos;
    // A literal matched with case is found by its bytes (the text was checked to be UTF-8, so a
    // match of the needle's bytes starts and ends on characters, where the pattern's would): a byte
    // search does that faster than the pattern, which is still compiled for its checks.
    if (matcher.whole_text_ && case_sensitive) matcher.literal_ = needle.text;
    return matcher;
  }

  // The start of the first line from the one starting at `from` on that holds a match; none when
  // no line does.
  std::optional<std::size_t> next(std::string_view text, std::size_t from) const {
    if (!literal_.empty()) {
      const auto found = find_bytes(text, from, literal_);
      if (!found) return std::nullopt;
      return line_start(text, from, *found);
    }
    if (whole_text_) {
      re2::StringPiece found;
      if (!re_->Match(text, from, text.size(), RE2::UNANCHORED, &found, 1)) return std::nullopt;
      return line_start(text, from, static_cast<std::size_t>(found.data() - text.data()));
    }
    for (Line line; from < text.size(); from = line.next) {
      line = line_at(text, from);
      if (RE2::PartialMatch(text.substr(line.begin, line.end - line.begin), *re_)) return from;
    }
    return std::nullopt;
  }

 private:
  std::unique_ptr<RE2> re_;
  bool whole_text_ = false;
  std::string literal_;  // when set, what is searched for instead of the pattern
};

// The matching line with up to `context` lines before and after it, each cut, joined by "\n".
std::string snippet(std::string_view text, const Line& match, std::uint64_t context) {
  // The common case, the matching line alone, without joining.
  if (context == 0) return cut(text.substr(match.begin, match.end - match.begin));
  std::size_t first = match.begin;
  std::uint64_t before = 0;
  for (; before < context && first > 0; ++before) first = line_start(text, 0, first - 1);
  std::string out;
  std::size_t at = first;
  for (std::uint64_t n = 0; n <= before + context && at < text.size(); ++n) {
    const Line line = line_at(text, at);
    if (n > 0) out += '\n';
    out += cut(text.substr(line.begin, line.end - line.begin));
    at = line.next;
  }
  return out;
}

// Opens the entry's file without following a link and without waiting (opening a pipe put there
// since the walk saw a file returns at once); the errno value when it cannot be opened.
std::expected<orvex_fs::Fd, int> open_file(const orvex_walk::Entry& entry) {
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;
  orvex_fs::Fd fd(entry.folder_fd >= 0 ? ::openat(entry.folder_fd, name_in_folder(entry), kFlags)
                                       : ::open(entry.path.c_str(), kFlags));
  if (!fd) return std::unexpected(errno);
  return fd;
}

// Reads at most `cap` + 1 bytes of the open file into `buffer`, sized first by what the file held
// when it was looked at. Fails with the errno value.
std::expected<void, int> read_capped(const orvex_fs::Fd& fd, std::uint64_t known_size, std::uint64_t cap,
                                     std::string& buffer) {
  std::size_t want = static_cast<std::size_t>(std::min(known_size, cap) + 1);
  std::size_t got = 0;
  buffer.resize(want);
  while (true) {
    if (got == want) {
      if (want > cap) break;
      // The file grew since it was looked at: read on up to the cap.
      want = static_cast<std::size_t>(cap + 1);
      buffer.resize(want);
    }
    const ssize_t n = ::read(fd.get(), buffer.data() + got, want - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  buffer.resize(got);
  return {};
}

}  // namespace

std::string cut(std::string_view line) {
  if (orvex_json::utf8_length(line) <= kSnippetChars) return std::string(line);
  std::string out(line.substr(0, orvex_json::utf8_prefix_bytes(line, kSnippetChars)));
  out += "\u2026";
  return out;
}

std::expected<orvex_json::Value, ApiError> search(const SearchArgs& args, const orvex_clock::Clock& clock,
                                                  std::shared_ptr<orvex_walk::Listings> listings) {
  const std::uint64_t context = args.context_lines.value_or(0);
  if (context > kMaxContextLines)
    return std::unexpected(ApiError(code::invalid_args, "contextLines must be at most 3"));
  auto matcher = Matcher::compile(args.text, args.case_sensitive.value_or(false));
  if (!matcher) return std::unexpected(std::move(matcher.error()));
  const std::uint64_t per_file_cap =
      args.max_matches_per_file ? std::max<std::uint64_t>(*args.max_matches_per_file, 1) : UINT64_MAX;
  const std::uint64_t byte_cap = std::min(args.find.max_file_bytes.value_or(kDefaultFileBytes), kMaxFileBytes);
  auto walk = Walk::make(args.find, clock, std::move(listings));
  if (!walk) return std::unexpected(std::move(walk.error()));

  orvex_json::Array matches;
  std::uint64_t files = 0;
  std::uint64_t too_large = 0;
  std::uint64_t not_text = 0;
  std::uint64_t bytes_read = 0;
  std::optional<Key> last_listed;
  std::optional<Key> next;
  std::string buffer;
  // The root's label is made once per root, not once per match.
  std::size_t labelled = SIZE_MAX;
  std::string root_label;

  // Another name of an own file is passed by, as the own places are.
  const std::optional<orvex_codemode_host::fs::Guard> guard = orvex_codemode_host::fs::Guard::in_force();
  auto walked = walk->each([&](std::size_t i, orvex_walk::Entry& entry) {
    const std::string& relative = entry.relative;
    // Every way out of a file but a stop for the limit or the byte budget marks it examined.
    auto done = [&] {
      walk->examined(i, relative);
      return Walk::Step::next;
    };
    // Only regular files are searched: a link is not followed out of the roots, and a pipe or a
    // device is never opened (opening a pipe would let a writer waiting for a reader go on).
    if (entry.type != orvex_walk::FileType::file || !walk->selected(relative)) return done();
    // The file is opened first and its size taken from the open file: one look-up of its name, not
    // two. Where it cannot be opened or looked at, its size is looked up by name instead, so that a
    // file too large, or one past the byte budget, counts as such whether or not it can be read.
    auto opened = open_file(entry);
    struct stat st {};
    std::optional<int> failed;
    if (!opened) {
      failed = opened.error();
    } else if (::fstat(opened->get(), &st) != 0) {
      failed = errno;
    }
    const std::uint64_t size = failed ? own_size(entry) : static_cast<std::uint64_t>(st.st_size);
    if (size > byte_cap) {
      ++too_large;
      return done();
    }
    if (bytes_read + size > kMaxBytesPerCall) {
      walk->stop_for("bytes");
      return Walk::Step::stop;
    }
    auto error_record = [&](int errno_value) {
      const std::error_code error(errno_value, std::system_category());
      walk->error(orvex_json::lossy_utf8(entry.path), Walk::error_code_of(error), orvex_fs::os_error_text(error));
      return done();
    };
    // ELOOP: a link was put where the walk saw a file; it is passed by, as the walk passes links.
    if (!opened && opened.error() == ELOOP) return done();
    if (failed) return error_record(*failed);
    // Read only while still a regular file once open: a link, a pipe or a device put there since
    // the walk saw a file is passed by without being read.
    if (!S_ISREG(st.st_mode)) return done();
    if (guard && guard->own(st, opened->get())) return done();
    if (auto read = read_capped(*opened, size, byte_cap, buffer); !read) return error_record(read.error());
    if (buffer.size() > byte_cap) {
      ++too_large;
      return done();
    }
    bytes_read += buffer.size();
    if (!orvex_json::valid_utf8(buffer)) {
      ++not_text;
      return done();
    }
    ++files;

    // On from the line after the cursor's when the cursor points into this file.
    const std::string_view text = buffer;
    const Key* start = walk->start() ? &*walk->start() : nullptr;
    const std::uint64_t resume =
        start && start->root == i && start->line && start->relative == relative ? *start->line : 0;
    std::size_t at = 0;
    std::uint64_t number = 1;  // the line number of the line starting at `at`
    for (; number <= resume && at < text.size(); ++number) at = line_at(text, at).next;
    std::string path_label;
    std::uint64_t taken = 0;
    while (at < text.size()) {
      const auto found = matcher->next(text, at);
      if (!found) break;
      number += static_cast<std::uint64_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(at),
                                                      text.begin() + static_cast<std::ptrdiff_t>(*found), '\n'));
      at = *found;
      if (taken >= per_file_cap) break;
      if (matches.size() >= walk->limit()) {
        next = last_listed;
        return Walk::Step::stop;
      }
      const Line line = line_at(text, at);
      if (path_label.empty()) path_label = orvex_json::lossy_utf8(entry.path);
      if (labelled != i) {
        root_label = Walk::root_label(walk->roots(), i);
        labelled = i;
      }
      orvex_json::Object record;
      record.reserve(4);
      record.push_back("path", path_label);
      record.push_back("root", root_label);
      record.push_back("line", number);
      record.push_back("snippet", snippet(text, line, context));
      matches.emplace_back(std::move(record));
      set_key(last_listed, i, number, relative);
      ++taken;
      at = line.next;
      ++number;
    }
    return done();
  });
  if (!walked) return std::unexpected(std::move(walked.error()));

  orvex_json::Object reply;
  reply.push_back("matches", std::move(matches));
  reply.push_back("files", files);
  reply.push_back("skipped", orvex_json::Object{{"tooLarge", too_large}, {"notText", not_text}});
  return walk->finish(std::move(reply), std::move(next));
}

}  // namespace orvex_codemode_host::fs_find
