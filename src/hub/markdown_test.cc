/*
 * Checks the exact output of the parser. Rows of kMarkdownCases pair an input text with the blocks
 * expected from parseMarkdown, written with small helpers that build blocks out of plain and bold
 * spans. Comparison uses the defaulted operator==, so kind, level, marker, text and boldness must
 * all agree. Two more tests call indentLevel and appendSpan directly.
 */
#include "hub/markdown.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace hub {

// Readable failures: blocks print as e.g. item(1, "•")[plain "a", bold "b"].
void PrintTo(const mdBlock& b, std::ostream* os) {
  // Indexed by the value of mdKind, so the names must keep the order of the enum; a new kind
  // without a name here would read past the array.
  static const char* const kinds[] = {"para", "heading", "item"};
  *os << kinds[b.Kind] << '(' << b.Level << ", \"" << b.Marker << "\")[";
  for (size_t i = 0; i < b.Spans.size(); ++i) {
    *os << (i ? ", " : "") << (b.Spans[i].Bold ? "bold \"" : "plain \"") << b.Spans[i].Text << '"';
  }
  *os << ']';
}

namespace {

// Expected spans must be written as merged: two plain neighbours do not equal the one joined span
// the parser returns.
mdSpan N(std::string t) { return {std::move(t), false}; }
mdSpan B(std::string t) { return {std::move(t), true}; }
mdBlock Para(std::vector<mdSpan> s) { return {mdPara, 0, "", std::move(s)}; }
mdBlock Para(std::string t) { return Para({N(std::move(t))}); }
mdBlock Head(int level, std::vector<mdSpan> s) { return {mdHeading, level, "", std::move(s)}; }
mdBlock Head(int level, std::string t) { return Head(level, {N(std::move(t))}); }
// Holds one plain span; an expected item with bold text needs its mdBlock written out.
mdBlock Item(int level, std::string marker, std::string t) {
  return {mdItem, level, std::move(marker), {N(std::move(t))}};
}
// Must stay above kMarkdownCases: both are built at start-up in order of definition, and the table
// copies this string.
const std::string kBullet = "\u2022";

struct MarkdownCase {
  const char* name;
  std::string in;
  std::vector<mdBlock> want;
};

// Some rows need tracing. In "***x" the first two stars switch bold on and the search resumes at
// "*x", so the third star is text. In "a****b" bold goes on and off around nothing, so both
// letters merge into one plain span. In "[[a](b)](c)" the link match starts at the first bracket
// and captures "[a"; the replaced text is not scanned again, which leaves "[a](c)". "* * *" has
// the shape of a rule but also matches the bullet pattern, so it becomes an item.
const MarkdownCase kMarkdownCases[] = {
    {"empty", "", {}},
    {"blank lines", "\n  \n\t\r\n\u00a0\n", {}},
    {"only markers", "****", {}},
    {"only back quotes", "``", {}},
    {"link with empty text", "[](https://example.invalid)", {}},
    {"empty heading", "## ##", {}},
    {"lines join", "Line one\nline two", {Para("Line one line two")}},
    {"blank line splits", "Line one\n\nline two", {Para("Line one"), Para("line two")}},
    {"crlf", "Line one\r\nline two\r\n", {Para("Line one line two")}},
    {"lone cr stays", "a\rb\r\r\nc", {Para("a\rb c")}},
    {"unicode trim", "\u00a0 text\u3000\n", {Para("text")}},
    {"heading closing hashes", "## Fixes ##", {Head(2, "Fixes")}},
    {"heading six", "  ###### six", {Head(6, "six")}},
    {"no space after hash", "#Fixes", {Para("#Fixes")}},
    {"seven hashes", "####### word", {Para("####### word")}},
    {"heading ends at line", "# Title\ntext\nmore", {Head(1, "Title"), Para("text more")}},
    {"heading ends paragraph", "text\n# Title", {Para("text"), Head(1, "Title")}},
    {"heading spans", "## **New** in [this](x)", {Head(2, {B("New"), N(" in this")})}},
    {"list",
     "- one\n  - two\n3) three",
     {Item(0, kBullet, "one"), Item(1, kBullet, "two"), Item(0, "3.", "three")}},
    {"indent levels",
     " * a\n\t+ b\n    - c\n     1. d\n      - e\n\t\t\t\t- f",
     {Item(0, kBullet, "a"), Item(1, kBullet, "b"), Item(2, kBullet, "c"), Item(2, "1.", "d"),
      Item(3, kBullet, "e"), Item(3, kBullet, "f")}},
    {"number kept as written", "007) x", {Item(0, "007.", "x")}},
    {"four digits", "1234. x", {Para("1234. x")}},
    {"marker needs a blank", "-x\n1.x", {Para("-x 1.x")}},
    {"item continues",
     "- one\n  more\n- two",
     {Item(0, kBullet, "one more"), Item(0, kBullet, "two")}},
    {"item after paragraph", "text\n- item", {Para("text"), Item(0, kBullet, "item")}},
    {"item trims unicode", "- a\u00a0", {Item(0, kBullet, "a")}},
    {"invalid utf-8 item", "- \xff\xfe", {Item(0, kBullet, "\xff\xfe")}},
    {"rules",
     "a\n---\nb\n***\nc\n___\nd\n_ _ _\ne\n-*-\nf\n  - - -  x",
     {Para("a"), Para("b"), Para("c"), Para("d"), Para("e"), Para("f"),
      Item(1, kBullet, "- -  x")}},
    {"rule-like bullets", "* * *\n- - -", {Item(0, kBullet, "* *"), Item(0, kBullet, "- -")}},
    {"bold", "Fixed **crash** on start", {Para({N("Fixed "), B("crash"), N(" on start")})}},
    {"unclosed bold", "a**b", {Para({N("a"), B("b")})}},
    {"underscores", "__init__", {Para({B("init")})}},
    {"mixed markers", "**a__b", {Para({B("a"), N("b")})}},
    {"empty bold merges", "a****b", {Para("ab")}},
    {"triple star", "***x", {Para({B("*x")})}},
    {"bold across lines", "**one\ntwo**", {Para({B("one two")})}},
    {"link", "See [the guide](guide)", {Para("See the guide")}},
    {"link across lines", "[the\nguide](x).", {Para("the guide.")}},
    {"nested brackets", "[[a](b)](c)", {Para("[a](c)")}},
    {"image", "![alt](img.png)", {Para("!alt")}},
    {"back quotes", "Run `make`", {Para("Run make")}},
    {"single markers", "*note* _x_", {Para("*note* _x_")}},
};

TEST(ParseMarkdown, Table) {
  for (const auto& c : kMarkdownCases) {
    EXPECT_EQ(parseMarkdown(c.in), c.want) << c.name;
  }
}

// Worked values: a space and a tab count 1 + 2 = 3, and 3 / 2 gives level 1; four tabs count 8,
// and 8 / 2 = 4 is capped at 3.
TEST(IndentLevel, Table) {
  const struct {
    const char* ws;
    int want;
  } cases[] = {{"", 0},      {" ", 0},      {"  ", 1},       {"   ", 1}, {"\t", 1},  {"    ", 2},
               {"     ", 2}, {"      ", 3}, {"\t\t\t\t", 3}, {" \t", 1}, {"\r\f", 1}};
  for (const auto& c : cases) EXPECT_EQ(indentLevel(c.ws), c.want) << '"' << c.ws << '"';
}

// The empty bold text must not open a span in the empty list, nor the empty plain text one after
// "c".
TEST(AppendSpan, MergesSameBoldnessAndSkipsEmpty) {
  std::vector<mdSpan> spans;
  appendSpan(spans, "", true);
  appendSpan(spans, "a", false);
  appendSpan(spans, "b", false);
  appendSpan(spans, "c", true);
  appendSpan(spans, "", false);
  EXPECT_EQ(spans, (std::vector<mdSpan>{N("ab"), B("c")}));
}

}  // namespace
}  // namespace hub
