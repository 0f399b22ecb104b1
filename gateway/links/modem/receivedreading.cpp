/*
 * Turns the hex text of a received PDU into a ReceivedModemPdu and renders status reports as text.
 * ReadReceivedModemPdu converts the digits, settles where the TPDU starts behind the
 * service-centre field and passes it to ReadDeliver or ReadReport, which fill the same result and
 * append their debug lines to it. Kind starts as Undecodable and each of the two sets it last, so
 * an early return leaves the fields read so far under that kind. The report and receipt routines
 * then work from the finished result alone.
 */
#include "gateway/links/modem/receivedreading.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <span>

#include "common/gsm7.h"
#include "common/text.h"

namespace {

// Output longer than 1023 bytes is cut, so the callers join addresses and message data with + and
// pass only short values here.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return line;
}

// The span only views the string's bytes, so the string must outlive it and stay unchanged.
std::span<const uint8_t> Octets(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

void AddressLines(const SmsAddressField& a, const ReceivedPduPolicy& policy, std::vector<std::string>* debug) {
  if (!a.Alphanumeric || a.Length == 0) return;
  if (policy.AlphaSenderAddressBug) {
    debug->push_back(
        "Compensating for AlphaSenderAddressBug (address length bug on messages with Alpha Sender noticed "
        "first on Sierra Wireless AirCard 750)");
  }
  debug->push_back("Alpha address (hex) = " + SmsHex(a.Octets));
  debug->push_back("Alpha address = " + a.Text);
}

void ReadDeliver(std::span<const uint8_t> tpdu, const ReceivedPduPolicy& policy, ReceivedModemPdu* out) {
  out->Debug.push_back("SMS Message Type = SMS-DELIVER");
  SmsDeliver d;
  SmsDecodeResult r = DecodeSmsDeliver(tpdu, {.AlphaAddressLengthFault = policy.AlphaSenderAddressBug}, &d);
  if (SmsHeaderPresent(d.FirstOctet)) out->Debug.push_back("User Data Header is present");
  const SmsAddressField& a = d.OriginatingAddress;
  // With the first octet at fault there is no address to report. The std::string makes this
  // compare characters, not pointers.
  if (!r.Ok && r.FaultField == std::string("FirstOctet")) return;
  out->Debug.push_back(Format("Sender address len = %u", a.Length));
  AddressLines(a, policy, &out->Debug);
  out->Address = SafeReceivedAddress(a.Text, 511);
  if (!r.Ok) {
    out->Debug.push_back(Format("PDU ends inside %s", r.FaultField));
    return;
  }
  out->Debug.push_back("Sender Address = " + out->Address);
  out->Pid = d.ProtocolId;
  out->Dcs = d.DataCoding;
  out->Debug.push_back(Format("PID = %02X", d.ProtocolId));
  out->Debug.push_back(Format("DCS = %02X", d.DataCoding));
  out->Debug.push_back(Format("Anticipated user data length = %u", d.UserData.Length));
  std::span<const uint8_t> ud = Octets(d.UserData.Octets);
  if (SmsHeaderPresent(d.FirstOctet)) {
    // The first octet counts the header octets behind it, so the header is one longer: 05 makes 6
    // octets. The cap keeps first and subspan within the data: with 05 but only 4 octets in all,
    // Udh takes the 4 and Data stays empty.
    size_t header = ud.empty() ? 0 : std::min<size_t>(ud.size(), static_cast<size_t>(ud[0]) + 1);
    out->Udh = SmsHex(ud.first(header));
    out->Data = SmsHex(ud.subspan(header));
    // A message with a header is kept as hex whatever its DCS, so 7-bit text behind a header is
    // not unpacked here.
    out->Binary = true;
    out->Debug.push_back("Binary message = " + out->Udh + " " + out->Data);
  } else if (IsGSM7BitDCS(d.DataCoding)) {
    // Seven octets hold eight septets, hence octets * 8 / 7; the 8 more cover the rounding down.
    uint8_t septets[kReceivedPduMaxOctets * 8 / 7 + 8];
    // For 7-bit data the length field counts septets: 7 octets may carry 7 or 8 characters, and
    // only this number tells which.
    size_t count = UnpackSmsSeptets(ud, d.UserData.Length, septets, sizeof septets);
    char text[sizeof septets * 3 + 1];
    GSMToUTF8(septets, static_cast<int>(count), text, sizeof text);
    out->Data = text;
    out->Debug.push_back("Message = " + out->Data);
  } else {
    out->Data = SmsHex(ud);
    out->Binary = true;
    out->Debug.push_back("Binary Message = " + out->Data);
  }
  out->Kind = ReceivedPduKind::Deliver;
}

void ReadReport(std::span<const uint8_t> tpdu, const ReceivedPduPolicy& policy, ReceivedModemPdu* out) {
  out->Debug.push_back("SMS Message Type = SMS-STATUS-REPORT");
  SmsStatusReport s;
  SmsDecodeResult r = DecodeSmsStatusReport(tpdu, {.AlphaAddressLengthFault = policy.AlphaSenderAddressBug}, &s);
  out->Reference = s.MessageReference;
  const SmsAddressField& a = s.RecipientAddress;
  // The message reference comes before the recipient address, so a fault there means that no
  // address was reached.
  if (r.Ok || std::string(r.FaultField) != "MessageReference") {
    out->Debug.push_back(Format("Recipient address len = %u", a.Length));
    AddressLines(a, policy, &out->Debug);
    out->Address = SafeReceivedAddress(a.Text, 511);
  }
  if (!r.Ok) {
    out->Debug.push_back(Format("PDU ends inside %s", r.FaultField));
    return;
  }
  out->Debug.push_back("Receipient Address = " + out->Address);
  out->Submitted = ReadSmsTime(s.ServiceCentreTime);
  out->Discharged = ReadSmsTime(s.DischargeTime);
  out->Status = s.Status;
  // Only the outcome is kept; DescribeStatusReport looks the text up again from Status.
  StatusReportStatusText(s.Status, &out->Outcome);
  out->Kind = ReceivedPduKind::Report;
}

// The zone counts quarter hours: -14 gives -210 minutes, written "-0330". The sign is split off
// first because / and % on a negative number would put a minus into both parts.
std::string Stamp(const SmsTime& t) {
  int minutes = t.ZoneQuarters * 15;
  int magnitude = minutes < 0 ? -minutes : minutes;
  return Format("%04d-%02d-%02d %02d:%02d:%02d %s%02d%02d", t.Year, t.Month, t.Day, t.Hour, t.Minute,
                t.Second, minutes < 0 ? "-" : "+", magnitude / 60, magnitude % 60);
}

}  // namespace

std::string SafeReceivedAddress(const std::string& address, size_t max) {
  std::string safe = address.substr(0, max);
  for (char& c : safe) {
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative, fall
    // below 0x20 and be replaced.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '/' || c == '\\') c = '_';
  }
  return safe;
}

ReceivedModemPdu ReadReceivedModemPdu(const char* pdu, const ReceivedPduPolicy& policy) {
  ReceivedModemPdu out;
  uint8_t octets[kReceivedPduMaxOctets];
  size_t digits = 0;
  size_t count = ReceivedPduOctets(pdu, octets, sizeof octets, &digits);
  out.PduText.assign(pdu ? pdu : "", digits);
  out.Debug.push_back("PDU = " + out.PduText);
  std::span<const uint8_t> all(octets, count);
  // Octets past the converted count read as zero.
  auto at = [&](size_t i) -> uint8_t { return i < count ? octets[i] : 0; };

  SmsSmscField smsc = DecodeSmscField(all);
  out.Debug.push_back(Format("SMSC address len = %u", smsc.Length));
  out.Smsc = SafeReceivedAddress(smsc.Address, 511);
  size_t tpdu_at = smsc.TpduOffset;
  // Detects a status report printed without its service-centre field, whose first octets were
  // therefore misread as one. Without the field, octet 0 is the report's first octet (type bits 2)
  // and octet 3 the recipient's type of address, where 0x81 and 0x91 both give 0x80 under the
  // mask. So 06 2A 0B 91 passes, and the TPDU is read from octet 0. An SMSC that is a phone number
  // is left alone.
  if (!policy.DisableInvalidStatusReportCheck && !out.Smsc.empty() && !IsPhoneNumber(out.Smsc.c_str()) &&
      (at(3) & 0xE0) == 0x80 && (at(0) & 0x03) == 2) {
    out.Smsc.clear();
    out.Debug.push_back("SMSC address missing/invalid in SMS-STATUS-REPORT PDU");
    tpdu_at = 0;
  }
  out.Debug.push_back("SMSC Address = " + out.Smsc);
  // Also catches an empty PDU, where count is 0; tpdu[0] below needs at least one octet.
  if (tpdu_at >= count) {
    out.Debug.push_back("PDU ends before its TPDU");
    return out;
  }
  std::span<const uint8_t> tpdu = all.subspan(tpdu_at);
  out.MessageType = SmsMessageType(tpdu[0]);
  if (out.MessageType == 0) {
    ReadDeliver(tpdu, policy, &out);
  } else if (out.MessageType == 2) {
    ReadReport(tpdu, policy, &out);
  } else {
    out.Kind = ReceivedPduKind::OtherType;
    out.Debug.push_back(Format("SMS Message type = %02X", out.MessageType));
  }
  return out;
}

const char* StatusReportStatusText(uint8_t status, ReportOutcome* outcome) {
  static const char* const kDelivered[] = {"(Delivered)", "(Forwarded: Delivery unconfirmed)",
                                           "(Forwarded: Message replaced)"};
  static const char* const kTemporary[] = {"(Temp Error: Network Congestion)", "(Temp Error: Recipient Busy)",
                                           "(Temp Error: Recip No Response)", "(Temp Error: Service Rejected)",
                                           "(Temp Error: QoS not available)", "(Temp Error: Error at receipient)"};
  static const char* const kFailed40[] = {
      "(Error: Remote Procedure Error)", "(Error: Incompatible Destination)", "(Error: Message rejected)",
      "(Error: Not obtainable)",        "(Error: QoS not available)",        "(Error: No interworking avail)",
      "(Error: Message Expired)",       "(Error: Message del by sender)",    "(Error: Message deleted by admin)",
      "(Error: Message does not exist)"};
  static const char* const kFailed60[] = {"(Error: Network Congestion)",    "(Error: Recipient Busy)",
                                          "(Error: Recipient Not Responding)", "(Error: Service Rejected)",
                                          "(Error: QoS not available)",     "(Error: Error at receipient)"};
  // The default for values outside the ranges below, such as 0x03 or 0x4A. The 0x40 and 0x60
  // ranges change only the text and keep Failed.
  ReportOutcome o = ReportOutcome::Failed;
  const char* text = "(Error: Message not Delivered)";
  // Each range ends at its table's last entry, so bounds and tables must change together: 0x41
  // reads kFailed40[1], "Incompatible Destination".
  if (status <= 0x02) {
    o = ReportOutcome::Delivered;
    text = kDelivered[status];
  } else if (status >= 0x20 && status <= 0x25) {
    o = ReportOutcome::Temporary;
    text = kTemporary[status - 0x20];
  } else if (status >= 0x26 && status <= 0x3F) {
    o = ReportOutcome::Temporary;
    text = "(Temp Error: Unknown error)";
  } else if (status >= 0x40 && status <= 0x49) {
    text = kFailed40[status - 0x40];
  } else if (status >= 0x60 && status <= 0x65) {
    text = kFailed60[status - 0x60];
  }
  if (outcome) *outcome = o;
  return text;
}

std::string DescribeStatusReport(const ReceivedModemPdu& report) {
  std::string text = "Report: " + report.Address + " SMSC: " + report.Smsc + " Submitted: " +
                     Stamp(report.Submitted) + " Reported: " + Stamp(report.Discharged) +
                     Format(" Status: %02X ", report.Status) + StatusReportStatusText(report.Status, nullptr);
  // Long addresses can push the text past the limit; the status text then loses its end, and the
  // bracket is put back as the last character.
  if (text.size() > 160) {
    text.resize(160);
    text[159] = ')';
  }
  return text;
}

std::string ModemReceiptText(const ReceivedModemPdu& report, const char* gateway_id, bool old_format) {
  if (old_format) return DescribeStatusReport(report);
  // Temporary counts as not delivered here, so it gives dlvrd:000 and REJECTD just like Failed.
  bool delivered = report.Outcome == ReportOutcome::Delivered;
  const SmsTime& s = report.Submitted;
  const SmsTime& d = report.Discharged;
  char id[256];
  // Limits the id to 255 bytes, so that the whole receipt fits Format's buffer and its stat and
  // err fields are not cut off.
  std::snprintf(id, sizeof id, "%s", gateway_id && *gateway_id ? gateway_id : "unknown");
  // Years keep two digits and the status is three hex digits: 2024 becomes 24, status 0x41 becomes
  // err:041.
  return Format("id:%s sub:001 dlvrd:%03d submit date:%02d%02d%02d%02d%02d done date:%02d%02d%02d%02d%02d "
                "stat:%s err:%03X",
                id, delivered ? 1 : 0, s.Year % 100, s.Month, s.Day, s.Hour, s.Minute, d.Year % 100, d.Month,
                d.Day, d.Hour, d.Minute, delivered ? "DELIVRD" : "REJECTD", report.Status);
}

// Temporary gets the same flags as Failed, in line with the REJECTD of ModemReceiptText.
int32_t ModemReceiptFlags(ReportOutcome outcome) {
  return outcome == ReportOutcome::Delivered ? 12 : 36;
}
