#include "desktop/crash-reports/crash_repository.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "libs/platform/clock/clock.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/json.h"
#include "libs/testing/nginx.h"

namespace orvex_crash_reports::crash_repository {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using report::CrashKind;
using report::CrashReport;
using report::Timestamp;

// 2025-03-04 05:06:07 UTC plus `later`.
Timestamp at(std::chrono::nanoseconds later = 0ns) {
  return Timestamp{std::chrono::sys_days(std::chrono::year{2025} / 3 / 4) + 5h + 6min + 7s + later};
}

CrashReport report_at(Timestamp t, std::string id, std::string message = "boom") {
  CrashReport r;
  r.id = std::move(id);
  r.timestamp = t;
  r.crash_type = CrashKind::Panic;
  r.app_info = {"Orvex", "1.0.0", "release", 1};
  r.system_info = {"linux", "12", "x86_64", 4};
  r.error.message = std::move(message);
  r.error.thread = "main";
  return r;
}

// A report id whose first 8 characters are `n` in hexadecimal.
std::string id_for(unsigned n) { return fmt::format("{:08x}-0000-4000-8000-000000000000", n); }

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

void set_modified(const fs::path& p, std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  const timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string text_of(const fs::path& p) {
  auto t = orvex_fs::read_file(p);
  EXPECT_TRUE(t) << p;
  return t ? *t : std::string();
}

class CrashFolder : public ::testing::Test {
 protected:
  // The crash folder does not exist until something is saved.
  fs::path folder() const { return dir_.path() / "crashes"; }
  fs::path save_ok(const CrashReport& r) {
    auto path = save(folder(), r);
    EXPECT_TRUE(path) << path.error().to_string();
    return path ? *path : fs::path();
  }
  orvex_testing::TempDir dir_{"orvex-crashes"};
};

TEST_F(CrashFolder, SaveWritesOnePrivatePrettyFileNamedByTimeAndId) {
  const CrashReport r = report_at(at(120ms), "0f8e3c2a-5b1d-4c7e-9a6f-3d2b1c0e9f8a");
  const fs::path path = save_ok(r);
  EXPECT_EQ(path, folder() / "crash-20250304-050607-0f8e3c2a.json");
  EXPECT_EQ(names_in(folder()), std::vector<std::string>{"crash-20250304-050607-0f8e3c2a.json"});
  EXPECT_EQ(mode_of(path), 0600u);
  const std::string text = text_of(path);
  EXPECT_EQ(text, orvex_json::to_pretty_string(orvex_json::to_value(r)));
  EXPECT_TRUE(text.starts_with("{\n  \"id\": \"0f8e3c2a-5b1d-4c7e-9a6f-3d2b1c0e9f8a\",\n"));
  EXPECT_TRUE(text.ends_with("\n  \"acknowledged\": false\n}"));
  auto back = read_file(path);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, r);
}

TEST(CrashFileNames, TimeAndIdPrefix) {
  struct Case {
    std::string id;
    std::string_view name;
  };
  const Case cases[] = {
      {"0f8e3c2a-5b1d", "crash-20250304-050607-0f8e3c2a.json"},
      {"abcdefgh", "crash-20250304-050607-abcdefgh.json"},
      {"abc", "crash-20250304-050607-abc.json"},
      {"", "crash-20250304-050607-.json"},
      {"abcdefg\xC3\xA9xyz", "crash-20250304-050607-abcdefg\xC3\xA9xyz.json"},  // the 9th byte is inside é
      {"abcdefgh\xC3\xA9", "crash-20250304-050607-abcdefgh.json"},
      {"../../x", "crash-20250304-050607-.._.._x.json"},
  };
  for (const Case& c : cases) EXPECT_EQ(file_name_for(report_at(at(999ms), c.id)), c.name) << c.id;
}

TEST_F(CrashFolder, AtomicReplacementIsPrivateAndLeavesNoTemporaryFile) {
  fs::create_directories(folder());
  const fs::path target = folder() / "file.json";
  orvex_testing::write_file(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  ASSERT_TRUE(write_bytes_atomically(target, "new content"));
  EXPECT_EQ(text_of(target), "new content");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(names_in(folder()), std::vector<std::string>{"file.json"});

  const fs::path nowhere = dir_.path() / "missing" / "file.json";
  auto failed = write_bytes_atomically(nowhere, "x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ErrorKind::Io);
  EXPECT_FALSE(fs::exists(nowhere.parent_path()));
}

TEST_F(CrashFolder, ListingSkipsWhatIsNotAReadableReportAndKeepsIt) {
  EXPECT_EQ(files(folder())->size(), 0u);  // no folder: nothing, no error
  EXPECT_TRUE(list(folder())->empty());
  EXPECT_EQ(find(folder(), "x").error().kind, ErrorKind::NotFound);

  const fs::path older = save_ok(report_at(at(), id_for(1), "older"));
  const fs::path newer = save_ok(report_at(at(2s), id_for(2), "newer"));
  // Written later but stamped earlier than both: the listing goes by the time inside.
  const fs::path oldest = save_ok(report_at(at(-1h), id_for(3), "oldest"));
  const std::vector<std::pair<std::string, std::string>> others = {
      {"crash-notes.txt", "{}"},
      {"crash.json", "{}"},
      {"crash-x.json", "{ not json"},
      {"crash-y.json", "{\"id\": \"only an id\"}"},
      {"crash-20250304-050607-00000001.json.part", "{}"},
      {"pending-crash.json", "{}"},
      {"session-1.json", "{}"},
  };
  for (const auto& [name, text] : others) orvex_testing::write_file(folder() / name, text);

  auto paths = files(folder());
  ASSERT_TRUE(paths);
  EXPECT_EQ(older, folder() / "crash-20250304-050607-00000001.json");
  EXPECT_EQ(newer, folder() / "crash-20250304-050609-00000002.json");
  EXPECT_EQ(oldest, folder() / "crash-20250304-040607-00000003.json");
  // In byte order of the names.
  EXPECT_EQ(*paths, (std::vector<fs::path>{oldest, older, newer, folder() / "crash-x.json", folder() / "crash-y.json"}));

  auto summaries = list(folder());
  ASSERT_TRUE(summaries);
  ASSERT_EQ(summaries->size(), 3u);
  EXPECT_EQ((*summaries)[0].message, "newer");
  EXPECT_EQ((*summaries)[0].file_path, newer.string());
  EXPECT_EQ((*summaries)[1].message, "older");
  EXPECT_EQ((*summaries)[1].file_path, older.string());
  EXPECT_EQ((*summaries)[2].message, "oldest");
  EXPECT_EQ((*summaries)[2].thread, "main");
  // The corrupt files are still there, untouched.
  EXPECT_EQ(text_of(folder() / "crash-x.json"), "{ not json");
  EXPECT_EQ(text_of(folder() / "crash-y.json"), "{\"id\": \"only an id\"}");

  auto read_bad = read_file(folder() / "crash-x.json");
  ASSERT_FALSE(read_bad);
  EXPECT_EQ(read_bad.error().kind, ErrorKind::InvalidData);
  EXPECT_EQ(read_file(folder() / "crash-none.json").error().kind, ErrorKind::Io);

  // What no report of ours can be is skipped and kept too, never waited on nor read whole: a FIFO
  // nobody writes to, a link to the zero device, a report over the bound.
  const fs::path fifo = folder() / "crash-20250304-050610-00000004.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path zero = folder() / "crash-20250304-050611-00000005.json";
  fs::create_symlink("/dev/zero", zero);
  const fs::path large = save_ok(report_at(at(5s), id_for(6), std::string(kFileBytes, 'm')));
  summaries = list(folder());
  ASSERT_TRUE(summaries);
  ASSERT_EQ(summaries->size(), 3u);
  EXPECT_EQ((*summaries)[0].message, "newer");
  for (const fs::path& kept : {fifo, zero, large}) EXPECT_TRUE(fs::exists(fs::symlink_status(kept))) << kept;
  EXPECT_EQ(read_file(large).error().kind, ErrorKind::Io);
  EXPECT_EQ(read_file(fifo).error().kind, ErrorKind::Io);
}

TEST_F(CrashFolder, ListingKeepsNameOrderForEqualTimes) {
  save_ok(report_at(at(), id_for(0xb), "b"));
  save_ok(report_at(at(), id_for(0xa), "a"));
  save_ok(report_at(at(1s), id_for(0xc), "c"));
  auto summaries = list(folder());
  ASSERT_TRUE(summaries);
  std::string order;
  for (const auto& s : *summaries) order += s.message;
  EXPECT_EQ(order, "cab");
}

TEST_F(CrashFolder, FindGoesByTheIdInsideTheFile) {
  const CrashReport r = report_at(at(), "0f8e3c2a-5b1d-4c7e-9a6f-3d2b1c0e9f8a");
  const fs::path path = save_ok(r);
  auto found = find(folder(), r.id);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, path);
  EXPECT_EQ(found->report, r);

  // A file whose name starts like an id but whose record holds another.
  save_ok(report_at(at(1s), "deadbeef-0000-4000-8000-000000000000"));
  fs::rename(folder() / "crash-20250304-050608-deadbeef.json", folder() / "crash-20250304-050608-cafebabe.json");
  for (std::string_view id : {"cafebabe-0000-4000-8000-000000000000", "0f8e3c2a", ""}) {
    auto missing = find(folder(), id);
    ASSERT_FALSE(missing) << id;
    EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
    EXPECT_EQ(missing.error().to_string(), fmt::format("no crash report {}", id));
  }
}

TEST_F(CrashFolder, AnnotateSetsContextMetadataInPlace) {
  const CrashReport r = report_at(at(), id_for(7));
  const fs::path path = save_ok(r);
  ASSERT_TRUE(annotate_at(path, "contained", "the command chat.send"));
  ASSERT_TRUE(annotate_at(path, "evidence.log", "first"));
  ASSERT_TRUE(annotate_at(path, "evidence.log", "second"));
  auto back = read_file(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->context.metadata,
            (std::map<std::string, std::string>{{"contained", "the command chat.send"}, {"evidence.log", "second"}}));
  CrashReport want = r;
  want.context.metadata = back->context.metadata;
  EXPECT_EQ(*back, want);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(names_in(folder()).size(), 1u);

  EXPECT_EQ(annotate_at(folder() / "crash-gone.json", "k", "v").error().kind, ErrorKind::Io);
  orvex_testing::write_file(folder() / "crash-bad.json", "[]");
  EXPECT_EQ(annotate_at(folder() / "crash-bad.json", "k", "v").error().kind, ErrorKind::InvalidData);
  EXPECT_EQ(text_of(folder() / "crash-bad.json"), "[]");
}

TEST_F(CrashFolder, AttachmentsBesideTheirReport) {
  const CrashReport r = report_at(at(), id_for(0x42));
  const fs::path path = save_ok(r);
  const fs::path other = save_ok(report_at(at(1s), id_for(0x43)));
  const fs::path source = dir_.path() / "Orvex-2025.ips";
  orvex_testing::write_file(source, std::string("{\"h\":1}\n\x00\xFF{}", 12));

  auto ips = copy_beside(path, "macos.ips", source);
  ASSERT_TRUE(ips) << ips.error().to_string();
  EXPECT_EQ(*ips, folder() / "crash-20250304-050607-00000042.macos.ips");
  EXPECT_EQ(text_of(*ips), text_of(source));
  EXPECT_EQ(mode_of(*ips), 0600u);
  ASSERT_TRUE(write_bytes_atomically(folder() / "crash-20250304-050607-00000042.previous.log", "a\nb\n"));
  // Neither a report nor a file still being written counts as an attachment.
  orvex_testing::write_file(folder() / "crash-20250304-050607-00000042.other.json", "{}");
  orvex_testing::write_file(folder() / "crash-20250304-050607-00000042.previous.log.part", "a");
  orvex_testing::write_file(folder() / "crash-20250304-050607-00000042.json.tmp-Ab12Cd", "{");
  orvex_testing::write_file(folder() / "crash-20250304-050607-00000042x.log", "not ours: no dot after the stem");

  auto listed = attachments(folder(), r.id);
  ASSERT_TRUE(listed);
  const std::vector<Attachment> want = {
      {"crash-20250304-050607-00000042.macos.ips", (folder() / "crash-20250304-050607-00000042.macos.ips").string(),
       12},
      {"crash-20250304-050607-00000042.previous.log",
       (folder() / "crash-20250304-050607-00000042.previous.log").string(), 4},
  };
  EXPECT_EQ(*listed, want);
  EXPECT_EQ(orvex_json::to_json(want[1]),
            fmt::format(R"({{"name":"crash-20250304-050607-00000042.previous.log","path":"{}","bytes":4}})",
                        want[1].path));
  EXPECT_TRUE(siblings(other).empty());
  EXPECT_TRUE(siblings("crash-x.json").empty());  // no folder
  EXPECT_TRUE(siblings(dir_.path() / "nowhere" / "crash-x.json").empty());
  EXPECT_EQ(attachments(folder(), "no-such-id").error().kind, ErrorKind::NotFound);
  EXPECT_EQ(copy_beside(path, "x", dir_.path() / "missing.ips").error().kind, ErrorKind::Io);

  EXPECT_TRUE(remove_with_attachments(path));
  EXPECT_FALSE(remove_with_attachments(path));
  EXPECT_FALSE(fs::exists(*ips));
  EXPECT_FALSE(fs::exists(folder() / "crash-20250304-050607-00000042.previous.log"));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(folder() / "crash-20250304-050607-00000042x.log"));
}

TEST_F(CrashFolder, SavingThe51stReportDropsTheOldestName) {
  // Written first, but its name carries the latest time of all: it stays.
  const fs::path future = save_ok(report_at(at(24h * 365), id_for(0xffff)));
  std::vector<fs::path> saved;
  for (unsigned i = 0; i < 49; ++i) saved.push_back(save_ok(report_at(at(std::chrono::minutes(i)), id_for(i))));
  ASSERT_EQ(files(folder())->size(), 50u);
  ASSERT_TRUE(copy_beside(saved[0], "macos.ips", future));
  ASSERT_TRUE(copy_beside(saved[0], "previous.log", future));
  ASSERT_TRUE(copy_beside(saved[1], "previous.log", future));

  // The 51st: stamped between the others, so neither the newest nor the last one written goes.
  const fs::path last = save_ok(report_at(at(90s), id_for(0x100)));
  auto after = files(folder());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->size(), kKeptReports);
  EXPECT_FALSE(fs::exists(saved[0]));
  EXPECT_FALSE(fs::exists(fs::path(saved[0]).replace_extension(".macos.ips")));
  EXPECT_FALSE(fs::exists(fs::path(saved[0]).replace_extension(".previous.log")));
  EXPECT_TRUE(fs::exists(saved[1]));
  EXPECT_TRUE(fs::exists(fs::path(saved[1]).replace_extension(".previous.log")));
  EXPECT_TRUE(fs::exists(future));
  EXPECT_TRUE(fs::exists(last));

  // Pruning counts the report files it deleted, corrupt ones included.
  orvex_testing::write_file(folder() / "crash-00000000-000000-corrupt.json", "{");
  auto pruned = prune(folder(), 10);
  ASSERT_TRUE(pruned);
  EXPECT_EQ(*pruned, 41u);
  EXPECT_FALSE(fs::exists(folder() / "crash-00000000-000000-corrupt.json"));
  EXPECT_EQ(files(folder())->size(), 10u);
  EXPECT_TRUE(fs::exists(future));
  EXPECT_EQ(*prune(dir_.path() / "none", 0), 0u);
}

// More reports than are kept, all made within one second: their names differ only by a random id,
// so the names say nothing of their order. Pruning keeps the newest by the time inside, and never
// the report just saved, even when a clock that stands still gives every report the same time.
TEST_F(CrashFolder, ManyReportsInOneSecondKeepTheNewestAndTheOneJustSaved) {
  struct Case {
    std::string_view name;
    std::chrono::nanoseconds step;  // between two reports
  };
  for (const Case c : {Case{"a millisecond apart", 1ms}, Case{"a clock standing still", 0ns}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder());
    std::vector<fs::path> saved;
    for (int i = 0; i < 200; ++i) {
      const fs::path path = save_ok(report_at(at(c.step * i), report::new_report_id()));
      ASSERT_TRUE(fs::exists(path)) << "report " << i << " was pruned as it was saved";
      saved.push_back(path);
    }
    auto left = files(folder());
    ASSERT_TRUE(left);
    ASSERT_EQ(left->size(), kKeptReports);
    if (c.step == 0ns) continue;  // equal times have no newest
    std::vector<fs::path> newest(saved.end() - static_cast<std::ptrdiff_t>(kKeptReports), saved.end());
    std::sort(newest.begin(), newest.end());
    EXPECT_EQ(*left, newest);
  }
}

// A report stamped before all others still survives its own save; the oldest of the rest goes.
TEST_F(CrashFolder, TheReportJustSavedIsKeptEvenWhenItIsTheOldest) {
  std::vector<fs::path> saved;
  for (unsigned i = 0; i < kKeptReports; ++i) {
    saved.push_back(save_ok(report_at(at(std::chrono::seconds(i)), id_for(i))));
  }
  const fs::path late_written = save_ok(report_at(at(-1h), id_for(0x100)));
  EXPECT_TRUE(fs::exists(late_written));
  EXPECT_FALSE(fs::exists(saved[0]));
  EXPECT_EQ(files(folder())->size(), kKeptReports);
}

TEST_F(CrashFolder, OpeningMakesTheFolderPrivateWhateverTheMask) {
  using orvex_fs::ExistingFolder;
  struct Case {
    std::string_view name;
    std::optional<mode_t> before;  // the folder's mode, when it exists already
    std::function<bool(const fs::path&)> open_it;
    unsigned after;
  };
  const auto saving = [](const fs::path& f) { return save(f, report_at(at(), id_for(1))).has_value(); };
  const auto opening = [](ExistingFolder existing) {
    return [existing](const fs::path& f) { return open_folder(f, existing).has_value(); };
  };
  const Case cases[] = {
      {"a report saved where there is no folder yet", std::nullopt, saving, 0700},
      {"a report saved into an existing folder", 0755, saving, 0755},
      {"opened where there is no folder yet", std::nullopt, opening(ExistingFolder::keep), 0700},
      {"opened as the program's own folder", 0777, opening(ExistingFolder::tighten), 0700},
      {"opened as a folder the person chose", 0777, opening(ExistingFolder::keep), 0777},
  };
  const mode_t mask = ::umask(0);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path per_user = dir_.path() / std::to_string(n++) / ".orvex-desktop";
    const fs::path crashes = per_user / "crashes";
    if (c.before) {
      fs::create_directories(crashes);
      fs::permissions(crashes, static_cast<fs::perms>(*c.before));
    }
    EXPECT_TRUE(c.open_it(crashes));
    EXPECT_EQ(mode_of(crashes), c.after);
    // Folders made on the way are private too.
    if (!c.before) {
      EXPECT_EQ(mode_of(per_user), 0700u);
    }
  }
  ::umask(mask);
}

// The temporaries a writer leaves when it dies between writing and renaming: stale ones of every
// file the folder holds go when the folder is opened, a fresh one (another process may be writing
// it now) and files that are not the repository's stay.
TEST_F(CrashFolder, OpeningRemovesStaleTemporariesOfItsOwnFiles) {
  const std::vector<std::string_view> stale = {
      "crash-20250304-050607-00000001.json.tmp-Ab12Cd",
      "crash-20250304-050607-00000001.previous.log.tmp-Zz99Yy",
      "pending-crash.json.tmp-Qq11Ww",
      "session-42.json.tmp-Ee22Rr",
  };
  const std::vector<std::string_view> kept_stale = {
      "notes.txt.tmp-Ab12Cd",                       // not a file of the repository
      "crash-20250304-050607-00000001.json.tmp-1",  // not a temporary of an atomic write
  };
  const std::string fresh = "crash-20250304-050608-00000002.json.tmp-Fr35hh";
  const fs::path report = save_ok(report_at(at(), id_for(1)));
  for (const auto& names : {stale, kept_stale}) {
    for (const std::string_view name : names) {
      orvex_testing::write_file(folder() / name, "{\"id\": ");
      set_modified(folder() / name, std::chrono::system_clock::now() - 2h);
    }
  }
  orvex_testing::write_file(folder() / fresh, "{\"id\": ");

  ASSERT_TRUE(open_folder(folder(), orvex_fs::ExistingFolder::tighten));
  std::vector<std::string> want = {report.filename().string(), fresh};
  want.insert(want.end(), kept_stale.begin(), kept_stale.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names_in(folder()), want);
}

TEST_F(CrashFolder, ClearDeletesEveryReportFileAndCountsIt) {
  const fs::path a = save_ok(report_at(at(), id_for(1)));
  save_ok(report_at(at(1s), id_for(2)));
  ASSERT_TRUE(copy_beside(a, "previous.log", a));
  orvex_testing::write_file(folder() / "crash-x.json", "not json");
  orvex_testing::write_file(folder() / "crash-notes.txt", "kept");
  ASSERT_TRUE(write_pending(folder(), "going down"));
  auto cleared = clear(folder());
  ASSERT_TRUE(cleared);
  EXPECT_EQ(*cleared, 3u);
  EXPECT_EQ(names_in(folder()), (std::vector<std::string>{"crash-notes.txt", "pending-crash.json"}));
  EXPECT_EQ(*clear(folder()), 0u);
  EXPECT_EQ(*clear(dir_.path() / "none"), 0u);
}

TEST_F(CrashFolder, TextsThatAreNotUtf8AreSavedReadably) {
  CrashReport r = report_at(at(), id_for(9), "what() said \xFF\xFE");
  r.context.recent_logs = {"log \xC3"};
  const fs::path path = save_ok(r);
  auto summaries = list(folder());
  ASSERT_TRUE(summaries);
  ASSERT_EQ(summaries->size(), 1u);
  EXPECT_EQ((*summaries)[0].message, "what() said \xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(read_file(path)->context.recent_logs, std::vector<std::string>{"log \xEF\xBF\xBD"});
}

TEST_F(CrashFolder, PendingMarkerIsTakenOnce) {
  orvex_clock::ManualClock clock(orvex_clock::WallTime(at(120ms).at.time_since_epoch()));
  EXPECT_EQ(*take_pending(folder()), std::nullopt);
  ASSERT_TRUE(write_pending(folder(), "first", clock));
  ASSERT_TRUE(write_pending(folder(), "the person asked for a test crash", clock));
  const fs::path path = folder() / "pending-crash.json";
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(text_of(path), fmt::format("{{\n  \"message\": \"the person asked for a test crash\",\n"
                                       "  \"created_at\": \"2025-03-04T05:06:07.120+00:00\",\n  \"pid\": {}\n}}",
                                       ::getpid()));
  auto taken = take_pending(folder());
  ASSERT_TRUE(taken);
  ASSERT_TRUE(taken->has_value());
  EXPECT_EQ(**taken, (PendingMarker{"the person asked for a test crash", "2025-03-04T05:06:07.120+00:00",
                                    static_cast<std::uint32_t>(::getpid())}));
  EXPECT_EQ(*take_pending(folder()), std::nullopt);

  ASSERT_TRUE(write_pending(folder(), "std::bad_alloc \xFF", clock));
  EXPECT_EQ((*take_pending(folder()))->message, "std::bad_alloc \xEF\xBF\xBD");

  for (std::string_view corrupt : {"{", R"({"message": "m", "created_at": "t"})", R"({"message": "m", "created_at": "t", "pid": -1})"}) {
    orvex_testing::write_file(path, corrupt);
    auto bad = take_pending(folder());
    ASSERT_FALSE(bad) << corrupt;
    EXPECT_EQ(bad.error().kind, ErrorKind::InvalidData);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(*take_pending(folder()), std::nullopt);
  }
}

TEST_F(CrashFolder, SessionMarkers) {
  EXPECT_TRUE(sessions(folder())->empty());
  EXPECT_TRUE(remove_session(folder(), 77));  // nothing there: fine

  const SessionMarker late{300, at(10s), "1.2.0"};
  const SessionMarker early{100, at(), "1.1.0"};
  const SessionMarker tie{200, at(), "1.1.0"};
  for (const auto& m : {late, tie, early}) ASSERT_TRUE(write_session(folder(), m));
  EXPECT_EQ(text_of(folder() / "session-300.json"),
            "{\n  \"pid\": 300,\n  \"startedAt\": \"2025-03-04T05:06:17Z\",\n  \"version\": \"1.2.0\"\n}");
  EXPECT_EQ(mode_of(folder() / "session-300.json"), 0600u);
  orvex_testing::write_file(folder() / "session-400.json", "{\"pid\": 400}");
  orvex_testing::write_file(folder() / "session-500.json", "garbage");
  orvex_testing::write_file(folder() / "session-600.txt", "ignored");
  orvex_testing::write_file(folder() / "sessions.json", "ignored");

  auto markers = sessions(folder());
  ASSERT_TRUE(markers);
  EXPECT_EQ(*markers, (std::vector<SessionMarker>{early, tie, late}));  // oldest first, ties in name order
  EXPECT_FALSE(fs::exists(folder() / "session-400.json"));
  EXPECT_FALSE(fs::exists(folder() / "session-500.json"));
  EXPECT_TRUE(fs::exists(folder() / "session-600.txt"));
  EXPECT_TRUE(fs::exists(folder() / "sessions.json"));

  ASSERT_TRUE(remove_session(folder(), 200));
  EXPECT_EQ(*sessions(folder()), (std::vector<SessionMarker>{early, late}));
}

// A run that writes its markers and is then killed, as a crash or a forced quit would end it: the
// next run finds both markers, and a run that ended cleanly leaves none.
TEST_F(CrashFolder, MarkersOutliveARunThatDidNotEndCleanly) {
  auto run = [this](bool clean) -> pid_t {
    const pid_t child = ::fork();
    if (child == 0) {
      const auto pid = static_cast<std::uint32_t>(::getpid());
      const bool ok = write_session(folder(), {pid, at(), "9.9.9"}).has_value() &&
                      (clean || write_pending(folder(), "out of memory").has_value());
      if (!ok) ::_exit(2);
      if (clean) ::_exit(remove_session(folder(), pid) ? 0 : 3);
      ::raise(SIGKILL);
      ::_exit(4);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    if (clean) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }
    return child;
  };

  run(true);
  EXPECT_TRUE(sessions(folder())->empty());
  EXPECT_EQ(*take_pending(folder()), std::nullopt);

  const pid_t killed = run(false);
  auto pending = take_pending(folder());
  ASSERT_TRUE(pending);
  ASSERT_TRUE(pending->has_value());
  EXPECT_EQ((*pending)->message, "out of memory");
  EXPECT_EQ((*pending)->pid, static_cast<std::uint32_t>(killed));
  EXPECT_TRUE(report::parse_timestamp((*pending)->created_at));
  auto left = sessions(folder());
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, (std::vector<SessionMarker>{{static_cast<std::uint32_t>(killed), at(), "9.9.9"}}));

  // Accounted for: the next start removes it.
  ASSERT_TRUE(remove_session(folder(), static_cast<std::uint32_t>(killed)));
  EXPECT_TRUE(sessions(folder())->empty());
  EXPECT_EQ(*take_pending(folder()), std::nullopt);
}

TEST(LogsDir, HiddenInTheHomeFolder) {
  const char* saved = std::getenv("HOME");
  const std::optional<std::string> home = saved ? std::optional<std::string>(saved) : std::nullopt;
  struct Case {
    const char* home;
    fs::path want;
  };
  const Case cases[] = {
      {"/home/u", "/home/u/.orvex-desktop"},
      {"", ".orvex-desktop/logs"},
      {nullptr, ".orvex-desktop/logs"},
  };
  for (const Case& c : cases) {
    if (c.home) {
      ::setenv("HOME", c.home, 1);
    } else {
      ::unsetenv("HOME");
    }
    EXPECT_EQ(logs_dir("orvex-desktop"), c.want) << (c.home ? c.home : "unset");
  }
  if (home) {
    ::setenv("HOME", home->c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

}  // namespace
}  // namespace orvex_crash_reports::crash_repository
