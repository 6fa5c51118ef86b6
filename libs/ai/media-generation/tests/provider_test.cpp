// The shared pieces of the media calls: failures from statuses and their excerpts, Retry-After,
// data URIs, image type sniffing (held to `file --mime-type`) and which addresses may be fetched.
#include "libs/ai/media-generation/provider.h"

#include <gtest/gtest.h>

#include "libs/testing/files.h"
#include "libs/testing/programs.h"

namespace media_generation::provider {
namespace {

using Kind = Failure::Kind;

TEST(FailureTest, TheBodyExcerptIsCutAfter600Characters) {
  const std::string six_hundred = std::string(599, 'a') + "\xc3\xa9";  // 600 characters, 601 bytes
  EXPECT_EQ(Failure::from_status(500, {}, six_hundred).message, "HTTP 500: " + six_hundred);
  EXPECT_EQ(Failure::from_status(500, {}, six_hundred + "b").message, "HTTP 500: " + six_hundred + "\xe2\x80\xa6");
}

TEST(FailureTest, StatusesGiveTheirKindAndOnly429KeepsItsWait) {
  const std::pair<std::uint16_t, Kind> cases[] = {
      {400, Kind::rejected}, {413, Kind::rejected}, {415, Kind::rejected}, {422, Kind::rejected},
      {401, Kind::auth},     {403, Kind::auth},     {429, Kind::rate_limited}, {404, Kind::other},
      {500, Kind::other},    {503, Kind::other},
  };
  for (const auto& [status, kind] : cases) {
    const Failure failure = Failure::from_status(status, 7, "x");
    EXPECT_EQ(failure.kind, kind) << status;
    EXPECT_EQ(failure.retry_after, status == 429 ? std::optional<std::uint64_t>(7) : std::nullopt) << status;
  }
}

TEST(FailureTest, TransportFailuresNameTheirStep) {
  using orvex_http::Error;
  EXPECT_EQ(Failure::transport("fal status", Error{Error::Kind::timeout, "slow", 0}).message, "fal status timed out: slow");
  EXPECT_EQ(Failure::transport("fal status", Error{Error::Kind::connect, "refused", 0}).message,
            "fal status could not connect: refused");
  EXPECT_EQ(Failure::transport("fal status", Error{Error::Kind::other, "broke", 0}).message, "fal status failed: broke");
  EXPECT_EQ(Failure::transport("x", Error{Error::Kind::tls, "cert", 0}).kind, Kind::other);
}

TEST(RetryAfterTest, WholeSecondsRoundedUp) {
  const std::pair<std::optional<std::string_view>, std::optional<std::uint64_t>> cases[] = {
      {"1.2", 2},     {"0", 0},       {" 7\t", 7},     {"30", 30}, {"-1", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt}, {"", std::nullopt}, {"1e3", std::nullopt},
      {"inf", std::nullopt}, {"nan", std::nullopt}, {"2\x80", std::nullopt}, {std::nullopt, std::nullopt},
  };
  for (const auto& [value, seconds] : cases) EXPECT_EQ(retry_after_value(value), seconds) << value.value_or("(none)");
  const orvex_http::Head head{.status = 429, .reason = "", .headers = {{"retry-after", "3.01"}}};
  EXPECT_EQ(retry_after(head), 4u);
}

TEST(DataUriTest, RoundTripsAndRefusesWhatIsNotBase64) {
  const std::string bytes("\x89PNG\r\n\x1a\n\0\xff", 10);
  const std::string uri = data_uri("image/png", bytes);
  EXPECT_EQ(uri, "data:image/png;base64,iVBORw0KGgoA/w==");
  const std::optional<DataUri> decoded = decode_data_uri(uri);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->media_type, "image/png");
  EXPECT_EQ(decoded->bytes, bytes);
  const std::optional<DataUri> with_parameter = decode_data_uri("data:text/plain;charset=utf-8;base64, aGk= ");
  ASSERT_TRUE(with_parameter.has_value());
  EXPECT_EQ(with_parameter->media_type, "text/plain;charset=utf-8");
  EXPECT_EQ(with_parameter->bytes, "hi");
  for (const std::string_view bad : {"data:text/plain,hi", "data:;base64,aGk", "data:;base64,aG=k", "image/png;base64,aGk=",
                                     "data:;base64", "DATA:;base64,aGk="}) {
    EXPECT_FALSE(decode_data_uri(bad).has_value()) << bad;
  }
}

TEST(SniffMimeTest, AgreesWithFile) {
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x06\0\0\0\x1f\x15\xc4\x89", 33);
  const std::pair<std::string, std::optional<std::string_view>> cases[] = {
      {png, "image/png"},
      {png.substr(0, 7), std::nullopt},
      {std::string("\xff\xd8\xff\xe0\0\x10JFIF\0\1\1\0\0\1\0\1\0\0", 20), "image/jpeg"},
      {std::string("RIFF\x1a\0\0\0WEBPVP8L\x0d\0\0\0\x2f\0\0\0\x10\x07\x10\x11\x11\x88\x88\xfe\x07\0", 34), "image/webp"},
      {"GIF89a\1\0\1\0\0\0\0;", "image/gif"},
      {"hello", std::nullopt},
  };
  const orvex_testing::TempDir dir;
  for (const auto& [bytes, mime] : cases) {
    EXPECT_EQ(sniff_mime(bytes), mime);
    const std::filesystem::path file = dir.path() / "sample";
    orvex_testing::write_file(file, bytes);
    const std::optional<std::string> said =
        orvex_testing::run_capture("file -b --mime-type " + orvex_testing::shell_quoted(file.string()));
    ASSERT_TRUE(said.has_value());
    const std::string type = said->substr(0, said->find('\n'));
    if (mime) EXPECT_EQ(type, *mime);
    else EXPECT_FALSE(type.starts_with("image/")) << type;
  }
}

TEST(FetchableTest, HttpsAlwaysPlainHttpOnlyToLoopbackFromALoopbackBase) {
  const std::tuple<std::string_view, bool, bool> cases[] = {
      {"https://v3.fal.media/files/a.png", false, true},
      {"https://127.0.0.1/a.png", false, true},
      {"http://127.0.0.1:8080/a.png", false, false},
      {"http://127.0.0.1:8080/a.png", true, true},
      {"http://localhost/a.png", true, true},
      {"http://[::1]:9/a.png", true, true},
      {"http://example.com/a.png", true, false},
      {"http://10.0.0.1/a.png", true, false},
      {"ftp://127.0.0.1/a.png", true, false},
      {"not a url", true, false},
  };
  for (const auto& [address, loopback, expected] : cases) EXPECT_EQ(fetchable(address, loopback), expected) << address;
  EXPECT_TRUE(is_loopback_http("http://127.0.0.1:4000/v1"));
  EXPECT_TRUE(is_loopback_http("http://localhost:4000"));
  EXPECT_FALSE(is_loopback_http("https://127.0.0.1:4000"));
  EXPECT_FALSE(is_loopback_http("http://example.com"));
}

}  // namespace
}  // namespace media_generation::provider
