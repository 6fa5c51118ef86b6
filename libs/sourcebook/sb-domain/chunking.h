// Read blocks cut into the chunks that are embedded, indexed and cited: pieces of about one
// screen of text that never mix two sections of a web page, each with a locator of where it lies.
// Lengths are Unicode characters.
#pragma once

#include <string_view>
#include <vector>

#include "libs/platform/json/value.h"
#include "libs/sourcebook/sb-domain/model.h"

namespace sb_domain::chunking {

inline constexpr std::size_t kLongBlock = 2400;  // a longer block is split into sentences
inline constexpr std::size_t kChunkSize = 1600;  // pieces and chunks close at this size

// The chunks of a source's blocks, numbered from 0.
std::vector<model::Chunk> chunk_blocks(std::string_view source_id, model::Kind kind,
                                       const std::vector<model::Block>& blocks);
// The block itself, or pieces of it packed from its sentences (of a table, from its rows, each
// piece under the table's header; of a list, from its items; of a fenced code block, from its
// lines, each piece fenced again; of a quote, as what it quotes, each piece quoted again), each
// with its heading and locator. A line too long for a piece is cut between its sentences, else
// between its words.
std::vector<model::Block> split_long(const model::Block& block);
// The locator of a chunk running from the first block to the last.
orvex_json::Object merge_locators(model::Kind kind, const orvex_json::Object& first, const orvex_json::Object& last);
// A copy of the value under `key`, or null when it is missing.
orvex_json::Value get(const orvex_json::Object& locator, std::string_view key);

}  // namespace sb_domain::chunking
