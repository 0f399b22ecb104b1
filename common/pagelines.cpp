// List entries and template line copies of the administration pages.

#include "common/pagelines.h"

#include "common/pagetemplate.h"
#include "common/templates.h"
#include "common/text.h"

std::string CutAtDash(const std::string& entry) {
  size_t at = entry.find(" - ");
  return at == std::string::npos ? entry : entry.substr(0, at);
}

std::string WithReplaced(const char* line, const char* from, const char* to) {
  char copy[kPageLineSize];
  CopyBounded(copy, line, sizeof copy);
  ReplaceTagNoCase(copy, from, to, sizeof copy);
  return copy;
}
