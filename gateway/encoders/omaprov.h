// The OMA client provisioning compiler: a wap-provisioningdoc as WBXML 1.3
// with the public identifier 0x0B (sent as
// "application/vnd.wap.connectivity-wbxml"). Beyond the other compilers it
// uses two attribute code pages (SWITCH_PAGE), the tokens of version 1.2 of
// the document type when asked for, a string table of the attribute values
// met at least twice, and LITERAL forms for tags and attributes without a
// token.
#pragma once

#include <cstdint>

// The keys of [SMSGW] that shape the output, as the caller's settings
// snapshot holds them.
struct OmaProvSettings {
  bool UseOMAProvCont12 = false;          // the 1.2 tokens from the start
  bool DisableOMACodePageSwitch = false;  // page-1 values written as text on page 0
  bool OTAUseWBXMLStringTable = true;     // collect repeated values into the string table
  bool OMAProvisioningContentDisableLiterals = false;  // drop unknown tags and attributes
};

// The compiler with the given settings; the family's signature otherwise
// (see gateway/encoders/wbxmlcompile.h).
uint32_t OTAOMACompileWith(const OmaProvSettings& settings, const char* xml, uint8_t* out,
                           uint32_t capacity, uint32_t* out_length, bool input_utf8, bool emit_utf8,
                           const char* base_url, int* code_page);

// The family member: takes its settings from the source installed below at
// every call (the defaults while none is installed).
uint32_t OTAOMACompile(const char* xml, uint8_t* out, uint32_t capacity, uint32_t* out_length,
                       bool input_utf8, bool emit_utf8, const char* base_url, int* code_page);

// Where OTAOMACompile takes its settings from: the program installs a
// function that reads its current settings snapshot (null: the defaults).
using OmaProvSettingsSource = OmaProvSettings (*)();
void SetOmaProvSettingsSource(OmaProvSettingsSource source);
