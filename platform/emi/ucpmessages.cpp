// The UCP/EMI messages the library makes and reads.

#include "platform/emi/ucpmessages.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/gsm7.h"
#include "common/unicode.h"
#include "platform/smscwire/hextext.h"

namespace {

// False for an empty string, so a sender of "+" alone does not count as an international number.
bool IsDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsHex(const std::string& text) {
  std::string octets;
  return HexToOctets(text, &octets);
}

// Gives 0 for empty, non-digit or over-long text and caps the rest at limit: "0300" with limit 255
// gives 255. Six digits at most keep value from overflowing.
int ParseSmallNumber(const std::string& text, int limit) {
  if (text.empty() || text.size() > 6) return 0;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value > limit ? limit : value;
}

// XSer: items of type (two hex digits), length (two hex digits), data.
void ReadXSer(const std::string& xser, std::string* udh, int* dcs, bool* has_dcs) {
  size_t i = 0;
  // An item needs at least its four header digits; a shorter tail is ignored.
  while (i + 4 <= xser.size()) {
    std::string head;
    if (!HexToOctets(std::string_view(xser).substr(i, 4), &head)) return;
    const unsigned type = static_cast<unsigned char>(head[0]);
    const size_t length = static_cast<unsigned char>(head[1]);
    // An item that claims more data than is left ends the reading, but what earlier items set
    // stays set.
    if (i + 4 + length * 2 > xser.size()) return;
    const std::string data = xser.substr(i + 4, length * 2);
    if (type == 0x01) *udh = data;
    if (type == 0x02 && length == 1) {
      std::string octet;
      if (HexToOctets(data, &octet)) {
        *dcs = static_cast<unsigned char>(octet[0]);
        *has_dcs = true;
      }
    }
    // Unknown types are stepped over by their length. "020108" is type 2, length 1, data "08", and
    // moves i on by 6.
    i += 4 + length * 2;
  }
}

}  // namespace

std::string Utf8ToIraHex(const std::string& text) {
  // A character of the GSM extension table, such as "[", takes two septets, hence twice the
  // input's size.
  std::vector<uint8_t> septets(text.size() * 2 + 2);
  int count = 0;
  UTF8ToGSM(text.c_str(), septets.data(), septets.size(), &count);
  std::vector<char> cp1252(static_cast<size_t>(count) + 1);
  GSMToCP1252(septets.data(), count, cp1252.data(), cp1252.size());
  return OctetsToHex(std::string_view(cp1252.data(), strlen(cp1252.data())));
}

// Does not report bad hex, so InterpretUcpDelivery checks a message with IsHex first. NULs become
// blanks because the conversion works in place on a NUL-terminated string and would end at the
// first one.
std::string IraHexToUtf8(const std::string& hex) {
  std::string octets;
  HexToOctets(hex, &octets);
  for (char& c : octets) {
    if (c == '\0') c = ' ';
  }
  if (octets.size() > 8191) octets.resize(8191);
  // The conversion starts a character only with room for the longest
  // form and the NUL behind it.
  std::vector<char> text(octets.size() * 3 + 16);
  memcpy(text.data(), octets.data(), octets.size());
  text[octets.size()] = '\0';
  CP1252ToUTF8(text.data(), text.size());
  return text.data();
}

std::string EncodeUcpAlphanumericAddress(const std::string& text) {
  uint8_t septets[32];
  int count = 11;  // an alphanumeric originator has at most 11 characters
  UTF8ToGSM(text.c_str(), septets, sizeof septets, &count);
  if (count > 11) count = 11;
  char packed[64];
  PackGsm7Hex(septets, count, packed, sizeof packed, 0);
  // Rounds the septets' bits up to whole semi-octets: 11 characters are 77 bits, so 20, written
  // "14". With the 20 packed digits behind it the field is exactly kUcpAddressMax long.
  const int semi_octets = (count * 7 + 3) / 4;
  char head[3];
  snprintf(head, sizeof head, "%02X", semi_octets);
  return std::string(head) + packed;
}

// Falls back to the raw field when the length digits or the packed text cannot be read, so the
// caller still gets a sender to show.
std::string DecodeUcpAlphanumericAddress(const std::string& field) {
  if (field.size() < 2) return std::string();
  std::string head;
  if (!HexToOctets(field.substr(0, 2), &head)) return field;
  const int semi_octets = static_cast<unsigned char>(head[0]);
  // Rounding down undoes the encoder's rounding up: 20 semi-octets are 80 bits, which hold 11
  // whole septets.
  const int septet_count = semi_octets * 4 / 7;
  uint8_t septets[64];
  int count = septet_count < 40 ? septet_count : 40;
  if (UnpackGsm7Hex(field.c_str() + 2, septets, sizeof septets, &count, 0) < 0) return field;
  char text[256];
  GSMToUTF8(septets, count, text, sizeof text);
  return text;
}

UcpSession60 MakeUcpLogin(const std::string& user, const std::string& password) {
  UcpSession60 r;
  r.OAdC = user;
  r.OTON = "6";
  r.ONPI = "5";
  r.STYP = "1";
  // Two digits per octet, so a password over 32 octets passes PWD's maximum of 64. That is not
  // checked here; UcpFieldsFromRecord returns false for such a record.
  r.PWD = OctetsToHex(password);
  r.VERS = "0100";
  return r;
}

UcpAlert31 MakeUcpAlert(const std::string& user) {
  UcpAlert31 r;
  r.AdC = user;
  r.PID = "0539";
  return r;
}

// Fills a local record and moves it to *out only at the end, so a refused submit leaves *out as it
// was.
bool MakeUcpSubmit(const UcpSubmitArgs& args, UcpMessage5x* out, std::string* error) {
  UcpMessage5x r;
  // The recipient: digits; an international "+" becomes the "00" prefix.
  std::string recipient = args.Recipient;
  // "+4912" becomes "004912", since the digit check below would refuse the plus sign.
  if (!recipient.empty() && recipient[0] == '+') recipient = "00" + recipient.substr(1);
  if (!IsDigits(recipient)) {
    *error = "recipient is not a number";
    return false;
  }
  r.AdC = recipient;
  // The originator: a number as it is ("+" marks it international), any
  // other text as an alphanumeric address.
  const std::string& sender = args.Sender;
  if (!sender.empty()) {
    if (sender[0] == '+' && IsDigits(sender.substr(1))) {
      r.OAdC = sender.substr(1);
      r.OTOA = kUcpOtoaInternational;
    } else if (IsDigits(sender)) {
      r.OAdC = sender;
    } else {
      r.OAdC = EncodeUcpAlphanumericAddress(sender);
      r.OTOA = kUcpOtoaAlphanumeric;
    }
  }
  // Receipts: NT 1 delivered, 2 not delivered, 4 buffered.
  if (args.Flags & kUcpFlagReceiptRequested) {
    r.NRq = "1";
    // The sum of all three notification kinds, 1 + 2 + 4.
    r.NT = "7";
  } else if (args.Flags & kUcpFlagFailureReceipt) {
    r.NRq = "1";
    r.NT = "2";
  }
  if (args.Pid != 0) {
    char pid[8];
    // RPID is decimal, not hex: a Pid of 64 is sent as "0064", and InterpretUcpDelivery reads it
    // back the same way.
    snprintf(pid, sizeof pid, "%04d", args.Pid & 0xFF);
    r.RPID = pid;
  }
  const int dcs = args.Dcs & 0xFF;
  std::string xser;
  if (!args.Udh.empty()) {
    // The XSer item has one octet for its length, hence the limit of 255 octets.
    if (!IsHex(args.Udh) || args.Udh.size() / 2 > 255) {
      *error = "user data header is not hex";
      return false;
    }
    char head[8];
    snprintf(head, sizeof head, "01%02X", static_cast<unsigned>(args.Udh.size() / 2));
    xser += head;
    xser += args.Udh;
  }
  // A user data header forces the binary path even when Binary is 0, so Data must then already be
  // hex.
  const bool binary = args.Binary != 0 || !args.Udh.empty();
  if (dcs != 0) {
    char item[8];
    snprintf(item, sizeof item, "0201%02X", static_cast<unsigned>(dcs));
    xser += item;
  }
  r.XSer = xser;
  if (binary) {
    if (!IsHex(args.Data)) {
      *error = "binary data is not hex";
      return false;
    }
    r.MT = "4";
    char bits[12];
    // NB counts bits: 280 hex digits are 140 octets, so "1120".
    snprintf(bits, sizeof bits, "%zu", args.Data.size() / 2 * 8);
    r.NB = bits;
    r.Msg = args.Data;
  } else if (IsUCS2DCS(static_cast<unsigned>(dcs))) {
    // Unicode text goes as UCS-2 octets.
    r.MT = "4";
    const std::string octets = UTF8ToUCS2Octets(args.Data);
    char bits[12];
    snprintf(bits, sizeof bits, "%zu", octets.size() * 8);
    r.NB = bits;
    r.Msg = OctetsToHex(octets);
  } else {
    r.MT = "3";
    r.Msg = Utf8ToIraHex(args.Data);
  }
  std::vector<std::string> fields;
  // The one length check for all fields, so an over-long recipient or numeric sender also ends up
  // here.
  if (!UcpFieldsFromRecord(r, &fields)) {
    *error = "message too long";
    return false;
  }
  *out = std::move(r);
  return true;
}

// Builds the result locally and writes *out only on success, so after a false return the caller
// must not read it.
bool InterpretUcpDelivery(const UcpMessage5x& record, int ot, UcpInbound* out) {
  UcpInbound in;
  if (ot == 52 && record.AdC.empty()) return false;
  in.Recipient = record.AdC;
  in.Sender = record.OTOA == kUcpOtoaAlphanumeric ? DecodeUcpAlphanumericAddress(record.OAdC) : record.OAdC;
  if (record.OTOA == kUcpOtoaInternational && !in.Sender.empty()) in.Sender = "+" + in.Sender;
  // A notification travels to the submitter: its OAdC is the original
  // message's recipient, so "OAdC:SCTS" is the key the submit's answer gave.
  in.SmscId = (ot == 53 ? record.OAdC : record.AdC) + ":" + record.SCTS;
  if (ot == 53 && record.OAdC.empty()) return false;
  bool has_dcs = false;
  ReadXSer(record.XSer, &in.Udh, &in.Dcs, &has_dcs);
  if (!record.RPID.empty()) in.Pid = ParseSmallNumber(record.RPID, 255);
  if (ot == 53) {
    in.Flags = kUcpFlagIsReceipt;
    if (record.Dst == "0") {
      in.Flags |= kUcpFlagReceiptDelivered;
    } else if (record.Dst == "1") {
      in.Flags |= kUcpFlagReceiptEnroute;
    } else {
      in.Flags |= kUcpFlagReceiptFailed;
    }
  } else if (record.NRq == "1") {
    in.Flags = kUcpFlagReceiptRequested;
  }
  // A notification may come without MT and is then read as text; a delivery without MT is refused
  // below.
  if (record.MT == "3" || (ot == 53 && record.MT.empty())) {
    if (!record.Msg.empty() && !IsHex(record.Msg)) return false;
    in.Data = IraHexToUtf8(record.Msg);
  } else if (record.MT == "2") {
    in.Data = record.Msg;
  } else if (record.MT == "4") {
    if (!IsHex(record.Msg)) return false;
    in.Data = record.Msg;
    in.Binary = 1;
    // Only when XSer named no coding: an explicit 0 there is kept, which is why ReadXSer reports
    // has_dcs separately.
    if (!has_dcs) in.Dcs = 4;  // 8-bit data
  } else {
    return false;
  }
  *out = std::move(in);
  return true;
}

// The result must equal, character for character, the SmscId that InterpretUcpDelivery builds for
// the notification, or the receipt finds no submit.
std::string UcpSubmitKey(const std::string& system_message) {
  const size_t colon = system_message.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= system_message.size()) return std::string();
  // "AdC:SCTS", the SCTS being the twelve digits after the colon.
  const std::string adc = system_message.substr(0, colon);
  // Takes at most twelve characters, so text behind the SCTS is dropped: "123:010224120000 ok"
  // gives "123:010224120000".
  std::string scts = system_message.substr(colon + 1, 12);
  if (!IsDigits(scts)) return std::string();
  return adc + ":" + scts;
}
