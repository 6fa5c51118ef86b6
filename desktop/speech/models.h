// The on-device speech models: three assets ("stt", the listening model; "tts", the speaking model
// with its default voice; "voices", more voices), where each lives on disk, how much of each is
// present, and downloading, verifying, cancelling and removing them.
//
// Where files come from and their digests are pins: a document compiled in (model_pins.json, which
// in this build names no addresses or digests, so nothing can be installed until it does), or the
// one ORVEX_SPEECH_MODEL_PINS names when it is a regular file of this user's that nobody else may
// write. A pins document: {"bases": {"kokoro", "parakeet", "parakeetFp16"}, "files": {"<asset>/
// <relative name>": {"sha256", "size"}}}; a pinned size replaces the built-in one. Bases must be
// https, or http to this machine.
//
// One install runs at a time, in this process and across processes (a lock beside the models).
// Folders are made 0700, files 0600.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/engine/task.h"
#include "libs/platform/json/record.h"

namespace orvex_speech::models {

struct AssetFile {
  std::string url;       // empty: no pinned address in this build
  std::string relative;  // inside the asset's folder
  std::string sha256;    // empty: no pinned digest in this build
  std::uint64_t size = 0;
  bool derive_vocab = false;
};

struct Asset {
  std::filesystem::path folder;
  std::vector<AssetFile> files;
  std::string id;
  std::string label;
};

struct AssetStatus {
  std::string id;
  std::string label;
  bool installed = false;
  std::uint64_t files_present = 0;
  std::uint64_t files_total = 0;
  std::uint64_t bytes_total = 0;
  std::uint64_t bytes_present = 0;
  std::string dir;

  static auto json_record() {
    using orvex_json::field;
    using S = AssetStatus;
    return orvex_json::record<S>("AssetStatus", field("id", &S::id), field("label", &S::label),
                                 field("installed", &S::installed), field("filesPresent", &S::files_present),
                                 field("filesTotal", &S::files_total), field("bytesTotal", &S::bytes_total),
                                 field("bytesPresent", &S::bytes_present), field("dir", &S::dir));
  }
};

struct Progress {
  std::string asset;
  std::string file;   // empty: the whole asset
  std::string state;  // "downloading", "verifying", "done", "cancelled", "failed"
  std::string message;
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
};

std::filesystem::path home();
std::filesystem::path stt_model_dir();
std::filesystem::path tts_model_dir();

// The ids as given, or "stt", "tts", "voices" for none.
std::vector<std::string> requested(std::vector<std::string> ids);
std::optional<Asset> asset(std::string_view id);
AssetStatus status_of(const Asset& asset);
std::vector<AssetStatus> status();
bool is_installed(std::string_view id);

bool installing();
// Stops the running install before its next file (and its running download).
void cancel();

// The Kokoro tokenizer's `model.vocab` table alone, as compact JSON in its own member order.
std::expected<std::string, std::string> kokoro_vocab(std::string_view tokenizer);

// Deletes the assets' files and left-over ".part" files: "{n} file(s) removed". Refused while this
// process installs.
std::expected<std::string, std::string> remove(const std::vector<std::string>& ids);

// Downloads what is missing: "{d} file(s) downloaded, {p} already present", or "cancelled after
// {n} file(s)".
orvex_engine::Task<std::expected<std::string, std::string>> install(std::vector<std::string> ids,
                                                                   std::function<void(const Progress&)> progress);

}  // namespace orvex_speech::models
