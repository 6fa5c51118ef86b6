#include "libs/sourcebook/sb-ingest/error.h"

namespace sb_ingest {

std::string IngestError::to_string() const {
  switch (kind) {
    case Kind::PageStatus:
      return "the page answered " + std::to_string(status);
    case Kind::Unreachable:
      return "could not reach the page (" + message + ")";
    case Kind::NoCaptions:
      return "this video has no captions";
    case Kind::VideoUnavailable:
      return "the video is unavailable";
    case Kind::CaptionsBlocked:
      return "YouTube is blocking caption requests from this network right now";
    case Kind::Unreadable:
    case Kind::Storage:
      break;
  }
  return message;
}

}  // namespace sb_ingest
