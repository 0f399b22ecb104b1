// What the link threads do with failures: the copy of a message that failed
// for good, the configured result codes that fail a message for good, and
// the operator alerts when an SMSC interface fails to connect and when it
// works again.
#pragma once

#include <cstdint>

// Keeps a copy of a queue file that failed for good beside it, with the
// extension ".ERR" in place of the file name's own (added when the name has
// none). The copy holds the message without its "[ErrorDetail]" retry
// section; it is published whole (an earlier copy of the same name is
// replaced) and the source's file position is left as it was. Nothing is
// written while [SMSGW] ErrorQRetainDays is 0 ("0", "00", ...), nor for a
// file whose own extension is already ".ERR". Returns 1 when a copy was
// written.
int SaveErrorCopy(int fd, const char* file_path);

// The reject-code lists of [SMSGW]: SMPPRejectErrorCodes,
// CIMDRejectErrorCodes and UCPRejectErrorCodes, read at every call. Entries
// are separated by "," or ";" and trimmed. SMPP entries are hexadecimal with
// or without "0x" and leading zeros ("0x00000045", "0B", "88"); CIMD and UCP
// entries are decimal. Entries that are not such numbers are skipped. "All"
// (any case) matches every code but the link's own failures (-1, -2, -3)
// and, for SMPP, throttling (0x58) and a full message queue (0x14).
// 1 when the code fails the message for good.
int32_t IsSMPPRejectCode(int32_t command_status);
int32_t IsCIMDRejectCode(int32_t code);
int32_t IsUCPRejectCode(int32_t code);

// The alert mail (error, resp. information) and event-log entry:
// "Error initializing SMSC Interface '<link>'.  Interface is not available."
// "SMSC Interface '<link>' successfully initiaized.  Error condition resolved."
void RaiseInterfaceErrorAlert(const char* link_name);
void RaiseInterfaceResolvedAlert(const char* link_name);
