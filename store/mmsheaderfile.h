// The header file of a stored received MMS (<id>.hdr in the inbound MMS
// folder, beside the folder <id>/ that holds one file per body part): text
// lines ending in CR LF, first the message's header fields as text
// ("Message-type: m-retrieve-conf", ... "Content-type: ..." last), then for
// each stored part:
//   X-QorMMS-Content-Location: <id>/<file>[;<content type>[;charset=<name>]]
//   X-QorMMS-Content-ID: <Content-ID>     (when it is not the file name)
//   X-QorMMS-Content-Header: <name>: <value>   (one per "X-" part header)
// Applications that the receive callback informs read it, and the MMSC's
// own readers of such files take the location's separator as "/" or "\".
#pragma once

#include <string>

enum class MmsHeaderFileLine { ContentLocation, ContentID, ContentHeader };

// The label of a line, "X-QorMMS-Content-Location: " and so on.
const char* MmsHeaderFileLabel(MmsHeaderFileLine line);

// Appends the label, the value cut at its first CR, LF or NUL, and CR LF:
// no value can start a line of its own.
void AppendMmsHeaderFileLine(std::string* text, MmsHeaderFileLine line, const std::string& value);

// The value of a ContentLocation line: "<id>/<file>", then ";" and the
// content type when there is one, then ";charset=" and the charset when
// there is one too.
std::string FormatMmsContentLocation(const std::string& id, const std::string& file,
                                     const std::string& content_type, const std::string& charset);

// Reads such a value back ("/" or "\" between id and file). Returns 1 when it
// holds an id and a file name.
struct MmsContentLocation {
  std::string id;
  std::string file;
  std::string content_type;
  std::string charset;
};
int ParseMmsContentLocation(const std::string& value, MmsContentLocation* out);
