// A real SourceBooks library in a temporary profile: stage models that have no model (the tests
// bind the fake book model to the runtime instead), the hash embedder unless a test asks for the
// default one, the HTTP fetcher behind a gate that lets 127.0.0.1 through, and a manual clock
// pacing the model watcher.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "libs/ai/dudo-sourcebook-runtime/tests/runtime_fixture.h"
#include "libs/ai/dudo-sourcebook-runtime/view.h"
#include "libs/ai/memory-host/sourcebooks.h"
#include "libs/platform/clock/clock.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/no_stage_models.h"

namespace memory_host::sourcebooks::testing {


class LibraryTest : public dudo_sourcebook_runtime::testing::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    orvex_testing::captured_log().take();
  }

  std::shared_ptr<Library> open_library(std::string embedder = "hash") { return open_library_at(profile_, std::move(embedder)); }
  // The same on another profile.
  std::shared_ptr<Library> open_library_at(const std::filesystem::path& profile, std::string embedder = "hash") {
    auto options = LibraryOptions::create("lane:fast", "orvex-chat.json").with_embedder(std::move(embedder));
    auto library = Library::open_with(profile, std::make_shared<orvex_testing::NoStageModels>(), std::move(options), fetcher_, clock_);
    EXPECT_TRUE(library.has_value()) << (library ? "" : library.error());
    if (!library) return nullptr;
    (*library)->runtime()->bind_provider(llm_);
    return *library;
  }

  // Whether the book comes to hold `count` sources whose readings have all ended. A test that
  // starts readings waits for this before it ends: they run on the process's engine, which goes
  // on running at the process's exit, after the libraries they use have been torn down.
  static bool readings_end(Library& library, const std::string& book, std::size_t count) {
    return orvex_testing::eventually([&] {
      auto sources = library.runtime()->sources(book);
      return sources && sources->size() == count && dudo_sourcebook_runtime::view::settled(*sources);
    });
  }

  // The log lines of the host library's target, in order.
  static std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const auto& line : orvex_testing::captured_log().take()) {
      if (line.target == kLogTarget) out.push_back(line.text);
    }
    return out;
  }

  std::shared_ptr<orvex_clock::ManualClock> clock_ = std::make_shared<orvex_clock::ManualClock>();
};

}  // namespace memory_host::sourcebooks::testing
