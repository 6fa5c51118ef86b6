// The real program, headless in its own HOME, started over a profile whose files are not what
// they should be: in place of each file the start reads stands a FIFO nobody writes to, a link to
// the zero device or a file over its store's bound. Each start answers on the command port, its
// log (or its standard error, before the log runs) says what was set aside or left unread, and
// it ends cleanly.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "desktop/crash-reports/support.h"
#include "desktop/diagnostics/ring.h"
#include "desktop/settings/store.h"
#include "desktop/shell/startup/tests/fake_provider.h"
#include "libs/platform/fs/file.h"
#include "libs/sourcebook/sb-service/library.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"
#include "libs/testing/scripted_server.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;

// Lines of the log's own form, `size` bytes of them.
std::string log_lines(std::size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) text += "00:00:00.000  info orvex an older line " + std::to_string(i) + "\n";
  return text;
}

// A JSON object holding one string member "pad", `size` bytes in all.
std::string padded_object(std::size_t size) {
  const std::string head = R"({"pad":")";
  return head + std::string(size - head.size() - 2, 'p') + "\"}";
}

// `sparse`: a file of 1.2 GiB made by truncation, which takes no room on the disk and holds no line
// feed, for a reader whose bound is far above what a small fixture shows.
// The folder of the profile's one memory, once the start has made it.
std::optional<fs::path> memory_folder(const fs::path& profile) {
  std::optional<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(profile / "memory_engine" / "store" / "memories", ec)) {
    if (fs::exists(entry.path() / "meta.json")) found = entry.path();
  }
  return found;
}

// The files of `folder` of the sparse file's size, wherever they were kept.
std::size_t sparse_files(const fs::path& folder) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    n += entry.is_regular_file() && entry.file_size() == 1288490189u ? 1 : 0;
  }
  return n;
}

void remove_sparse_files(const fs::path& folder) {
  std::error_code ec;
  std::vector<fs::path> going;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.is_regular_file() && entry.file_size() == 1288490189u) going.push_back(entry.path());
  }
  for (const fs::path& path : going) fs::remove(path, ec);
}

enum class Put { fifo, zero_device, oversized, sparse };

constexpr off_t kSparseBytes = off_t{1288490189};

struct Shape {
  Put put;
  std::string logged;  // a part of the log or the standard error; empty: nothing need be said
};

struct ProfileFile {
  const char* name;
  fs::path relative;                 // inside the profile
  std::string (*oversized)();        // the content over its store's bound
  const char* trigger;               // a command that reads the file, when the start does not
  std::vector<Shape> shapes;
};

TEST(ProfileShapesProgram, EveryFileTheStartReadsIsReadAsARegularFileWithinItsBound) {
  orvex_testing::TempDir dir{"orvex-profile-shapes"};
  const fs::path home = dir.path() / "home";
  const fs::path profile = home / ".orvex-desktop";
  // Out of demo mode, so that the provider's status reads the saved keys; nothing is asked of it.
  orvex_testing::ScriptedServer provider;
  ASSERT_EQ(orvex_desktop::testing::use_fake_provider(profile, provider), "");
  {
    // A first run makes the rest of the profile: the lock, the log, the first book, the rings.
    orvex_testing::Launch first(ORVEX_DESKTOP_BINARY, home);
    const auto port = first.port();
    ASSERT_TRUE(port.has_value()) << first.err();
    orvex_testing::command_result(static_cast<std::uint16_t>(*port), "system.ping", "{}");
    ASSERT_TRUE(orvex_testing::eventually([&] { return memory_folder(profile).has_value(); }));
    ASSERT_TRUE(first.stop()) << first.err();
  }
  const fs::path memory = fs::relative(*memory_folder(profile), profile);
  const std::string not_regular = "not a regular file";
  const std::string kept_aside = "was no regular file; it is kept aside as";
  const ProfileFile files[] = {
      {"the log", "orvex.log", [] { return log_lines(orvex_crash_reports::support_adapter::kLogTailBytes + (8u << 20)); },
       nullptr,
       {{Put::fifo, "the log " + (profile / "orvex.log").string() + " " + kept_aside},
        {Put::zero_device, "the log " + (profile / "orvex.log").string() + " " + kept_aside},
        {Put::oversized, ""}}},
      {"the log's older file", "orvex.log.1",
       [] { return log_lines(orvex_crash_reports::support_adapter::kLogTailBytes + (8u << 20)); }, nullptr,
       {{Put::fifo, "the log " + (profile / "orvex.log.1").string() + " is not read: " + not_regular},
        {Put::zero_device, "the log " + (profile / "orvex.log.1").string() + " is not read: " + not_regular},
        {Put::oversized, ""}}},
      {"the instance lock", "instance.lock", [] { return std::string(1u << 20, '7'); }, nullptr,
       {{Put::fifo, "instance: " + (profile / "instance.lock").string() + " " + kept_aside},
        {Put::zero_device, "instance: " + (profile / "instance.lock").string() + " " + kept_aside},
        {Put::oversized, ""}}},
      {"the settings", "settings.json", [] { return padded_object(orvex_settings::settings::kSettingsFileBytes + 1); },
       nullptr,
       {{Put::fifo, not_regular},
        {Put::zero_device, not_regular},
        {Put::oversized, "is over " + std::to_string(orvex_settings::settings::kSettingsFileBytes) + " bytes; kept it as"}}},
      {"the update's hand-over record", "update-handover.json", [] { return padded_object((64u << 10) + 1); }, nullptr,
       {{Put::fifo, "update-handover.json cannot be read: " + not_regular},
        {Put::zero_device, "update-handover.json cannot be read: " + not_regular},
        {Put::oversized, "update-handover.json cannot be read: File too large"}}},
      {"the first book's manifest", "sourcebooks/books/my-sourcebook/book.json",
       [] { return padded_object(sb_service::library::kManifestBytes + 1); }, nullptr,
       {{Put::fifo, "book.json cannot be read: " + not_regular},
        {Put::zero_device, "book.json cannot be read: " + not_regular},
        {Put::oversized, "book.json cannot be read: File too large"}}},
      {"a diagnostic ring", "diagnostics/mail.jsonl",
       [] { return log_lines(orvex_diagnostics::ring_repository::kTailBytes + (1u << 20)); }, nullptr,
       {{Put::fifo, "mail.jsonl is not read: " + not_regular},
        {Put::zero_device, "mail.jsonl is not read: " + not_regular},
        {Put::oversized, ""}}},
      {"the provider credentials", "provider-credentials.json", [] { return padded_object((1u << 20) + 1); },
       "providers.status",  // with a provider that needs one, it looks for its key
       {{Put::fifo, "provider-credentials.json cannot be read, so no saved key is used: " + not_regular},
        {Put::zero_device, "provider-credentials.json cannot be read, so no saved key is used: " + not_regular},
        {Put::oversized, "provider-credentials.json cannot be read, so no saved key is used: File too large"}}},
      {"the memory's event log", memory / "events.jsonl", nullptr, nullptr,
       {{Put::fifo, "the event log " + (profile / memory / "events.jsonl").string() + " does not read"},
        {Put::zero_device, "the event log " + (profile / memory / "events.jsonl").string() + " does not read"},
        {Put::sparse, "the event log " + (profile / memory / "events.jsonl").string() +
                          " does not read (cannot be read: File too large); it is kept as it was in"}}},
      {"the memory's snapshot index", memory / "snapshots.index.jsonl", nullptr, nullptr,
       {{Put::fifo, "the snapshot index " + (profile / memory / "snapshots.index.jsonl").string() + " does not read"},
        {Put::zero_device, "the snapshot index " + (profile / memory / "snapshots.index.jsonl").string() + " does not read"},
        {Put::sparse, "File too large); it is kept as it was in"}}},
  };
  for (const ProfileFile& f : files) {
    const fs::path file = profile / f.relative;
    for (const Shape& shape : f.shapes) {
      SCOPED_TRACE(std::string(f.name) + (shape.put == Put::fifo         ? " as a FIFO"
                                          : shape.put == Put::zero_device ? " as a link to the zero device"
                                          : shape.put == Put::sparse      ? " of 1.2 GiB"
                                                                          : " over its bound"));
      // What the file held, put back after the row; none when there was none.
      const std::optional<std::string> kept = orvex_fs::read_if_present(file).value_or(std::nullopt);
      std::error_code ignored;
      fs::remove_all(file, ignored);
      fs::create_directories(file.parent_path());
      switch (shape.put) {
        case Put::fifo: ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); break;
        case Put::zero_device: fs::create_symlink("/dev/zero", file); break;
        case Put::oversized: orvex_testing::write_file(file, f.oversized()); break;
        case Put::sparse:
          orvex_testing::write_file(file, "");
          ASSERT_EQ(::truncate(file.c_str(), kSparseBytes), 0);
          break;
      }
      {
        orvex_testing::Launch run(ORVEX_DESKTOP_BINARY, home);
        const auto port = run.port();
        ASSERT_TRUE(port.has_value()) << run.err();
        const auto at = static_cast<std::uint16_t>(*port);
        EXPECT_FALSE(orvex_testing::command_result(at, "system.ping", "{}").is_null());
        if (f.trigger != nullptr) orvex_testing::command(at, f.trigger, "{}");
        if (!shape.logged.empty()) {
          EXPECT_TRUE(orvex_testing::eventually(
              [&] { return (run.log() + run.err()).find(shape.logged) != std::string::npos; }))
              << run.log() << run.err();
        }
        EXPECT_TRUE(run.stop()) << run.err();
      }
      // A file the start would not read is kept aside, or left where it is, never cut.
      if (shape.put == Put::sparse) EXPECT_EQ(sparse_files(file.parent_path()), 1u);
      remove_sparse_files(file.parent_path());
      fs::remove_all(file, ignored);
      if (kept) orvex_testing::write_file(file, *kept);
    }
  }
}

}  // namespace
