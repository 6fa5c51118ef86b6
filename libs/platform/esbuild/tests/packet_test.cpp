// The service's packets: the exact bytes of one, every kind of value through a round trip, and
// what does not decode.
#include "libs/platform/esbuild/packet.h"

#include <string>

#include <gtest/gtest.h>

namespace orvex_esbuild::packet {
namespace {

using namespace std::string_literals;

TEST(Packet, TheBytesOfAResponse) {
  const std::string bytes = encode(Packet{.id = 3, .is_request = false, .value = Object{{"ok", true}, {"n", 258U}}});
  // length 27 | id 3 shifted, low bit set for a response | object of 2: "ok" true, "n" 258
  EXPECT_EQ(bytes, "\x1b\0\0\0"s "\x07\0\0\0"s "\x06\x02\0\0\0"s "\x02\0\0\0ok\x01\x01"s "\x01\0\0\0n\x02\x02\x01\0\0"s);
  const auto back = decode(std::string_view(bytes).substr(4));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->id, 3U);
  EXPECT_FALSE(back->is_request);
  EXPECT_EQ(back->value.find("n")->v, Value(258U).v);
}

TEST(Packet, EveryKindOfValueComesBackAsItWent) {
  const Value values[] = {
      Value(),
      Value(false),
      Value(0xffffffffU),
      Value(""),
      Value("gr\xc3\xbc\xc3\x9f \xe2\x9c\x93"),
      Value(Bytes{"\0\xff\x01"s}),
      Value(Array{}),
      Value(Object{}),
      Value(Object{{"command", "transform"},
                   {"flags", Array{"--loader=ts", "--target=es2022"}},
                   {"input", Bytes{"let a: number = 1;"}},
                   {"nested", Array{Value(Array{Object{{"k", nullptr}}})}}}),
  };
  std::uint32_t id = 0;
  for (const Value& value : values) {
    const std::string bytes = encode(Packet{.id = id, .is_request = true, .value = value});
    const auto back = decode(std::string_view(bytes).substr(4));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->id, id);
    EXPECT_TRUE(back->is_request);
    EXPECT_EQ(back->value, value) << "value " << id;
    ++id;
  }
}

TEST(Packet, WhatIsNotAPacketIsRefused) {
  std::string deep = "\0\0\0\0"s;
  for (int i = 0; i < 100; ++i) deep += "\x05\x01\0\0\0"s;
  deep += "\0"s;
  struct Case {
    std::string payload;
    const char* error;
  };
  const Case cases[] = {
      {"\0\0"s, "the packet ends inside a number"},
      {"\0\0\0\0"s, "the packet ends before a value"},
      {"\0\0\0\0\x07"s, "the packet holds an unknown value tag 7"},
      {"\0\0\0\0\x03\x05\0\0\0ab"s, "the packet ends inside a text"},
      {"\0\0\0\0\x01"s, "the packet ends inside a boolean"},
      {"\0\0\0\0\x05\x02\0\0\0\0"s, "the packet ends before a value"},
      {"\0\0\0\0\0\0"s, "the packet has bytes after its value"},
      {deep, "the packet nests too deep"},
  };
  for (const Case& c : cases) {
    const auto decoded = decode(c.payload);
    ASSERT_FALSE(decoded) << c.error;
    EXPECT_EQ(decoded.error(), c.error);
  }
}

}  // namespace
}  // namespace orvex_esbuild::packet
