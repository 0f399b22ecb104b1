// The MMS notification (m-notification-ind, MMS encapsulation 1.0) that
// announces a message lying at a URL, built from the message itself when it
// was fetched or from the request's values and defaults, and the WAP push
// around it for the MMS user agent. Pure: the caller fetches, delivers and
// compiles header text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The largest notification, in octets.
inline constexpr uint32_t kMMSNotificationMaxOctets = 2048;

struct MMSNotificationRequest {
  // The fetched message (its body) when fetched is set.
  bool fetched = false;
  const uint8_t* message = nullptr;
  uint32_t message_length = 0;
  uint32_t new_transaction_id = 0;  // written as "%08X" when none is copied
  std::string url;                  // the content location; empty: none
  std::string from;                 // the request's sender of the notification; empty: not given
  std::string subject;              // the request's subject; empty: not given
  bool with_sender = true;          // From is written (copied or given)
  bool with_subject = true;         // Subject is written (copied, given or "(no subject)")
  // Class, size and expiry are written (no header text, or one that names
  // m-notification-ind).
  bool with_class_size_expiry = true;
  bool header_text_is_notification = false;  // the header text holds "m-notification-ind"
  uint32_t max_size = 0;            // MMSNotificationHeaderMaxSize; 0: none
  bool convert_images = false;      // ConvertImages
};

enum class MMSNotificationFault {
  None,
  NotRetrieveConf,  // the fetched message's type is missing or not m-retrieve-conf
  NoVersion,        // the fetched message has no MMS version
  TooLarge,         // the notification passes kMMSNotificationMaxOctets
};

// The notification's fields in this order: message type, transaction id
// (copied, else the new id as text), MMS version (copied, else 1.0), From
// (the given sender as an encoded string, else copied), Subject (the given
// one, else copied, else "(no subject)"), then with_class_size_expiry the
// class (copied, else Personal), the size and the expiry (copied, else
// seven days relative), and the content location. The size is the fetched
// length L, cut to max_size when that is set, else to 30000 when images are
// converted and L is at least 30000; without a fetch max_size, else 30000.
// header_lines gets, for every field written, its line of header text in the
// same order ("X-Mms-Message-Type: m-notification-ind", ...), with control
// characters removed from the values; the size line shows L.
MMSNotificationFault BuildMMSNotification(const MMSNotificationRequest& request, std::vector<uint8_t>* pdu,
                                          std::vector<std::string>* header_lines);

// The push as upper-case hex text: the transaction id, "06", then the
// headers ("22", the content type application/vnd.wap.mms-message as text
// and "AF84" when nokia_text_type is set, else "03BEAF84"), then the PDU.
std::string MMSNotificationPushHex(uint8_t transaction_id, bool nokia_text_type, const std::vector<uint8_t>& pdu);
