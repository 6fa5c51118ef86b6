#include "desktop/canvas/diagram.h"

#include <gtest/gtest.h>

#include "libs/platform/json/codec.h"

namespace orvex_canvas::diagram {
namespace {

using orvex_wm_types::error::ApiError;

// A diagram library that answers what the test sets and records what it was asked. Its documents
// carry a label, so a test can tell which document reached the renderer.
class FakeLibrary : public DiagramLibrary {
 public:
  Parsed parsed{.document = {.top_level = {NodeKind::Shape}, .library_document = std::string("parsed")},
                .errors = {},
                .warnings = {}};
  std::expected<MermaidImport, MermaidImportError> imported =
      MermaidImport{.document = {.top_level = {NodeKind::Shape}, .library_document = std::string("imported")},
                    .report = {}};
  std::expected<std::string, DiagramError> drawn = std::string("<svg/>");

  mutable std::vector<std::string> parse_texts;
  mutable std::vector<std::string> import_texts;
  mutable std::vector<std::string> rendered_documents;
  mutable std::vector<RenderOptions> render_options;

  Parsed parse(std::string_view text) const override {
    parse_texts.emplace_back(text);
    return parsed;
  }
  std::expected<MermaidImport, MermaidImportError> import_mermaid(std::string_view text) const override {
    import_texts.emplace_back(text);
    return imported;
  }
  std::expected<std::string, DiagramError> render_ast(const Document& document,
                                                      const RenderOptions& options) const override {
    rendered_documents.push_back(std::any_cast<std::string>(document.library_document));
    render_options.push_back(options);
    return drawn;
  }

  std::size_t calls() const { return parse_texts.size() + import_texts.size() + rendered_documents.size(); }
};

ApiError diagram_error(std::string message) { return ApiError(kErrorCode, std::move(message)); }

TEST(DiagramLanguage, NamesTable) {
  struct Case {
    std::string_view name;
    std::optional<Language::Value> language;
  } cases[] = {
      {"d2", Language::D2},
      {" D2\n", Language::D2},
      {"mermaid", Language::Mermaid},
      {"  Mermaid  ", Language::Mermaid},
      {"FLOWCHART", Language::Mermaid},
      {"\tmmd", Language::Mermaid},
      {"Graph", Language::Mermaid},
      {"dot", std::nullopt},
      {"plantuml", std::nullopt},
      {"d 2", std::nullopt},
      {"mermaid.js", std::nullopt},
      {"", std::nullopt},
      {" \t ", std::nullopt},
  };
  for (const Case& c : cases) {
    auto language = Language::parse(c.name);
    EXPECT_EQ(language ? std::optional(language->value) : std::nullopt, c.language) << '"' << c.name << '"';
  }
  EXPECT_EQ(Language(Language::D2).name(), "d2");
  EXPECT_EQ(Language(Language::Mermaid).name(), "mermaid");
}

TEST(DiagramAnswer, WrittenAsLanguageSvgWarnings) {
  FakeLibrary library;
  library.imported->report.notes = {"a note"};
  auto rendered = render(Language::Mermaid, "graph TD; a-->b", library);
  ASSERT_TRUE(rendered.has_value()) << rendered.error();
  EXPECT_EQ(orvex_json::to_json(*rendered), R"({"language":"mermaid","svg":"<svg/>","warnings":["a note"]})");

  rendered = render(Language::D2, "a -> b", library);
  ASSERT_TRUE(rendered.has_value()) << rendered.error();
  EXPECT_EQ(orvex_json::to_json(*rendered), R"({"language":"d2","svg":"<svg/>","warnings":[]})");
}

// The text checks come before the library is asked anything: a blank text is empty whatever its
// length, and the limit counts the untrimmed bytes.
TEST(DiagramText, EmptyAndSizeLimit) {
  const std::string limit_message = "; the limit is 65536";
  struct Case {
    std::string label;
    std::string text;
    std::optional<std::string> error;  // none: accepted
  } cases[] = {
      {"nothing", "", "the diagram is empty"},
      {"white space", " \n\t\r ", "the diagram is empty"},
      {"long white space", std::string(70000, ' '), "the diagram is empty"},
      {"exactly the limit", std::string(kMaxTextBytes, 'a'), std::nullopt},
      {"one byte over", std::string(kMaxTextBytes + 1, 'a'), "the diagram is 65537 bytes" + limit_message},
      {"over only with its spaces", "  " + std::string(kMaxTextBytes - 1, 'a'),
       "the diagram is 65537 bytes" + limit_message},
      {"far over", std::string(200000, 'a'), "the diagram is 200000 bytes" + limit_message},
  };
  for (const Language language : {Language(Language::D2), Language(Language::Mermaid)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label + " in " + std::string(language.name()));
      FakeLibrary library;
      auto rendered = render(language, c.text, library);
      if (c.error) {
        EXPECT_EQ(rendered, std::unexpected(diagram_error(*c.error)));
        EXPECT_EQ(library.calls(), 0u);
      } else {
        ASSERT_TRUE(rendered.has_value()) << rendered.error();
        EXPECT_EQ(rendered->svg, "<svg/>");
      }
    }
  }
}

// The library reads the text as written, so that the lines its errors name are the lines the
// person sees (blank lines before the diagram count).
TEST(DiagramText, LibraryGetsTheTextAsWritten) {
  FakeLibrary library;
  ASSERT_TRUE(render(Language::D2, "\n  a -> b \n", library).has_value());
  ASSERT_TRUE(render(Language::Mermaid, " graph TD; a-->b\n\n", library).has_value());
  EXPECT_EQ(library.parse_texts, std::vector<std::string>{"\n  a -> b \n"});
  EXPECT_EQ(library.import_texts, std::vector<std::string>{" graph TD; a-->b\n\n"});
}

TEST(DiagramD2, ParseErrorsNameTheFirstFour) {
  struct Case {
    std::vector<std::string> messages;
    std::string error;
  } cases[] = {
      {{"1:3 unexpected ->"}, "parse error: 1:3 unexpected ->"},
      {{"e1", "e2", "e3", "e4"}, "parse error: e1; e2; e3; e4"},
      {{"e1", "e2", "e3", "e4", "e5", "e6"}, "parse error: e1; e2; e3; e4"},
  };
  for (const Case& c : cases) {
    FakeLibrary library;
    for (const auto& m : c.messages) library.parsed.errors.push_back({m});
    EXPECT_EQ(render(Language::D2, "a -> ", library), std::unexpected(diagram_error(c.error)));
    EXPECT_TRUE(library.rendered_documents.empty());
  }
}

TEST(DiagramD2, TopLevelImportsRefused) {
  FakeLibrary library;
  library.parsed.document.top_level = {NodeKind::Shape, NodeKind::Import, NodeKind::Connection};
  EXPECT_EQ(render(Language::D2, "...@other\na -> b", library),
            std::unexpected(diagram_error("imports are not available to a diagram in a document")));
  EXPECT_TRUE(library.rendered_documents.empty());
}

TEST(DiagramMermaid, WarningsInOrderFirstEightKept) {
  FakeLibrary library;
  ConversionReport& report = library.imported->report;
  report.dropped = {{"click", "interactions are not drawn"}, {"style", "styles are not carried over"}};
  report.approximations = {{"A((circle))", "a round box", "no circle shape"}, {"A>flag]", "a box", "no flag shape"}};
  for (int i = 1; i <= 8; ++i) report.notes.push_back("note " + std::to_string(i));

  auto rendered = render(Language::Mermaid, "graph TD; A-->B", library);
  ASSERT_TRUE(rendered.has_value()) << rendered.error();
  EXPECT_EQ(rendered->warnings, (std::vector<std::string>{
                                    "dropped click: interactions are not drawn",
                                    "dropped style: styles are not carried over",
                                    "A((circle)) shown as a round box: no circle shape",
                                    "A>flag] shown as a box: no flag shape",
                                    "note 1",
                                    "note 2",
                                    "note 3",
                                    "note 4",
                                }));
}

TEST(DiagramLibraryFailures, MessagesPassedOnUnchanged) {
  struct Case {
    Language language;
    bool import_fails;
    std::string message;
  } cases[] = {
      {Language::Mermaid, true, "Mermaid parse error: line 1: expected a diagram type"},
      {Language::Mermaid, true, "Mermaid conversion error: gantt is not supported"},
      {Language::Mermaid, false, "Compile error: a shape with no id"},
      {Language::D2, false, "Parse errors: 2:1 bad key"},
  };
  for (const Case& c : cases) {
    FakeLibrary library;
    if (c.import_fails) {
      library.imported = std::unexpected(MermaidImportError{c.message});
    } else {
      library.drawn = std::unexpected(DiagramError{c.message});
    }
    EXPECT_EQ(render(c.language, "graph TD; a-->b", library), std::unexpected(diagram_error(c.message))) << c.message;
  }
}

// The parsed or imported document is the one drawn, with the options the canvas uses: the
// default (layered) layout when the top level holds a container, Dagre otherwise.
TEST(DiagramDrawing, OptionsFollowTheDocument) {
  struct Case {
    Language language;
    std::vector<NodeKind> top_level;
    Layout layout;
  } cases[] = {
      {Language::D2, {NodeKind::Shape, NodeKind::Connection}, Layout::Dagre},
      {Language::D2, {NodeKind::Shape, NodeKind::Other}, Layout::Dagre},
      {Language::D2, {}, Layout::Dagre},
      {Language::Mermaid, {NodeKind::Connection}, Layout::Dagre},
      {Language::Mermaid, {NodeKind::Shape}, Layout::Dagre},
      {Language::D2, {NodeKind::Shape, NodeKind::Container}, Layout::Default},
      {Language::Mermaid, {NodeKind::Other, NodeKind::Connection, NodeKind::Container}, Layout::Default},
  };
  for (const Case& c : cases) {
    FakeLibrary library;
    library.parsed.document.top_level = c.top_level;
    library.imported->document.top_level = c.top_level;
    ASSERT_TRUE(render(c.language, "a", library).has_value());
    ASSERT_EQ(library.render_options.size(), 1u);
    EXPECT_EQ(library.render_options[0], (RenderOptions{.first = 20.0, .layout = c.layout, .flags = 0}));
    EXPECT_EQ(library.rendered_documents[0], c.language == Language::D2 ? "parsed" : "imported");
  }
}

TEST(DiagramDrawing, SvgSizeLimit) {
  for (const Language language : {Language(Language::D2), Language(Language::Mermaid)}) {
    FakeLibrary library;
    library.drawn = std::string(kMaxSvgBytes, 'x');
    auto rendered = render(language, "a -> b", library);
    ASSERT_TRUE(rendered.has_value()) << rendered.error();
    EXPECT_EQ(rendered->svg.size(), kMaxSvgBytes);

    library.drawn = std::string(kMaxSvgBytes + 1, 'x');
    EXPECT_EQ(render(language, "a -> b", library),
              std::unexpected(diagram_error("the rendered diagram is 2097153 bytes; the limit is 2097152")));
  }
}

// This build's own library behind the same checks.
TEST(DiagramLinkedLibrary, RealPictures) {
  // The top level's kinds, the containers among them.
  const Parsed parsed = linked_library().parse("a\nb -> c\ng: { x }\nvars: { d2-pad: 1 }\n...@other\nx.y.z: Deep\nd -> x.y");
  EXPECT_EQ(parsed.document.top_level, (std::vector<NodeKind>{NodeKind::Shape, NodeKind::Connection, NodeKind::Container,
                                                              NodeKind::Other, NodeKind::Import, NodeKind::Container,
                                                              NodeKind::Container}))
      << "a dotted key makes the containers of its path";

  for (const Language language : {Language(Language::D2), Language(Language::Mermaid)}) {
    EXPECT_EQ(render(language, "  "), std::unexpected(diagram_error("the diagram is empty")));
    EXPECT_EQ(render(language, std::string(kMaxTextBytes + 1, 'a')),
              std::unexpected(diagram_error("the diagram is 65537 bytes; the limit is 65536")));
  }
  // A text of exactly the limit is drawn.
  std::string full = "a -> b\n# ";
  full.resize(kMaxTextBytes - 1, 'x');
  full += '\n';
  ASSERT_EQ(full.size(), kMaxTextBytes);
  auto drawn = render(Language::D2, full);
  ASSERT_TRUE(drawn.has_value()) << drawn.error();
  EXPECT_TRUE(drawn->svg.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\""));

  struct Failure {
    Language language;
    std::string_view text;
    std::string message;
  } failures[] = {
      // Each refusal names the line and column it is on, counted in the text as written (blank
      // lines before the diagram included).
      {Language::D2, "a -> b\n}", "parse error: line 2, column 1: This } closes no block"},
      {Language::D2, "\n\nship: {\n  a -> b\n", "parse error: line 3, column 7: This { is never closed with }"},
      {Language::D2, "a: \"open\nb\nc", "parse error: line 1, column 4: This string's quote is never closed"},
      {Language::D2, "...@other\na", "parse error: line 1, column 1: Imports (@file) are not supported"},
      {Language::Mermaid, "\ngraph TD\n  A --> ship[Ship it", "Mermaid parse error: line 3, column 13: this [ is never closed"},
      {Language::Mermaid, "graph TD\nC -->|rows| --> B", "Mermaid parse error: line 2, column 12: the link --> cannot stand here: a node should"},
      {Language::Mermaid, "graph TD\nX\nsubgraph s\nA --> B\n", "Mermaid parse error: line 3, column 1: subgraph s is never closed with end"},
      {Language::Mermaid, "pie\n\"a\": 1",
       "Mermaid parse error: Mermaid pie-chart diagrams are not supported — only flowcharts (graph/flowchart) render in "
       "the Markdown viewer"},
  };
  for (const Failure& f : failures) EXPECT_EQ(render(f.language, f.text), std::unexpected(diagram_error(f.message))) << f.text;

  // A shape beside a subgraph: the container and what it holds are drawn.
  auto mixed = render(Language::Mermaid, "graph TD\nloose\nsubgraph g [Group]\nA --> B\nend");
  ASSERT_TRUE(mixed.has_value()) << mixed.error();
  EXPECT_NE(mixed->svg.find("class=\"container\""), std::string::npos);
  EXPECT_NE(mixed->svg.find("Group"), std::string::npos);
  EXPECT_TRUE(mixed->warnings.empty());
  auto d2 = render(Language::D2, "loose\ng: Group { a -> b }");
  ASSERT_TRUE(d2.has_value()) << d2.error();
  EXPECT_NE(d2->svg.find("class=\"container\""), std::string::npos);

  // Boards beside the main one are left out, and said so with their line.
  auto boards = render(Language::D2, "a -> b\nlayers: {\n  x: { c }\n}");
  ASSERT_TRUE(boards.has_value()) << boards.error();
  EXPECT_EQ(boards->warnings, std::vector<std::string>{"line 2, column 1: the layers boards x are not drawn, only the main board"});
}

}  // namespace
}  // namespace orvex_canvas::diagram
