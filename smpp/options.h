// The [SMPPOptions] table of SMSGW.INI: optional parameters (TLVs) that the
// library does not know by itself, given a name, a tag, a type and a length:
//   name=tag,type,length
// tag: hexadecimal digits without prefix (16-bit); type: "String",
// "Integer" or "HexString" (any case; another word is sent as a C-string);
// length: decimal octets, 0 or absent = automatic. Blanks may follow "=" and
// surround the commas.
//
// A message's options text names an entry with "SMPPOption_" + name; a
// received TLV is named by the entry with its tag. Two entries are built in
// and answer when the section has no match:
//   ussd_service_op=501,Integer,1
//   its_session_info=1383,Integer,2
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ini.h"

inline constexpr char kSmppOptionsSection[] = "SMPPOptions";
// Longest name and type handed out.
inline constexpr size_t kSmppOptionTextMax = 99;
// The section is read again (when SMSGW.INI changed) at most this often.
inline constexpr uint32_t kSmppOptionsRecheckMs = 15000;

// The tag at the start of text: its run of hexadecimal digits. Returns the
// tag, or -1 when the text does not start with a hex digit or the run is
// above 0xFFFF. *end (may be null) receives the position after the run.
int ParseSmppOptionTag(const char* text, const char** end);

// The entry whose tag is tag: name and type (each at most 99 characters and
// size - 1) and length. Outputs are cleared first. The section's entries are
// searched in order, then the built-in ones; entries without "=", with a tag
// that is not hex, or with tag 0 are skipped. Returns 1 when one was found.
//
// The section is cached: it is read straight from SMSGW.INI in the
// program-data folder when nothing is cached, and then, at most every 15
// seconds, again when the file's last-write time has changed ("Reloading
// SMPPOptions Table" on standard error). A missing file keeps what was
// cached.
int LookupSmppOptionByTag(uint32_t tag, char* name, size_t name_size, char* type, size_t type_size,
                          int* length);

// The text after "=" of the entry named name (tag, type and length with
// their commas) in [SMPPOptions] of the current settings snapshot, which
// follows every change of SMSGW.INI; else that of the built-in entry of that
// name (without regard to case); empty when there is none.
void LookupSmppOptionByName(const char* name, char* out, size_t size);
// The same from an SMSGW.INI already read (a settings snapshot's), so a
// message's options cost no file read.
void LookupSmppOptionIn(const IniFile& ini, const char* name, char* out, size_t size);

// Reads an entry's text after "=" ("tag[,type[,length]]", blanks allowed
// around the commas): the tag, the type (at most 99 characters and
// type_size - 1, blanks at its end removed) and the length (0 = automatic,
// held at 65535). Returns 1, or 0 (outputs untouched) when the text does not
// start with a non-zero 16-bit hex tag.
int ParseSmppOptionEntry(const char* text, int* tag, char* type, size_t type_size, int* length);

// Drops the cached section, so the next lookup by tag reads it afresh.
void ResetSmppOptionsCache();
