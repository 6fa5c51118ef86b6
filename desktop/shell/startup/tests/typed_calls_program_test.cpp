// Every command of the real program, called by a client of the command port with the arguments a
// caller gets wrong: a value that is no object, an object with a field missing, a field of the
// wrong type, an empty text, a negative or huge number, null, an array for an object, an id that
// names nothing, a field the command does not know. A caller's mistake is answered with the code
// that says so ("invalid_args", "not_found", "bad_args" …), never "internal", which is kept for
// what goes wrong inside the program; every call is answered, and the program answers after all.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/surface/builtin.h"
#include "desktop/surface/generate.h"
#include "desktop/surface/surface.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"
#include "libs/testing/port_client.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;

// The commands the probe leaves alone, each with why: their effect reaches past the program and
// its own HOME, or ends the program the probe is talking to.
const std::map<std::string_view, std::string_view> kLeftAlone = {
    {"system.shutdown", "ends the program"},
    {"system.testCrash", "crashes the program on purpose"},
    {"system.factoryReset", "removes the profile"},
    {"system.installUpdate", "installs an update of the program"},
    {"system.checkForUpdates", "asks the update server on the network"},
    {"app.publish", "publishes a package to a registry"},
    {"app.installFromGit", "clones a repository from the network"},
    {"app.update", "downloads a package from its registry"},
    {"store.installApproved", "downloads and installs a package"},
    {"tools.install", "downloads a tool"},
    {"tools.update", "downloads a tool"},
    {"voice.installModels", "downloads speech models"},
    {"providers.signIn", "opens the provider's sign-in on the network"},
    {"ask.raise", "puts a card to the person and waits up to 10 minutes for the answer"},
};

// The "internal" answers that say what the headless program lacks, whatever the arguments: no
// application handle and no display. They are the program's state, not the caller's mistake.
constexpr std::string_view kHeadless[] = {"app not ready", "no app handle",
                                          "could not reach the clipboard: there is no display"};

// One top-level parameter of a signature: its name and the kind of value it takes.
enum class Kind { text, number, flag, object, array, other };
struct Param {
  std::string name;
  Kind kind = Kind::other;
};

Kind kind_of(std::string_view type) {
  while (!type.empty() && type.front() == ' ') type.remove_prefix(1);
  if (type.ends_with("[]") || type.starts_with("Array<")) return Kind::array;
  if (type.starts_with("string") || type.starts_with('"')) return Kind::text;
  if (type.starts_with("number")) return Kind::number;
  if (type.starts_with("boolean")) return Kind::flag;
  if (type.starts_with('{') || (!type.empty() && type.front() >= 'A' && type.front() <= 'Z')) return Kind::object;
  return Kind::other;
}

// The parameters between the outer parentheses of a signature, split at top-level commas; an
// options object's own fields (`opts?: { a?: string; b: number }`) count as parameters, for the
// script's call flattens them into the one argument object.
std::vector<Param> params_of(std::string_view signature) {
  std::vector<Param> out;
  if (signature.empty() || signature.front() != '(') return out;
  int depth = 0;
  std::size_t end = 0;
  for (std::size_t i = 0; i < signature.size(); ++i) {
    const char c = signature[i];
    if (c == '(' || c == '{' || c == '[' || c == '<') ++depth;
    if (c == ')' || c == '}' || c == ']' || c == '>') --depth;
    if (depth == 0) {
      end = i;
      break;
    }
  }
  const std::string_view inside = signature.substr(1, end - 1);
  std::vector<std::string_view> pieces;
  depth = 0;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= inside.size(); ++i) {
    const char c = i < inside.size() ? inside[i] : ',';
    if (c == '(' || c == '{' || c == '[' || c == '<') ++depth;
    if (c == ')' || c == '}' || c == ']' || c == '>') --depth;
    if ((c == ',' || c == ';') && depth == 0) {
      pieces.push_back(inside.substr(from, i - from));
      from = i + 1;
    }
  }
  for (std::string_view piece : pieces) {
    while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
    const std::size_t colon = piece.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(piece.substr(0, colon));
    if (name.starts_with("...")) name.erase(0, 3);
    if (name.ends_with('?')) name.pop_back();
    std::string_view type = piece.substr(colon + 1);
    while (!type.empty() && type.front() == ' ') type.remove_prefix(1);
    if (type.starts_with('{') && type.ends_with('}')) {
      // An options object: its fields, one level down.
      std::vector<Param> inner = params_of("(" + std::string(type.substr(1, type.size() - 2)) + ")");
      out.insert(out.end(), inner.begin(), inner.end());
      continue;
    }
    out.push_back({std::move(name), kind_of(type)});
  }
  return out;
}

// A plausible value of a kind, for the fields a call does not get wrong.
std::string plausible(Kind kind) {
  switch (kind) {
    case Kind::text:
      return R"("probe")";
    case Kind::number:
      return "1";
    case Kind::flag:
      return "false";
    case Kind::object:
      return "{}";
    case Kind::array:
      return "[]";
    case Kind::other:
      return R"("probe")";
  }
  return "null";
}

// The mistaken values of a field of a kind: the wrong type first, then the values of the right
// type a caller may still get wrong.
std::vector<std::pair<std::string, std::string>> mistakes(Kind kind) {
  std::vector<std::pair<std::string, std::string>> out = {{"null", "null"}, {"an array", "[1,2]"}};
  switch (kind) {
    case Kind::text:
      out.insert(out.end(), {{"a number", "42"},
                             {"an empty text", R"("")"},
                             {"an unknown id", R"("no-such-id-7f3a")"},
                             {"an object", R"({"a":1})"}});
      break;
    case Kind::number:
      out.insert(out.end(), {{"a text", R"("forty-two")"},
                             {"a negative number", "-1"},
                             {"a fraction", "0.5"},
                             {"a huge number", "1e308"},
                             {"a huge integer", "18446744073709551616"}});
      break;
    case Kind::flag:
      out.insert(out.end(), {{"a text", R"("yes")"}, {"a number", "2"}});
      break;
    case Kind::object:
      out.insert(out.end(), {{"a text", R"("probe")"}, {"a number", "7"}, {"an array of objects", "[{}]"}});
      break;
    case Kind::array:
      out.insert(out.end(), {{"an object", "{}"}, {"a text", R"("probe")"}, {"an array of nulls", "[null]"}});
      break;
    case Kind::other:
      out.insert(out.end(), {{"a number", "42"}, {"an object", R"({"a":1})"}});
      break;
  }
  return out;
}

struct Call {
  std::string command;
  std::string shape;
  std::string args;
};

// The table of calls: for each command, the argument values that are no object, then, over every
// field filled plausibly (the other fields in an order the seed draws), each field given each of
// its mistaken values in turn.
std::vector<Call> calls_for(std::string_view command, const std::vector<Param>& params, std::mt19937& seed) {
  std::vector<Call> out;
  const std::string name(command);
  for (const auto& [shape, args] : std::vector<std::pair<std::string, std::string>>{
           {"a number", "5"},
           {"a text", R"("probe")"},
           {"true", "true"},
           {"an array", "[]"},
           {"an array of objects", "[{}]"},
           {"an empty object", "{}"},
           {"an unknown field", R"({"noSuchField":1})"}}) {
    out.push_back({name, shape, args});
  }
  std::vector<Param> fields;
  std::set<std::string> seen;
  for (const Param& p : params) {
    if (seen.insert(p.name).second) fields.push_back(p);
  }
  std::shuffle(fields.begin(), fields.end(), seed);
  // Every field plausible but the one `changed` (none when it is past the end), which is `value`.
  const auto object_with = [&](std::size_t changed, const std::string& value) {
    std::string text = "{";
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) text += ",";
      text += orvex_json::quoted(fields[i].name) + ":" + (i == changed ? value : plausible(fields[i].kind));
    }
    return text + "}";
  };
  if (!fields.empty()) {
    std::string beside = object_with(fields.size(), "");
    beside.insert(beside.size() - 1, R"(,"noSuchField":1)");
    out.push_back({name, "every field plausible and an unknown one beside", std::move(beside)});
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    for (const auto& [what, value] : mistakes(fields[i].kind)) {
      out.push_back({name, fields[i].name + " " + what, object_with(i, value)});
    }
  }
  return out;
}

// One call on a connection of its own, bounded by `limit`: the answer, or JSON null when none came.
orvex_json::Value send(std::uint16_t port, const Call& call, std::chrono::seconds limit) {
  const std::string body = R"({"cmd": )" + orvex_json::quoted(call.command) + R"(, "args": )" + call.args + "}";
  try {
    orvex_testing::PortConnection connection(port);
    timeval bound{.tv_sec = static_cast<time_t>(limit.count()), .tv_usec = 0};
    ::setsockopt(connection.fd(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    connection.send(orvex_testing::http_request("POST", "/command", body,
                                                std::string("Bearer ") + orvex_testing::kLaunchToken));
    const std::string answer = connection.read_to_end();
    const std::size_t head_end = answer.find("\r\n\r\n");
    if (head_end == std::string::npos) return orvex_json::Value();
    auto parsed = orvex_json::read(answer.substr(head_end + 4));
    return parsed ? std::move(*parsed) : orvex_json::Value();
  } catch (const std::exception&) {
    return orvex_json::Value();
  }
}

TEST(TypedCallsProgram, ACallersMistakeIsNeverAnsweredInternal) {
  orvex_testing::TempDir dir("orvex-typed-calls");
  const fs::path home = dir.path() / "home";
  orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, home,
                               orvex_testing::LaunchOptions{.env = {{"ORVEX_ISOLATED_TEST_ROUTE", "0"}},
                                                            .working_dir = home / "work"});
  const auto port_number = launch.port();
  ASSERT_TRUE(port_number.has_value()) << launch.err();
  const auto port = static_cast<std::uint16_t>(*port_number);
  ASSERT_TRUE(orvex_testing::eventually([&] { return fs::exists(launch.profile() / "command-api.json"); }));

  const orvex_surface::Surface& surface = orvex_surface::builtin();
  std::map<std::string, std::string> signatures;
  for (const orvex_surface::CatalogueEntry& entry : surface.catalogue) {
    signatures.try_emplace(std::string(entry.wire), std::string(entry.signature));
  }
  for (std::string_view wire : orvex_surface::dispatched_wires(surface)) signatures.try_emplace(std::string(wire));
  std::mt19937 seed(20240531);
  std::vector<Call> calls;
  for (const auto& [command, signature] : signatures) {
    if (kLeftAlone.contains(command)) continue;
    std::vector<Call> more = calls_for(command, params_of(signature), seed);
    calls.insert(calls.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  ASSERT_GT(calls.size(), signatures.size());

  // Several callers at once, as the port's clients are; each call waits for its own answer.
  std::mutex found_lock;
  std::vector<std::string> internal;
  std::vector<std::string> unanswered;
  std::atomic<std::size_t> next = 0;
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      for (std::size_t at = next++; at < calls.size(); at = next++) {
        const Call& call = calls[at];
        const orvex_json::Value answer = send(port, call, std::chrono::seconds(30));
        const orvex_json::Value* error = answer.find("error");
        const std::string* code = error != nullptr ? error->string_at("code") : nullptr;
        std::lock_guard lock(found_lock);
        if (answer.is_null()) {
          unanswered.push_back(call.command + " with " + call.shape + ": " + call.args);
        } else if (code != nullptr && *code == "internal" &&
                   std::ranges::find(kHeadless, *error->string_at("message")) == std::end(kHeadless)) {
          internal.push_back(call.command + " with " + call.shape + ": " + call.args + " -> " +
                             orvex_json::to_string(*error));
        }
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  std::ranges::sort(internal);
  std::ranges::sort(unanswered);
  std::string internal_list;
  for (const std::string& line : internal) internal_list += line + "\n";
  std::string unanswered_list;
  for (const std::string& line : unanswered) unanswered_list += line + "\n";
  EXPECT_TRUE(internal.empty()) << internal.size() << " of " << calls.size() << " calls answered internal:\n"
                                << internal_list;
  EXPECT_TRUE(unanswered.empty()) << unanswered.size() << " calls got no answer:\n" << unanswered_list;

  // And the program is still there, answering.
  const orvex_json::Value ping = orvex_testing::command(port, "system.ping", "{}");
  EXPECT_EQ(orvex_json::to_string(ping), R"({"ok":true,"result":{"pong":true}})") << launch.err();
  EXPECT_FALSE(launch.exit_status().has_value());
}

}  // namespace
