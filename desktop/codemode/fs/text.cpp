// Reading text files whole or a page of lines at a time, and patching them, within one size cap.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

#include "desktop/codemode/fs/fs.h"
#include "desktop/codemode/fs/target.h"
#include "desktop/wm-types/answer.h"
#include "libs/platform/json/utf8.h"

namespace orvex_codemode_host::fs {

using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::answer::size_label;

namespace {

// One read(2) of the file, going on after interruptions: the byte count, or -1 with errno set.
ssize_t read_some(int fd, char* into, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, into, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// The number of lines of a text: each ends at "\n", and a last one without it counts too.
std::uint64_t count_lines(std::string_view text) {
  const auto breaks = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  return breaks + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// Whether the bytes from `at` to the end are the start of one character that the end cut short.
bool incomplete_tail(std::string_view text, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + at;
  const auto* end = reinterpret_cast<const unsigned char*>(text.data()) + text.size();
  const bool lead = *p >= 0xC2 && *p <= 0xF4;
  return lead && orvex_json::utf8_invalid_stretch(p, end) == static_cast<std::size_t>(end - p);
}

// Where a page starts and how many lines it holds.
struct Page {
  std::uint64_t first = 0;                                   // index of its first line, from 0
  std::uint64_t count = std::numeric_limits<std::uint64_t>::max();  // lines, or every remaining one
};

// A page of lines gathered while the file streams past, line by line, within the page cap.
class PageBuilder {
 public:
  explicit PageBuilder(Page page) : page_(page) {}

  // Takes the next bytes of the file.
  void feed(std::string_view bytes) {
    while (!bytes.empty()) {
      if (at_line_start_) begin_line();
      const std::size_t end = std::min(bytes.find('\n'), bytes.size());
      if (copying_) copy(bytes.substr(0, end));
      if (end == bytes.size()) return;
      end_line();
      bytes.remove_prefix(end + 1);
    }
  }

  // The file ended: a last line without "\n" counts as a line.
  void finish() {
    if (at_line_start_) return;
    if (copying_) ++returned_;
    copying_ = false;
    ++lines_;
    at_line_start_ = true;
  }

  std::string& text() { return text_; }
  std::uint64_t lines() const { return lines_; }
  std::uint64_t returned() const { return returned_; }
  bool cut() const { return cut_; }

 private:
  void begin_line() {
    at_line_start_ = false;
    const std::uint64_t i = lines_;
    if (cut_ || i < page_.first || i - page_.first >= page_.count) return;
    if (text_.size() >= kPageCap) {  // the page is full: this line is not started
      cut_ = true;
      return;
    }
    separated_ = returned_ > 0;
    if (separated_) text_.push_back('\n');
    copied_ = 0;
    copying_ = true;
  }

  void copy(std::string_view part) {
    const std::size_t room = kPageCap - std::min<std::size_t>(text_.size(), kPageCap);
    const std::size_t take = std::min(part.size(), room);
    text_.append(part.substr(0, take));
    copied_ += take;
    if (take == part.size()) return;
    // The line does not fit: the page ends with what did, and the line counts as returned when
    // any of it is there; otherwise its separator is taken back.
    cut_ = true;
    copying_ = false;
    if (copied_ > 0) {
      ++returned_;
    } else if (separated_) {
      text_.pop_back();
    }
  }

  void end_line() {
    if (copying_) {
      // Lines ended by "\r\n" come back joined by "\n".
      if (copied_ > 0 && text_.back() == '\r') text_.pop_back();
      ++returned_;
      copying_ = false;
    }
    ++lines_;
    at_line_start_ = true;
  }

  Page page_;
  std::string text_;
  std::uint64_t lines_ = 0;     // lines begun and ended so far
  std::uint64_t returned_ = 0;  // page lines in the text
  std::uint64_t copied_ = 0;    // bytes of the current line in the text
  bool at_line_start_ = true;
  bool copying_ = false;
  bool separated_ = false;
  bool cut_ = false;
};

Result<Value> read_whole(const Target& target, int fd) {
  auto bytes = bytes_within(target.text, fd, &whole_too_large);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (!orvex_json::valid_utf8(*bytes)) return std::unexpected(not_text(target.text));
  const std::uint64_t lines = count_lines(*bytes);
  Object reply;
  reply.push_back("content", std::move(*bytes));
  reply.push_back("lines", lines);
  reply.push_back("truncated", false);
  return reply;
}

Result<Value> read_page(const Target& target, int fd, Page page) {
  PageBuilder builder(page);
  std::string buffer(kReadBuffer, '\0');
  for (;;) {
    const ssize_t n = read_some(fd, buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(failure("cannot read", target.text, errno));
    if (n == 0) break;
    builder.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  builder.finish();

  std::string& text = builder.text();
  if (const std::size_t valid = orvex_json::utf8_valid_up_to(text); valid < text.size()) {
    // A page cut at the cap may end inside a character: that tail alone is dropped.
    if (!builder.cut() || !incomplete_tail(text, valid)) return std::unexpected(not_text(target.text));
    text.resize(valid);
  }
  const std::uint64_t next = page.first + builder.returned();
  const bool truncated = next < builder.lines() || builder.cut();
  Object reply;
  reply.push_back("content", std::move(text));
  reply.push_back("lines", builder.lines());
  reply.push_back("truncated", truncated);
  if (truncated) reply.push_back("nextOffset", next + 1);
  return reply;
}

// The non-overlapping occurrences of `find` in `text`, searched from the start. The empty text
// occurs at every character boundary, the end included.
std::uint64_t occurrences(std::string_view text, std::string_view find) {
  if (find.empty()) return orvex_json::utf8_length(text) + 1;
  std::uint64_t count = 0;
  for (std::size_t at = text.find(find); at != std::string_view::npos; at = text.find(find, at + find.size())) {
    ++count;
  }
  return count;
}

// `text` with the first `count` occurrences of `find` replaced.
std::string replaced(std::string_view text, std::string_view find, std::string_view replace, std::uint64_t count,
                     std::size_t size) {
  std::string out;
  out.reserve(size);
  std::size_t from = 0;
  for (std::uint64_t done = 0; done < count; ++done) {
    std::size_t at = 0;
    if (find.empty()) {
      // Every character boundary: before the first character, then after each.
      at = done == 0 ? 0 : from + orvex_json::decode_utf8_at(text, from).second;
      if (at > text.size()) break;
      out.append(text.substr(from, at - from));
    } else {
      at = text.find(find, from);
      if (at == std::string_view::npos) break;
      out.append(text.substr(from, at - from));
    }
    out.append(replace);
    from = at + find.size();
  }
  out.append(text.substr(std::min(from, text.size())));
  return out;
}

// a × b, saturating at the largest value.
std::uint64_t times(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
}

}  // namespace

Result<std::string> bytes_within(std::string_view path, int fd, TooLarge too_large) {
  struct stat st {};
  std::size_t expected = 0;
  if (::fstat(fd, &st) == 0) {
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > kWholeCap) return std::unexpected(too_large(path, size));
    expected = static_cast<std::size_t>(size);
  }
  // One byte past the cap is asked for, to notice a file that grew since its size was taken.
  std::string bytes(std::max<std::size_t>(expected, 1) + 1, '\0');
  std::size_t have = 0;
  for (;;) {
    if (have == bytes.size()) bytes.resize(std::min<std::size_t>(bytes.size() * 2, kWholeCap + 1));
    const ssize_t n = read_some(fd, bytes.data() + have, bytes.size() - have);
    if (n < 0) return std::unexpected(failure("cannot read", path, errno));
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
    if (have > kWholeCap) return std::unexpected(too_large(path, have));
  }
  bytes.resize(have);
  return bytes;
}

ApiError whole_too_large(std::string_view path, std::uint64_t size) {
  const std::string cap = size_label(kWholeCap);
  std::string message(path);
  message += " is " + size_label(size) + "; a read without offset or limit returns at most " + cap +
             ". Read it in pages with wm.fs.read(path, { offset, limit }) \u2014 offset is the first line (from 1), "
             "limit how many lines; a page returns at most " +
             size_label(kPageCap) +
             " and says where to go on in nextOffset. wm.fs.stat gives a file's size before you read it.";
  return ApiError(orvex_wm_types::error::code::too_large, std::move(message));
}

ApiError patch_too_large(std::string_view path, std::uint64_t size) {
  const std::string cap = size_label(kWholeCap);
  std::string message(path);
  message += " comes to " + size_label(size) + "; wm.fs.patch edits files of at most " + cap +
             ", before and after the edit, because it reads and writes them whole. Nothing was changed. Split the "
             "file into smaller ones, or edit it outside a script, with a command in a terminal.";
  return ApiError(orvex_wm_types::error::code::too_large, std::move(message));
}

ApiError not_text(std::string_view path) {
  return ApiError(kCode, std::string(path) + " is not UTF-8 text; use window.capture and chat.lookAt for images");
}

Result<Value> read(const ReadArgs& args) {
  auto target = resolve(args.path);
  if (!target) return std::unexpected(std::move(target.error()));
  const std::optional<Guard> guard = Guard::in_force();
  auto opened = open_for_reading(*target, guard ? &*guard : nullptr);
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (!args.offset && !args.limit) return read_whole(*target, opened->file.get());
  Page page;
  if (args.offset) page.first = std::max<std::uint64_t>(*args.offset, 1) - 1;
  if (args.limit) page.count = *args.limit;
  return read_page(*target, opened->file.get(), page);
}

Result<Value> patch(const PatchArgs& args) {
  auto target = resolve(args.path);
  if (!target) return std::unexpected(std::move(target.error()));
  const std::optional<Guard> guard = Guard::in_force();
  auto opened = open_for_reading(*target, guard ? &*guard : nullptr);
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto bytes = bytes_within(target->text, opened->file.get(), &patch_too_large);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (!orvex_json::valid_utf8(*bytes)) return std::unexpected(not_text(target->text));

  const std::uint64_t count = occurrences(*bytes, args.find);
  if (count == 0) {
    return std::unexpected(ApiError(kCode, "`find` does not appear in " + target->text + "; nothing was changed"));
  }
  const bool all = args.all.value_or(false);
  if (count > 1 && !all) {
    return std::unexpected(ApiError(kCode, "`find` appears " + std::to_string(count) + " times in " + target->text +
                                               "; pass all: true to replace every occurrence, or include more "
                                               "context to identify one"));
  }
  const std::uint64_t kept = bytes->size() - count * args.find.size();
  const std::uint64_t added = times(count, args.replace.size());
  const std::uint64_t size = kept > std::numeric_limits<std::uint64_t>::max() - added
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : kept + added;
  if (size > kWholeCap) return std::unexpected(patch_too_large(target->text, size));

  const std::string text = replaced(*bytes, args.find, args.replace, count, static_cast<std::size_t>(size));
  if (auto written = replace_whole(*target, opened->entry, text); !written) {
    return std::unexpected(std::move(written.error()));
  }
  Object reply;
  reply.push_back("path", target->text);
  reply.push_back("replaced", count);
  return reply;
}

}  // namespace orvex_codemode_host::fs
