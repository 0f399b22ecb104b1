// What one document kind of the XML-to-WBXML compilers brings to the shared
// scanner (wbxmlcompile.cpp): its root, header, tag table and attribute
// rule. Only the compilers' sources include this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "gateway/encoders/octets.h"
#include "gateway/encoders/wbxmltext.h"

struct WbxmlTag {
  const char* name;
  uint8_t token;
  uint8_t page;
};

struct WbxmlAttrName {
  const char* name;
  bool exact_case;  // matched in exactly this case, else in any case
};

// What an attribute rule sees and writes.
struct WbxmlAttrContext {
  OctetWriter& attrs;            // the tag's attribute list
  const WbxmlStringTable& table;
  unsigned code_page;
  bool input_utf8;
  bool emit_utf8;
  const char* log_tag;
  bool refuse = false;           // the document is refused (the compiler gives 0)

  // The value as an inline string (entities, variables, table references).
  void WriteString(char* value) {
    EncodeWbxmlAttrValue(table, value, attrs, code_page, input_utf8, emit_utf8);
  }
};

// Writes the attribute with index `which` of the member's list and its value
// (empty when the attribute has none). The value may be changed in place.
using WbxmlAttrRule = void (*)(size_t which, char* value, WbxmlAttrContext& ctx);

enum WbxmlMemberFlags : unsigned {
  kWbxmlSyncML = 1,          // string-table public id, code pages, text as OPAQUE
  kWbxmlRoapEmpty = 2,       // <x></x> is written as an element without content
  kWbxmlKeyValue = 4,        // text after the tag with token 0x0C is base64 as OPAQUE
  kWbxmlEndsOnlyAtStop = 8,  // an end tag with nothing open does not end the document
};

struct WbxmlMember {
  const char* log_tag;
  const char* root;  // searched with case
  const char* stop;  // end tag (any case) that ends the document; null for none
  uint8_t version;
  uint8_t public_id;
  const WbxmlTag* tags;
  size_t tag_count;
  const WbxmlAttrName* attrs;
  size_t attr_count;
  WbxmlAttrRule rule;
  unsigned flags;
};

// The public identifier SyncML documents carry in their string table.
constexpr char kSyncMLPublicId[] = "-//SYNCML//DTD SyncML 1.1//EN";

// What a document kind with its own tag lookup and attribute loop (the
// provisioning documents) tells the scanner, one object per call.
struct WbxmlDialectState {
  std::string* strtab;       // the string table being built
  WbxmlStringTable* table;   // the view of it the text encoder reads
  uint8_t* page;             // the current code page, shared by tags and attributes
  bool input_utf8;
  bool emit_utf8;
  unsigned code_page;
  // Appends name (with its NUL) to the string table unless an entry equals
  // it; its offset, or false when the table would pass its limit.
  bool NameOffset(const std::string& name, uint32_t* offset);
};

class WbxmlDialect {
 public:
  virtual ~WbxmlDialect() = default;
  // Before the body: the string table from the whole text.
  virtual void FillStringTable(const char* xml, std::string& strtab) = 0;
  // A start tag. False for a tag that is passed over. Otherwise its token and
  // page; *literal for a tag written as LITERAL with the name at *offset.
  // *refuse when the document cannot be written.
  virtual bool StartTag(const std::string& name, WbxmlDialectState& st, uint8_t* token, uint8_t* page,
                        bool* literal, uint32_t* offset, bool* refuse) = 0;
  // An end tag that closes an element (writes END).
  virtual bool EndTag(const std::string& name) = 0;
  // An end tag that ends the document.
  virtual bool Stops(const std::string& name) = 0;
  // Reads the attributes at p up to "/" or ">" (neither passed) or end,
  // writing them to attrs. Sets *recognised when one was written, *refuse
  // when the document cannot be written.
  virtual const char* Attributes(const char* p, const char* end, WbxmlDialectState& st,
                                 OctetWriter& attrs, bool* recognised, bool* refuse) = 0;
};

uint32_t RunWbxmlCompiler(const WbxmlMember& member, const char* xml, uint8_t* out,
                          uint32_t capacity, uint32_t* out_length, bool input_utf8,
                          bool emit_utf8, int* code_page, WbxmlDialect* dialect = nullptr);
