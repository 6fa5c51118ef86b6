// The document store on real files in both modes: key paths, bounded and private reads, private
// values, leases, the failure of a blocking task, the sweep of crash leftovers and a writer killed
// in the middle of its installs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/process/executable.h"
#include "libs/platform/process/spawn.h"
#include "libs/protocol/types/orvexcode-protocol/identity.h"
#include "libs/storage/orvexcode-storage/json.h"
#include "libs/storage/orvexcode-storage/tests/faulty_files.h"
#include "libs/storage/orvexcode-storage/tests/support.h"
#include "libs/storage/orvexcode-storage/transaction.h"
#include "libs/storage/orvexcode-storage/verified_write_adapter.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"

namespace orvexcode_storage {
namespace {

namespace fs = std::filesystem;
namespace texts = error::texts;
using error::StorageError;
using json::JsonStorage;
using json::Key;
using orvexcode_protocol::identity::Identifier;
using orvexcode_protocol::identity::Kind;
using test_support::Call;
using test_support::FaultyFiles;
using test_support::mode_of;
using test_support::read_text;
using test_support::temporaries_in;
using test_support::text_of;

// A writer that installs two documents in turn until it is killed, as a copy of this program:
// ORVEX_STORE_WRITER names the mode ("verified" or "plain") and ORVEX_STORE_ROOT the root.
constexpr std::size_t kWriterSize = 1 << 20;

[[maybe_unused]] const bool writer_ran = [] {
  const char* mode = std::getenv("ORVEX_STORE_WRITER");
  if (mode == nullptr) return false;
  const fs::path root = std::getenv("ORVEX_STORE_ROOT");
  const orvex_clock::SystemClock clock;
  const std::string documents[] = {std::string(kWriterSize, 'a'), std::string(kWriterSize, 'b')};
  for (std::size_t i = 0;; ++i) {
    const std::string& bytes = documents[i % 2];
    const auto done =
        std::string_view(mode) == "verified"
            ? verified_write_adapter::install(files::system_files(), clock, root, root / "doc.json", bytes)
            : transaction::persistence::install_serialized(files::system_files(), clock, root / "doc.json", bytes);
    if (!done) ::_exit(1);
  }
}();

struct Note {
  std::string text;
  static auto json_record() { return orvex_json::record<Note>("Note", orvex_json::field("text", &Note::text)); }
};

class Store : public ::testing::Test {
 protected:
  JsonStorage store(bool verified, std::shared_ptr<files::Files> files = nullptr) {
    return JsonStorage(root_, verified, clock_, std::move(files));
  }
  template <class T>
  T run(orvex_engine::Task<T> task) {
    return orvex_engine::block_on(engine_, std::move(task));
  }

  orvex_testing::TempDir tmp_{"orvex-store"};
  fs::path root_ = tmp_.path() / "root";
  std::shared_ptr<orvex_clock::ManualClock> clock_ =
      std::make_shared<orvex_clock::ManualClock>(std::chrono::system_clock::now());
  orvex_engine::Engine engine_{1, 2};
};

TEST_F(Store, MapsKeysToDocumentPaths) {
  struct Case {
    Key key;
    std::string expected;  // the path below the root, or the refusal
    bool refused = false;
  };
  const Case cases[] = {
      {{"a", "b.txt"}, "a/b.json"},
      {{"a", "b.c"}, "a/b.json"},
      {{".hidden"}, ".hidden.json"},
      {{"doc"}, "doc.json"},
      {{"v1.2.3"}, "v1.2.json"},
      {{"trailing."}, "trailing.json"},
      {{"..x"}, "..json"},
      {{"sp ace", "ünï côdé"}, "sp ace/ünï côdé.json"},
      {{}, "Key cannot be empty", true},
      {{"a", ""}, "Invalid key component: ", true},
      {{"a/b"}, "Invalid key component: a/b", true},
      {{"..", "x"}, "Invalid key component: ..", true},
      {{"a", "."}, "Invalid key component: .", true},
      {{"a\\b"}, "Invalid key component: a\\b", true},
  };
  const JsonStorage s = store(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const auto path = s.key_to_path(c.key);
    if (c.refused) {
      ASSERT_FALSE(path);
      EXPECT_EQ(text_of(path.error()), c.expected);
    } else {
      ASSERT_TRUE(path);
      EXPECT_EQ(*path, root_ / c.expected);
    }
  }
}

TEST_F(Store, ReadsWithinTheBoundInBothModes) {
  for (const bool verified : {true, false}) {
    SCOPED_TRACE(verified ? "verified" : "plain");
    fs::remove_all(root_);
    const JsonStorage s = store(verified);
    const auto missing = run(s.read_bounded_with_policy({"no", "such"}, 100, false));
    ASSERT_TRUE(missing) << missing.error().to_string();
    EXPECT_FALSE(missing->has_value());

    ASSERT_TRUE(run(s.install_document_with_policy({"a", "doc"}, "0123456789", false)));
    const auto exact = run(s.read_bounded_with_policy({"a", "doc"}, 10, false));
    ASSERT_TRUE(exact && exact->has_value());
    EXPECT_EQ(**exact, "0123456789");
    const auto over = run(s.read_bounded_with_policy({"a", "doc"}, 9, false));
    ASSERT_FALSE(over);
    EXPECT_EQ(text_of(over.error()), texts::kTooLarge);
    const auto unbounded =
        run(s.read_bounded_with_policy({"a", "doc"}, std::numeric_limits<std::uint64_t>::max(), false));
    ASSERT_FALSE(unbounded);
    EXPECT_EQ(text_of(unbounded.error()), texts::kInvalidBound);
    EXPECT_TRUE(temporaries_in(root_ / "a").empty());
  }
}

TEST_F(Store, PrivateValuesAreOwnerOnlyWhateverTheMode) {
  for (const bool verified : {true, false}) {
    SCOPED_TRACE(verified ? "verified" : "plain");
    fs::remove_all(root_);
    const JsonStorage s = store(verified);
    ASSERT_TRUE(run(s.write_private_json<Note>({"state", "note"}, Note{"hi"})));
    EXPECT_EQ(read_text(root_ / "state" / "note.json"), "{\n  \"text\": \"hi\"\n}");
    EXPECT_EQ(mode_of(root_ / "state" / "note.json"), 0600);
    EXPECT_EQ(mode_of(root_ / "state"), 0700);
    EXPECT_EQ(mode_of(root_), 0700);
    const auto read = run(s.read_private_json<Note>({"state", "note"}));
    ASSERT_TRUE(read && read->has_value());
    EXPECT_EQ((*read)->text, "hi");
    const auto none = run(s.read_private_json<Note>({"state", "other"}));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());

    fs::permissions(root_ / "state" / "note.json", fs::perms(0644));
    const auto loose = run(s.read_private_json<Note>({"state", "note"}));
    ASSERT_FALSE(loose);
    EXPECT_EQ(text_of(loose.error()), texts::kPrivateUnsafe);
    const auto overwrite = run(s.write_private_json<Note>({"state", "note"}, Note{"again"}));
    ASSERT_FALSE(overwrite);
    EXPECT_EQ(text_of(overwrite.error()), texts::kPrivateUnsafe);
  }
}

TEST_F(Store, PrivateValuesAreBoundedTo8192Bytes) {
  const JsonStorage s = store(true);
  // The indented form of a Note adds 16 bytes to its text.
  const auto too_large = run(s.write_private_json<Note>({"big"}, Note{std::string(8193 - 16, 'x')}));
  ASSERT_FALSE(too_large);
  EXPECT_EQ(text_of(too_large.error()), texts::kPrivateTooLarge);
  EXPECT_FALSE(fs::exists(root_));  // refused before anything was made

  ASSERT_TRUE(run(s.write_private_json<Note>({"big"}, Note{std::string(8192 - 16, 'x')})));
  EXPECT_EQ(fs::file_size(root_ / "big.json"), 8192u);
  const auto read = run(s.read_private_json<Note>({"big"}));
  ASSERT_TRUE(read && read->has_value());

  orvex_testing::write_file(root_ / "broken.json", "{\"text\": 5}");
  fs::permissions(root_ / "broken.json", fs::perms(0600));
  const auto broken = run(s.read_private_json<Note>({"broken"}));
  ASSERT_FALSE(broken);
  ASSERT_TRUE(broken.error().is<StorageError::Json>());
  EXPECT_EQ(broken.error().as<StorageError::Json>()->error.message, "invalid type: integer `5`, expected a string");
}

TEST_F(Store, PlainInstallsReplaceThroughAUniqueTemporary) {
  const JsonStorage s = store(false);
  std::vector<std::string> seen;
  auto files = std::make_shared<FaultyFiles>();
  files->before = [&](Call call, std::string_view name) {
    if (call == Call::rename_at) seen.emplace_back(fs::path(std::string(name)).filename().string());
  };
  const JsonStorage watched = store(false, files);
  ASSERT_TRUE(run(watched.install_document_with_policy({"a", "b", "doc.txt"}, "one", false)));
  ASSERT_TRUE(run(s.install_document_with_policy({"a", "b", "doc.txt"}, "two", false)));
  EXPECT_EQ(read_text(root_ / "a" / "b" / "doc.json"), "two");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].starts_with("doc.msg_") && seen[0].ends_with(".tmp")) << seen[0];
  EXPECT_TRUE(temporaries_in(root_ / "a" / "b").empty());

  const auto no_parent = transaction::persistence::install_serialized(files::system_files(), *clock_, "/", "x");
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(text_of(no_parent.error()), texts::kMissingParent);
}

TEST_F(Store, InstallsAreLoggedWithTheirPath) {
  auto& log = orvex_testing::captured_log();
  log.take();
  ASSERT_TRUE(run(store(true).install_document_with_policy({"doc"}, "x", false)));
  bool logged = false;
  for (const auto& line : log.take()) {
    logged |= line.level == orvex_log::Level::debug && line.target == JsonStorage::kLogTarget &&
              line.text == "Writing to storage path=" + (root_ / "doc.json").string();
  }
  EXPECT_TRUE(logged);
}

TEST_F(Store, AFailedBlockingTaskIsATaskError) {
  auto files = std::make_shared<FaultyFiles>();
  files->before = [](Call, std::string_view) { throw std::runtime_error("the disk caught fire"); };
  const auto read = run(store(true, files).read_bounded_with_policy({"doc"}, 10, false));
  ASSERT_FALSE(read);
  ASSERT_TRUE(read.error().is<StorageError::Task>());
  EXPECT_EQ(read.error().as<StorageError::Task>()->message, "the disk caught fire");
}

TEST_F(Store, AnOperationLeaseExcludesOthersUntilDropped) {
  for (const bool verified : {true, false}) {
    SCOPED_TRACE(verified ? "verified" : "plain");
    const JsonStorage s = store(verified);
    {
      auto first = run(s.try_operation_lease({"a", "b.txt"}));
      ASSERT_TRUE(first) << first.error().to_string();
      EXPECT_EQ(first->verified(), verified);
      const auto second = run(s.try_operation_lease({"a", "b.c"}));  // the same document
      ASSERT_FALSE(second);
      EXPECT_TRUE(second.error().is<StorageError::Contended>());
    }
    EXPECT_TRUE(fs::exists(root_ / "a" / "b.running.lock"));
    EXPECT_TRUE(run(s.try_operation_lease({"a", "b"})));
  }
}

std::string temporary_name(std::string_view stem, orvex_clock::WallTime made) {
  return std::string(stem) + "." + Identifier::ascending(Kind::Message, orvex_clock::ManualClock(made)) + ".tmp";
}

TEST_F(Store, TheSweepRemovesOnlyOldLeftovers) {
  using std::chrono::hours;
  const auto now = clock_->now();
  const auto old = now - hours(25);
  const fs::path sub = root_ / "a" / "b";
  const fs::path outside = tmp_.path() / "outside";
  fs::create_directories(sub);
  fs::create_directories(outside);
  const std::vector<fs::path> removed = {root_ / temporary_name("", old), root_ / temporary_name("doc", old),
                                         sub / temporary_name("", old), sub / temporary_name(".hidden", old)};
  const std::string young = temporary_name("", now - hours(23));
  const std::string old_name = temporary_name("", old);
  std::string upper = old_name;
  for (std::size_t i = 5; i < upper.size() - 4; ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  const std::vector<fs::path> kept = {
      root_ / young,
      root_ / "doc.json",
      root_ / "doc.running.lock",
      root_ / (old_name + ".bak"),
      root_ / upper,
      root_ / ("x" + old_name.substr(1)),                    // no dot before the identifier
      root_ / temporary_name("", old).replace(2, 3, "prt"),  // another kind's identifier
      outside / old_name,                                    // reached only through a link
      outside / "linked",                                    // its second link below carries a leftover's name
  };
  for (const auto& path : removed) orvex_testing::write_file(path, "left");
  for (const auto& path : kept) orvex_testing::write_file(path, "kept");
  fs::create_directory_symlink(outside, root_ / "link");
  fs::create_symlink(outside / "victim", sub / temporary_name("", old));
  fs::create_hard_link(outside / "linked", sub / temporary_name("doc", old));

  const JsonStorage s = store(true);
  const auto swept = run(s.sweep_leftovers());
  ASSERT_TRUE(swept) << swept.error().to_string();
  EXPECT_EQ(*swept, removed.size());
  for (const auto& path : removed) EXPECT_FALSE(fs::exists(path)) << path;
  for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
  EXPECT_EQ(temporaries_in(sub).size(), 2u);  // the link and the hard link

  fs::remove_all(root_);
  const auto nothing = run(s.sweep_leftovers());
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, 0u);
}

// Opening the store (its first operation, whichever) sweeps the temporaries of writers that ended
// before this process started, in every folder below the root; one made since (another writer's
// install in flight) stays.
TEST_F(Store, OpeningSweepsTheLeftoversOfEndedWriters) {
  enum class First { read, install, lease };
  struct Case {
    const char* name;
    First first;
    bool verified;
  };
  const Case cases[] = {
      {"read", First::read, true},
      {"plain install", First::install, false},
      {"lease", First::lease, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directories(root_ / "a");
    fs::permissions(root_, fs::perms(0700));
    fs::permissions(root_ / "a", fs::perms(0700));
    // Named with the time now, so that only the time of their last change tells them apart.
    const std::vector<fs::path> left = {root_ / temporary_name("doc", clock_->now()),
                                        root_ / "a" / temporary_name("", clock_->now())};
    const fs::path in_flight = root_ / temporary_name("", clock_->now());
    for (const auto& path : left) {
      orvex_testing::write_file(path, "left by a killed writer");
      ASSERT_TRUE(orvex_testing::age_file(path, std::chrono::hours(1)));
    }
    orvex_testing::write_file(in_flight, "another writer's");

    const JsonStorage s = store(c.verified);
    switch (c.first) {
      case First::read:
        ASSERT_TRUE(run(s.read_bounded_with_policy({"doc"}, 100, false)));
        break;
      case First::install:
        ASSERT_TRUE(run(s.install_document_with_policy({"doc"}, "new", false)));
        break;
      case First::lease:
        ASSERT_TRUE(run(s.try_operation_lease({"doc"})));
        break;
    }
    for (const auto& path : left) EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::exists(in_flight));
  }
}

// A writer killed at any moment of its installs leaves one whole document; the sweep takes its
// temporaries only once they are old.
TEST_F(Store, AWriterKilledMidInstallLeavesAWholeDocument) {
  const auto self = orvex_process::own_executable();
  ASSERT_TRUE(self);
  for (const char* mode : {"verified", "plain"}) {
    SCOPED_TRACE(mode);
    // The writer names its temporaries on the real clock; the store's clock starts there too.
    clock_ = std::make_shared<orvex_clock::ManualClock>(std::chrono::system_clock::now());
    fs::remove_all(root_);
    fs::create_directories(root_);
    const auto writer = orvex_process::spawn({.program = *self,
                                              .args = {"--gtest_filter=-*"},
                                              .env = {{"ORVEX_STORE_WRITER", mode}, {"ORVEX_STORE_ROOT", root_}}});
    ASSERT_TRUE(writer) << writer.error().message();
    EXPECT_TRUE(orvex_testing::eventually([&] { return fs::exists(root_ / "doc.json"); }));
    ::kill(*writer, SIGKILL);
    const auto status = orvex_process::wait_for(*writer);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status));

    const std::string document = read_text(root_ / "doc.json");
    ASSERT_EQ(document.size(), kWriterSize);
    EXPECT_TRUE(document == std::string(kWriterSize, 'a') || document == std::string(kWriterSize, 'b'));

    const JsonStorage s = store(std::string_view(mode) == "verified");
    const auto left = temporaries_in(root_).size();
    const auto young = run(s.sweep_leftovers());
    ASSERT_TRUE(young);
    EXPECT_EQ(*young, 0u);
    clock_->advance(std::chrono::hours(25));
    const auto swept = run(s.sweep_leftovers());
    ASSERT_TRUE(swept);
    EXPECT_EQ(*swept, left);
    EXPECT_TRUE(temporaries_in(root_).empty());
    EXPECT_EQ(read_text(root_ / "doc.json"), document);
  }
}

}  // namespace
}  // namespace orvexcode_storage
