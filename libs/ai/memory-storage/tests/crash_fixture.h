// What the crash helper writes and the crash tests check it against.
#pragma once

#include <string>

#include "libs/ai/memory-domain/memory.h"
#include "libs/ai/memory-domain/state.h"

namespace memory_crash {

// The same metadata in every run, so that a resumed reserved creation matches the interrupted one.
inline memory_domain::memory::MemoryMeta fixed_meta(std::string id) {
  auto meta = memory_domain::memory::MemoryMeta::create(std::move(id), "Crash", {});
  meta.created_at = *memory_domain::ids::parse_time("2024-05-01T10:00:00Z");
  return meta;
}

// A state at the turn with a wiki of 200 pages, so that the export takes a while.
inline memory_domain::state::MemoryState state_of_turn(std::uint64_t turn) {
  memory_domain::state::MemoryState s;
  s.turn = turn;
  for (int i = 0; i < 200; ++i) {
    const std::string slug = "topics/t" + std::to_string(i);
    s.wiki.pages.insert_or_assign(slug,
                                  memory_domain::models::WikiPage::create(slug, "Topic " + std::to_string(i),
                                                                          "At turn " + std::to_string(turn), turn));
  }
  return s;
}

}  // namespace memory_crash
