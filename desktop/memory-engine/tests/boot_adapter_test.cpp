// The memory's boot on real profile folders. Its cells are set once per process, so every
// scenario that boots runs in a fresh process of this test program (a death test of the
// "threadsafe" style: the program runs again with only this test) and answers with its exit code;
// its problems, one a line, are that process's standard error.
#include "desktop/memory-engine/boot_adapter.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/chat/chat.h"
#include "desktop/memory-engine/llm.h"
#include "desktop/settings/store.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"

namespace orvex_memory_engine::boot_adapter {
namespace {

namespace fs = std::filesystem;

// What a scenario found wrong.
struct Problems {
  std::vector<std::string> lines;
  void check(bool ok, const std::string& what) {
    if (!ok) lines.push_back(what);
  }
};

// A host with settings of its own, an assistant chat and an engine to boot on, in a temp folder
// whose "home" is HOME; ORVEX_MEMORY_ENGINE is unset.
struct Booting {
  Booting() {
    ::setenv("HOME", home().c_str(), 1);
    ::unsetenv("ORVEX_MEMORY_ENGINE");
    host->set_settings(store.get());
  }
  fs::path home() const { return tmp.path() / "home"; }
  std::expected<void, std::string> boot() { return orvex_engine::block_on(engine, boot_adapter::boot(host, chat)); }
  std::shared_ptr<const memory_host::llm::StageModels> models() const {
    return std::make_shared<const llm::LaneRouting>(host);
  }

  orvex_testing::SavedEnv env{"HOME", "ORVEX_MEMORY_ENGINE"};
  orvex_testing::TempDir tmp{"orvex-memory-boot"};
  std::shared_ptr<orvex_settings::settings::SettingsStore> store =
      orvex_settings::settings::SettingsStore::empty(tmp.path() / "settings.json");
  std::shared_ptr<orvex_testing::FakeHost> host = orvex_testing::FakeHost::make();
  orvex_engine::Engine engine{2, 2};
  orvex_chat::chat::Chat chat{std::make_shared<orvex_clock::SystemClock>()};
};

// Runs `scenario` in a fresh process; the test fails with the scenario's problems. The process
// ends without tearing down what the boot keeps; only the temp folder is removed.
void in_a_fresh_process(const std::function<void(Problems&, Booting&)>& scenario) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Problems problems;
        auto* b = new Booting;  // never freed: the process ends right after
        scenario(problems, *b);
        std::error_code ignored;
        fs::current_path(fs::temp_directory_path(), ignored);
        fs::remove_all(b->tmp.path(), ignored);
        for (const std::string& line : problems.lines) std::fprintf(stderr, "problem: %s\n", line.c_str());
        std::fflush(nullptr);
        ::_exit(problems.lines.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Nothing kept: every accessor answers none.
void nothing_kept(Problems& p) {
  p.check(engine() == nullptr, "engine() is set");
  p.check(record() == nullptr, "record() is set");
  p.check(!live(), "live() is set");
}

TEST(MemoryBoot, TheRootComesFromTheEnvironment) {
  orvex_testing::SavedEnv env{"HOME", "ORVEX_MEMORY_ENGINE"};
  struct Case {
    const char* what;
    const char* engine_root;  // null: unset
    const char* home;
    std::optional<fs::path> root;
  };
  const Case cases[] = {
      {"a folder, used as it is", "/srv/memory", "/home/a", fs::path("/srv/memory")},
      {"a relative folder, as it is", "rel/memory", "/home/a", fs::path("rel/memory")},
      {"empty: the home folder's", "", "/home/a", fs::path("/home/a/.orvex-desktop")},
      {"unset: the home folder's", nullptr, "/home/a", fs::path("/home/a/.orvex-desktop")},
      {"an empty home is still one", nullptr, "", fs::path(".orvex-desktop")},
      {"neither", nullptr, nullptr, std::nullopt},
      {"empty and no home", "", nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    orvex_testing::put_env("ORVEX_MEMORY_ENGINE", c.engine_root);
    orvex_testing::put_env("HOME", c.home);
    EXPECT_EQ(root(), c.root);
  }
}

// The named folder itself holds the memory; both cells are set, the chat keeps the record, and a
// second boot, even two at once, touches nothing.
TEST(MemoryBoot, ANamedFolderHoldsTheMemoryAndASecondBootDoesNothing) {
  in_a_fresh_process([](Problems& p, Booting& b) {
    const fs::path named = b.tmp.path() / "memory";
    ::setenv("ORVEX_MEMORY_ENGINE", named.c_str(), 1);
    nothing_kept(p);
    auto booted = b.boot();
    p.check(booted.has_value(), "the boot failed: " + (booted ? std::string() : booted.error()));
    p.check(fs::is_directory(named / "memory_engine" / "coordination"), "no coordination folder in the named one");
    p.check(!fs::exists(named / ".orvex-desktop"), "something was appended to the named folder");
    p.check(!fs::exists(b.home() / ".orvex-desktop" / "memory_engine"), "the home folder holds a memory");
    const Engine* kept = engine();
    p.check(kept != nullptr && kept->memory != nullptr, "engine() is none");
    p.check(record() != nullptr && b.chat.attached_record() == record(), "the chat does not hold the kept record");
    const auto now = live();
    p.check(now.has_value(), "live() is none");
    if (now && kept && record()) {
      p.check(now->memory == kept->memory, "live() names another memory");
      p.check(!now->conversation.empty() && now->conversation == record()->conversation_id(),
              "live() names another conversation");
    }

    // Old data planted now is left alone by the boots that follow.
    const fs::path old = b.home() / ".orvex-desktop" / "memory";
    fs::create_directories(old);
    const std::shared_ptr<orvex_chat::chat::record::Record> attached = b.chat.attached_record();
    auto first = orvex_engine::spawn(b.engine, boot_adapter::boot(b.host, b.chat));
    auto second = orvex_engine::spawn(b.engine, boot_adapter::boot(b.host, b.chat));
    p.check(first.get().has_value() && second.get().has_value(), "a later boot failed");
    p.check(engine() == kept, "the engine changed");
    p.check(b.chat.attached_record() == attached, "the chat's record changed");
    p.check(fs::is_directory(old), "a later boot retired old data");
  });
}

TEST(MemoryBoot, AnEmptyNameMeansTheHomeFolder) {
  in_a_fresh_process([](Problems& p, Booting& b) {
    ::setenv("ORVEX_MEMORY_ENGINE", "", 1);
    auto booted = b.boot();
    p.check(booted.has_value(), "the boot failed: " + (booted ? std::string() : booted.error()));
    p.check(fs::is_directory(b.home() / ".orvex-desktop" / "memory_engine" / "store"), "no memory in the home folder");
  });
}

// A relative root, an empty home and no home at all: the boot fails, nothing is kept, and the chat
// says at every turn that the conversation is not being kept.
TEST(MemoryBoot, ARootThatCannotServeFails) {
  in_a_fresh_process([](Problems& p, Booting& b) {
    const fs::path work = b.tmp.path() / "work";
    fs::create_directories(work);
    fs::current_path(work);
    const std::string home = b.home().string();
    struct Case {
      const char* what;
      const char* engine_root;
      const char* home;
      std::string error;
    };
    const Case cases[] = {
        {"relative", "rel/memory", home.c_str(), "Choose an absolute Orvex profile"},
        {"empty home", nullptr, "", "Choose an absolute Orvex profile"},
        {"neither", nullptr, nullptr, std::string(kNoRoot)},
    };
    for (const Case& c : cases) {
      orvex_testing::put_env("ORVEX_MEMORY_ENGINE", c.engine_root);
      orvex_testing::put_env("HOME", c.home);
      auto booted = b.boot();
      p.check(!booted && booted.error() == c.error,
              std::string(c.what) + ": " + (booted ? std::string("booted") : booted.error()));
      nothing_kept(p);
      // The chat is left with a record of its own that says the conversation is not being kept.
      const auto attached = b.chat.attached_record();
      const auto problem = attached != nullptr ? attached->problem() : std::nullopt;
      p.check(problem && problem->starts_with("The conversation is not being kept: "),
              std::string(c.what) + ": the chat does not say the conversation is not being kept");
    }
    p.check(fs::is_empty(work), "a relative root was written");
  });
}

// The chat already has a record: the boot fails, nothing is kept, the chat keeps its record, and
// the profile's writer lock is let go, so a runtime can open the profile afterwards.
TEST(MemoryBoot, AChatWithARecordKeepsItAndTheProfileIsLetGo) {
  in_a_fresh_process([](Problems& p, Booting& b) {
    auto own = std::make_shared<orvex_chat::chat::record::InMemory>();
    (void)b.chat.attach_record(own);
    auto booted = b.boot();
    p.check(!booted && booted.error() == kChatHasRecord, booted ? "booted" : booted.error());
    nothing_kept(p);
    p.check(b.chat.attached_record() == own, "the chat's record changed");
    const fs::path profile = b.home() / ".orvex-desktop";
    // The dropped record's writer lets go of the memory once it has ended.
    std::string last;
    const bool opened = orvex_testing::eventually([&] {
      auto again = orvex_engine::block_on(b.engine, Engine::open(profile, b.models()));
      if (!again) last = again.error();
      return again.has_value();
    });
    p.check(opened, "the profile stays locked: " + last);
  });
}

// `live()` answers once both cells are set, the record's alone is not enough.
TEST(MemoryBoot, LiveNeedsBothCells) {
  in_a_fresh_process([](Problems& p, Booting& b) {
    auto opened = orvex_engine::block_on(b.engine, Engine::open(b.home() / ".orvex-desktop", b.models()));
    p.check(opened.has_value(), "the engine did not open");
    if (!opened) return;
    auto made = orvex_engine::block_on(
        b.engine, dag_record::DagRecord::open(*opened->memory, dag_record::Memory::ContinueOrNew{}));
    p.check(made.has_value(), "the record did not open");
    if (!made) return;
    const std::string conversation = (*made)->conversation_id();
    p.check(RECORD.set(*made), "the record was not kept");
    p.check(!RECORD.set(*made), "the record was kept twice");
    p.check(!live(), "live() with the record alone");
    const auto memory = opened->memory;
    p.check(ENGINE.set(std::move(*opened)), "the engine was not kept");
    const auto now = live();
    p.check(now && now->memory == memory && now->conversation == conversation, "live() is not the pair");
  });
}

}  // namespace
}  // namespace orvex_memory_engine::boot_adapter
