// The mail text of an MMS: the RFC 822 header block built from the PDU's
// header fields and the recipient entries, and the MIME body built from the
// PDU's multipart body. Pure: the settings and names come in the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What the mail text is made of: the call's arguments and the settings.
struct MmsMailInput {
  char** Recipients = nullptr;
  int Count = 0;
  std::string From;           // F, already in its mail form
  std::string MessageID;
  std::string HostName;       // for the Message-ID; "X" when empty
  std::string Domain;         // appended to phone recipients; may be empty
  std::string Date;           // "Sun, 6 Nov 1994 08:49:37 +0100"
  std::string ExtraHeader;    // extra header lines (CR LF inside), or empty
  std::string DefaultSubject; // when the PDU has no usable subject
  uint32_t MessageNumber = 0; // names the boundary
  bool RemovePlus = false;
  bool KeepSmil = false;
  bool ReadReceipt = false;
  const uint8_t* Pdu = nullptr;
  uint32_t PduSize = 0;
  // Turns AMR audio into WAV (true with the WAV); null or false sends the
  // AMR as received.
  bool (*AmrToWav)(const uint8_t* amr, size_t length, std::string* wav) = nullptr;
};

// The address of a recipient entry when it is a mail recipient ("TO: ",
// "CC: ", "BCC: " or a bare entry without "/TYPE="); empty otherwise.
// kind gets 'T', 'C' or 'B'.
std::string MmsMailRecipient(const char* entry, char* kind);

// The whole mail text. Never reads outside [Pdu, Pdu + PduSize).
std::string BuildMmsMail(const MmsMailInput& in);

// F: the From address (else the submitter) in its mail form: an alias of a
// known user, else the number with "+" dropped when asked, then "@" and the
// mail domain. alias may be empty.
std::string MmsMailFromAddress(const char* from, const char* submitter, bool known_user, const char* alias,
                               bool remove_plus, const std::string& domain);
