/*
 * Writes commands to a modem in small chunks and reads its answers, taking out the messages the
 * modem sends unasked. Each pass of the two looping readers appends bytes to the caller's buffer,
 * runs FilterCMTandCDS over it and only then looks for a final result or a login prompt. The
 * filter reports to a ChannelSink, which hands messages on and may write an acknowledgement to the
 * same handle in the middle of a read. ReadClock bounds both loops. Write waits and the logging of
 * empty reads depend on the time-outs kept in the handle, so SetModemReadTimeouts belongs before
 * the serial traffic that is to use them.
 */
#include "gateway/links/modem/modemchannel.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "common/text.h"
#include "gateway/core/settings.h"
#include "gateway/links/inboundstore.h"
#include "gateway/links/modem/modemsettings.h"
#include "gateway/links/modem/receivedpdu.h"
#include "platform/clock.h"

namespace {

constexpr uint32_t kChunkWaitMs = 11000;
constexpr uint32_t kStallLimitMs = 10999;

// The log formats use %u and %X, which need an unsigned argument, while errno is an int.
unsigned ErrorCode(int error) { return static_cast<unsigned>(error); }

// A serial port with read time-outs ends an empty read by itself; any other
// read that found nothing gave up waiting, which the log calls "CancelIo".
bool ReadGivesUp(const ModemHandle& handle) {
  return handle.kind == ModemHandleKind::Socket || handle.ReadTotalMs == 0;
}

// The chunked write of SendModemCommand and SendModemCommandIPModem.
int WriteInChunks(ModemHandle* handle, const char* text, size_t chunk, const char* wait_tag, bool log_text) {
  // The length ends at the first NUL, so binary data holding a zero byte cannot go through here.
  // An empty text skips the loop and counts as written.
  const size_t length = std::strlen(text);
  int result = 1;
  size_t written = 0;
  uint32_t progress = GetTickCount32();
  while (result == 1 && written < length) {
    // The unsigned difference stays right when the 32-bit tick count wraps to 0 between the two
    // readings.
    if (GetTickCount32() - progress > kStallLimitMs) break;
    // The last chunk is whatever remains: 40 bytes with a chunk of 16 go out as 16, 16 and 8.
    size_t count = length - written < chunk ? length - written : chunk;
    // A serial port's own write time-out counts only when it is set and shorter than 11000 ms.
    // With the 10000 of SetModemReadTimeouts the wait is 10000; a value of 0 or 20000, or a
    // socket, gives 11000.
    uint32_t wait = handle->kind == ModemHandleKind::Serial && handle->WriteTotalMs > 0 &&
                            handle->WriteTotalMs < kChunkWaitMs
                        ? handle->WriteTotalMs
                        : kChunkWaitMs;
    int64_t n = ModemWriteSome(*handle, text + written, count, wait);
    if (n < 0) {
      DebugLogFormat("SendModemCommand", "WriteFile failed, error %u (%X)", ErrorCode(errno), ErrorCode(errno));
      result = 0;
      break;
    }
    if (n == 0) {
      // The chunk did not go out within its wait: it is given up, and a
      // write that makes no progress ends the text.
      DebugLog(wait_tag, "CancelIo");
      break;
    }
    progress = GetTickCount32();
    // A write may take less than the chunk. The next pass then starts at the first byte not yet
    // taken, so nothing is skipped or sent twice.
    written += static_cast<size_t>(n);
  }
  // Reached with bytes left after an error, a stall or an empty write alike. This is where the
  // latter two turn into a result of 0, since they leave the loop with result still 1.
  if (written < length) {
    DebugLogFormat("SendModemCommand", "Wrote %u bytes, expected %u bytes", static_cast<unsigned>(written),
                   static_cast<unsigned>(length));
    if (log_text) {
      // The buffer is larger than the text because a mask can be longer than the secret it
      // replaces.
      std::vector<char> masked(length * 2 + 16);
      MaskModemSecrets(text, masked.data(), masked.size());
      DebugLog("SendModemCommand", masked.data());
    }
    result = 0;
  }
  return result;
}

// What the filter of unsolicited results does on this modem.
class ChannelSink : public UnsolicitedSink {
 public:
  // The sink keeps the pointers it is given and copies no text, so it must not outlive the call
  // that made it. A null link or own number becomes an empty string, but handle has to be valid.
  ChannelSink(ModemHandle* handle, int32_t* acknowledge_pending, const char* link, const char* own_number,
              int32_t acknowledge, int32_t* last_receive)
      : handle_(handle), pending_(acknowledge_pending), link_(link ? link : ""),
        own_(own_number ? own_number : ""), acknowledge_(acknowledge), last_receive_(last_receive) {}
  void Log(const char* tag, const char* text) override { DebugLog(tag, text); }
  // There are three outcomes: nothing when acknowledge is 0, a flag for the caller when
  // acknowledge_pending was given, otherwise AT+CNMA written at once. With the flag set, sending
  // the command is left to the caller.
  void Acknowledge() override {
    if (!acknowledge_) return;
    if (pending_) {
      *pending_ = 1;
      return;
    }
    SendModemCommand(handle_, "AT+CNMA\r");
    DebugLog("FilterCMTandCDS", "OUT: AT+CNMA");
  }
  void Pdu(const char* hex_line) override {
    ProcessReceivedModemPdu(handle_, link_, own_, hex_line, last_receive_);
  }
  void TextMessage(const char* sender, const char* text) override {
    ProcessInboundSMS(link_, sender, own_, "", text, 0, 0, 0, 0, nullptr, nullptr);
  }

 private:
  ModemHandle* handle_;
  int32_t* pending_;
  const char* link_;
  const char* own_;
  int32_t acknowledge_;
  int32_t* last_receive_;
};

// Serves TakeTelnetCommands during the login dialogue, sending negotiation answers back over the
// handle that is being read.
class ChannelTelnetSink : public TelnetSink {
 public:
  explicit ChannelTelnetSink(ModemHandle* handle) : handle_(handle) {}
  void Log(const char* text) override { DebugLog("ReceiveModemCommandWaitForPrompt", text); }
  void Dump(const uint8_t* bytes, size_t count) override {
    DumpPacket("ReceiveModemCommandWaitForPrompt", bytes, static_cast<uint32_t>(count));
  }
  void Send(const uint8_t* bytes, size_t count) override {
    // The answer holds no NUL (IAC, a verb and an option of 1..255) except
    // for option 0, which the text writer cannot carry: write it whole.
    char text[8] = {};
    // At most 7 bytes are copied, so text keeps its closing NUL. The length test below then picks
    // the writer: 255, 252, 1 measures 3 and goes out as text, while 255, 252, 0 measures 2
    // instead of 3 and is written directly, without send delay or chunking.
    std::memcpy(text, bytes, count < 7 ? count : 7);
    if (std::strlen(text) == count) {
      SendModemCommand(handle_, text);
    } else if (ModemWriteSome(*handle_, bytes, count, kChunkWaitMs) != static_cast<int64_t>(count)) {
      DebugLogFormat("SendModemCommand", "Wrote less than %u bytes", static_cast<unsigned>(count));
    }
  }

 private:
  ModemHandle* handle_;
};

uint64_t NowMs() { return GetTickCount64ms(); }

// The buffer as it may be logged: each of the secrets written "****".
std::string WithoutSecrets(const char* buffer, uint32_t length, const char* const* secrets) {
  std::string text(buffer, length);
  for (const char* const* s = secrets; s && *s; ++s) {
    const size_t n = std::strlen(*s);
    // An empty secret would be found at every position, and the replacing would never come to an
    // end.
    if (n == 0) continue;
    // The search resumes behind the four asterisks just written. Otherwise a secret that itself
    // consists of asterisks would be found again in its own mask without end.
    for (size_t at = text.find(*s); at != std::string::npos; at = text.find(*s, at + 4)) {
      text.replace(at, n, "****");
    }
  }
  return text;
}

// The common loop state of the two readers that extend their time-out once.
struct ReadClock {
  uint64_t start = NowMs();
  uint64_t timeout_ms;
  bool extended = false;
  // The product is formed in 64 bits, so a large number of seconds does not overflow.
  explicit ReadClock(uint32_t timeout_seconds) : timeout_ms(uint64_t{timeout_seconds} * 1000) {}
  uint64_t Elapsed() const { return NowMs() - start; }
  // The wait of one read: wanted, but never past the time-out.
  uint32_t Wait(uint64_t wanted) const {
    // With a time-out of 5000 ms and 4200 ms gone, a wanted wait of 1000 ms is cut to 800. The
    // result is at least 1, even when the time-out has already passed.
    uint64_t elapsed = Elapsed();
    uint64_t left = elapsed >= timeout_ms ? 1 : timeout_ms - elapsed;
    uint64_t w = wanted < left ? wanted : left;
    return static_cast<uint32_t>(w ? w : 1);
  }
  void ExtendForIncomplete() {
    // Nothing changes while 5 s or more are left, and the one extension stays available for a
    // later call. With a 10 s time-out, a call after 4 s does nothing, while one after 7 s
    // restarts the clock and allows another 10 s. A 3 s time-out is raised to 5 s.
    if (extended || timeout_ms >= Elapsed() + 5000) return;
    extended = true;
    start = NowMs();
    if (timeout_ms < 5000) timeout_ms = 5000;
    DebugLog("ReceiveModemCommand", "Adjusting timeout to wait for +CMT to complete");
  }
};

}  // namespace

// The delay is served here, before the choice of path, so a direct call of SendModemCommandIPModem
// goes out without it. A socket takes the IP modem path only while IPModemInUse is set; otherwise
// it gets the chunk size of a serial modem.
int SendModemCommand(ModemHandle* handle, const char* text) {
  if (!handle || !text) return 0;
  if (Settings.ModemSendDelay > 0) SleepMs(static_cast<uint32_t>(Settings.ModemSendDelay));
  if (IPModemInUse.load() && handle->kind == ModemHandleKind::Socket) {
    return SendModemCommandIPModem(handle, text);
  }
  size_t chunk = Settings.ModemMaxBytesPerSend > 0 ? static_cast<size_t>(Settings.ModemMaxBytesPerSend) : 16;
  return WriteInChunks(handle, text, chunk, "SendModemCommand", true);
}

// With the default chunk of 1, a ten-byte command takes ten writes. The text is kept out of the
// log here even when the write fails.
int SendModemCommandIPModem(ModemHandle* handle, const char* text) {
  if (!handle || !text) return 0;
  size_t chunk = Settings.IPModemMaxBytes > 0 ? static_cast<size_t>(Settings.IPModemMaxBytes) : 1;
  return WriteInChunks(handle, text, chunk, "SendModemCommandIPModem", false);
}

uint32_t FlushInput(ModemHandle* handle) {
  if (!handle) return 0;
  char discard[1024];
  // This is a single read, so input beyond 1024 bytes stays for the next reader. A read error
  // returns 0, just like an empty line.
  int64_t n = ModemReadSome(*handle, discard, sizeof discard, 100);
  if (n < 0) return 0;
  if (n == 0 && ReadGivesUp(*handle)) DebugLog("FlushInput", "CancelIo");
  return static_cast<uint32_t>(n);
}

int FilterCMTandCDS(ModemHandle* handle, char* buffer, uint32_t* length, int32_t* acknowledge_pending,
                    const char* link, const char* own_number, int32_t acknowledge, int32_t* last_receive) {
  // The sink lives for this one call, and messages are handed on before it returns. On return,
  // *length is the shortened length, which callers must use for their next append.
  ChannelSink sink(handle, acknowledge_pending, link, own_number, acknowledge, last_receive);
  size_t n = *length;
  int result = FilterUnsolicitedResults(buffer, &n, sink);
  *length = static_cast<uint32_t>(n);
  return result;
}

// Each pass reads, filters, then tests for a final result. A nonzero return does not prove that
// one arrived, because a time-out, a shutdown or a full buffer also returns the bytes collected so
// far; callers have to look at the text.
uint32_t ReceiveModemCommand(ModemHandle* handle, char* buffer, uint32_t size, int prompt_mode,
                             int32_t* acknowledge_pending, const char* pattern, uint32_t timeout_seconds,
                             const char* link, const char* own_number, int32_t acknowledge, int extra_cr,
                             int32_t* last_receive, int32_t* new_message) {
  // The smallest usable buffer holds one byte and the closing NUL.
  if (!handle || !buffer || size < 2) return 0;
  std::memset(buffer, 0, size);
  uint32_t length = 0;
  ReadClock clock(timeout_seconds);
  while (!Runtime.ShutdownRequested.load() && clock.Elapsed() < clock.timeout_ms) {
    if (length >= size - 1) {
      DebugLogFormat("ReceiveModemCommand", "Response buffer full at %u bytes", length);
      return length;
    }
    int64_t n = ModemReadSome(*handle, buffer + length, size - length - 1,
                              clock.Wait(extra_cr ? 1000 : clock.timeout_ms));
    if (n < 0) {
      DebugLogFormat("ReceiveModemCommand", "Error - %X", ErrorCode(errno));
      return 0;
    }
    if (n == 0 && ReadGivesUp(*handle)) DebugLog("ReceiveModemCommand", "CancelIo");
    // A NUL inside the answer would end the strstr searches below early and hide everything behind
    // it.
    for (int64_t i = 0; i < n; ++i) {
      if (buffer[length + i] == '\0') buffer[length + i] = ' ';
    }
    length += static_cast<uint32_t>(n);
    buffer[length] = '\0';
    // The notification is looked for before the filter changes the buffer. The flag is only ever
    // set here, so the caller has to clear it beforehand.
    if (length > 0 && new_message && (std::strstr(buffer, "+CMTI:") || std::strstr(buffer, "+CDSI:"))) {
      *new_message = 1;
      DebugLog("ReceiveModemCommand", "Received New Message Notification");
    }
    int complete = FilterCMTandCDS(handle, buffer, &length, acknowledge_pending, link, own_number, acknowledge,
                                   last_receive);
    if (!complete) clock.ExtendForIncomplete();
    // No final result is accepted while an incomplete message is in the buffer, since an "OK"
    // could belong to the text of that message.
    if (complete && length > 0 && IsFinalModemResponse(buffer, length, prompt_mode, pattern)) {
      if (Runtime.Debug2) DebugLogFormat("ReceiveModemCommand", "Returning %u bytes:  %s", length, buffer);
      return length;
    }
    // The CR also follows a read that did bring bytes, as long as they hold no final result yet.
    if (extra_cr) {
      DebugLog("ReceiveModemCommand", "Sending extra CR");
      SendModemCommand(handle, "\r");
    }
  }
  if (Runtime.Debug2) DebugLogFormat("ReceiveModemCommand", "Timeout Returning %u bytes:  %s", length, buffer);
  return length;
}

// Any bytes end the attempts, even part of an answer. A silent modem can hold the caller for three
// time-outs, up to 30 s when 10 s are given. NULs are left in the buffer as received.
uint32_t ReceiveModemCommandOld(ModemHandle* handle, char* buffer, uint32_t size, uint32_t timeout_seconds) {
  if (!handle || !buffer || size < 2) return 0;
  uint32_t count = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) DebugLog("ReceiveModemCommand", "trying again...");
    std::memset(buffer, 0, size);
    int64_t n = ModemReadSome(*handle, buffer, size - 1, timeout_seconds * 1000);
    if (n < 0) {
      DebugLogFormat("ReceiveModemCommand", "Error - %X", ErrorCode(errno));
      return 0;
    }
    count = static_cast<uint32_t>(n);
    buffer[count] = '\0';
    if (count > 0) break;
  }
  return count;
}

uint32_t ReceiveModemResponse(ModemHandle* handle, char* buffer, uint32_t size, int32_t* acknowledge_pending,
                              const char* pattern, uint32_t timeout_seconds, const char* link,
                              const char* own_number, int32_t acknowledge, int extra_cr,
                              int32_t* last_receive, int32_t* new_message) {
  // On this path pattern, extra_cr and the whole receive context are ignored, so new_message is
  // not set and no messages are handed on.
  if (Settings.OldModemHandler) return ReceiveModemCommandOld(handle, buffer, size, timeout_seconds);
  return ReceiveModemCommand(handle, buffer, size, 0, acknowledge_pending, pattern, timeout_seconds, link,
                             own_number, acknowledge, extra_cr, last_receive, new_message);
}

uint32_t ReceiveModemPrompt(ModemHandle* handle, char* buffer, uint32_t size, uint32_t timeout_seconds,
                            int32_t* acknowledge_pending, const char* link, const char* own_number,
                            int32_t acknowledge, int32_t* last_receive, int32_t* new_message) {
  if (Settings.OldModemHandler) return ReceiveModemCommandOld(handle, buffer, size, timeout_seconds);
  return ReceiveModemCommand(handle, buffer, size, 1, acknowledge_pending, nullptr, timeout_seconds, link,
                             own_number, acknowledge, 0, last_receive, new_message);
}

uint32_t ReceiveModemCommandWaitForPrompt(ModemHandle* handle, char* buffer, uint32_t size,
                                          const char* prompts, uint32_t timeout_seconds, const char* link,
                                          const char* own_number, int32_t acknowledge,
                                          int32_t* last_receive, const char* const* secrets) {
  if (!handle || !buffer || size < 2) return 0;
  char list[1024];
  CopyBounded(list, prompts ? prompts : "", sizeof list);
  std::vector<std::string> alternatives;
  // "Username+++Login" yields "Username" and "Login". Empty pieces are dropped; with null or empty
  // prompts no alternative remains, and the read can only end with 0.
  for (const char* p = list;;) {
    const char* sep = std::strstr(p, "+++");
    std::string one = sep ? std::string(p, sep) : std::string(p);
    if (!one.empty()) alternatives.push_back(one);
    if (!sep) break;
    p = sep + 3;
  }
  std::memset(buffer, 0, size);
  uint32_t length = 0;
  uint32_t data_start = 0;  // bytes before it are data (escaped 255s)
  bool first_do_answered = false;
  ReadClock clock(timeout_seconds);
  ChannelTelnetSink telnet(handle);
  const char* tag = "ReceiveModemCommandWaitForPrompt";
  while (!Runtime.ShutdownRequested.load() && clock.Elapsed() <= clock.timeout_ms) {
    if (length >= size - 1) {
      DebugLogFormat("ReceiveModemCommand", "Response buffer full at %u bytes", length);
      break;
    }
    int64_t n = ModemReadSome(*handle, buffer + length, size - length - 1, clock.Wait(clock.timeout_ms));
    if (n < 0) {
      DebugLogFormat("ReceiveModemCommand", "Error - %X", ErrorCode(errno));
      return 0;
    }
    // An empty read need not mean the time-out is over, as a serial port ends one after its own
    // short limit. The loop then carries on with what is already in the buffer.
    if (n == 0) {
      if (ReadGivesUp(*handle)) DebugLog("ReceiveModemCommand", "CancelIo");
      // The whole time-out passed without a byte.
      if (clock.Elapsed() >= clock.timeout_ms) break;
    }
    length += static_cast<uint32_t>(n);
    buffer[length] = '\0';
    // Commands are looked for at the start of what is not known to be data.
    size_t rest = length - data_start;
    // The bytes are passed on raw, without turning NULs into blanks as ReceiveModemCommand does,
    // because a telnet option can be 0. rest goes in as the count behind data_start and comes back
    // without the commands: with data_start 1, a rest of 7 that returns as 4 makes length 5.
    size_t kept =
        TakeTelnetCommands(reinterpret_cast<uint8_t*>(buffer) + data_start, &rest, &first_do_answered, telnet);
    // This needs data_start as it was for the call, so it must come before the line that advances
    // it.
    length = data_start + static_cast<uint32_t>(rest);
    data_start += static_cast<uint32_t>(kept);
    // No pending flag is passed, so a required AT+CNMA is sent at once, in the middle of the login
    // dialogue.
    int complete = FilterCMTandCDS(handle, buffer, &length, nullptr, link, own_number, acknowledge, last_receive);
    if (!complete) clock.ExtendForIncomplete();
    if (complete && length > 0) {
      // The whole buffer is searched on each pass, so a prompt that arrives in two pieces, "Log"
      // and then "in", is still found.
      for (const std::string& alternative : alternatives) {
        if (FindInBuffer(buffer, alternative.c_str(), length)) {
          std::string shown = WithoutSecrets(buffer, length, secrets);
          DebugLog(tag, shown.c_str());
          DumpPacket(tag, shown.data(), static_cast<uint32_t>(shown.size()));
          return length;
        }
      }
    }
  }
  // Time-out, shutdown and a full buffer end here. The result is 0 although the buffer may hold
  // text, which is logged with the secrets masked.
  std::string shown = WithoutSecrets(buffer, length, secrets);
  DumpPacket(tag, shown.data(), static_cast<uint32_t>(shown.size()));
  DebugLog(tag, shown.c_str());
  return 0;
}

void SetModemReadTimeouts(const char* link, ModemHandle* handle) {
  if (!handle || handle->kind == ModemHandleKind::Socket) return;
  ModemPortSettings port;
  LoadModemPortSettings(link, &port);
  // A MinimumReadDelay of 20 gives 20 ms whatever OldPollingLogic says; that setting matters only
  // when the delay is 0.
  handle->ReadIntervalMs = port.MinimumReadDelay != 0 ? static_cast<uint32_t>(port.MinimumReadDelay)
                                                      : (port.OldPollingLogic ? 50u : 10u);
  // Being nonzero, this also makes ReadGivesUp false for the port, so its empty reads are no
  // longer logged as "CancelIo".
  handle->ReadTotalMs = 250;
  handle->WriteTotalMs = 10000;
}
