// The memory runtime on real folders: the coordination store's documents and writer lease, the
// real catalogue of memories behind the tests' service, a real second process holding the lease,
// and a child killed with SIGKILL at each step of a first start.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "libs/ai/dudo-memory-runtime/manage.h"
#include "libs/ai/dudo-memory-runtime/runtime.h"
#include "libs/ai/dudo-memory-runtime/tests/catalog_service.h"
#include "libs/ai/memory-storage/catalog.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/storage/orvexcode-storage/tests/faulty_files.h"
#include "libs/testing/files.h"
#include "libs/testing/flock_holder.h"
#include "libs/testing/reporting_child.h"
#include "libs/testing/eventually.h"

namespace dudo_memory_runtime {
namespace {

namespace fs = std::filesystem;
using orvex_testing::read_file;
using orvex_testing::write_file;
using test_support::CatalogService;

constexpr std::string_view kWriter = "This Orvex memory profile already has a writer";

// A service maker that keeps the last service made for the test to look at, with `hook` as the
// service's hook.
struct Services {
  std::function<void(std::string_view, std::string_view)> hook = [](std::string_view, std::string_view) {};
  std::shared_ptr<CatalogService> last;
  BuildService maker() {
    return [this](ServiceParts parts) -> std::expected<std::shared_ptr<MemoryServicePort>, std::string> {
      auto service = std::make_shared<CatalogService>(std::move(parts));
      service->before = [this](std::string_view call, std::string_view id) { hook(call, id); };
      last = service;
      return std::shared_ptr<MemoryServicePort>(service);
    };
  }
};

std::expected<std::shared_ptr<MemoryRuntime>, std::string> open_on(
    orvex_engine::Engine& engine, const fs::path& root, Services& services,
    std::shared_ptr<orvexcode_storage::files::Files> files = nullptr) {
  return orvex_engine::block_on(
      engine, MemoryRuntime::open_with(root, nullptr, desktop_options(), services.maker(), std::move(files)));
}

// A child started from this test program that opens the profile at ORVEX_RUNTIME_ROOT and, at the
// step ORVEX_RUNTIME_STOP names, reports "stopped" and waits to be killed: "pending" once the
// reservation is written, "created" once the memory exists, "account" once the account state is.
[[maybe_unused]] const bool crash_child_ran = [] {
  const char* stop = std::getenv("ORVEX_RUNTIME_STOP");
  if (stop == nullptr) return false;
  const std::string step = stop;
  const auto park = [] {
    orvex_testing::report_progress("stopped");
    for (;;) ::pause();
  };
  Services services;
  auto files = std::make_shared<orvexcode_storage::test_support::FaultyFiles>();
  const fs::path account = fs::path(std::getenv("ORVEX_RUNTIME_ROOT")) / "memory_engine" / "coordination" /
                           "orvex_memory" / "account.json";
  // The first file call once the account state is in place: the selection is not written yet.
  files->before = [=](orvexcode_storage::test_support::Call, std::string_view) {
    if (step == "account" && fs::exists(account)) park();
  };
  services.hook = [&](std::string_view call, std::string_view) {
    if ((step == "pending" && call == "get") || (step == "created" && call == "created")) park();
  };
  orvex_engine::Engine engine(2, 2);
  (void)open_on(engine, std::getenv("ORVEX_RUNTIME_ROOT"), services, files);
  ::_exit(3);  // never reached the step
}();

class Runtime : public ::testing::Test {
 protected:
  std::expected<std::shared_ptr<MemoryRuntime>, std::string> open(
      std::shared_ptr<orvexcode_storage::files::Files> files = nullptr) {
    return open_on(engine_, root_, services_, std::move(files));
  }
  template <class T>
  T run(orvex_engine::Task<T> task) {
    return orvex_engine::block_on(engine_, std::move(task));
  }
  std::vector<std::string> memories() {
    const orvex_clock::SystemClock clock;
    auto catalog = memory_storage::catalog::FsCatalog::create(root_ / "memory_engine" / "store", clock);
    if (!catalog) return {"(no catalogue)"};
    auto ids = (*catalog)->list_ids();
    return ids ? *ids : std::vector<std::string>{"(unlisted)"};
  }
  std::optional<std::string> document(std::string_view name) {
    const fs::path path = coordination_ / "orvex_memory" / name;
    if (!fs::exists(path)) return std::nullopt;
    return read_file(path);
  }
  // Writes the selection document as given.
  void plant_selection(std::string_view text) { write_private(coordination_ / "orvex_memory" / "selection.json", text); }
  void plant_account(std::string_view text) { write_private(coordination_ / "orvex_memory" / "account.json", text); }
  static void write_private(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    for (fs::path p = path.parent_path(); p.filename() != "memory_engine"; p = p.parent_path()) ::chmod(p.c_str(), 0700);
    write_file(path, text);
    ::chmod(path.c_str(), 0600);
  }
  // A memory made in the catalogue directly.
  std::string make_memory(std::string id, std::string name) {
    const orvex_clock::SystemClock clock;
    auto catalog = memory_storage::catalog::FsCatalog::create(root_ / "memory_engine" / "store", clock);
    EXPECT_TRUE(catalog);
    auto meta = memory_domain::memory::MemoryMeta::create(id, std::move(name),
                                                          memory_domain::config::MemoryConfig::unconfigured());
    EXPECT_TRUE((*catalog)->create(id, meta));
    return id;
  }
  // Checks the profile ends Ready with exactly one "Personal" memory, default, selected and personal.
  void expect_one_personal() {
    {
      auto opened = open();
      ASSERT_TRUE(opened) << opened.error();
      auto catalogue = run((*opened)->catalogue());
      ASSERT_TRUE(catalogue) << catalogue.error();
      ASSERT_EQ(catalogue->memories.size(), 1u);
      EXPECT_EQ(catalogue->memories[0].name, "Personal");
      services_.last.reset();
    }
    const auto ids = memories();
    ASSERT_EQ(ids.size(), 1u);
    const auto selection = read_selection(document("selection.json").value_or(""));
    ASSERT_TRUE(selection) << selection.error();
    EXPECT_EQ(selection->default_memory, ids[0]);
    EXPECT_EQ(selection->selected_memory, ids[0]);
    EXPECT_FALSE(selection->pending);
    const auto account = read_account(document("account.json").value_or(""));
    ASSERT_TRUE(account) << account.error();
    EXPECT_EQ(account->personal, ids[0]);
    EXPECT_TRUE(account->personal_set);
  }

  orvex_testing::TempDir tmp_{"orvex-memory-runtime"};
  fs::path root_ = tmp_.path() / "profile";
  fs::path coordination_ = root_ / "memory_engine" / "coordination";
  Services services_;
  orvex_engine::Engine engine_{2, 2};
};

TEST_F(Runtime, TheFirstOpenReservesCreatesRecordsAndSelects) {
  // The creation fails once, after the reservation was written: the files show the step.
  services_.hook = [](std::string_view call, std::string_view) {
    if (call == "create_reserved") throw std::runtime_error("the disk caught fire");
  };
  auto failed = open();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Memory creation task failed");
  services_.last.reset();  // the service held the lease
  auto reserved = read_selection(document("selection.json").value_or(""));
  ASSERT_TRUE(reserved) << reserved.error();
  ASSERT_TRUE(reserved->pending);
  EXPECT_EQ(reserved->pending->name, "Personal");
  EXPECT_EQ(reserved->pending->role, CreationRole::InitialDefault);
  ASSERT_TRUE(reserved->pending->meta);
  EXPECT_EQ(reserved->pending->meta->config, memory_domain::config::MemoryConfig::unconfigured());
  EXPECT_FALSE(reserved->default_memory);
  EXPECT_FALSE(document("account.json"));
  EXPECT_TRUE(memories().empty());

  // The next open goes on from the reservation; the account is written before the selection.
  // Once the memory exists: still the reservation, and no account state yet.
  std::optional<std::string> selection_when_created;
  bool account_when_created = true;
  services_.hook = [&](std::string_view call, std::string_view) {
    if (call != "created") return;
    selection_when_created = document("selection.json");
    account_when_created = document("account.json").has_value();
  };
  auto opened = open();
  ASSERT_TRUE(opened) << opened.error();
  const std::string id = reserved->pending->id;
  EXPECT_EQ(memories(), std::vector<std::string>{id});
  EXPECT_EQ(selection_when_created, document_text(*reserved));
  EXPECT_FALSE(account_when_created);
  EXPECT_EQ(document("selection.json"),
            "{\n  \"schema\": 1,\n  \"default_memory\": \"" + id + "\",\n  \"selected_memory\": \"" + id +
                "\",\n  \"pending\": null\n}");
  EXPECT_EQ(document("account.json"), "{\n  \"personal\": \"" + id +
                                          "\",\n  \"personal_set\": true,\n  \"forgotten\": [],\n  \"absorbing\": []\n}");
  for (const fs::path& folder : {coordination_, coordination_ / "orvex_memory", coordination_ / "session_writer"}) {
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
  for (const fs::path& file : {coordination_ / "orvex_memory" / "selection.json",
                               coordination_ / "orvex_memory" / "account.json",
                               coordination_ / "session_writer" / "orvex-memory" / "desktop.running.lock"}) {
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
  EXPECT_EQ(services_.last->interrupted(), 1);  // recovery went over the one memory
}

TEST_F(Runtime, OneWriterAtATime) {
  {
    auto first = open();
    ASSERT_TRUE(first) << first.error();
    Services other;
    auto second = open_on(engine_, root_, other);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), kWriter);
  }
  services_.last.reset();
  // The first runtime and its service are gone, and the lease with them.
  auto again = open();
  ASSERT_TRUE(again) << again.error();
  again->reset();
  services_.last.reset();

  // A real second process holding the lock file.
  orvex_testing::FlockHolder holder(coordination_ / "session_writer" / "orvex-memory" / "desktop.running.lock");
  ASSERT_TRUE(holder.started());
  EXPECT_TRUE(orvex_testing::eventually([&] {
    auto held = open();
    services_.last.reset();  // a probe that won lets go again, so flock can take the lock
    return !held && held.error() == kWriter;
  }));
}

TEST_F(Runtime, TheServiceKeepsTheLeaseAfterTheRuntimeGoes) {
  auto opened = open();
  ASSERT_TRUE(opened) << opened.error();
  opened->reset();  // the service (kept by the test) still owns the lease
  Services other;
  auto second = open_on(engine_, root_, other);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kWriter);
  services_.last.reset();
  auto third = open_on(engine_, root_, other);
  EXPECT_TRUE(third) << third.error();
}

// A profile whose selection cannot be trusted is refused; a selection document that does not read
// (no JSON, not a selection, over its bound, no regular file) is set aside as it was and the
// default memory selected: the account's first memory, else the oldest, else a new profile's.
TEST_F(Runtime, BrokenProfilesAreRefusedAndAnUnreadableSelectionIsSetAside) {
  struct Case {
    std::string name;
    std::optional<std::string> selection;  // none: no document; "<fifo>": a FIFO in its place
    std::vector<std::string> memories;     // made beforehand
    std::optional<std::string> personal;   // the account state's first memory
    std::string error;                     // empty: opens
    bool kept_aside = false;
    std::string selected{};  // when it opens beside memories: the memory selected
  };
  const std::string minimal = R"({"schema":1})";
  const std::string exact = minimal + std::string(8192 - minimal.size(), ' ');
  const Case cases[] = {
      {"schema 2", R"({"schema":2,"default_memory":null})", {}, {}, "Unsupported Orvex memory profile schema"},
      {"not JSON", "{", {}, {}, "", true},
      {"no schema", R"({"default_memory":null})", {}, {}, "", true},
      {"a repeated key", R"({"schema":1,"schema":1})", {}, {}, "", true},
      {"8193 bytes", exact + " ", {}, {}, "", true},
      {"8192 bytes", exact, {}, {}, ""},
      {"an unknown key", R"({"schema":1,"colour":"blue"})", {}, {}, ""},
      {"garbage beside a memory", "[{", {"prj_existing"}, {}, "", true, "prj_existing"},
      {"a FIFO beside a memory", "<fifo>", {"prj_existing"}, {}, "", true, "prj_existing"},
      {"garbage beside the account's first memory", "[{", {"prj_a", "prj_b"}, "prj_b", "", true, "prj_b"},
      {"garbage beside memories the account does not name", "[{", {"prj_a", "prj_b"}, "prj_gone", "", true,
       "prj_a"},
      {"no document beside a memory", std::nullopt, {"prj_existing"}, {},
       "Memory selection is missing for an existing store"},
      {"no default beside a memory", minimal, {"prj_existing"}, {},
       "Default memory selection is missing for an existing profile"},
      {"a selected memory but no default", R"({"schema":1,"selected_memory":"x"})", {}, {},
       "Default memory selection is missing for an existing profile"},
  };
  const fs::path folder = coordination_ / "orvex_memory";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    services_.last.reset();
    if (c.selection == "<fifo>") {
      plant_selection("");
      fs::remove(folder / "selection.json");
      ASSERT_EQ(::mkfifo((folder / "selection.json").c_str(), 0600), 0);
    } else if (c.selection) {
      plant_selection(*c.selection);
    }
    for (const std::string& id : c.memories) make_memory(id, "Work");
    if (c.personal) plant_account(R"({"personal":")" + *c.personal + R"(","personal_set":true})");
    auto opened = open();
    if (!c.error.empty()) {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error(), c.error);
      continue;
    }
    ASSERT_TRUE(opened) << opened.error();
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().filename().native().starts_with("selection.json.set-aside-")) kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), c.kept_aside ? 1u : 0u);
    if (c.kept_aside && c.selection != "<fifo>") EXPECT_EQ(read_file(kept[0]), *c.selection);
    if (c.kept_aside && c.selection == "<fifo>") EXPECT_TRUE(fs::is_fifo(kept[0]));
    if (!c.selected.empty()) {
      const auto selection = read_selection(document("selection.json").value_or(""));
      ASSERT_TRUE(selection) << selection.error();
      EXPECT_EQ(selection->default_memory, c.selected);
      EXPECT_EQ(selection->selected_memory, c.selected);
      EXPECT_EQ(memories(), c.memories);
    }
  }
}

TEST_F(Runtime, APendingCreationFinishesOnce) {
  struct Case {
    std::string name;
    std::string pending;  // the "pending" member's text; "ID" stands for the id
    bool memory_exists;
  };
  const Case cases[] = {
      {"already in the catalogue", R"({"id":"ID","name":"Personal","role":"InitialDefault"})", true},
      {"without a role", R"({"id":"ID","name":"Personal"})", false},
      {"a role as an object", R"({"id":"ID","name":"Personal","role":{"InitialDefault":null}})", false},
      {"without meta", R"({"id":"ID","name":"Personal","meta":null})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    const std::string id = "prj_" + std::to_string(&c - cases);
    if (c.memory_exists) make_memory(id, "Personal");
    std::string pending = c.pending;
    pending.replace(pending.find("ID"), 2, id);
    plant_selection(R"({"schema":1,"pending":)" + pending + "}");
    auto opened = open();
    ASSERT_TRUE(opened) << opened.error();
    opened->reset();
    services_.last.reset();
    EXPECT_EQ(memories(), std::vector<std::string>{id});
    expect_one_personal();
  }
}

TEST_F(Runtime, ReservationsThatCannotFinish) {
  struct Case {
    std::string name;
    std::string selection;
    std::string error;
  };
  const Case cases[] = {
      {"another default", R"({"schema":1,"default_memory":"prj_a","pending":{"id":"prj_b","name":"Personal"}})",
       "Pending creation cannot replace the existing default"},
      {"an additional one without default", R"({"schema":1,"pending":{"id":"prj_b","name":"Work","role":"Additional"}})",
       "Additional memory cannot replace a missing default"},
      {"meta of another memory",
       R"({"schema":1,"pending":{"id":"prj_b","name":"Personal","meta":{"id":"prj_c","name":"Personal"}}})",
       "Creation reservation does not match its identity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    services_.last.reset();
    plant_selection(c.selection);
    auto opened = open();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.error);
    EXPECT_TRUE(memories().empty());
  }
}

TEST_F(Runtime, TheAccountStateIsBoundedBothWays) {
  const std::string pending = R"({"schema":1,"pending":{"id":"prj_a","name":"Personal"}})";
  // A document of exactly 8192 bytes reads, and one more byte does not.
  const std::string small = R"({"forgotten":["x"]})";
  plant_selection(pending);
  plant_account(small + std::string(8192 - small.size(), ' '));
  auto opened = open();
  ASSERT_TRUE(opened) << opened.error();
  const auto account = read_account(document("account.json").value_or(""));
  ASSERT_TRUE(account);
  EXPECT_EQ(account->forgotten, std::vector<std::string>{"x"});  // kept
  opened->reset();
  services_.last.reset();

  struct Case {
    std::string name;
    std::string account;
    std::string error;
  };
  std::string many = R"({"forgotten":[)";
  while (many.size() < 8100) many += R"("aaaaaaaaaaaaaaaaaaaa",)";
  many += R"("a"]})";
  const Case cases[] = {
      {"8193 bytes", small + std::string(8193 - small.size(), ' '), "Memory account state is unreadable"},
      {"a repeated key", R"({"personal_set":true,"personal_set":true})", "Memory account state is unreadable"},
      {"too long once indented", many, "Could not persist memory account state"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    services_.last.reset();
    plant_selection(pending);
    plant_account(c.account);
    auto failed = open();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), c.error);
    EXPECT_EQ(document("account.json"), c.account);  // left as it was
  }
}

TEST_F(Runtime, ARelativeRootOrALinkedCoordinationFolderIsRefused) {
  const fs::path relative = "orvex-relative-profile-" + std::to_string(::getpid());
  auto refused = open_on(engine_, relative, services_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Choose an absolute Orvex profile");
  EXPECT_FALSE(fs::exists(relative));
  EXPECT_FALSE(services_.last);

  fs::create_directories(tmp_.path() / "elsewhere");
  fs::create_directories(root_ / "memory_engine");
  fs::create_directory_symlink(tmp_.path() / "elsewhere", coordination_);
  auto linked = open();
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), kWriter);
  EXPECT_TRUE(fs::is_empty(tmp_.path() / "elsewhere"));
}

TEST_F(Runtime, RecoveryInterruptsEveryMemory) {
  make_memory("prj_a", "Personal");
  make_memory("prj_b", "Work");
  plant_selection(R"({"schema":1,"default_memory":"prj_a","selected_memory":"prj_b"})");
  std::vector<std::string> loaded;
  services_.hook = [&](std::string_view call, std::string_view id) {
    if (call == "get") loaded.emplace_back(id);
  };
  auto opened = open();
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(services_.last->interrupted(), 2);
  // The default and the selected memory, then every memory in the catalogue's order.
  EXPECT_EQ(loaded, (std::vector<std::string>{"prj_a", "prj_b", "prj_a", "prj_b"}));

  services_.last.reset();
  opened->reset();
  services_.hook = [](std::string_view call, std::string_view) {
    if (call == "interrupt") throw std::runtime_error("no");
  };
  auto failed = open();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Attempt persistence task failed");
}

// What an interrupted removal leaves of a memory (its folder gone, or files without the metadata)
// opens as a new empty memory under the same id, with what was left in the catalogue's trash; the
// default takes the place of a selected memory left so; one that is whole is kept as it is.
TEST_F(Runtime, AMemoryAnInterruptedRemovalLeftOpensAfresh) {
  const fs::path memories_dir = root_ / "memory_engine" / "store" / "memories";
  const fs::path trash = root_ / "memory_engine" / "store" / "trash";
  enum class Left { whole, gone, state_only };
  struct Case {
    std::string name;
    Left personal;  // the default memory
    Left work;      // the selected one
    std::string selected_after;
    std::size_t trashed;
  };
  const Case cases[] = {
      {"both whole", Left::whole, Left::whole, "prj_b", 0},
      {"the default gone", Left::gone, Left::whole, "prj_b", 0},
      {"the default's state without its metadata", Left::state_only, Left::whole, "prj_b", 1},
      {"the selected one's state without its metadata", Left::whole, Left::state_only, "prj_a", 1},
      {"the selected one gone", Left::whole, Left::gone, "prj_a", 0},
      {"both left so", Left::state_only, Left::state_only, "prj_a", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    services_.last.reset();
    make_memory("prj_a", "Personal");
    make_memory("prj_b", "Work");
    plant_selection(R"({"schema":1,"default_memory":"prj_a","selected_memory":"prj_b"})");
    for (const auto& [id, left] : {std::pair{"prj_a", c.personal}, std::pair{"prj_b", c.work}}) {
      const fs::path folder = memories_dir / id;
      if (left == Left::gone) fs::remove_all(folder);
      if (left == Left::state_only) {
        fs::remove(folder / "meta.json");
        fs::remove(folder / "queue.json");
        write_file(folder / "state.json", R"({"messages":["the old conversation"]})");
      }
    }
    {
      auto opened = open();
      ASSERT_TRUE(opened) << opened.error();
      auto catalogue = run((*opened)->catalogue());
      ASSERT_TRUE(catalogue) << catalogue.error();
      EXPECT_EQ(catalogue->default_memory, "prj_a");
      EXPECT_EQ(catalogue->selected_memory, c.selected_after);
      services_.last.reset();
    }
    const auto selection = read_selection(document("selection.json").value_or(""));
    ASSERT_TRUE(selection) << selection.error();
    EXPECT_EQ(selection->selected_memory, c.selected_after);
    const std::vector<std::string> listed = memories();
    EXPECT_NE(std::find(listed.begin(), listed.end(), "prj_a"), listed.end());
    EXPECT_EQ(read_file(memories_dir / "prj_a" / "state.json").find("the old conversation"), std::string::npos);
    std::size_t trashed = 0;
    std::error_code ec;
    for (fs::directory_iterator at(trash, ec), end; !ec && at != end; at.increment(ec)) {
      EXPECT_NE(read_file(at->path() / "state.json").find("the old conversation"), std::string::npos);
      ++trashed;
    }
    EXPECT_EQ(trashed, c.trashed);
  }
}

// A selection that names no memory a folder can hold ("", a path out of the store) never reaches
// the disk as a path: the profile's first memory is selected in its place, the selection written
// so, the change said in the log and by the catalogue, and nothing is made or moved outside.
TEST_F(Runtime, ASelectionNamingNoMemorySelectsTheDefaultAndSaysSo) {
  struct Case {
    std::string name;
    std::string selection;
    std::string selected_after;
  };
  const std::string outside = (tmp_.path() / "outside").string();
  const std::string path = "../../../../" + fs::path(outside).filename().string();
  const Case cases[] = {
      {"an empty default", R"({"schema":1,"default_memory":"","selected_memory":""})", "prj_a"},
      {"a path as the default", R"({"schema":1,"default_memory":")" + path + R"(","selected_memory":")" + path + R"("})",
       "prj_a"},
      {"a path as the selected one", R"({"schema":1,"default_memory":"prj_a","selected_memory":")" + path + R"("})",
       "prj_a"},
      {"an empty default with another selected", R"({"schema":1,"default_memory":"","selected_memory":"prj_b"})",
       "prj_b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    services_.last.reset();
    fs::create_directories(outside);
    make_memory("prj_a", "Personal");
    make_memory("prj_b", "Work");
    plant_account(R"({"personal":"prj_a","personal_set":true})");
    plant_selection(c.selection);
    {
      auto opened = open();
      ASSERT_TRUE(opened) << opened.error();
      auto catalogue = run((*opened)->catalogue());
      ASSERT_TRUE(catalogue) << catalogue.error();
      EXPECT_EQ(catalogue->default_memory, "prj_a");
      EXPECT_EQ(catalogue->selected_memory, c.selected_after);
      ASSERT_TRUE(catalogue->notice);
      EXPECT_NE(catalogue->notice->find("is selected"), std::string::npos) << *catalogue->notice;
      services_.last.reset();
    }
    const auto selection = read_selection(document("selection.json").value_or(""));
    ASSERT_TRUE(selection) << selection.error();
    EXPECT_EQ(selection->default_memory, "prj_a");
    EXPECT_EQ(selection->selected_memory, c.selected_after);
    EXPECT_EQ(memories(), (std::vector<std::string>{"prj_a", "prj_b"}));
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists(root_ / "memory_engine" / "store" / "trash"));
  }
}

// A memory set aside whole is listed by the catalogue and brought back by its entry: a memory not
// in use at once; the default memory, which a new one stands in for, at the next open, with the
// stand-in set aside in its place. An entry the trash does not hold, or one that still does not
// open, is refused, and the second goes back to the trash.
TEST_F(Runtime, AMemorySetAsideIsListedAndBroughtBack) {
  const fs::path memories_dir = root_ / "memory_engine" / "store" / "memories";
  const fs::path trash = root_ / "memory_engine" / "store" / "trash";
  struct Case {
    std::string name;
    std::string id;       // the memory set aside
    bool mended;          // its folder mended in the trash before it is asked back
    bool at_next_start;   // else at once
    std::string error;    // empty: brought back
  };
  const Case cases[] = {
      {"a memory not in use", "prj_c", true, false, ""},
      {"the default memory", "prj_a", true, true, ""},
      {"the selected memory, which the default replaced", "prj_b", true, false, ""},
      {"a memory that still does not open", "prj_c", false, false, "The memory brought back does not open: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    services_.last.reset();
    for (const char* id : {"prj_a", "prj_b", "prj_c"}) make_memory(id, "Mine");
    plant_selection(R"({"schema":1,"default_memory":"prj_a","selected_memory":"prj_b"})");
    const std::string meta = read_file(memories_dir / c.id / "meta.json");
    // A ledger that does not read: the record itself, which nothing rebuilds.
    const std::string ledger = read_file(memories_dir / c.id / "dag.jsonl");
    write_file(memories_dir / c.id / "dag.jsonl", "not json\n{}\n");
    std::string entry;
    {
      auto opened = open();
      ASSERT_TRUE(opened) << opened.error();
      auto catalogue = run((*opened)->catalogue());
      ASSERT_TRUE(catalogue) << catalogue.error();
      ASSERT_EQ(catalogue->set_aside.size(), 1u);
      EXPECT_EQ(catalogue->set_aside[0].memory, c.id);
      EXPECT_EQ(catalogue->set_aside[0].what, "memory");
      EXPECT_FALSE(catalogue->set_aside[0].at.empty());
      entry = catalogue->set_aside[0].entry;
      if (c.mended) {
        write_file(trash / entry / "dag.jsonl", ledger);
      }
      EXPECT_FALSE(run((*opened)->restore("no-such-entry")));
      auto restored = run((*opened)->restore(entry));
      if (!c.error.empty()) {
        ASSERT_FALSE(restored);
        EXPECT_TRUE(restored.error().starts_with(c.error)) << restored.error();
        EXPECT_EQ(run((*opened)->catalogue())->set_aside.size(), 1u);
        services_.last.reset();
        continue;
      }
      ASSERT_TRUE(restored) << restored.error();
      EXPECT_EQ(restored->memory, c.id);
      EXPECT_EQ(restored->at_next_start, c.at_next_start);
      services_.last.reset();
    }
    auto opened = open();
    ASSERT_TRUE(opened) << opened.error();
    auto catalogue = run((*opened)->catalogue());
    ASSERT_TRUE(catalogue) << catalogue.error();
    // The memory is back with its own metadata; the one that stood in for it is in the trash.
    EXPECT_EQ(read_file(memories_dir / c.id / "meta.json"), meta);
    EXPECT_TRUE(fs::exists(memories_dir / c.id / "queue.json"));
    ASSERT_EQ(catalogue->set_aside.size(), c.at_next_start ? 1u : 0u);
    if (!catalogue->set_aside.empty()) EXPECT_NE(catalogue->set_aside[0].entry, entry);
    EXPECT_FALSE(fs::exists(trash / entry));
    services_.last.reset();
  }
}

TEST_F(Runtime, CatalogueAndConfigure) {
  make_memory("prj_a", "Personal");
  make_memory("prj_b", "Work");
  plant_selection(R"({"schema":1,"default_memory":"prj_a","selected_memory":"prj_b"})");
  auto opened = open();
  ASSERT_TRUE(opened) << opened.error();
  const auto& runtime = *opened;
  auto catalogue = run(runtime->catalogue());
  ASSERT_TRUE(catalogue) << catalogue.error();
  EXPECT_EQ(catalogue->default_memory, "prj_a");
  EXPECT_EQ(catalogue->selected_memory, "prj_b");
  ASSERT_EQ(catalogue->memories.size(), 2u);
  EXPECT_EQ(catalogue->memories[1].name, "Work");

  auto config = memory_domain::config::MemoryConfig::entity_wiki();
  config.llm = "openai";
  struct Case {
    std::string name;
    std::string id;
    std::string llm;
    std::string error;  // empty: stored
  };
  const Case cases[] = {
      {"another provider", "prj_a", "openai", "Use the injected Orvex provider"},
      {"a provider in capitals", "prj_a", "Orvex", "Use the injected Orvex provider"},
      {"the injected provider", "prj_a", "orvex", ""},
      {"an unknown memory", "prj_zzz", "orvex", "not found: memory 'prj_zzz'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config.llm = c.llm;
    const std::size_t before = services_.last->configured().size();
    auto stored = run(runtime->configure(c.id, config));
    if (c.error.empty()) {
      ASSERT_TRUE(stored) << stored.error();
      ASSERT_EQ(services_.last->configured().size(), before + 1);
      EXPECT_EQ(services_.last->configured().back(), config);
    } else {
      ASSERT_FALSE(stored);
      EXPECT_EQ(stored.error(), c.error);
      EXPECT_EQ(services_.last->configured().size(), before);
    }
  }
  services_.hook = [](std::string_view call, std::string_view) {
    if (call == "set_config" || call == "inventory") throw std::runtime_error("no");
  };
  config.llm = "orvex";
  auto failed = run(runtime->configure("prj_a", config));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Memory configuration task failed");
  auto unlisted = run(runtime->catalogue());
  ASSERT_FALSE(unlisted);
  EXPECT_EQ(unlisted.error(), "Memory catalogue task failed");

  services_.hook = [](std::string_view, std::string_view) {};
  fs::remove_all(root_ / "memory_engine" / "store" / "memories" / "prj_b");
  auto missing = run(runtime->catalogue());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Memory selection references missing data");
}

TEST_F(Runtime, AKilledFirstStartResumesToOnePersonalMemory) {
  for (const std::string step : {"pending", "created", "account"}) {
    SCOPED_TRACE(step);
    fs::remove_all(root_);
    {
      const auto self = fs::read_symlink("/proc/self/exe");
      ::setenv("ORVEX_RUNTIME_STOP", step.c_str(), 1);
      ::setenv("ORVEX_RUNTIME_ROOT", root_.c_str(), 1);
      orvex_testing::ReportingChild child(self.string(), {});
      ::unsetenv("ORVEX_RUNTIME_STOP");
      ::unsetenv("ORVEX_RUNTIME_ROOT");
      ASSERT_TRUE(child.wait_for_lines(1));
      child.kill_now();
    }
    expect_one_personal();
    services_.last.reset();
  }
}

TEST(ValidName, TrimsAndBoundsTheName) {
  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += "é";
  struct Case {
    std::string name;
    std::optional<std::string> valid;
  };
  const Case cases[] = {
      {"  Work \u2003", "Work"},
      {"", std::nullopt},
      {" \t\u3000 ", std::nullopt},
      {std::string(81, 'a'), std::nullopt},
      {std::string(80, 'a'), std::string(80, 'a')},
      {"Work\tnotes", std::nullopt},
      {"Work\u0085notes", std::nullopt},  // a C1 control
      {eighty, eighty},
      {eighty + "é", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto named = manage::valid_name(c.name);
    if (c.valid) {
      ASSERT_TRUE(named) << named.error();
      EXPECT_EQ(*named, *c.valid);
    } else {
      ASSERT_FALSE(named);
      EXPECT_EQ(named.error(), "Enter a memory name between 1 and 80 characters");
    }
  }
}

}  // namespace
}  // namespace dudo_memory_runtime
