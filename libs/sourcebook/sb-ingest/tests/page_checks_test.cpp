// The reader over small pages in the markup of real site builders, forums, notebooks, shops, event
// listings, live blogs, reference pages, poems, FAQs and accordions, and over PDFs of tables and
// statements: each input read as a book reads it (a page as a link, served over HTTP on
// 127.0.0.1; a PDF as an added file, through the real orvex-pdf-reader), cut into the passages a
// book stores, and held to the checks the corpus gives it (what must be kept, what must not,
// patterns over the raw text, long paragraphs cut at sentence ends, code, list items, table rows,
// link brackets), each passage under its heading. The patterns are Python's, so one Python run
// judges every input.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/sourcebook/sb-domain/chunking.h"
#include "libs/sourcebook/sb-ingest/reader.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "libs/testing/loopback_gate.h"
#include "libs/testing/programs.h"
#include "libs/testing/scripted_server.h"

namespace sb_ingest::reader {
namespace {

using sb_domain::model::Kind;
using sb_domain::model::Source;

// The judge of one input's checks, as the corpus's README states them. Input: a JSON file of
// {name: {"passages": [...], "texts": [...], "error": text or null}} (each passage under its heading,
// and its text alone) and checks.json; output: a line per input,
// its name, a tab, and "ok" or what failed.
constexpr std::string_view kJudge = R"PY(
import json, re, sys
read = json.load(open(sys.argv[1], encoding="utf-8"))
checks = json.load(open(sys.argv[2], encoding="utf-8"))
MARKS = set("*_`#>|[]\\")
def bare(s):
    # Whitespace and Markdown marks aside: list marks at a line's start, emphasis, code, headings,
    # quotes, table bars, link brackets and escapes.
    s = re.sub(r"(?m)^[ \t>]*(?:[-+*]|\d+[.)]|:)[ \t]+", "", s)
    return "".join(c for c in s if not c.isspace() and c not in MARKS)
def raw_text(passages):
    text = "\n\n".join(passages)
    text = re.sub(r"(?i)<br\s*/?>", "\n", text)
    text = re.sub(r"</?(?:sup|sub|span|small|abbr|pad)\b[^>]*>", "", text)
    return re.sub(r"\\(.)", r"\1", text)
CLOSERS = "\"')]\u201d\u2019\u00bb"
ENDS = ".!?\u2026\u3002\u0964\u061f\uff01\uff1f"
def long_cuts(passages, long):
    text = long["text"]
    # Each character of the paragraph without white space, with where it stands in the paragraph.
    at = [i for i, c in enumerate(text) if not c.isspace()]
    flat = "".join(text[i] for i in at)
    whole = bare("".join(passages))
    if bare(text) not in whole:
        return ["the long paragraph is not kept whole"]
    thai = any("\u0e00" <= c <= "\u0e7f" for c in text)
    out = []
    for p in passages:
        b = "".join(c for c in p if not c.isspace())
        tail = b[-24:]
        if len(tail) < 8: continue
        end = flat.find(tail)
        if end < 0: continue
        end += len(tail)
        if end >= len(flat): continue
        cut = at[end - 1] + 1
        before = text[:cut].rstrip(CLOSERS)
        ok = (before[-1:] in ENDS and (cut >= len(text) or text[cut].isspace() or text[cut] in CLOSERS or before[-1:] in "\u3002\uff01\uff1f"))
        if thai and cut < len(text) and text[cut].isspace(): ok = True
        if not ok: out.append("cut inside a sentence: ..." + text[max(0, cut - 40):cut] + " | " + text[cut:cut + 20])
    return out
for name, check in checks.items():
    got = read.get(name)
    fails = []
    if got is None:
        fails.append("not read")
    elif got.get("error"):
        fails.append("read failed: " + got["error"])
    passages = got.get("passages", []) if got else []
    texts = got.get("texts", []) if got else []
    whole = bare("\n\n".join(passages))
    raw = raw_text(passages)
    for s in check.get("keep", []):
        if bare(s) not in whole: fails.append("lost: " + s[:90])
    for s in check.get("drop", []):
        if bare(s) in whole: fails.append("kept furniture: " + s[:90])
    for s in check.get("forbid", []):
        if any(s in p for p in passages): fails.append("holds forbidden %r" % s)
    for pattern, why in check.get("regex", []):
        if re.search(pattern, raw) is None: fails.append("pattern: " + why)
    if "long" in check: fails += long_cuts(texts, check["long"])
    passages = texts
    if "code" in check:
        lines = set(l.rstrip() for p in passages for l in p.split("\n"))
        for line in check["code"].split("\n"):
            if line.rstrip() and line.rstrip() not in lines:
                fails.append("code line changed: " + line.strip()[:60]); break
        for p in passages:
            if sum(1 for l in p.split("\n") if l.lstrip().startswith("```")) % 2:
                fails.append("a passage holds an unbalanced fence"); break
    if "items" in check:
        lines = [re.sub(r"\\(.)", r"\1", re.sub(r"^[ \t>]*(?:[-+*]|\d+[.)])[ \t]+", "\x00", l)) for p in passages for l in p.split("\n")]
        for item in check["items"]:
            if not any(l.startswith("\x00") and l[1:].strip().startswith(item.strip()) for l in lines):
                fails.append("not a list line of its own: " + item[:60])
    if "table" in check:
        rows = [l.strip() for p in passages for l in p.split("\n") if l.strip().startswith("|")]
        for k in range(check["table"]):
            if not any(re.match(r"\|\s*%d\s*\|\s*Station" % k, r) for r in rows):
                fails.append("row %d is no row" % k); break
        for p in passages:
            ls = [l.strip() for l in p.split("\n")]
            if any(l.startswith("|") for l in ls) and not any(re.match(r"\|\s*:?-{3}", l) for l in ls):
                fails.append("a passage holds rows without the header"); break
    if check.get("links"):
        for p in passages:
            q = re.sub(r"\\.", "", p)
            if q.count("[") != q.count("]") or q.count("](") > q.count(")"):
                fails.append("a passage's link brackets do not balance"); break
    print(name + "\t" + ("ok" if not fails else " / ".join(fails)))
)PY";

// Inputs the reader still fails, printed and not failed on: pages of the web reader not yet read
// right. The list only shrinks: an input on it that passes fails the test until it is taken off,
// so that a later loss there is caught.
const std::set<std::string> kOpen = {
    "b2-phpbb.html",
    "f1-prompt-btn.html",
    "f1-prompt-elementor.html",
    "f1-prompt-tailwind.html",
};

Source source_of(const std::string& name, Kind kind, std::string origin, orvex_json::Object meta = {}) {
  Source source;
  source.id = "src_" + name;
  source.kind = kind;
  source.title = name;
  source.origin = std::move(origin);
  source.meta = std::move(meta);
  return source;
}

TEST(PageChecks, EveryInputKeepsItsTextAndLeavesOutItsFurniture) {
  const std::filesystem::path dir = std::filesystem::path(ORVEX_TESTDATA_DIR) / "page-checks";
  ASSERT_TRUE(std::filesystem::is_regular_file(dir / "checks.json")) << dir;
  const orvex_testing::SetEnv env({{"ORVEX_PDF_READER", std::string(ORVEX_PDF_READER_PATH)}});
  const auto checks = orvex_json::read(orvex_testing::read_file(dir / "checks.json"));
  ASSERT_TRUE(checks.has_value() && checks->is_object());

  orvex_testing::ScriptedServer server;
  orvex_engine::Engine engine{2};
  const auto reader = std::make_shared<DefaultReader>(
      http_client::HttpFetcher::create(std::make_shared<orvex_testing::LoopbackGate>()), server.url(""));
  orvex_json::Object read;
  for (const auto& [name, check] : checks->as_object()) {
    const bool pdf = name.ends_with(".pdf");
    const std::string bytes = orvex_testing::read_file(pdf ? dir / "pdf" / name : dir / name);
    ASSERT_FALSE(bytes.empty()) << name;
    Result<Extracted> extracted = std::unexpected(IngestError::unreadable("not read"));
    if (pdf) {
      Source upload = source_of(name, Kind::Pdf, "file:" + name,
                                orvex_json::Object{{"filename", name}, {"bytes", bytes.size()}});
      extracted = orvex_engine::block_on(engine, reader->read(std::move(upload), bytes));
    } else {
      const std::string* charset = check.string_at("charset");
      const std::string path = "/" + name;
      server.always("GET", path,
                    {.status = 200,
                     .headers = {{"Content-Type", charset != nullptr ? "text/html; charset=" + *charset : "text/html"}},
                     .steps = {orvex_testing::Step::write(bytes)}});
      extracted = orvex_engine::block_on(engine, reader->read(source_of(name, Kind::Web, server.url(path)), std::nullopt));
    }
    orvex_json::Object row;
    orvex_json::Array passages;
    orvex_json::Array texts;
    if (extracted) {
      for (const sb_domain::model::Chunk& chunk :
           sb_domain::chunking::chunk_blocks("src", extracted->kind, extracted->blocks)) {
        // A passage as a book shows it: under its heading (the section's own), then its text.
        const std::size_t cut = chunk.heading.rfind(" > ");
        const std::string heading = chunk.heading.substr(cut == std::string::npos ? 0 : cut + 3);
        passages.push_back(orvex_json::Value(heading.empty() ? chunk.text : heading + "\n\n" + chunk.text));
        texts.push_back(orvex_json::Value(chunk.text));
      }
      row.push_back("error", orvex_json::Value());
    } else {
      row.push_back("error", orvex_json::Value(extracted.error().to_string()));
    }
    row.push_back("passages", orvex_json::Value(std::move(passages)));
    row.push_back("texts", orvex_json::Value(std::move(texts)));
    read.push_back(name, orvex_json::Value(std::move(row)));
  }

  const orvex_testing::TempDir temp("page-checks");
  orvex_testing::write_file(temp.path() / "read.json", orvex_json::to_string(orvex_json::Value(read)));
  const std::optional<std::string> judged = orvex_testing::run_capture(
      std::string(orvex_testing::kSystemPython) + " -c " + orvex_testing::shell_quoted(kJudge) + " " +
      orvex_testing::shell_quoted((temp.path() / "read.json").string()) + " " +
      orvex_testing::shell_quoted((dir / "checks.json").string()));
  ASSERT_TRUE(judged.has_value()) << "the judge did not run";
  std::map<std::string, std::string> verdicts;
  for (std::size_t at = 0; at < judged->size();) {
    std::size_t end = judged->find('\n', at);
    if (end == std::string::npos) end = judged->size();
    const std::string line = judged->substr(at, end - at);
    at = end + 1;
    const std::size_t tab = line.find('\t');
    if (tab != std::string::npos) verdicts[line.substr(0, tab)] = line.substr(tab + 1);
  }
  std::size_t passed = 0;
  std::string open;
  for (const auto& [name, check] : checks->as_object()) {
    const auto found = verdicts.find(name);
    ASSERT_NE(found, verdicts.end()) << name << " was not judged";
    const bool ok = found->second == "ok";
    passed += ok ? 1 : 0;
    if (kOpen.contains(name)) {
      if (!ok) open += "\n  " + name + ": " + found->second;
      EXPECT_FALSE(ok) << name << " passes now: take it off the open list";
      continue;
    }
    EXPECT_TRUE(ok) << name << ": " << found->second;
  }
  std::printf("page-checks: %zu of %zu passed%s%s\n", passed, checks->as_object().size(),
              open.empty() ? "" : "; still open:", open.c_str());
}

}  // namespace
}  // namespace sb_ingest::reader
