// The CIMD2 messages the library makes and reads.

#include "platform/nk/cimdmessages.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/gsm7.h"
#include "common/unicode.h"
#include "platform/smscwire/hextext.h"

namespace {

// The CIMD form of each GSM septet; printable ASCII stands for itself.
const char* const kSeptetForms[128] = {
    "_Oa", "_L-", "$",   "_Y-", "_e`", "_e'", "_u`", "_i`", "_o`", "_C,", "\n",  "_O/", "_o/", "\r",  "_A*", "_a*",
    "_gd", "_--", "_gf", "_gg", "_gl", "_go", "_gp", "_gi", "_gs", "_gt", "_gx", "_XX", "_AE", "_ae", "_ss", "_E'",
    " ",   "!",   "_qq", "#",   "_ox", "%",   "&",   "'",   "(",   ")",   "*",   "+",   ",",   "-",   ".",   "/",
    "0",   "1",   "2",   "3",   "4",   "5",   "6",   "7",   "8",   "9",   ":",   ";",   "<",   "=",   ">",   "?",
    "_!!", "A",   "B",   "C",   "D",   "E",   "F",   "G",   "H",   "I",   "J",   "K",   "L",   "M",   "N",   "O",
    "P",   "Q",   "R",   "S",   "T",   "U",   "V",   "W",   "X",   "Y",   "Z",   "_A\"", "_O\"", "_N~", "_U\"", "_so",
    "_??", "a",   "b",   "c",   "d",   "e",   "f",   "g",   "h",   "i",   "j",   "k",   "l",   "m",   "n",   "o",
    "p",   "q",   "r",   "s",   "t",   "u",   "v",   "w",   "x",   "y",   "z",   "_a\"", "_o\"", "_n~", "_u\"", "_a`",
};

// One leading "+" is allowed, but at least one digit must follow it, so "" and "+" both fail.
// MakeCimdSubmit relies on this to tell a numeric sender from a name.
bool IsNumber(const std::string& text) {
  size_t i = !text.empty() && text[0] == '+' ? 1 : 0;
  if (i >= text.size()) return false;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// Runs the real decoder and drops its octets, so what passes here is what HexToOctets accepts.
bool IsHex(const std::string& text) {
  std::string octets;
  return HexToOctets(text, &octets);
}

// Six digits at most keep the value within an int. Empty, longer or non-digit text, a sign
// included, gives fallback, so the caller decides what a missing parameter means.
int SmallNumber(const std::string& text, int fallback) {
  if (text.empty() || text.size() > 6) return fallback;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fallback;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::string Utf8ToCimdText(const std::string& text, size_t max_characters) {
  // Two septets for each input octet, because a one-octet character such as "[" needs the escape
  // and a second septet.
  std::vector<uint8_t> septets(text.size() * 2 + 2);
  int count = 0;
  UTF8ToGSM(text.c_str(), septets.data(), septets.size(), &count);
  std::string out;
  size_t characters = 0;
  for (int i = 0; i < count; ++i) {
    // An escape and its septet are taken in one pass and count as one character, so the limit
    // can't split the pair. Zero means no limit.
    if (max_characters && characters >= max_characters) break;
    ++characters;
    const uint8_t septet = septets[static_cast<size_t>(i)] & 0x7F;
    // The euro sign, septets 0x1B 0x65, becomes "_XXe". An escape that comes last has no partner
    // and is written as a bare "_XX" from the table.
    if (septet == 0x1B && i + 1 < count) {
      out += "_XX";
      out += kSeptetForms[septets[static_cast<size_t>(++i)] & 0x7F];
      continue;
    }
    out += kSeptetForms[septet];
  }
  return out;
}

std::string CimdTextToUtf8(const std::string& text) {
  std::vector<uint8_t> septets;
  size_t i = 0;
  while (i < text.size()) {
    int found = -1;
    size_t length = 0;
    if (text[i] == '_') {
      // Only the escape is stored here; the next pass reads the form behind it, which may be one
      // character or another combination.
      if (text.compare(i, 3, "_XX") == 0) {
        septets.push_back(0x1B);
        i += 3;
        continue;
      }
      for (int s = 0; s < 128; ++s) {
        const size_t n = strlen(kSeptetForms[s]);
        // compare stops at the end of the text, so a combination cut short there doesn't match and
        // its "_" is handled alone below.
        if (n == 3 && text.compare(i, 3, kSeptetForms[s]) == 0) {
          found = s;
          length = 3;
          break;
        }
      }
    }
    if (found < 0) {
      for (int s = 0; s < 128; ++s) {
        if (kSeptetForms[s][1] == '\0' && kSeptetForms[s][0] == text[i]) {
          found = s;
          length = 1;
          break;
        }
      }
    }
    if (found < 0) {
      // A character outside the set: the GSM alphabet's nearest, or "?".
      uint8_t septet[4];
      int count = 1;
      const char one[2] = {text[i], '\0'};
      CP1252ToGSM(one, septet, sizeof septet, &count);
      septets.push_back(count > 0 ? septet[0] : 0x3F);
      ++i;
      continue;
    }
    septets.push_back(static_cast<uint8_t>(found));
    i += length;
  }
  // The spare 16 octets leave room for the terminator when there are no septets at all.
  std::vector<char> out(septets.size() * 4 + 16);
  GSMToUTF8(septets.data(), static_cast<int>(septets.size()), out.data(), out.size());
  return out.data();
}

CimdLogin MakeCimdLogin(const std::string& user, const std::string& password) {
  CimdLogin r;
  r.UserIdentity = user;
  r.Password = password;
  return r;
}

// The record is built in r and moved to *out only at the end, so a failure leaves *out as it was
// and sets *error.
bool MakeCimdSubmit(const CimdSubmitArgs& args, CimdSubmit* out, std::string* error) {
  CimdSubmit r;
  if (!IsNumber(args.Recipient)) {
    *error = "recipient is not a number";
    return false;
  }
  r.DestinationAddress = args.Recipient;
  if (!args.Sender.empty()) {
    // "+12345" goes out as a numeric originator and "Info" as an alphanumeric one. An empty sender
    // sets neither parameter.
    if (IsNumber(args.Sender)) {
      r.OriginatingAddress = args.Sender;
    } else {
      r.AlphanumericOriginatingAddress = Utf8ToCimdText(args.Sender, 11);
    }
  }
  // Masking to one octet keeps the decimal text at three digits, which fits both number and the
  // parameter's maximum.
  const int dcs = args.Dcs & 0xFF;
  // A user data header forces the binary path even when Binary is 0, so Data must then be hex as
  // well.
  const bool binary = args.Binary != 0 || !args.Udh.empty();
  if (!args.Udh.empty()) {
    if (!IsHex(args.Udh)) {
      *error = "user data header is not hex";
      return false;
    }
    r.UserDataHeader = args.Udh;
  }
  char number[8];
  if (binary) {
    if (!IsHex(args.Data)) {
      *error = "binary data is not hex";
      return false;
    }
    r.UserDataBinary = args.Data;
    snprintf(number, sizeof number, "%d", dcs);
    r.DataCodingScheme = number;
  } else if (IsUCS2DCS(static_cast<unsigned>(dcs))) {
    r.UserDataBinary = OctetsToHex(UTF8ToUCS2Octets(args.Data));
    snprintf(number, sizeof number, "%d", dcs);
    r.DataCodingScheme = number;
  } else {
    r.UserData = Utf8ToCimdText(args.Data);
    // Coding scheme 0 is left out for plain text, while the two branches above send theirs
    // whatever its value.
    if (dcs != 0) {
      snprintf(number, sizeof number, "%d", dcs);
      r.DataCodingScheme = number;
    }
  }
  if (args.Pid != 0) {
    snprintf(number, sizeof number, "%d", args.Pid & 0xFF);
    r.ProtocolIdentifier = number;
  }
  // When both flags are set, the full request wins over the failures-only one.
  if (args.Flags & kCimdFlagReceiptRequested) {
    r.StatusReportRequest = "62";
  } else if (args.Flags & kCimdFlagFailureReceipt) {
    r.StatusReportRequest = "54";
  }
  // params is built only for the length check and then dropped. Lengths are those of the encoded
  // text: an at sign counts as three characters ("_Oa") against the 1920 of UserData.
  std::vector<std::pair<int, std::string>> params;
  if (!CimdParamsFromRecord(r, &params)) {
    *error = "message too long";
    return false;
  }
  *out = std::move(r);
  return true;
}

bool InterpretCimdMessage(const CimdDeliverMessage& record, CimdInbound* out) {
  CimdInbound in;
  if (record.DestinationAddress.empty()) return false;
  in.Recipient = record.DestinationAddress;
  // The numeric originator wins when both are present; with neither, the sender is empty.
  in.Sender = !record.OriginatingAddress.empty() ? record.OriginatingAddress
                                                  : CimdTextToUtf8(record.AlphanumericOriginatingAddress);
  in.Dcs = SmallNumber(record.DataCodingScheme, 0) & 0xFF;
  in.Pid = SmallNumber(record.ProtocolIdentifier, 0) & 0xFF;
  if (!record.UserDataHeader.empty()) {
    if (!IsHex(record.UserDataHeader)) return false;
    in.Udh = record.UserDataHeader;
  }
  // Binary data takes precedence over UserData and stays hex, Unicode text included, so the
  // receiver has to decode it by Dcs. With neither present, Data is an empty text.
  if (!record.UserDataBinary.empty()) {
    if (!IsHex(record.UserDataBinary)) return false;
    in.Data = record.UserDataBinary;
    in.Binary = 1;
  } else {
    in.Data = CimdTextToUtf8(record.UserData);
  }
  in.SmscId = record.DestinationAddress + ":" + record.ServiceCentreTimeStamp;
  *out = std::move(in);
  return true;
}

bool InterpretCimdStatusReport(const CimdStatusReport& record, CimdInbound* out) {
  CimdInbound in;
  if (record.DestinationAddress.empty() || record.ServiceCentreTimeStamp.empty()) return false;
  // The sides are swapped: the report names the original submit's recipient as its destination,
  // and for the gateway the report comes from that recipient.
  in.Sender = record.DestinationAddress;
  in.Recipient = record.OriginatingAddress;
  in.SmscId = record.DestinationAddress + ":" + record.ServiceCentreTimeStamp;
  // The fallback is -1, not 0, because 0 means en route; a missing or unreadable status is thus
  // reported as failed, with "UNDELIV".
  const int status = SmallNumber(record.StatusCode, -1);
  const char* state;
  in.Flags = kCimdFlagIsReceipt;
  if (status == 4) {
    in.Flags |= kCimdFlagReceiptDelivered;
    state = "DELIVRD";
  } else if (status == 0 || status == 1 || status == 5) {
    in.Flags |= kCimdFlagReceiptEnroute;
    state = "ENROUTE";
  } else {
    in.Flags |= kCimdFlagReceiptFailed;
    state = status == 2 ? "EXPIRED" : (status >= 7 && status <= 9) ? "DELETED" : "UNDELIV";
  }
  char text[256];
  // Only the first ten characters of each time are used, so a twelve-digit stamp loses its last
  // two. The remainder by 1000 keeps err at three digits.
  snprintf(text, sizeof text, "id:%s sub:001 dlvrd:%s submit date:%.10s done date:%.10s stat:%s err:%03d text:",
           in.SmscId.c_str(), status == 4 ? "001" : "000", record.ServiceCentreTimeStamp.c_str(),
           record.DischargeTime.c_str(), state, SmallNumber(record.StatusErrorCode, 0) % 1000);
  in.Data = text;
  *out = std::move(in);
  return true;
}

// Must build the same "destination:timestamp" text as InterpretCimdStatusReport, or a report won't
// find its submit. Change the two together.
std::string CimdSubmitKey(const CimdSubmitResponse& answer, const std::string& recipient) {
  if (answer.ServiceCentreTimeStamp.empty()) return std::string();
  const std::string& destination = answer.DestinationAddress.empty() ? recipient : answer.DestinationAddress;
  return destination + ":" + answer.ServiceCentreTimeStamp;
}
