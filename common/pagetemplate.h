// The template rules of the administration pages: a page is a template file
// read line by line (at most 999 characters a line) and collected whole in an
// OutputBuffer, each line ended with CR LF except between the lines holding
// "@@BeginNoCrlf@@" and "@@EndNoCrlf@@" (those two are never output).
//
// Markers ("@@Name@@", found without regard to case) are filled in one pass
// over the template's line: each value goes in HTML-escaped and the text a
// value brought in is never searched again, so a value that holds "@@" or a
// marker's name stays as it was typed. A marker may carry a width, ":N"
// (at most N characters of the value, padded with blanks behind it) or ":-N"
// (padded in front); an escaped character and a UTF-8 character count as one;
// a width above kPageWidthMax counts as kPageWidthMax.
//
// A block runs from a line holding "@@BeginIf<Name>@@" to the next line
// holding "@@EndIf<Name>@@"; both marker lines are dropped and the lines
// between are output only when the page shows that block (SetBlock). The
// error block "Error" is shown when the page carries an error or notice
// text, which fills "@@ErrorMessage@@".
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/outputbuffer.h"

// Room for one template line and for one filled line.
inline constexpr size_t kPageLineRead = 1000;
inline constexpr size_t kPageLineSize = 1024;
inline constexpr size_t kPageWidthMax = 999;

struct PageTag {
  const char* Name;   // the marker with its at signs: "@@PostURL@@"
  const char* Value;  // null counts as empty
};

// Fills the markers of line (the template's text) into out (out_size bytes,
// at most out_size - 1 characters and a NUL; a value that does not fit is cut
// between characters and ends the line).
void FillPageLine(const char* line, const PageTag* tags, size_t tag_count, char* out, size_t out_size);

class PageTemplate {
 public:
  explicit PageTemplate(OutputBuffer* out) : out_(out) {}

  // A marker filled on every line of the page.
  void AddTag(const char* name, std::string value) { tags_.emplace_back(name, std::move(value)); }
  // Whether the block <Name> is output; blocks not named here are output.
  void SetBlock(const char* name, bool shown) { blocks_.emplace_back(name, shown); }
  // The error or notice text: shows the "Error" block and fills
  // "@@ErrorMessage@@". Null or empty hides the block.
  void SetError(const char* text);

  // Reads the template from its current position to its end. Each line that
  // is to be output goes to the handler first (the template's text, before
  // any marker is filled); when the handler returns false the line is output
  // filled. A handler that takes a line outputs what it wants with Emit.
  using LineHandler = std::function<bool(PageTemplate& page, const char* line)>;
  void Render(int fd, const LineHandler& handler = {});

  // Outputs line filled with the page's markers and the extra ones (tried
  // before the page's), then CR LF unless inside the no-CR-LF lines or
  // crlf is false. The filled line is never cut, so a form shows (and posts
  // back) the whole of a long value.
  void Emit(const char* line, std::initializer_list<PageTag> extra = {}, bool crlf = true);
  // Outputs text as it is.
  void EmitRaw(const char* text);

 private:
  bool BlockShown(const std::string& name) const;

  OutputBuffer* out_;
  std::vector<std::pair<const char*, std::string>> tags_;
  std::vector<std::pair<std::string, bool>> blocks_;
  bool no_crlf_ = false;
};
