// Legacy phones: a phone without MMS gets a text SMS with a web address and
// a four-digit code instead of the message. The delivery phase for recipients
// routed "/TYPE=SMS::<route>" stores the message in the MMS-as-SMS store
// (GetMmsSmsDataDir) as a pair of pages with a status file, in the folders
// of its code (code 4132: "41/32/"), named by the last six characters of the
// recipient; the MMS-as-SMS site serves them and calls
// MarkMMSSMSMessageRetrieved after sending a page. docs/mmssms-pages.md
// holds the layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct MmsDeliveryCall;

// Room of the SMS text and of the texts MarkMMSSMSMessageRetrieved hands out.
inline constexpr size_t kMmsSmsTextMax = 1024;
inline constexpr size_t kMmsSmsValueSize = 250;
// Page buffers of the legacy pages.
inline constexpr size_t kMmsSmsPageCapacity = 131072;
// Codes drawn for one recipient before it fails.
inline constexpr int kMmsSmsCodeTries = 1001;

// A retrieval code, 0 to 9999, from the system's random source.
uint32_t NextRetrievalCode();

// The page name: the last six characters of the address cut at "/TYPE=" (the
// whole address when shorter), made safe for a path (a leading "." too).
std::string MmsSmsPageName(const char* address);
// "%02u/%02u/%s": code / 100, code % 100, page name.
std::string MmsSmsMessageName(uint32_t code, const std::string& page_name);
// "?PhoneNumber=<recipient URL-encoded>&amp;Code=%04u&amp;Ref=".
std::string MmsSmsAccessQuery(const char* recipient, uint32_t code);
// The SMS text: form with "@@PhoneNumber@@", "@@Server@@" and "@@Code@@"
// replaced as they are, cut to kMmsSmsTextMax characters.
std::string MmsSmsText(const char* form, const char* phone_number, const char* server, uint32_t code);
// The sender as the legacy pages show it: "name (address)", the name, or
// the address.
std::string MmsSmsSenderText(const char* full_name, const char* address);

// The built-in page templates.
const char* BuiltInMmsSmsTemplate(bool xhtml);
// The template as the branch fills it: with an empty sender the line that
// holds "@@FROM@@" is removed with its line end; an XHTML template gets the
// translated title in place of "Multimedia Message".
std::string PrepareMmsSmsTemplate(std::string text, bool xhtml, bool sender_empty);

// Writes the status file (store folder + message name + ".INI"; a leading
// "/" or "\" of the name is skipped). Returns 1 when written.
int WriteMMSSMSStatusFile(const char* message_name, const char* sender, const char* recipient, const char* subject,
                          const char* message_id, bool delivery_report);

// The page at page_path (relative to the store: "41/32/900123", "\" taken
// as "/", a leading separator skipped, an extension cut) was sent: the first
// call marks it Delivered, reports "MMSRetrieve" and, when asked for, queues
// the delivery report mail; later calls do nothing. recipient_out and
// sender_out (kMmsSmsValueSize bytes each, may be null) get the status
// file's Recipient and Sender. A path that would leave the store is refused.
void MarkMMSSMSMessageRetrieved(const char* page_path, char* recipient_out, char* sender_out);

// The phase (SetMmsDeliveryPhase, kind Legacy) and its installer.
int LegacyPhonePhase(MmsDeliveryCall* call);
void UseLegacyPhonePhase();
