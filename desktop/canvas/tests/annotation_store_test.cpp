// The annotation store on real files in a temp folder: its file form, the read refusals, replies,
// statuses, attachments, imports, and writers in many threads and in another process.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "desktop/canvas/annotation_store.h"
#include "desktop/settings/store.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/read.h"
#include "libs/testing/files.h"
#include "libs/testing/reporting_child.h"

namespace orvex_canvas::annotations {
namespace {

namespace fs = std::filesystem;
using orvex_json::Object;
using orvex_json::Value;
using records::NewAnnotation;

NewAnnotation element(std::string text, std::string selector = "#a", std::string label = "A") {
  NewAnnotation n;
  n.anchor = Anchor{ElementAnchor{.selector = std::move(selector), .label = std::move(label), .viewport = {}}};
  n.text = std::move(text);
  return n;
}

struct Fixture {
  orvex_testing::TempDir home{"orvex-annotations"};
  fs::path folder = home.path() / ".orvex-desktop" / "annotations";
  Store store{folder};
  fs::path file() const { return folder / "store.json"; }
};

// The inode and modification time of a file: a rewrite (a rename over it) changes the inode.
std::pair<ino_t, long long> stamp(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return {0, 0};
  return {st.st_ino, static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// The folder is "annotations" beside the host's settings file.
TEST(AnnotationStore, OfTheHostLiesBesideTheSettings) {
  orvex_testing::TempDir dir("orvex-annotations-host");
  auto settings = orvex_settings::settings::SettingsStore::empty(dir.path() / "profile" / "settings.json");
  auto host = orvex_testing::FakeHost::make();
  host->set_settings(settings.get());
  const Store store = Store::of(*host);
  EXPECT_EQ(store.folder(), dir.path() / "profile" / "annotations");
  ASSERT_TRUE(store.add("k", "", element("x")));
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "profile" / "annotations" / "store.json"));
}

TEST(AnnotationStore, WritesTheFileInItsFormPrivately) {
  Fixture f;
  EXPECT_TRUE(f.store.all()->empty());
  EXPECT_FALSE(fs::exists(f.folder)) << "a read makes nothing";
  NewAnnotation n;
  n.anchor = Anchor{RegionAnchor{.page = 3, .xf = 0.1, .yf = 1.0, .wf = 0.25, .hf = std::nullopt,
                                 .viewport = Viewport{.width = 800, .height = 600, .scroll_x = {}, .scroll_y = 12.5, .zoom = {}}}};
  n.text = "a note";
  n.author = "ann";
  n.created = "2025-03-04T05:06:07Z";
  n.legacy_id = LegacyId{std::uint64_t{7}};
  n.context = Object{{"k", Value("v")}, {"a", Value(1)}};
  n.replies = {Reply{.operation_id = std::nullopt, .text = "yes", .author = std::nullopt, .created = "2025-03-04T05:06:08Z"}};
  auto added = f.store.add("url:https://example.com", "https://example.com/", n);
  ASSERT_TRUE(added) << added.error().message;
  const std::string id = added->id;
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))) << id;
  EXPECT_EQ(orvex_testing::read_file(f.file()), fmt::format(R"({{
  "version": 1,
  "resources": {{
    "url:https://example.com": {{
      "key": "url:https://example.com",
      "kind": "page",
      "location": "https://example.com/",
      "annotations": [
        {{
          "id": "{}",
          "legacyId": 7,
          "resource": "url:https://example.com",
          "text": "a note",
          "status": "open",
          "created": "2025-03-04T05:06:07Z",
          "updated": "2025-03-04T05:06:07Z",
          "author": "ann",
          "anchor": {{
            "kind": "region",
            "page": 3,
            "xf": 0.1,
            "yf": 1.0,
            "wf": 0.25,
            "viewport": {{
              "width": 800.0,
              "height": 600.0,
              "scrollY": 12.5
            }}
          }},
          "replies": [
            {{
              "text": "yes",
              "created": "2025-03-04T05:06:08Z"
            }}
          ],
          "context": {{
            "k": "v",
            "a": 1
          }}
        }}
      ]
    }}
  }}
}})",
                                                                   id));
  EXPECT_EQ(mode_of(f.file()), 0600u);
  EXPECT_EQ(mode_of(f.folder), 0700u);
  auto back = f.store.get(id);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, *added);
}

TEST(AnnotationStore, KindsAndTimesOfNewAnnotations) {
  Fixture f;
  struct Case {
    std::string key;
    ResourceKind kind;
  } cases[] = {{"url:https://a.example/", ResourceKind::Page},
               {"file:/tmp/x.pdf#sha256:0123456789abcdef", ResourceKind::File},
               {"file:///tmp/x.pdf#sha256:0123456789abcdef", ResourceKind::Page},
               {"app:notes/1", ResourceKind::App},
               {"app:", ResourceKind::App},
               {"plain", ResourceKind::Page}};
  for (const Case& c : cases) {
    auto a = f.store.add(c.key, "there", element("x"));
    ASSERT_TRUE(a) << a.error().message;
    EXPECT_TRUE(std::regex_match(a->created, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << a->created;
    EXPECT_EQ(a->updated, a->created);
    EXPECT_EQ(f.store.resource(c.key).value()->kind, c.kind) << c.key;
  }
  // An existing resource keeps its location.
  ASSERT_TRUE(f.store.add("plain", "elsewhere", element("y")));
  EXPECT_EQ(f.store.resource("plain").value()->location, "there");
  EXPECT_EQ(f.store.annotations("plain")->size(), 2u);
  EXPECT_TRUE(f.store.annotations("absent")->empty());
}

// Files the store must refuse (or read) as they are, whatever operation is asked of it.
TEST(AnnotationStore, ReadsOrRefusesTheFileAsItIs) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: a link to a file elsewhere stands there
    std::optional<std::string> refusal;  // the start of the error; none: reads
  } cases[] = {
      {"empty object", "{}", std::nullopt},
      {"version 2", R"({"version": 2, "resources": {}})",
       "Unsupported annotation store version 2. Existing history was not changed."},
      {"broken JSON", "{\"version\": 1,", "Cannot read annotation history: "},
      {"legacy id of another type",
       R"({"resources": {"k": {"key": "k", "annotations": [{"id": "i", "resource": "k", "created": "c",
           "updated": "u", "anchor": {"kind": "resource"}, "legacyId": true}]}}})",
       "Cannot read annotation history: data did not match any variant of untagged enum LegacyId. "},
      {"negative legacy id",
       R"({"resources": {"k": {"key": "k", "annotations": [{"id": "i", "resource": "k", "created": "c",
           "updated": "u", "anchor": {"kind": "resource"}, "legacyId": -1}]}}})",
       "Cannot read annotation history: data did not match any variant of untagged enum LegacyId. "},
      {"link", std::nullopt, "Cannot read annotations "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    fs::create_directories(f.folder);
    const fs::path elsewhere = f.home.path() / "elsewhere.json";
    const std::string valid = R"({"version": 1, "resources": {}})";
    if (c.content) {
      orvex_testing::write_file(f.file(), *c.content);
    } else {
      orvex_testing::write_file(elsewhere, valid);
      fs::create_symlink(elsewhere, f.file());
    }
    const auto before = orvex_testing::read_file(f.file());
    const auto results = std::vector<std::optional<ApiError>>{
        f.store.all() ? std::nullopt : std::optional(f.store.all().error()),
        f.store.add("k", "", element("x")) ? std::nullopt : std::optional(ApiError("", "")),
        f.store.set_status("i", Status::resolved) ? std::nullopt : std::optional(ApiError("", "")),
        f.store.clear_resource("k") ? std::nullopt : std::optional(ApiError("", "")),
    };
    if (!c.refusal) {
      for (const auto& r : results) EXPECT_FALSE(r) << r->message;
      continue;
    }
    for (const auto& r : results) EXPECT_TRUE(r);
    ASSERT_TRUE(results[0]);
    EXPECT_EQ(results[0]->code, "internal");
    EXPECT_TRUE(results[0]->message.starts_with(*c.refusal)) << results[0]->message;
    if (!c.content) {
      EXPECT_TRUE(fs::is_symlink(f.file()));
      EXPECT_EQ(orvex_testing::read_file(elsewhere), valid) << "nothing written through the link";
      EXPECT_NE(results[0]->message.find(f.file().string()), std::string::npos);
      EXPECT_TRUE(results[0]->message.ends_with(". Existing history was not changed.")) << results[0]->message;
    } else {
      EXPECT_EQ(orvex_testing::read_file(f.file()), before) << "the file is left untouched";
    }
    const bool unparsable = c.refusal->starts_with("Cannot read annotation history");
    EXPECT_EQ(fs::exists(f.folder / "store.json.unreadable"), unparsable);
    if (unparsable) {
      EXPECT_TRUE(results[0]->message.ends_with("restore a valid store before retrying.")) << results[0]->message;
      // The copy is made once: a later read of another broken file leaves it as it was.
      orvex_testing::write_file(f.file(), "[broken again");
      EXPECT_FALSE(f.store.read());
      EXPECT_EQ(orvex_testing::read_file(f.folder / "store.json.unreadable"), *c.content);
    }
  }
}

// What is no regular file in the store's place is refused at once, never waited on, and left as
// it is: a FIFO nobody writes to, a folder.
TEST(AnnotationStore, WhatIsNoRegularFileInTheStoresPlaceIsRefusedAtOnce) {
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "a FIFO" : "a folder");
    Fixture f;
    fs::create_directories(f.folder);
    if (fifo) {
      ASSERT_EQ(::mkfifo(f.file().c_str(), 0600), 0);
    } else {
      fs::create_directories(f.file());
    }
    const auto all = f.store.all();
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().code, "internal");
    EXPECT_TRUE(all.error().message.starts_with("Cannot read annotations " + f.file().string())) << all.error().message;
    EXPECT_TRUE(all.error().message.ends_with(". Existing history was not changed.")) << all.error().message;
    EXPECT_FALSE(f.store.add("k", "", element("x")));
    struct stat st {};
    ASSERT_EQ(::lstat(f.file().c_str(), &st), 0);
    EXPECT_EQ(S_ISFIFO(st.st_mode), fifo);
    EXPECT_FALSE(fs::exists(f.folder / "store.json.unreadable"));
  }
}

TEST(AnnotationStore, LegacyIdsReadBackInTheirForm) {
  Fixture f;
  NewAnnotation number = element("n");
  number.legacy_id = LegacyId{std::uint64_t{18446744073709551615ull}};
  NewAnnotation text = element("t");
  text.legacy_id = LegacyId{std::string("7")};
  ASSERT_TRUE(f.store.add("k", "", number));
  ASSERT_TRUE(f.store.add("k", "", text));
  const auto list = f.store.annotations("k").value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].legacy_id, LegacyId{std::uint64_t{18446744073709551615ull}});
  EXPECT_EQ(list[1].legacy_id, LegacyId{std::string("7")});
}

// A hand-edited file where two annotations share an id: every operation by id acts on the first
// in resource key order.
TEST(AnnotationStore, SharedIdsActOnTheFirst) {
  const std::string one = R"({"id": "same", "resource": "%K%", "text": "%K%", "created": "c", "updated": "u",
      "anchor": {"kind": "resource"}})";
  const auto resource = [&](const std::string& key) {
    return fmt::format(R"("{0}": {{"key": "{0}", "annotations": [{1}]}})", key,
                       std::regex_replace(one, std::regex("%K%"), key));
  };
  const std::string content = "{\"resources\": {" + resource("url:b") + ", " + resource("url:a") + "}}";
  enum class Op { get, reply, set_status, remove };
  for (const Op op : {Op::get, Op::reply, Op::set_status, Op::remove}) {
    Fixture f;
    orvex_testing::write_file(f.file(), content);
    std::optional<Annotation> acted;
    switch (op) {
      case Op::get: acted = f.store.get("same").value(); break;
      case Op::reply: acted = f.store.reply("same", Reply{.operation_id = {}, .text = "r", .author = {}, .created = "c"}).value(); break;
      case Op::set_status: acted = f.store.set_status("same", Status::resolved).value(); break;
      case Op::remove: acted = f.store.remove("same").value(); break;
    }
    ASSERT_TRUE(acted);
    EXPECT_EQ(acted->text, "url:a");
    const auto b = f.store.annotations("url:b").value();
    ASSERT_EQ(b.size(), 1u) << "the second is left alone";
    EXPECT_TRUE(b[0].replies.empty());
    EXPECT_EQ(b[0].status, Status::open);
    if (op == Op::remove) EXPECT_FALSE(f.store.resource("url:a").value()) << "its last annotation went";
  }
}

TEST(AnnotationStore, RepliesByOperationId) {
  Fixture f;
  const std::string id = f.store.add("k", "", element("x")).value().id;
  const auto reply = [](std::optional<std::string> op, std::string text, std::optional<std::string> author = {}) {
    return Reply{.operation_id = std::move(op), .text = std::move(text), .author = std::move(author), .created = "2025-01-01T00:00:00Z"};
  };
  struct Refused {
    Reply reply;
    const char* code;
    const char* message;
  } refused[] = {
      {reply("", "t"), "invalid_args", "a reply operationId is 1–128 letters, digits, hyphens or underscores"},
      {reply("a b", "t"), "invalid_args", "a reply operationId is 1–128 letters, digits, hyphens or underscores"},
      {reply(std::string(129, 'a'), "t"), "invalid_args", "a reply operationId is 1–128 letters, digits, hyphens or underscores"},
      {reply("op1", "   "), "invalid_args", "a reply needs text"},
  };
  for (const Refused& r : refused) {
    auto got = f.store.reply(id, r.reply);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, r.code);
    EXPECT_EQ(got.error().message, r.message);
  }
  // Without an operation id the reply is taken as given.
  ASSERT_TRUE(f.store.reply(id, reply(std::nullopt, "   ", "  ")).value());
  // With one: trimmed, a blank author dropped; the same again answers without writing.
  auto first = f.store.reply(id, reply(std::string(128, 'Z'), "  hello ", " "));
  ASSERT_TRUE(first && *first);
  const auto before = stamp(f.file());
  auto again = f.store.reply(id, reply(std::string(128, 'Z'), "hello", std::nullopt));
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(**again, **first);
  EXPECT_EQ(stamp(f.file()), before) << "a repeat writes nothing";
  auto conflict = f.store.reply(id, reply(std::string(128, 'Z'), "other"));
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().code, "conflict");
  EXPECT_EQ(conflict.error().message, "reply operationId already has a different payload");
  const auto replies = f.store.get(id).value()->replies;
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], reply(std::nullopt, "   ", "  "));
  EXPECT_EQ(replies[1], reply(std::string(128, 'Z'), "hello"));
  EXPECT_FALSE(f.store.reply("unknown", reply("op2", "t")).value());
}

TEST(AnnotationStore, StatusSetAgainWritesNothing) {
  Fixture f;
  NewAnnotation n = element("x");
  n.created = "2020-01-01T00:00:00Z";
  const std::string id = f.store.add("k", "", n).value().id;
  const auto before = stamp(f.file());
  auto same = f.store.set_status(id, Status::open);
  ASSERT_TRUE(same && *same);
  EXPECT_EQ((*same)->updated, "2020-01-01T00:00:00Z");
  EXPECT_EQ(stamp(f.file()), before);
  auto changed = f.store.set_status(id, Status::resolved);
  ASSERT_TRUE(changed && *changed);
  EXPECT_NE((*changed)->updated, "2020-01-01T00:00:00Z");
  EXPECT_NE(stamp(f.file()), before);
  EXPECT_EQ(f.store.get(id).value()->status, Status::resolved);
  EXPECT_FALSE(f.store.set_status("unknown", Status::open).value());
}

TEST(AnnotationStore, LongContextMovesToAttachments) {
  Fixture f;
  const std::string id_placeholder(36, 'x');  // an id's length, for the name limit
  const std::string key_at_limit(128 - id_placeholder.size() - 1, 'k');
  struct Case {
    std::string key;
    std::size_t size;
    bool moved;
  } cases[] = {{"exact", 8192, false},  {"over", 8193, true},   {"a b", 9000, false},
               {key_at_limit, 9000, true}, {key_at_limit + "k", 9000, false}, {"num", 0, false}};
  NewAnnotation n = element("x");
  n.context = Object{};
  for (const Case& c : cases) {
    n.context->push_back(c.key, c.key == "num" ? Value(5) : Value(std::string(c.size, 'a')));
  }
  auto a = f.store.add("k", "", n);
  ASSERT_TRUE(a) << a.error().message;
  const auto stored = f.store.get(a->id).value()->context.value();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const Value* v = stored.find(c.key);
    ASSERT_NE(v, nullptr);
    if (c.moved) {
      const std::string name = a->id + "." + c.key;
      EXPECT_EQ(*v, Value(Object{{"$attachment", Value(name)}}));
      EXPECT_EQ(orvex_testing::read_file(f.folder / "attachments" / name), std::string(c.size, 'a'));
      EXPECT_EQ(mode_of(f.folder / "attachments" / name), 0600u);
    } else {
      EXPECT_EQ(*v, n.context->find(c.key) != nullptr ? *n.context->find(c.key) : Value());
    }
  }
  EXPECT_EQ(mode_of(f.folder / "attachments"), 0700u);
  // Read back: texts again, a missing file as null, a reference with an invalid name as it is.
  Object context = stored;
  fs::remove(f.folder / "attachments" / (a->id + "." + key_at_limit));
  context.push_back("bad", Value(Object{{"$attachment", Value("../store.json")}}));
  const Object back = f.store.unstash(context);
  EXPECT_EQ(*back.find("over"), Value(std::string(8193, 'a')));
  EXPECT_TRUE(back.find(key_at_limit)->is_null());
  EXPECT_EQ(*back.find("bad"), *context.find("bad"));
  EXPECT_EQ(back.members()[0].first, "exact") << "keys keep their places";
  // Removing the annotation removes its attachment files.
  ASSERT_TRUE(f.store.remove(a->id).value());
  EXPECT_TRUE(fs::is_empty(f.folder / "attachments"));
}

// An "attachments" that is a link to elsewhere is never written or read through.
TEST(AnnotationStore, AttachmentsNeverThroughALink) {
  Fixture f;
  const fs::path elsewhere = f.home.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(f.folder);
  fs::create_symlink(elsewhere, f.folder / "attachments");
  NewAnnotation n = element("x");
  n.context = Object{{"long", Value(std::string(9000, 'a'))}};
  auto refused = f.store.add("k", "", n);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("mkdir " + (f.folder / "attachments").string() + ": "))
      << refused.error().message;
  orvex_testing::write_file(elsewhere / "secret", "outside");
  const Object back = f.store.unstash(Object{{"s", Value(Object{{"$attachment", Value("secret")}})}});
  EXPECT_TRUE(back.find("s")->is_null());
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
}

TEST(AnnotationStore, ClearsResourcesAndWindows) {
  Fixture f;
  orvex_testing::write_file(f.file(), R"({"resources": {
    "a": {"key": "a", "annotations": [
      {"id": "1", "resource": "a", "created": "c", "updated": "u", "anchor": {"kind": "resource"}, "window": "w1"},
      {"id": "2", "resource": "a", "created": "c", "updated": "u", "anchor": {"kind": "resource"}, "window": "w2"}]},
    "b": {"key": "b", "annotations": [
      {"id": "3", "resource": "b", "created": "c", "updated": "u", "anchor": {"kind": "resource"}, "window": "w1"}]}}})");
  EXPECT_EQ(f.store.clear_window("w1").value(), 2u);
  EXPECT_FALSE(f.store.resource("b").value());
  ASSERT_EQ(f.store.annotations("a")->size(), 1u);
  EXPECT_EQ(f.store.annotations("a")->at(0).id, "2");
  const auto before = stamp(f.file());
  EXPECT_EQ(f.store.clear_window("w1").value(), 0u);
  EXPECT_EQ(f.store.clear_resource("none").value(), 0u);
  EXPECT_EQ(stamp(f.file()), before);
  EXPECT_EQ(f.store.clear_resource("a").value(), 1u);
  EXPECT_TRUE(f.store.all()->empty());
}

TEST(AnnotationStore, ImportsTwiceWithBackups) {
  Fixture f;
  const Value payload = orvex_json::read(R"({"from": "elsewhere", "items": [1, 2]})").value();
  const auto records = [](bool with_ids) {
    std::vector<ImportRecord> list;
    for (int i = 0; i < 2; ++i) {
      NewAnnotation n = element(fmt::format("item {}", i));
      if (with_ids) n.legacy_id = i == 0 ? LegacyId{std::uint64_t{1}} : LegacyId{std::string("1")};
      list.push_back(ImportRecord{.key = "app:notes", .location = "notes", .annotation = std::move(n)});
    }
    return list;
  };
  auto first = f.store.import("pkg/notes v1", payload, records(true));
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->annotations.size(), 2u) << "a number never equals a text";
  EXPECT_EQ(first->skipped, 0u);
  ASSERT_TRUE(first->backup);
  EXPECT_EQ(first->backup->parent_path(), f.folder / "legacy");
  EXPECT_TRUE(std::regex_match(first->backup->filename().string(),
                               std::regex(R"(pkg-notes-v1-\d{8}T\d{6}\.\d{3}Z(-\d+)?\.json)")))
      << *first->backup;
  EXPECT_EQ(orvex_testing::read_file(*first->backup), orvex_json::to_pretty_string(payload));
  EXPECT_EQ(mode_of(*first->backup), 0600u);

  const auto before = stamp(f.file());
  auto second = f.store.import("pkg/notes v1", payload, records(true));
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(second->annotations.empty());
  EXPECT_EQ(second->skipped, 2u);
  EXPECT_EQ(stamp(f.file()), before) << "nothing imported, nothing written";
  ASSERT_TRUE(second->backup);
  EXPECT_NE(*second->backup, *first->backup) << "a new backup each time";
  EXPECT_TRUE(fs::exists(*first->backup));

  for (int round = 0; round < 2; ++round) {
    auto plain = f.store.import("pkg", payload, records(false));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->annotations.size(), 2u);
  }
  EXPECT_EQ(f.store.annotations("app:notes")->size(), 6u);
  auto none = f.store.import("pkg", payload, {});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->backup);
}

// What the store keeps in memory between calls is what a fresh read of the file gives, after every
// kind of change; a file changed behind its back (another process's write, an edit in place, a
// removal) is read again at the next call.
TEST(AnnotationStore, KeptContentsFollowTheFile) {
  Fixture f;
  std::string id;
  const auto reply = Reply{.operation_id = {}, .text = "r", .author = "bo", .created = "c"};
  const std::vector<std::pair<const char*, std::function<bool()>>> changes = {
      {"add", [&] { auto a = f.store.add("url:a", "https://a/", element("one")); id = a ? a->id : ""; return bool(a); }},
      {"add to another", [&] { return bool(f.store.add("url:b", "https://b/", element("two"))); }},
      {"reply", [&] { return bool(f.store.reply(id, reply)); }},
      {"resolve", [&] { return bool(f.store.set_status(id, Status::resolved)); }},
      {"remove", [&] { return bool(f.store.remove(id)); }},
      {"clear", [&] { return bool(f.store.clear_resource("url:b")); }},
      {"add again", [&] { return bool(f.store.add("url:c", "", element("three"))); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(change());
    const auto kept = f.store.load();
    const auto fresh = Store(f.folder).read();
    ASSERT_TRUE(kept && fresh);
    EXPECT_EQ(kept->resources, fresh->resources);
  }

  const StoreFile base = f.store.read().value();
  const auto written_elsewhere = [&](const std::string& text_of_note) {
    StoreFile other = base;
    Annotation a = other.resources.at("url:c").annotations.at(0);
    a.id = "from-elsewhere";
    a.text = text_of_note;
    other.resources.at("url:c").annotations.push_back(a);
    return records::serialize(other);
  };
  // Replaced whole by another writer: a new file in its place.
  ASSERT_TRUE(orvex_fs::write_file_atomic(f.file(), written_elsewhere("by rename"), 0600));
  ASSERT_TRUE(f.store.get("from-elsewhere").value());
  EXPECT_EQ(f.store.get("from-elsewhere").value()->text, "by rename");
  // Edited in place: the same file, another size.
  orvex_testing::write_file(f.file(), written_elsewhere("edited in place, a longer text"));
  EXPECT_EQ(f.store.get("from-elsewhere").value()->text, "edited in place, a longer text");
  EXPECT_EQ(f.store.annotations("url:c")->size(), 2u);
  fs::remove(f.file());
  EXPECT_TRUE(f.store.all()->empty());
  EXPECT_FALSE(f.store.get("from-elsewhere").value());
}

TEST(AnnotationStore, TwentyThreadsLoseNothing) {
  Fixture f;
  constexpr int kThreads = 20, kEach = 5;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&f, t] {
      Store own(f.folder);  // each its own value, as callers make them
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(own.add(fmt::format("url:{}", t % 3), "", element(fmt::format("{}-{}", t, i))));
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> texts;
  for (const Resource& r : f.store.all().value()) {
    for (const Annotation& a : r.annotations) texts.insert(a.text);
  }
  EXPECT_EQ(texts.size(), static_cast<std::size_t>(kThreads * kEach));
}

// The writer program (tests/annotations_writer.cpp) in a process of its own.
class Writer : public orvex_testing::ReportingChild {
 public:
  Writer(const fs::path& folder, const std::string& name, std::optional<int> count)
      : ReportingChild(ORVEX_ANNOTATIONS_WRITER, args(folder, name, count)) {}

 private:
  static std::vector<std::string> args(const fs::path& folder, const std::string& name, std::optional<int> count) {
    std::vector<std::string> out{folder.string(), name};
    if (count) out.push_back(std::to_string(*count));
    return out;
  }
};

std::set<std::string> texts_of(const Store& store) {
  std::set<std::string> out;
  for (const Resource& r : store.all().value()) {
    for (const Annotation& a : r.annotations) out.insert(a.text);
  }
  return out;
}

TEST(AnnotationStore, AnotherProcessAddingAtTheSameTimeLosesNothing) {
  Fixture f;
  constexpr int kEach = 40;
  Writer other(f.folder, "child", kEach);
  for (int i = 0; i < kEach; ++i) ASSERT_TRUE(f.store.add("url:shared", "", element(fmt::format("parent-{}", i))));
  ASSERT_TRUE(other.wait_for_lines(kEach + 1)) << "the writer ended early";  // its entries, then "done"
  const auto texts = texts_of(f.store);
  for (int i = 0; i < kEach; ++i) {
    EXPECT_TRUE(texts.contains(fmt::format("parent-{}", i))) << i;
    EXPECT_TRUE(texts.contains(fmt::format("child-{}", i))) << i;
  }
}

TEST(AnnotationStore, KilledWriterLeavesTheOldOrTheNewFile) {
  Fixture f;
  int acknowledged = 0;
  {
    Writer writer(f.folder, "killed", std::nullopt);
    ASSERT_TRUE(writer.wait_for_lines(25));
    acknowledged = 25;
    writer.kill_now();
  }
  auto file = f.store.read();
  ASSERT_TRUE(file) << file.error().message;
  const auto texts = texts_of(f.store);
  for (int i = 0; i < acknowledged; ++i) EXPECT_TRUE(texts.contains(fmt::format("killed-{}", i))) << i;
  // The next change sweeps what a dead writer left only once it is old; a fresh one stays harmless.
  EXPECT_TRUE(f.store.add("url:after", "", element("after")));
}

}  // namespace
}  // namespace orvex_canvas::annotations
