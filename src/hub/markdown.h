// The small Markdown subset of the release notes: paragraphs, headings and
// list items made of plain and bold runs. Anything else is plain text. The
// parser keeps no state, never fails and takes time linear in its input,
// however hostile. Any thread may call it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hub {

// The md prefix (Markdown) marks the parser's design names: mdKind, mdSpan,
// mdBlock.
enum mdKind : int {
  mdPara = 0,
  mdHeading = 1,
  mdItem = 2,  // bulleted or numbered list item
};

// One run of text; Text is never empty.
struct mdSpan {
  std::string Text;
  bool Bold = false;

  bool operator==(const mdSpan&) const = default;
};

struct mdBlock {
  mdKind Kind = mdPara;
  int Level = 0;              // heading: 1 to 6 "#"; item: nesting 0 to 3; paragraph: 0
  std::string Marker;         // item: "•" or the number and "."; else empty
  std::vector<mdSpan> Spans;  // never empty; neighbours differ in Bold

  bool operator==(const mdBlock&) const = default;
};

// The blocks of a notes text, in the order of their first lines.
std::vector<mdBlock> parseMarkdown(std::string_view text);

// The runs of one block's joined text: links reduced to their text, back
// quotes removed, "**" and "__" toggling bold. Empty when nothing remains.
std::vector<mdSpan> inlineSpans(std::string_view s);

// Adds `text` to the last span when it has the same boldness, else as a new
// span. Empty text is ignored, so no span is ever empty.
void appendSpan(std::vector<mdSpan>& spans, std::string_view text, bool bold);

// The nesting level of a list line from its leading white space: a tab
// counts as two spaces, every two bytes make a level, at most 3.
int indentLevel(std::string_view ws);

}  // namespace hub
