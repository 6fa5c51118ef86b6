// The one error of SourceBooks' reading side: the ingestor, the source reader and the readers of
// web pages, videos and PDFs all fail with it. Its text is what a failed source keeps as its error
// and what the person sees.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <system_error>

#include "libs/sourcebook/sb-store/error.h"

namespace sb_ingest {

struct IngestError {
  enum class Kind : std::uint8_t {
    PageStatus,        // the page answered with a status outside 200 to 299: `status`
    Unreachable,       // the page could not be fetched: `message` says why
    NoCaptions,        // the video offers no caption track with a cue
    VideoUnavailable,  // the video cannot be played
    CaptionsBlocked,   // YouTube asks this network to prove it is human
    Unreadable,        // reading, extraction or embedding failed: `message`
    Storage,           // the database or the file system failed: `message`
  };
  Kind kind = Kind::Unreadable;
  std::uint16_t status = 0;
  std::string message;

  static IngestError page_status(std::uint16_t status) { return {Kind::PageStatus, status, {}}; }
  static IngestError unreachable(std::string message) { return {Kind::Unreachable, 0, std::move(message)}; }
  static IngestError no_captions() { return {Kind::NoCaptions, 0, {}}; }
  static IngestError video_unavailable() { return {Kind::VideoUnavailable, 0, {}}; }
  static IngestError captions_blocked() { return {Kind::CaptionsBlocked, 0, {}}; }
  static IngestError unreadable(std::string message) { return {Kind::Unreadable, 0, std::move(message)}; }
  static IngestError storage(std::string message) { return {Kind::Storage, 0, std::move(message)}; }
  // A book-database failure: Storage with the store error's own text.
  static IngestError from(const sb_store::StoreError& error) { return storage(error.to_string()); }
  // A failure to make a folder or write a file: Storage with the operating system's text.
  static IngestError from(const std::error_code& error) { return storage(error.message()); }

  // "the page answered 404", "could not reach the page (timed out)", "this video has no
  // captions", "the video is unavailable", "YouTube is blocking caption requests from this
  // network right now", or the message itself.
  std::string to_string() const;
  friend bool operator==(const IngestError&, const IngestError&) = default;
};

template <class T>
using Result = std::expected<T, IngestError>;

}  // namespace sb_ingest
