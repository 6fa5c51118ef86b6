#include "desktop/crash-reports/support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "desktop/crash-reports/crash_repository.h"
#include "desktop/crash-reports/report.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/json.h"
#include "libs/testing/programs.h"
#include "libs/testing/files.h"

namespace orvex_crash_reports {
namespace {

namespace fs = std::filesystem;
using support::SupportEntry;
using orvex_testing::TempDir;

void write_text(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary);
  out << bytes;
}

std::string read_text(const fs::path& file) { return orvex_fs::read_file(file).value_or("<unreadable>"); }

orvex_json::Value parse(std::string_view text) {
  auto v = orvex_json::read(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : orvex_json::Value();
}

// ---------------------------------------------------------------------------------------------
// Crash entries

const std::string kSecret = "my-saved-provider-key-0001";

// A crash folder of `count` reports, one second apart, each of whose texts carries the saved key
// and a key-shaped token.
struct CrashFolder {
  TempDir dir;
  fs::path folder = dir.path() / "crashes";
  std::vector<report::CrashReport> reports;  // oldest first
  std::vector<fs::path> paths;

  explicit CrashFolder(int count) {
    orvex_clock::ManualClock clock(orvex_clock::WallTime{std::chrono::seconds(1'760'000'000)});
    for (int i = 0; i < count; ++i) {
      report::ErrorInfo error;
      error.message = "failed with " + kSecret + " #" + std::to_string(i);
      error.thread = "worker-" + std::to_string(i);
      report::CrashContext context;
      context.recent_logs = {"using sk-proj-abcdef123", "key " + kSecret};
      auto r = report::CrashReport::create({.name = "Orvex", .version = "1.2.3"}, report::CrashKind::Panic,
                                           std::move(error), std::move(context), clock);
      auto saved = crash_repository::save(folder, r);
      EXPECT_TRUE(saved.has_value());
      reports.push_back(std::move(r));
      paths.push_back(saved.value_or(fs::path()));
      clock.advance(std::chrono::seconds(1));
    }
  }

  // An attachment beside report i (0 is the oldest).
  fs::path attach(std::size_t i, std::string_view extension, std::string_view bytes) const {
    fs::path file = paths[i];
    file.replace_extension(extension);
    write_text(file, bytes);
    return file;
  }
};

std::vector<std::string> names_of(const std::vector<SupportEntry>& entries) {
  std::vector<std::string> names;
  for (const SupportEntry& e : entries) names.push_back(e.name);
  return names;
}

std::string entry_name(const fs::path& report_path) { return "crashes/" + report_path.filename().string(); }

TEST(SupportCrashEntries, WithoutAFolderOrAReadableOneOnlyTheIndexSaysWhy) {
  const std::vector<std::string> secrets = {kSecret};
  const auto none = support::crash_entries(std::nullopt, secrets, 10);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].name, "crashes.json");
  EXPECT_EQ(none[0].bytes, "{\n  \"crashes\": [],\n  \"unavailable\": \"the crash reporter was not installed\"\n}");

  TempDir dir;
  const fs::path not_a_folder = dir.path() / "crashes";
  write_text(not_a_folder, "a file where the folder should be");
  const auto unreadable = support::crash_entries(not_a_folder, secrets, 10);
  ASSERT_EQ(unreadable.size(), 1u);
  EXPECT_EQ(unreadable[0].name, "crashes.json");
  EXPECT_EQ(unreadable[0].bytes, "{\n  \"crashes\": [],\n  \"unavailable\": \"could not read " + not_a_folder.string() +
                                     ": Not a directory\"\n}");
}

TEST(SupportCrashEntries, IndexThenTheNewestInFullWithTheirAttachments) {
  CrashFolder crashes(12);
  // The newest report (11) has three files beside it; the oldest carried in full (2) one; the
  // oldest of all (0) one, which is not carried since its report is not.
  const std::string ips = "{\"bug_type\":\"309\"}\nsk-ant-api03-looks-like-a-key " + kSecret + " \xFF\xFE\n";
  crashes.attach(11, "macos.ips", ips);
  crashes.attach(11, "previous.log", "line with " + kSecret + "\nauth ghp_abcdef0123\n\xC3(\n");
  fs::path gone = crashes.paths[11];
  gone.replace_extension("gone.log");
  fs::create_symlink(crashes.dir.path() / "nowhere", gone);  // listed, but cannot be read
  crashes.attach(2, "previous.log", "plain");
  crashes.attach(0, "previous.log", "too old to be carried");
  write_text(crashes.folder / "crash-corrupt.json", "{ not a report");

  const std::vector<std::string> secrets = {kSecret, "short"};
  const auto entries = support::crash_entries(crashes.folder, secrets, 10);

  std::vector<std::string> want = {"crashes.json"};
  for (std::size_t i = 11; i >= 2; --i) {
    want.push_back(entry_name(crashes.paths[i]));
    if (i == 11) {
      want.push_back(entry_name(crashes.paths[11].stem().string() + ".macos.ips"));
      want.push_back(entry_name(crashes.paths[11].stem().string() + ".previous.log"));
    }
    if (i == 2) want.push_back(entry_name(crashes.paths[2].stem().string() + ".previous.log"));
  }
  ASSERT_EQ(names_of(entries), want);

  // The index: every summary newest first, ten carried in full, and no secret.
  const orvex_json::Value index = parse(entries[0].bytes);
  std::vector<std::string> keys;
  for (const auto& [key, value] : index.as_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"folder", "crashes", "carriedInFull"}));
  EXPECT_EQ(*index.find("folder"), orvex_json::Value(crashes.folder.string()));
  EXPECT_EQ(index.find("carriedInFull")->to_u64(), 10u);
  const orvex_json::Array& listed = index.find("crashes")->as_array();
  ASSERT_EQ(listed.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(*listed[i].find("id"), orvex_json::Value(crashes.reports[11 - i].id));
    EXPECT_EQ(*listed[i].find("message"),
              orvex_json::Value("failed with [redacted key] #" + std::to_string(11 - i)));
  }
  EXPECT_EQ(entries[0].bytes.find(kSecret), std::string::npos);

  // A report in full: the stored report with its texts redacted, pretty.
  report::CrashReport newest = crashes.reports[11];
  newest.error.message = "failed with [redacted key] #11";
  newest.context.recent_logs = {"using sk-proj-[redacted]", "key [redacted key]"};
  EXPECT_EQ(entries[1].bytes, support::pretty(orvex_json::to_value(newest)));

  // The ".ips" copy byte for byte; the log as text, redacted, invalid UTF-8 replaced.
  EXPECT_EQ(entries[2].bytes, ips);
  EXPECT_EQ(entries[3].bytes, "line with [redacted key]\nauth ghp_[redacted]\n\xEF\xBF\xBD(\n");
  EXPECT_EQ(entries.back().bytes, "plain");
}

TEST(SupportCrashEntries, CarriedInFullIsTheSmallerOfLimitAndCount) {
  CrashFolder crashes(3);
  struct Case {
    std::size_t limit;
    std::size_t carried;
  };
  for (const Case c : {Case{0, 0}, Case{2, 2}, Case{10, 3}}) {
    const auto entries = support::crash_entries(crashes.folder, {}, c.limit);
    ASSERT_EQ(entries.size(), 1 + c.carried) << c.limit;
    const orvex_json::Value index = parse(entries[0].bytes);
    EXPECT_EQ(index.find("carriedInFull")->to_u64(), c.carried);
    EXPECT_EQ(index.find("crashes")->as_array().size(), 3u);
    for (std::size_t i = 0; i < c.carried; ++i) EXPECT_EQ(entries[1 + i].name, entry_name(crashes.paths[2 - i]));
  }

  // An empty folder, and one not made yet, list nothing.
  TempDir empty;
  for (const fs::path& folder : {empty.path(), empty.path() / "missing"}) {
    const auto entries = support::crash_entries(folder, {}, 10);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].bytes,
              "{\n  \"folder\": \"" + folder.string() + "\",\n  \"crashes\": [],\n  \"carriedInFull\": 0\n}");
  }
}

// ---------------------------------------------------------------------------------------------
// Log tail

void write_lines(const fs::path& file, const std::string& tag, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text.append(tag).append(std::to_string(i)).append("\n");
  write_text(file, text);
}

std::vector<std::string> numbered(const std::string& tag, int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back(tag + std::to_string(i));
  return out;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(SupportLogTail, TakesFromTheRotationOnlyWhatTheLogLacks) {
  TempDir dir;
  const fs::path log = dir.path() / "orvex.log";
  write_lines(log, "new ", 3000);
  write_lines(dir.path() / "orvex.log.1", "old ", 4000);

  struct Case {
    std::size_t n;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {5000, concat(numbered("old ", 2000, 4000), numbered("new ", 0, 3000))},
      {3000, numbered("new ", 0, 3000)},
      {2, numbered("new ", 2998, 3000)},
      {9000, concat(numbered("old ", 0, 4000), numbered("new ", 0, 3000))},
      {0, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(support_adapter::log_tail(log, c.n), c.want) << c.n;
}

TEST(SupportLogTail, LineEndingsMissingFilesAndTextThatIsNotUtf8) {
  TempDir dir;
  const fs::path log = dir.path() / "orvex.log";
  EXPECT_TRUE(support_adapter::log_tail(log, 10).empty());  // neither file exists

  write_text(dir.path() / "orvex.log.1", "r1\r\nr2\n");
  EXPECT_EQ(support_adapter::log_tail(log, 10), (std::vector<std::string>{"r1", "r2"}));

  write_text(log, "a\r\n\nb\nend\r");
  EXPECT_EQ(support_adapter::log_tail(log, 10), (std::vector<std::string>{"r1", "r2", "a", "", "b", "end\r"}));

  // Reading stops at the first line that is not UTF-8 text; the rotation fills in before.
  write_text(log, "a\nb \xC3\x28\nc\n");
  EXPECT_EQ(support_adapter::log_tail(log, 10), (std::vector<std::string>{"r1", "r2", "a"}));
}

// What stands in the log's place is read as a regular file only, and only its end: a FIFO nobody
// writes to and a link to the zero device give no lines at once, and the rotation fills in; a log
// larger than the bound gives its newest lines from the bound on, the cut line left out, and no
// line of the rotation, which is older than all of it. One at the bound is read whole.
TEST(SupportLogTail, OnlyTheEndOfARegularLogIsRead) {
  TempDir dir;
  const fs::path log = dir.path() / "orvex.log";
  write_text(dir.path() / "orvex.log.1", "r1\nr2\n");
  // Lines of 1,000 bytes ("line N" padded) whose last `size` bytes make the log; its first line
  // is cut short there. The lines as they stand, the cut one first.
  const auto log_of_size = [&](std::size_t size) {
    std::string text;
    std::vector<std::string> lines;
    for (int i = 0; text.size() < size; ++i) {
      std::string line = "line " + std::to_string(i) + " ";
      line.resize(999, 'x');
      lines.push_back(line);
      text += line + "\n";
    }
    const std::size_t cut = text.size() - size;
    lines.front().erase(0, cut);
    write_text(log, text.substr(cut));
    return std::pair{cut, lines};
  };
  enum class Put { fifo, zero_device, at_bound, over_bound };
  struct Case {
    const char* name;
    Put put;
  };
  const Case cases[] = {
      {"a FIFO", Put::fifo},
      {"the zero device", Put::zero_device},
      {"a log at the bound", Put::at_bound},
      {"a log over the bound", Put::over_bound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove(log, ignored);
    std::vector<std::string> want;
    switch (c.put) {
      case Put::fifo: ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); want = {"r1", "r2"}; break;
      case Put::zero_device: fs::create_symlink("/dev/zero", log); want = {"r1", "r2"}; break;
      case Put::at_bound: want = concat({"r1", "r2"}, log_of_size(support_adapter::kLogTailBytes).second); break;
      case Put::over_bound: {
        // The bound begins inside a line: that line and those before it are left out.
        const auto [cut, lines] = log_of_size(support_adapter::kLogTailBytes + 100);
        const std::size_t first = (cut + 100) / 1000;
        ASSERT_NE((cut + 100) % 1000, 0u);
        want.assign(lines.begin() + static_cast<std::ptrdiff_t>(first) + 1, lines.end());
        break;
      }
    }
    const auto got = support_adapter::log_tail(log, 1u << 20);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(got.front(), want.front());
    EXPECT_EQ(got.back(), want.back());
  }
}

// ---------------------------------------------------------------------------------------------
// Zip archives

std::string unzip(const std::string& args) {
  return orvex_testing::run_capture("unzip " + args + " 2>&1").value_or("<unzip failed>");
}

TEST(SupportZip, ArchiveTestsCleanListsItsEntriesAndExtractsThemWhole) {
  ASSERT_TRUE(orvex_testing::find_program("unzip")) << "unzip is needed (scripts/install-deps)";
  TempDir dir;
  std::string binary;
  for (int i = 0; i < 256; ++i) binary.push_back(static_cast<char>(i));
  std::string large;
  for (int i = 0; i < 20000; ++i) large.append("line ").append(std::to_string(i % 97)).append("\n");
  const std::vector<SupportEntry> entries = {
      {"crashes.json", "{\n  \"crashes\": []\n}"},
      {"crashes/crash-1.macos.ips", binary},
      {"crashes/empty.log", ""},
      {"logs/orvex.log", large},
      {"caf\xC3\xA9.txt", "name in UTF-8"},
  };
  // The folders made for it are as private as the archive, whatever the file-creation mask.
  const fs::path archive = dir.path() / "new" / "folders" / "bundle.zip";
  const mode_t mask = ::umask(0);
  auto size = support_adapter::write_zip(archive, entries);
  ::umask(mask);
  ASSERT_TRUE(size.has_value()) << size.error().message();
  EXPECT_EQ(*size, fs::file_size(archive));
  EXPECT_LT(*size, large.size() / 4);  // compressed

  for (const auto& [path, mode] : {std::pair{archive, 0600u}, std::pair{archive.parent_path(), 0700u},
                                   std::pair{archive.parent_path().parent_path(), 0700u}}) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 0777, mode) << path;
  }

  const std::string q = orvex_testing::shell_quoted(archive.string());
  ASSERT_TRUE(orvex_testing::run_capture("unzip -tq " + q + " >/dev/null 2>&1")) << unzip("-t " + q);
  // zipinfo: names in order, Deflate, dated 1980-01-01 00:00:00.
  const std::string listing = unzip("-Z -T " + q);
  std::size_t at = 0;
  for (const SupportEntry& e : entries) {
    const std::size_t end = listing.find(" " + e.name + "\n", at);
    ASSERT_NE(end, std::string::npos) << e.name << "\n" << listing;
    const std::size_t begin = listing.rfind('\n', end) + 1;
    const std::string row = listing.substr(begin, end - begin);
    EXPECT_NE(row.find(" defN 19800101.000000"), std::string::npos) << row;
    at = end;
  }

  const fs::path out = dir.path() / "out";
  ASSERT_TRUE(orvex_testing::run_capture("unzip -q " + q + " -d " + orvex_testing::shell_quoted(out.string())));
  for (const SupportEntry& e : entries) EXPECT_EQ(read_text(out / e.name), e.bytes) << e.name;
}

TEST(SupportZip, NeverReplacesAFileAndReportsWhatStoppedIt) {
  TempDir dir;
  const std::vector<SupportEntry> entries = {{"a.txt", "a"}};

  const fs::path taken = dir.path() / "bundle.zip";
  write_text(taken, "someone else's file");
  auto refused = support_adapter::write_zip(taken, entries);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), std::errc::file_exists);
  EXPECT_EQ(read_text(taken), "someone else's file");

  // A link is not followed to make its target.
  const fs::path link = dir.path() / "link.zip";
  fs::create_symlink(dir.path() / "target.zip", link);
  EXPECT_FALSE(support_adapter::write_zip(link, entries).has_value());
  EXPECT_FALSE(fs::exists(dir.path() / "target.zip"));

  // A parent that cannot be made.
  auto no_parent = support_adapter::write_zip(taken / "inside.zip", entries);
  ASSERT_FALSE(no_parent.has_value());

  // A path without a folder part is made in the working folder.
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  auto here = support_adapter::write_zip("here.zip", entries);
  fs::current_path(before);
  ASSERT_TRUE(here.has_value());
  EXPECT_EQ(*here, fs::file_size(dir.path() / "here.zip"));
}

TEST(SupportExists, FilesAndFoldersButNotMissingOrDanglingPaths) {
  TempDir dir;
  write_text(dir.path() / "file", "x");
  fs::create_symlink(dir.path() / "missing", dir.path() / "dangling");
  EXPECT_TRUE(support_adapter::exists(dir.path()));
  EXPECT_TRUE(support_adapter::exists(dir.path() / "file"));
  EXPECT_FALSE(support_adapter::exists(dir.path() / "missing"));
  EXPECT_FALSE(support_adapter::exists(dir.path() / "dangling"));
  EXPECT_FALSE(support_adapter::exists(dir.path() / "file" / "below"));
}

}  // namespace
}  // namespace orvex_crash_reports
