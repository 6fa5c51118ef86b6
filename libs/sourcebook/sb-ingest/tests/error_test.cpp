#include "libs/sourcebook/sb-ingest/error.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

namespace sb_ingest {
namespace {

TEST(IngestError, EveryVariantShowsItsText) {
  const struct {
    IngestError error;
    std::string text;
  } cases[] = {
      {IngestError::page_status(404), "the page answered 404"},
      {IngestError::page_status(65535), "the page answered 65535"},
      {IngestError::unreachable("timed out"), "could not reach the page (timed out)"},
      {IngestError::no_captions(), "this video has no captions"},
      {IngestError::video_unavailable(), "the video is unavailable"},
      {IngestError::captions_blocked(), "YouTube is blocking caption requests from this network right now"},
      {IngestError::unreadable("YouTube's page could not be read"), "YouTube's page could not be read"},
      {IngestError::storage("disk full"), "disk full"},
      // A store failure keeps the store's own text.
      {IngestError::from(sb_store::StoreError::database("no such table: sources")),
       "database error: no such table: sources"},
      {IngestError::from(sb_store::StoreError::poisoned()), "the database lock was poisoned"},
      // A file-system failure keeps the system's text.
      {IngestError::from(std::make_error_code(std::errc::no_space_on_device)),
       std::make_error_code(std::errc::no_space_on_device).message()},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
  EXPECT_EQ(IngestError::from(sb_store::StoreError::database("x")).kind, IngestError::Kind::Storage);
  EXPECT_EQ(IngestError::from(std::make_error_code(std::errc::permission_denied)).kind, IngestError::Kind::Storage);
}

}  // namespace
}  // namespace sb_ingest
