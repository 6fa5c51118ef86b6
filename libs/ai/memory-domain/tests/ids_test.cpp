#include "libs/ai/memory-domain/ids.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <stdexcept>

#include "libs/platform/json/json.h"
#include "libs/testing/files.h"
#include "libs/testing/programs.h"

namespace memory_domain::ids {
namespace {

using namespace std::chrono_literals;

// 2024-05-01 10:00:00 UTC and a number of nanoseconds past it.
Timestamp may_first(std::uint32_t nanos = 0) {
  return {std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + 10h, nanos};
}

struct Stamped {
  Timestamp at;
  std::optional<Timestamp> maybe;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Stamped>("Stamped", field("at", &Stamped::at),
                                       field("maybe", &Stamped::maybe).null_if_absent());
  }
};

TEST(Ids, NewIdIsThePrefixAndTenLowerCaseHexDigits) {
  for (std::string_view prefix : {"q", "conv"}) {
    const std::string id = new_id(prefix);
    ASSERT_EQ(id.size(), prefix.size() + 11) << id;
    EXPECT_TRUE(id.starts_with(std::string(prefix) + "_")) << id;
    for (char c : id.substr(prefix.size() + 1)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
  }
  EXPECT_NE(new_id("msg"), new_id("msg"));
}

// While a node folds, ids and times come from the node: the first id is BLAKE3 over the digest and
// eight zero bytes (b3sum computes it here), the second over the digest and counter 1; the guard
// gives back the source it replaced, also when unwinding.
TEST(Ids, NodeSourceDrawsIdsAndTimeFromTheNode) {
  NodeSource source;
  for (std::size_t i = 0; i < source.digest.size(); ++i) source.digest[i] = static_cast<std::uint8_t>(200 - i);
  source.time = may_first(123000);
  std::string first_input(reinterpret_cast<const char*>(source.digest.data()), source.digest.size());
  std::string second_input = first_input;
  first_input.append(8, '\0');
  second_input += '\x01';
  second_input.append(7, '\0');
  orvex_testing::TempDir dir("orvex-ids");
  orvex_testing::write_file(dir.path() / "a", first_input);
  orvex_testing::write_file(dir.path() / "b", second_input);
  const auto sums = orvex_testing::run_capture("b3sum --no-names " + orvex_testing::shell_quoted((dir.path() / "a").string()) +
                                               " " + orvex_testing::shell_quoted((dir.path() / "b").string()));
  ASSERT_TRUE(sums) << "b3sum failed";
  {
    NodeSourceGuard guard(source);
    EXPECT_EQ(new_id("obs"), "obs_" + sums->substr(0, 10));
    EXPECT_EQ(new_id("ref"), "ref_" + sums->substr(65, 10));
    EXPECT_EQ(now(), may_first(123000));
    {
      NodeSource inner = source;
      inner.counter = std::numeric_limits<std::uint64_t>::max();
      NodeSourceGuard nested(inner);
      EXPECT_EQ(new_id("x"), new_id("x"));  // the counter stays at its top
    }
    try {
      NodeSource other;
      other.time = may_first();
      NodeSourceGuard thrown(other);
      throw std::runtime_error("fold failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(now(), may_first(123000));  // the outer source is back
    EXPECT_NE(new_id("obs"), "obs_" + sums->substr(0, 10));  // its counter went on to 2
  }
  EXPECT_NE(now(), may_first(123000));
  EXPECT_NE(new_id("msg"), new_id("msg"));
  NodeSource timeless = source;
  timeless.time.reset();
  NodeSourceGuard without_time(timeless);
  EXPECT_NE(new_id("msg"), new_id("msg"));  // without a node time, ids stay random
}

TEST(Ids, NowHoldsWholeMicroseconds) {
  for (int i = 0; i < 100; ++i) EXPECT_EQ(now().nanos % 1000, 0u);
}

TEST(Ids, StorageAndDisplayForms) {
  struct Case {
    std::uint32_t nanos;
    std::string_view storage, display;
  } cases[] = {
      {0, "2024-05-01T10:00:00.000000Z", "2024-05-01T10:00:00+00:00"},
      {1500, "2024-05-01T10:00:00.000001Z", "2024-05-01T10:00:00.000001+00:00"},
      {500, "2024-05-01T10:00:00.000000Z", "2024-05-01T10:00:00+00:00"},
      {999'999'999, "2024-05-01T10:00:00.999999Z", "2024-05-01T10:00:00.999999+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_time(may_first(c.nanos)), c.storage) << c.nanos;
    EXPECT_EQ(isoformat(may_first(c.nanos)), c.display) << c.nanos;
  }
}

TEST(Ids, ParseTimeReadsEachFormWhole) {
  struct Case {
    std::string_view text;
    std::optional<Timestamp> expected;
  } cases[] = {
      {"2024-05-01T12:00:00+02:00", may_first()},
      {"2024-05-01T10:00:00Z", may_first()},
      {"2024-05-01T10:00:00.5Z", may_first(500'000'000)},
      {"2024-05-01 10:00:00", may_first()},
      {"2024-05-01T10:00:00", may_first()},
      {"2024-05-01T10:00:00.25", may_first(250'000'000)},
      {"2024-05-01 10:00:00.1", may_first(100'000'000)},
      {"2024-05-01T10:00:00.123456789", may_first(123'456'789)},
      {"2024-05-01T10:00:00.000001", may_first(1000)},
      {"2024-05-01T10:00:00.1234567891", std::nullopt},  // ten fraction digits
      {"2024-05-01T10:00:00.", std::nullopt},
      {"2024-05-01", std::nullopt},
      {"2024-05-01T10:00:00Z and more", std::nullopt},
      {"2024-05-01T10:00:00 ", std::nullopt},
      {"2024-05-01T10:00", std::nullopt},
      {"2024-02-30T10:00:00", std::nullopt},
      {"2024-05-01T24:00:00", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_time(c.text), c.expected) << c.text;
}

TEST(Ids, StorageFormReadsBackToTheSameInstant) {
  std::mt19937_64 gen(7);
  std::uniform_int_distribution<std::int64_t> secs(-2'000'000'000, 8'000'000'000);
  std::uniform_int_distribution<std::uint32_t> micros(0, 999'999);
  for (int i = 0; i < 2000; ++i) {
    const Timestamp t{std::chrono::sys_seconds(std::chrono::seconds(secs(gen))), micros(gen) * 1000};
    EXPECT_EQ(parse_time(format_time(t)), t) << format_time(t);
  }
  const Timestamp t = now();
  EXPECT_EQ(parse_time(format_time(t)), t);
}

TEST(Ids, DisplayFormIsPythonsIsoformat) {
  std::mt19937_64 gen(11);
  std::uniform_int_distribution<std::int64_t> secs(0, 4'000'000'000);
  std::uniform_int_distribution<std::uint32_t> micros(0, 999'999);
  std::vector<Timestamp> stamps;
  std::string input;
  for (int i = 0; i < 300; ++i) {
    // Every third instant on a whole second, where the fraction is left out.
    const Timestamp t{std::chrono::sys_seconds(std::chrono::seconds(secs(gen))), i % 3 == 0 ? 0 : micros(gen) * 1000};
    stamps.push_back(t);
    input += std::to_string(t.seconds.time_since_epoch().count()) + " " + std::to_string(t.nanos / 1000) + "\n";
  }
  constexpr std::string_view kScript =
      "import sys, datetime\n"
      "for line in open(sys.argv[1]):\n"
      "    s, us = map(int, line.split())\n"
      "    t = datetime.datetime.fromtimestamp(s, datetime.timezone.utc).replace(microsecond=us)\n"
      "    print(t.isoformat())\n";
  const auto lines = orvex_testing::script_lines(std::string(orvex_testing::kSystemPython) + " -c", kScript, input);
  ASSERT_TRUE(lines.has_value()) << "python3 failed";
  ASSERT_EQ(lines->size(), stamps.size());
  for (std::size_t i = 0; i < stamps.size(); ++i) EXPECT_EQ(isoformat(stamps[i]), (*lines)[i]);
}

TEST(Ids, TimeStampFieldsInJson) {
  auto read = orvex_json::from_text<Stamped>(R"({"at": "2024-05-01T12:00:00+02:00", "maybe": null})");
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->at, may_first());
  EXPECT_FALSE(read->maybe);
  EXPECT_EQ(orvex_json::to_json(*read), R"({"at":"2024-05-01T10:00:00.000000Z","maybe":null})");
  read->maybe = may_first(1000);
  EXPECT_EQ(orvex_json::to_json(*read),
            R"({"at":"2024-05-01T10:00:00.000000Z","maybe":"2024-05-01T10:00:00.000001Z"})");

  struct Case {
    std::string_view text, message;
  } failures[] = {
      {R"({"at": "yesterday"})", "invalid timestamp 'yesterday'"},
      {R"({"at": " 2024-05-01T10:00:00Z"})", "invalid timestamp ' 2024-05-01T10:00:00Z'"},
      {R"({"at": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"at": "2024-05-01T10:00:00Z", "maybe": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"at": "2024-05-01T10:00:00Z", "maybe": "soon"})", "invalid timestamp 'soon'"},
  };
  for (const auto& c : failures) {
    auto r = orvex_json::from_text<Stamped>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.message);
  }
}

}  // namespace
}  // namespace memory_domain::ids
