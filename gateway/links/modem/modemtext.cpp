/*
 * Judges the raw bytes of a modem connection without doing any input or output itself: whether a
 * reply is complete, where an unsolicited +CMT: or +CDS: result begins and ends, and which Telnet
 * commands stand in front of the data. Results and commands are cut out of the caller's buffer in
 * place, and their content and the answers go to a sink the caller supplies. An unsolicited result
 * that is still incomplete stays in the buffer, so the caller can add bytes and call again. PIN
 * values are masked in a copy of the text.
 */
#include "gateway/links/modem/modemtext.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/text.h"

namespace {

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Skips a line end: the next character when it is CR or LF, then the next
// one when it is CR or LF.
const char* SkipLineEnd(const char* p, const char* limit) {
  // Takes at most two characters in either order, so "\r\n" goes as one line end, but so do "\n\n"
  // and the empty line between them.
  if (p < limit && IsLineEnd(*p)) ++p;
  if (p < limit && IsLineEnd(*p)) ++p;
  return p;
}
const char* SkipSpaces(const char* p, const char* limit) {
  while (p < limit && *p == ' ') ++p;
  return p;
}
// The end of the line that starts at p: its first CR or LF, or limit.
const char* LineEnd(const char* p, const char* limit) {
  while (p < limit && !IsLineEnd(*p)) ++p;
  return p;
}
// Counts on the current line only. The commas tell the two forms of a result apart.
int CountCommas(const char* p, const char* limit) {
  int commas = 0;
  for (; p < limit && !IsLineEnd(*p); ++p) {
    if (*p == ',') ++commas;
  }
  return commas;
}

// Text form: the line at p and the one after it, each terminated; the end
// lies behind the second line's line end.
const char* TextFormEnd(const char* p, const char* limit) {
  // Null while either line still lacks its line end, since more of the text may follow.
  const char* first = LineEnd(p, limit);
  if (first >= limit) return nullptr;
  const char* second_start = SkipLineEnd(first, limit);
  const char* second = LineEnd(second_start, limit);
  if (second >= limit) return nullptr;
  return SkipLineEnd(second, limit);
}

// In text form the header holds the sender, a name and a time stamp that has a comma of its own,
// three commas in all. In PDU form it is an optional name and the length, as in "+CMT: ,24".
// Headers without a usable length are read as text form.
const char* CmtEnd(const char* p, const char* limit) {
  p = SkipSpaces(p, limit);
  if (CountCommas(p, limit) >= 3) return TextFormEnd(p, limit);
  const char* comma = p;
  while (comma < limit && *comma != ',') ++comma;
  if (comma >= limit) return TextFormEnd(p, limit);
  const char* q = SkipSpaces(comma + 1, limit);
  // Octets are counted in 64 bits and capped: a length past any buffer
  // only keeps the result incomplete.
  uint64_t octets = 0;
  // The value stops growing once it has reached 1000000000, so a long run of digits cannot
  // overflow it.
  while (q < limit && IsDigit(*q)) {
    if (octets < 1000000000ULL) octets = octets * 10 + static_cast<uint64_t>(*q - '0');
    ++q;
  }
  if (octets == 0) return TextFormEnd(p, limit);
  // When the header's line end has not arrived, q stands at limit and the next test reports the
  // result as incomplete.
  q = SkipLineEnd(LineEnd(q, limit), limit);
  if (limit - q < 2 || !IsHex(q[0]) || !IsHex(q[1])) return nullptr;
  // The first octet is the length of the service centre address, which the header's length leaves
  // out. With a header of 24 and a first octet 07, 24 + 7 = 31 octets must follow, which is 62
  // more hex digits.
  octets += static_cast<uint64_t>(HexDigitValue(q[0]) * 16 + HexDigitValue(q[1]));
  q += 2;
  for (uint64_t i = 0; i < octets; ++i) {
    if (limit - q < 2 || !IsHex(q[0]) || !IsHex(q[1])) return nullptr;
    q += 2;
  }
  // The end lies right behind the last digit. The result is complete without its closing line end,
  // which stays in the buffer when it comes.
  return q;
}

// Unlike CmtEnd, this does not use the length: in PDU form the result ends with the line of
// digits. A comma behind the first number marks the text form, which is a single line. Null when a
// line end is still to come or when the line after the header does not start with a hex digit.
const char* CdsEnd(const char* p, const char* limit) {
  p = SkipSpaces(p, limit);
  while (p < limit && IsDigit(*p)) ++p;
  p = SkipSpaces(p, limit);
  if (p >= limit) return nullptr;
  if (IsLineEnd(*p)) {
    const char* q = SkipLineEnd(p, limit);
    if (q >= limit || !IsHex(*q)) return nullptr;
    const char* end = LineEnd(q, limit);
    if (end >= limit) return nullptr;
    return SkipLineEnd(end, limit);
  }
  if (*p == ',') {
    const char* end = LineEnd(p, limit);
    if (end >= limit) return nullptr;
    return SkipLineEnd(end, limit);
  }
  return nullptr;
}

bool StartsNoCase(const char* p, const char* limit, const char* word) {
  size_t n = std::strlen(word);
  // A word that has only partly arrived does not match.
  if (static_cast<size_t>(limit - p) < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (CharToUpper(static_cast<unsigned char>(p[i])) != CharToUpper(static_cast<unsigned char>(word[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The line end is required, so an "OK" at the very end of the received text does not count yet.
int ModemResponseOK(const char* text) {
  if (!text) return 0;
  return (std::strstr(text, "OK\n") || std::strstr(text, "OK\r")) ? 1 : 0;
}

// An error ends the wait in each mode, even when the expected pattern has not been seen.
bool IsFinalModemResponse(const char* buffer, size_t length, int prompt_mode, const char* pattern) {
  if (!buffer || length == 0) return false;
  const char* limit = buffer + length;
  if (const char* error = FindInBuffer(buffer, "ERROR", length)) {
    // The code stands behind the word, so the line must be finished first: "+CMS ERROR: 51" could
    // still become 512.
    for (const char* p = error + 5; p < limit; ++p) {
      if (IsLineEnd(*p)) return true;
    }
  }
  // At a prompt "OK" is not final; without an error only '>' ends the wait.
  if (prompt_mode) return std::memchr(buffer, '>', length) != nullptr;
  const char* from = buffer;
  // An "OK" in front of the pattern belongs to an earlier command. In "OK\r\n+CMGS:
  // 7\r\n\r\nOK\r\n" the second one completes the reply.
  if (pattern && *pattern) {
    from = FindInBuffer(buffer, pattern, length);
    if (!from) return false;
  }
  size_t rest = static_cast<size_t>(limit - from);
  return FindInBuffer(from, "OK\r", rest) || FindInBuffer(from, "OK\n", rest);
}

const char* FindUnsolicitedMessage(const char* text, size_t length) {
  if (!text) return nullptr;
  const char* cmt = FindNoCaseInBuffer(text, "+CMT:", length);
  const char* cds = FindNoCaseInBuffer(text, "+CDS:", length);
  if (!cmt) return cds;
  if (!cds) return cmt;
  // The earlier one goes first, so results are handled in the order they arrived.
  return cmt < cds ? cmt : cds;
}

// Position must point at the '+' of the header; null also when neither header stands there.
const char* FindUnsolicitedMessageEnd(const char* position, const char* limit) {
  if (!position || !limit || limit <= position) return nullptr;
  if (StartsNoCase(position, limit, "+CMT:")) return CmtEnd(position + 5, limit);
  if (StartsNoCase(position, limit, "+CDS:")) return CdsEnd(position + 5, limit);
  return nullptr;
}

// Each round cuts out one result and searches again from the start of the buffer. 1 means that no
// further result has to be waited for, 0 that the rest of one is still missing; that one stays
// whole in the buffer.
int FilterUnsolicitedResults(char* buffer, size_t* length, UnsolicitedSink& sink) {
  for (;;) {
    char* found = const_cast<char*>(FindUnsolicitedMessage(buffer, *length));
    if (!found) return 1;
    char* limit = buffer + *length;
    sink.Log("ReceiveModemCommand", "Processing +CMT: Message");
    sink.Log("ReceiveModemCommand", std::string(found, limit).c_str());
    const char* end = FindUnsolicitedMessageEnd(found, limit);
    if (!end) {
      sink.Log("FilterCMT", "Incomplete +CMT: or +CDS: Message");
      return 0;
    }
    // The form, the header's end and the data line are all worked out before the memmove below
    // overwrites them.
    const bool is_cmt = StartsNoCase(found, limit, "+CMT:");
    const char* first_end = LineEnd(found, limit);
    const int commas = CountCommas(found, limit);
    const char* data = first_end;
    if (data < limit && *data == '\r') ++data;
    if (data < limit && *data == '\n') ++data;
    // The data line within the result: up to its first control character.
    const char* data_end = data;
    while (data_end < end && static_cast<unsigned char>(*data_end) >= 0x20) ++data_end;
    if (commas < 3) {
      // No PDU to hand on: the result is neither acknowledged nor cut out.
      if (data >= limit || !IsHex(*data)) return 1;
      // The PDU is its hex digits: a line that goes on with other text (a
      // result the end finder took in text form) hands on only the digits.
      const char* hex_end = data;
      while (hex_end < data_end && IsHex(*hex_end)) ++hex_end;
      sink.Acknowledge();
      sink.Pdu(std::string(data, hex_end).c_str());
    } else if (is_cmt) {
      // Text form: the sender is the first field, with or without quotes, so +CMT: "123","",...
      // gives 123. It is cut at 49 characters and the text at 499.
      const char* colon = static_cast<const char*>(std::memchr(found, ':', static_cast<size_t>(first_end - found)));
      if (!colon) return 1;
      const char* s = SkipSpaces(colon + 1, first_end);
      if (s < first_end && *s == '"') ++s;
      std::string sender;
      while (s < first_end && static_cast<unsigned char>(*s) >= 0x20 && *s != ',' && *s != '"' &&
             sender.size() < 49) {
        sender += *s++;
      }
      std::string text(data, data_end);
      if (text.size() > 499) text.resize(499);
      sink.Acknowledge();
      sink.TextMessage(sender.c_str(), text.c_str());
    } else {
      // A status report in text form is acknowledged and cut out, but its content is not handed
      // on.
      sink.Acknowledge();
    }
    // Closes the gap, so a reply that the result interrupted is joined again: what stood in front
    // of it is followed directly by what came behind.
    size_t tail = static_cast<size_t>(limit - end);
    std::memmove(found, end, tail);
    *length = static_cast<size_t>(found - buffer) + tail;
    buffer[*length] = '\0';
  }
}

// ---- Telnet -------------------------------------------------------------------

void TelnetOptionName(uint32_t option, char* out, size_t out_size) {
  // The index is the option number, so entries may not be left out or reordered. The table ends at
  // 37; 38 falls through to "Unknown Option 38 (0x26)".
  static const char* const kNames[] = {
      "Binary Transmission", "Echo", "Reconnection", "Suppress Go Ahead",
      "Approx Message Size Negotiation", "Status", "Timing Mark", "Remote Controlled Trans and Echo",
      "Output Line Width", "Output Page Size", "Output Carriage-Return Disposition",
      "Output Horizontal Tab Stops", "Output Horizontal Tab Disposition", "Output Formfeed Disposition",
      "Output Vertical Tabstops", "Output Vertical Tab Disposition", "Output Linefeed Disposition",
      "Extended ASCII", "Logout", "Byte Macro", "Data Entry Terminal", "SUPDUP", "SUPDUP Output",
      "Send Location", "Terminal Type", "End of Record", "TACACS User Identification", "Output Marking",
      "Terminal Location Number", "Telnet 3270 Regime", "X.3 PAD", "Negotiate About Window Size",
      "Terminal Speed", "Remote Flow Control", "Linemode", "X Display Location",
      "Telnet Environment Option", "Telnet Authentication Option"};
  if (!out || out_size == 0) return;
  if (option < sizeof kNames / sizeof kNames[0]) {
    CopyBounded(out, kNames[option], out_size);
  } else if (option == 39) {
    CopyBounded(out, "Telnet Environment Option", out_size);
  } else {
    std::snprintf(out, out_size, "Unknown Option %u (0x%02X)", option, option);
  }
}

namespace {

// The new end gets a zero byte so that the rest can also be read as text. Callers remove at least
// one byte, which keeps that write inside the old content.
void Remove(uint8_t* buffer, size_t* length, size_t count) {
  if (count > *length) count = *length;
  std::memmove(buffer, buffer + count, *length - count);
  *length -= count;
  buffer[*length] = 0;
}

void Answer(TelnetSink& sink, uint8_t verb, uint8_t option, const char* line) {
  const uint8_t bytes[3] = {kTelnetIAC, verb, option};
  sink.Log(line);
  sink.Send(bytes, 3);
  sink.Dump(bytes, 3);
}

}  // namespace

// Works only on commands at the very front and stops at the first byte of data, so a command
// behind data is found only when the caller passes the buffer from there. The result is the number
// of front bytes already known to be data: 1 for an unescaped 255, otherwise 0. first_do_answered
// must live as long as the connection.
size_t TakeTelnetCommands(uint8_t* buffer, size_t* length, bool* first_do_answered, TelnetSink& sink) {
  static const char* const kShort[] = {"End-Sup-Negotiation", "NoOp",        "Data-Mark",
                                       "Break",               "Suspend",     "Abort-Output",
                                       "Are-You-There",       "Erase-Character", "Erase-Line",
                                       "Go-Ahead"};
  char name[64];
  char line[128];
  // A single IAC at the end of the buffer waits for its second byte.
  while (*length >= 2 && buffer[0] == kTelnetIAC && buffer[1] >= kTelnetSE) {
    const uint8_t verb = buffer[1];
    if (verb == kTelnetIAC) {
      // An escaped data byte 255: one stays as data and the commands end.
      Remove(buffer, length, 1);
      // FF FF 41 becomes FF 41. Going on with the loop would read the remaining FF as the start of
      // a command, so the caller is told to step over it.
      return 1;
    }
    if (verb < kTelnetSB) {
      // The verbs from SE up to the one before SB are consecutive, ten in all, and kShort lists
      // them in that order.
      std::snprintf(line, sizeof line, "Telnet IN:  %s", kShort[verb - kTelnetSE]);
      sink.Log(line);
      sink.Dump(buffer, 2);
      Remove(buffer, length, 2);
      continue;
    }
    // The rest name an option in byte 2: wait for it.
    if (*length < 3) return 0;
    const uint8_t option = buffer[2];
    TelnetOptionName(option, name, sizeof name);
    switch (verb) {
      case kTelnetDO: {
        // The first DO shows that the other side negotiates, so the own two requests go out then,
        // once per connection and ahead of the answer.
        if (!*first_do_answered) {
          *first_do_answered = true;
          Answer(sink, kTelnetDO, kTelnetSuppressGoAhead, "Telnet OUT:  DO Suppress Go Ahead");
          Answer(sink, kTelnetWILL, kTelnetSuppressGoAhead, "Telnet OUT:  WILL Suppress Go Ahead");
        }
        std::snprintf(line, sizeof line, "Telnet IN:  DO %s", name);
        sink.Log(line);
        sink.Dump(buffer, 3);
        // Suppress Go Ahead is the one option agreed to; other requests are declined with WONT.
        const bool will = option == kTelnetSuppressGoAhead;
        std::snprintf(line, sizeof line, "Telnet OUT:  %s%s", will ? "WILL " : "WONT ", name);
        Answer(sink, will ? kTelnetWILL : kTelnetWONT, option, line);
        Remove(buffer, length, 3);
        break;
      }
      case kTelnetDONT:
        std::snprintf(line, sizeof line, "Telnet IN:  DONT %s", name);
        sink.Log(line);
        sink.Dump(buffer, 3);
        std::snprintf(line, sizeof line, "Telnet OUT:  WONT %s", name);
        Answer(sink, kTelnetWONT, option, line);
        Remove(buffer, length, 3);
        break;
      // Logged and removed without an answer.
      case kTelnetWONT:
      case kTelnetWILL:
        std::snprintf(line, sizeof line, "Telnet IN:  %s %s", verb == kTelnetWILL ? "WILL" : "WONT", name);
        sink.Log(line);
        sink.Dump(buffer, 3);
        Remove(buffer, length, 3);
        break;
      default: {  // SB: through the first IAC SE behind it, or all that is there
        std::snprintf(line, sizeof line, "Telnet IN:  Sub-Negotiation %s", name);
        sink.Log(line);
        size_t count = *length;
        // For FF FA 18 01 FF F0 the pair is found at index 4, so count is 6 and data behind it is
        // kept.
        for (size_t i = 2; i + 1 < *length; ++i) {
          if (buffer[i] == kTelnetIAC && buffer[i + 1] == kTelnetSE) {
            count = i + 2;
            break;
          }
        }
        sink.Dump(buffer, count);
        Remove(buffer, length, count);
        break;
      }
    }
  }
  return 0;
}

// ---- Secrets ------------------------------------------------------------------

void MaskModemSecrets(const char* text, char* out, size_t out_size) {
  // Copies the text piece by piece and replaces the values behind each "+CPIN=". A query such as
  // "+CPIN?" has no values and passes unchanged.
  if (!out || out_size == 0) return;
  std::string s(text ? text : "");
  std::string masked;
  size_t from = 0;
  for (;;) {
    const char* hit = FindNoCase(s.c_str() + from, "+CPIN=");
    if (!hit) break;
    // Six characters is the length of "+CPIN=", so the command itself stays readable.
    size_t at = static_cast<size_t>(hit - s.c_str()) + 6;
    masked.append(s, from, at - from);
    size_t i = at;
    bool in_value = false;
    while (i < s.size() && s[i] != '\r' && s[i] != '\n') {
      char c = s[i];
      // Separators are kept and each value becomes four stars whatever its length, so the PIN's
      // length does not show either: +CPIN="123456","1" turns into +CPIN="****","****".
      if (c == '"' || c == ',' || c == ' ') {
        masked += c;
        in_value = false;
      } else if (!in_value) {
        masked += "****";
        in_value = true;
      }
      ++i;
    }
    // Goes on at the line end, so a further command in the same text is masked as well.
    from = i;
  }
  masked.append(s, from, std::string::npos);
  // Cut to size only after masking. The masked text can be longer than the original, as a value of
  // one digit also becomes four stars.
  CopyBounded(out, masked.c_str(), out_size);
}
