// A binary MMS PDU taken apart into a header file and part files: the header
// fields become text lines (one line per field, in PDU order, by the MMS
// field table of the encoders library), every body part becomes a file of
// its own in the part folder beside the header file, and "cid:" references
// inside SMIL parts are turned into the part files' names, so that a stored
// presentation can be read without the PDU.
//
// The header file (lines ending in CR LF, no blank line):
//   X-QorMMS-Received-From-VASP: <account>       when the caller gives one
//   From: <sender>                               when the caller gives one
//   To: <recipient> ...                          the caller's recipients
//   <the PDU's fields>                           "Content-Type: ..." last
//   X-QorMMS-Content-Location: <folder>/<file>;<type>[;charset=<name>]
//   X-QorMMS-Content-ID: <id>                    per part, when it differs
//   X-QorMMS-Content-Header: <name>: <value>     per part "X-" header
// The part folder is the header file's path without its extension; a
// location names it by its own name, "/" and the part's file name.
//
// Every text taken from the PDU has its control characters (CR and LF
// among them) turned into blanks before it is written, and application
// fields named "X-QorMMS-..." are dropped, so no value can add a line of the
// header file's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The Content-ID mappings of one message: at most this many are kept.
inline constexpr size_t kMaxCidMappings = 10000;
// Longest part name and Content-ID kept (longer ones are cut, the part name
// keeping its extension).
inline constexpr size_t kPartNameMax = 259;
inline constexpr size_t kPartContentIdMax = 255;

// What the caller adds in front of the PDU's own fields.
struct MmsDecodeCaller {
  const char* vasp_account = nullptr;  // "X-QorMMS-Received-From-VASP: "
  const char* sender = nullptr;        // replaces the PDU's From
  const char* const* recipients = nullptr;  // replace the PDU's To, Cc and Bcc
  size_t recipient_count = 0;
};

// Where the parts go. The file sink writes files; a memory sink (the fuzz
// target, tests) keeps them.
class MmsPartSink {
 public:
  virtual ~MmsPartSink() = default;
  // Stores the data under a name that no part of the folder has yet, wanted
  // first. Returns true with the name used, false when nothing was stored.
  virtual bool StorePart(const std::string& wanted, const uint8_t* data, size_t length,
                         std::string* stored_name) = 0;
};

// One "cid:" reference and the file name it stands for.
struct CidMapping {
  std::string cid;   // "cid:" and the Content-ID
  std::string name;  // the part's file name
};

// The walk without files: the header file's text for a part folder of the
// given name, the parts handed to the sink in order, the mappings of the
// parts that have a Content-ID other than their name. Never reads outside
// [pdu, pdu + size).
void DecodeMMSMessage(const uint8_t* pdu, size_t size, const MmsDecodeCaller& caller,
                      const std::string& part_folder_name, MmsPartSink& sink, std::string* header_text,
                      std::vector<CidMapping>* mappings);

// Rewrites each mapping's "cid:" text inside a SMIL document into the file
// name (compared without regard to case; the reference must end where the
// attribute or the text around it ends, so "cid:a" is not found inside
// "cid:ab"); the name is written with the XML escapes it needs. Returns the
// number of references replaced and writes one debug line per mapping used.
size_t ReplaceSmilCidReferences(std::string* smil, const std::vector<CidMapping>& mappings);

// The part folder of a header file: its path without the extension of its
// file name (with "-parts" added when the file name has none).
std::string MmsPartFolderOf(const std::string& header_path);

// Decodes the PDU into the header file (written whole: temporary name,
// flush, rename) and its part folder (created when missing), then rewrites
// the SMIL parts' "cid:" references. A header file that cannot be written
// leaves nothing behind but the part files already stored.
void ParseMMSMessageToFile(const uint8_t* pdu, size_t size, const char* vasp_account, const char* sender,
                           const char* const* recipients, size_t recipient_count, const char* header_path);
