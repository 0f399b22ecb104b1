#include "mmsc/delivery/mailaddress.h"

#include <string>

#include "common/text.h"

namespace {

constexpr size_t kAddressMax = 250;

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The address text as it is read: up to the first control character and at
// most 250 characters.
std::string ReadAddress(const char* address) {
  std::string text;
  if (address == nullptr) return text;
  for (const char* p = address; *p && text.size() < kAddressMax; ++p) {
    if (IsControl(static_cast<unsigned char>(*p))) break;
    text += *p;
  }
  return text;
}

void TrimTrailing(std::string& text) {
  while (!text.empty() && IsBlank(text.back())) text.pop_back();
}

void TrimBoth(std::string& text) {
  TrimTrailing(text);
  size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  text.erase(0, start);
}

// Position of the first "<" outside double quotes and comments, or npos.
size_t FindOpenAngle(const std::string& text) {
  bool quoted = false;
  int comment = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted) {
      if (c == '(') {
        ++comment;
      } else if (c == ')') {
        if (comment > 0) --comment;
      } else if (c == '<' && comment == 0) {
        return i;
      }
    }
  }
  return std::string::npos;
}

// Position of the bracket that closes the one at open (nested pairs
// counted), or npos when it is never closed.
size_t FindClose(const std::string& text, size_t open, char opening, char closing) {
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    if (text[i] == opening) {
      ++depth;
    } else if (text[i] == closing) {
      if (--depth == 0) return i;
    }
  }
  return std::string::npos;
}

// Position just past the whole bracketed part that opens at open (the end of
// the text when it is never closed).
size_t PastClose(const std::string& text, size_t open, char opening, char closing) {
  size_t close = FindClose(text, open, opening, closing);
  return close == std::string::npos ? text.size() : close + 1;
}

// The inner text of a bracket pair that opens at open, up to its closing
// bracket or the end of the text.
std::string Enclosed(const std::string& text, size_t open, char opening, char closing) {
  size_t close = FindClose(text, open, opening, closing);
  if (close == std::string::npos) close = text.size();
  return text.substr(open + 1, close - (open + 1));
}

// The first "(" or "<" outside braces, or npos.
size_t FindOutsideBraces(const std::string& text, char wanted) {
  int braces = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '{') {
      ++braces;
    } else if (c == '}') {
      if (braces > 0) --braces;
    } else if (braces == 0 && c == wanted) {
      return i;
    }
  }
  return std::string::npos;
}

size_t FindEitherOutsideBraces(const std::string& text) {
  size_t comment = FindOutsideBraces(text, '(');
  size_t angle = FindOutsideBraces(text, '<');
  return comment < angle ? comment : angle;
}

// Removes wrapping pairs of quotes or brackets as long as the text has one.
void Unwrap(std::string& text) {
  static const char kPairs[][2] = {{'"', '"'}, {'\'', '\''}, {'<', '>'}, {'(', ')'}, {'[', ']'}};
  for (;;) {
    TrimTrailing(text);
    bool removed = false;
    if (text.size() >= 2) {
      for (const auto& pair : kPairs) {
        if (text.front() == pair[0] && text.back() == pair[1]) {
          text = text.substr(1, text.size() - 2);
          removed = true;
          break;
        }
      }
    }
    if (!removed) return;
  }
}

// Escaped quotes around the whole address (\"...\" and "\"...\"") are dropped.
void RemoveEscapedQuotes(std::string& text) {
  if (text.compare(0, 3, "\"\\\"") == 0) {
    size_t later = text.find("\\\"\"", 3);
    if (later != std::string::npos) {
      text.erase(later, 3);
      text.erase(0, 3);
    }
  }
  if (text.compare(0, 2, "\\\"") == 0) {
    size_t later = text.find("\\\"", 2);
    if (later != std::string::npos) {
      text.erase(later, 2);
      text.erase(0, 2);
    }
  }
}

void Deliver(const std::string& text, char* out, size_t out_size) {
  if (out == nullptr || out_size == 0) return;
  CopyBounded(out, text.c_str(), out_size);
}

}  // namespace

void ExtractEmailAddress(const char* address, char* out, size_t out_size) {
  std::string text = ReadAddress(address);
  size_t open = FindOpenAngle(text);
  if (open != std::string::npos) {
    text = Enclosed(text, open, '<', '>');
  } else {
    size_t first = FindEitherOutsideBraces(text);
    if (first != std::string::npos) {
      if (text[first] == '(') {
        text.erase(first, PastClose(text, first, '(', ')') - first);
      } else {
        text = Enclosed(text, first, '<', '>');
      }
    }
    TrimBoth(text);
  }
  Unwrap(text);
  RemoveEscapedQuotes(text);
  Deliver(text, out, out_size);
}

void ExtractAddressDisplayName(const char* address, char* out, size_t out_size) {
  std::string text = ReadAddress(address);
  size_t open = FindOpenAngle(text);
  if (open != std::string::npos) {
    text.erase(open, PastClose(text, open, '<', '>') - open);
  } else {
    size_t comment = FindOutsideBraces(text, '(');
    if (comment != std::string::npos) text = Enclosed(text, comment, '(', ')');
  }
  TrimBoth(text);
  Unwrap(text);
  TrimBoth(text);
  Deliver(text, out, out_size);
}
