// A value as it goes into an XML or HTML document the programs write: the
// five markup characters & < > " ' as entities. Options leave out control
// characters (below blank, and DEL), which have no place in a document, and
// double '$' for documents that the WBXML compilers read, where "$$" is a
// literal dollar and "$(" starts a variable.
#pragma once

#include <string>
#include <string_view>

inline constexpr unsigned kXmlDropControls = 1;
inline constexpr unsigned kXmlDoubleDollar = 2;

std::string XmlEscaped(std::string_view text, unsigned options = 0);
