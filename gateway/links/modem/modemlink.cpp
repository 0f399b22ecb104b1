// The GSM modem link: its tries, the queue passes' modem steps, the closing
// of the modem, the back-off and the last resorts.

#include "gateway/links/modem/modemlink.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "common/text.h"
#include "gateway/core/settings.h"
#include "gateway/links/failures.h"
#include "gateway/links/linkstate.h"
#include "gateway/links/linkwake.h"
#include "gateway/links/mmsretrieve.h"
#include "gateway/links/modem/modemchannel.h"
#include "gateway/links/modem/modemdevice.h"
#include "gateway/links/modem/modeminit.h"
#include "gateway/links/modem/modemreceive.h"
#include "gateway/links/modem/modemrecovery.h"
#include "gateway/links/modem/modemsubmit.h"
#include "gateway/links/modem/modemtext.h"
#include "gateway/links/retryrules.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "store/alerts.h"
#include "store/binders.h"
#include "store/linknames.h"
#include "store/trafficlog.h"

namespace {

constexpr char kTag[] = "ThreadProcessModem";
constexpr time_t kLongestBackOffSeconds = 6000;
constexpr time_t kLastResortAfterSeconds = 600;
// One above the 50 that RecoverFromModemError tests against. A count set to this value shuts out
// further quick tests, so a modem error then goes straight to the hard reset, where that is
// configured, until a successful send zeroes the count.
constexpr int32_t kErrorCap = 51;
constexpr int64_t kBusyLogIntervalSeconds = 60;

bool Stopping() { return Runtime.ShutdownRequested.load() != 0; }

std::string SmsgwIniPath() {
  char path[OXELACCT_PATH_SIZE] = "";
  SMSIniGetFilename(path);
  return path;
}

std::string LinkSection(const char* link) {
  char section[kLinkNameSize + 100];
  LinkNameToSection(link, section, sizeof section);
  return section;
}

// The modem sharing entries of oxelwsp (absent: the modem is not shared).
struct ModemSharing {
  using Allocate = void* (*)(const char*, uint32_t, volatile int32_t*);
  using Requested = int (*)(void*);
  using Release = void (*)(void*);
  Allocate allocate = nullptr;
  Requested requested = nullptr;
  Release release = nullptr;
  bool Bound() const { return allocate && requested && release; }
};

// When the library cannot be loaded, all three pointers stay null and Bound() is false. The link
// then runs without allocating the modem at all.
ModemSharing BindModemSharing() {
  ModemSharing w;
  if (!LoadWSPLibrary()) return w;
  w.allocate = reinterpret_cast<ModemSharing::Allocate>(OxelwspEntryAddress(kModemAllocate));
  w.requested = reinterpret_cast<ModemSharing::Requested>(OxelwspEntryAddress(kModemRequested));
  w.release = reinterpret_cast<ModemSharing::Release>(OxelwspEntryAddress(kModemRelease));
  return w;
}

// The binding happens once, at the first call, and holds for the life of the process. A library
// that appears later is not picked up.
const ModemSharing& Sharing() {
  static const ModemSharing sharing = BindModemSharing();
  return sharing;
}

// The order of the tests matters: without an allocation there is nothing to ask about, and without
// the bound entries the call would go through a null pointer.
bool ModemRequestedByOthers(const ModemLinkState& s) {
  return s.Allocation && Sharing().Bound() && Sharing().requested(s.Allocation) != 0;
}

// Does nothing without an allocation, and clears the pointer after the release, so a second call
// cannot release twice. With pause, the modem stays free for 5 s before this thread can ask for it
// again; a stop skips both sleeps.
void ReleaseAllocation(ModemLinkState& s, bool pause) {
  if (!s.Allocation) return;
  if (pause && !Stopping()) SleepMs(2000);
  DebugLogFormat(kTag, "Before ModemRelease - %s", s.Link);
  if (Sharing().Bound()) Sharing().release(s.Allocation);
  DebugLogFormat(kTag, "After ModemRelease - %s", s.Link);
  s.Allocation = nullptr;
  if (pause && !Stopping()) SleepMs(5000);
}

// The error cap, the quick test and the hard reset after a modem error.
// clear_before_reads: the end of a pass clears the flag before the test's
// reads.
void RecoverFromModemError(ModemLinkState& s, bool clear_before_reads) {
  const time_t now = ClockNowSeconds();
  // A long run of errors without a success jumps to the cap. With 6 errors and the last success
  // 901 s ago the count becomes 51, so the quick test below is skipped; with 5 errors, or a
  // success 900 s ago, the test still gets its chance.
  if (!Stopping() && s.ModemError && s.ErrorCount >= 6 && s.ErrorCount <= 50 && now - s.LastSuccess > 900) {
    s.ErrorCount = kErrorCap;
  }
  if (s.ModemError && s.ErrorCount <= 50 && !Stopping()) {
    std::fputs("Time to test the modem\r\n", stderr);
    if (clear_before_reads) s.ModemError = 0;
    // Reads away what the modem still has to say, so that a late reply is not taken for the answer
    // to the test. The first read that brings nothing ends the loop; a modem that keeps talking
    // gets five reads at most.
    for (int i = 0; i < 5; ++i) {
      if (!ReceiveModemResponse(&s.Handle, s.Reply, sizeof s.Reply, nullptr, nullptr, 1, s.Link, ModemOwnNumberOf(s),
                                s.Acknowledge, 0, &s.LastReceive, &s.NewMessage)) {
        break;
      }
      DebugLogFormat(kTag, "IN: %s", s.Reply);
    }
    // ModemTest returns non-zero for a working modem, hence the inversion. A passed test clears
    // the error, and the passes go on without reopening the modem.
    s.ModemError = ModemTest(&s.Handle, s.Link, ModemOwnNumberOf(s), s.Acknowledge, &s.LastReceive, s.ModemOK,
                             &s.NewMessage)
                       ? 0
                       : 1;
    if (s.ModemError) DebugLog(kTag, "modem test failed");
  }
  // The reset leaves ModemError set on purpose of the flow: the passes still end and the next try
  // opens and initialises the modem afresh. HardResetDone changes what CloseModem does.
  if (s.ModemError && !Stopping() && s.Settings.ModemHardResetAfterError) {
    ModemHardReset(&s.Handle, s.Link, ModemOwnNumberOf(s));
    s.HardResetDone = 1;
  }
}

// The service centre the modem knows, after CMS error 330 with none set.
void LearnServiceCentre(ModemLinkState& s) {
  auto ask = [&s]() {
    DebugLog(kTag, "AT+CSCA?");
    // The result is not looked at, because ModemCommand empties s.Reply before it sends. After a
    // failed send the parser sees an empty reply and finds no number.
    ModemCommand(s, "AT+CSCA?\r", 30, false, nullptr, true);
    DebugLog(kTag, s.Reply);
    char number[50];
    if (ParseServiceCentre(s.Reply, number, sizeof number)) {
      CopyBounded(s.SMSC, number, sizeof s.SMSC);
      // With the number learnt the error counts as dealt with, so ModemAfterFile goes on to poll
      // and RecoverFromModemError has nothing to test.
      s.ModemError = 0;
      DebugLogFormat(kTag, "Service centre number from the modem:  %s", number);
    } else {
      s.SMSC[0] = '\0';
    }
  };
  ask();
  // Second chance: if the modem accepts this command, the question is put once more after 5 s. If
  // that fails too, SMSC stays empty, and the next error 330 starts the whole search again.
  if (!s.SMSC[0]) {
    DebugLog(kTag, "AT+WS46=12");
    ModemCommand(s, "AT+WS46=12\r", 30, false, nullptr, true);
    DebugLog(kTag, s.Reply);
    if (ModemResponseOK(s.Reply)) {
      SleepMs(5000);
      ask();
    }
  }
}

}  // namespace

// ---- State and pure readers ----------------------------------------------------------

const char* ModemOwnNumberOf(const ModemLinkState& s) {
  return s.Settings.PhoneNumber[0] ? s.Settings.PhoneNumber : s.ModemOwnNumber;
}

// Resets only what is named here. The error count, the last success and the refused PIN are left
// as they are. The poll buffer is allocated on the first call and reused afterwards.
void BeginModemLinkState(ModemLinkState* s, const char* link) {
  CopyBounded(s->Link, link, sizeof s->Link);
  s->Acknowledge = 0;
  s->Wavecom = 0;
  s->LastReceive = 0;
  if (!s->PollBuffer) s->PollBuffer = std::make_unique<char[]>(kModemPollBufferSize);
  // Starts from default settings, so that no value of an earlier load can survive when
  // LoadModemSet leaves a field untouched.
  s->Settings = ModemLinkSettings{};
  LoadModemSet(0, link, &s->Settings);
  CopyBounded(s->ReceiveTo, s->Settings.ReceiveTo, sizeof s->ReceiveTo);
  CopyBounded(s->SMSC, s->Settings.SMSC, sizeof s->SMSC);
  s->TextMode = s->Settings.ModemTextMode;
  s->ExtraCR = s->Settings.ModemSendExtraCR;
  s->DelayAfterSend = s->Settings.DelayAfterSend;
  s->ModemOwnNumber[0] = '\0';
}

// Example: from +CNUM: "Line","1234567",145 the text behind the first comma gives 1234567, and
// type 145 makes it +1234567. With type 129 it stays 1234567. A reply without a comma, without
// digits or with a lone plus sign gives 0 and an empty out.
int ParseModemOwnNumber(const char* reply, char* out, size_t out_size) {
  if (out_size) out[0] = '\0';
  const char* p = FindNoCase(reply, "+CNUM:");
  if (!p || out_size < 2) return 0;
  p = std::strchr(p, ',');
  if (!p) return 0;
  ++p;
  bool quoted = *p == '"';
  if (quoted) ++p;
  std::string number;
  if (*p == '+') number += *p++;
  while (*p >= '0' && *p <= '9') number += *p++;
  if (quoted && *p == '"') ++p;
  if (number.empty() || number == "+") return 0;
  if (number[0] != '+') {
    // The type of number follows: 145 is international.
    if (*p == ',') {
      const char* type = SkipBlanks(p + 1);
      // The character after 145 must not be a digit, so a longer number such as 1450 does not pass
      // for the international type.
      if (std::strncmp(type, "145", 3) == 0 && !(type[3] >= '0' && type[3] <= '9')) number.insert(0, "+");
    }
  }
  // The cut comes after the plus sign was put in front, so the sign counts towards the 50
  // characters; 50 digits of type 145 lose their last digit.
  if (number.size() > 50) number.resize(50);
  CopyBounded(out, number.c_str(), out_size);
  return 1;
}

int ParseServiceCentre(const char* reply, char* out, size_t out_size) {
  if (out_size) out[0] = '\0';
  const char* p = FindNoCase(reply, "+CSCA:");
  if (!p || out_size < 2) return 0;
  // Six is the length of "+CSCA:".
  p = SkipBlanks(p + 6);
  if (*p == '"') ++p;
  if (*p != '+') return 0;
  std::string number = "+";
  ++p;
  while (*p >= '0' && *p <= '9' && number.size() < 49) number += *p++;
  // The loop above stops at 49 characters, so a longer number leaves a digit here and is refused
  // as a whole, not cut to a wrong address. A letter right behind the digits refuses it too.
  const bool ends = *p == '"' || *p == ',' || *p == ' ' || *p == '\0' || *p == '\r' || *p == '\n';
  // The plus sign counts: +12345 has 6 characters and is taken, +1234 has 5 and is refused.
  if (number.size() <= 5 || !ends) return 0;
  CopyBounded(out, number.c_str(), out_size);
  return 1;
}

void ModemErrorText(const char* prefix, const char* reply, char* out, size_t out_size) {
  std::string text = prefix;
  // The cast matters where char is signed: a byte from 0x80 up would be negative, compare below
  // 0x20 and be blanked.
  for (const char* p = reply; *p; ++p) text += static_cast<unsigned char>(*p) < 0x20 ? ' ' : *p;
  if (text.size() > 499) text.resize(499);
  CopyBounded(out, text.c_str(), out_size);
}

// ---- The dialogue ---------------------------------------------------------------------

int ModemCommand(ModemLinkState& s, const char* text, uint32_t seconds, bool log, bool* answered,
                 bool pass_new_message) {
  if (log) {
    char masked[512];
    MaskModemSecrets(text, masked, sizeof masked);
    size_t n = std::strlen(masked);
    while (n && (masked[n - 1] == '\r' || masked[n - 1] == '\n')) masked[--n] = '\0';
    DebugLog(kTag, masked);
  }
  // Emptied before sending, so that after a failed send or a silent modem no caller reads the
  // reply to an earlier command.
  s.Reply[0] = '\0';
  if (answered) *answered = false;
  if (!SendModemCommand(&s.Handle, text)) return 0;
  uint32_t got = ReceiveModemResponse(&s.Handle, s.Reply, sizeof s.Reply, nullptr, nullptr, seconds, s.Link,
                                      ModemOwnNumberOf(s), s.Acknowledge, 0, &s.LastReceive,
                                      pass_new_message ? &s.NewMessage : nullptr);
  // A silent modem still returns 1 from this function; a caller that must tell silence from a
  // reply has to pass answered.
  if (answered) *answered = got != 0;
  return 1;
}

void ModemPollPoint(ModemLinkState& s, bool count) {
  // Zero in LastPollTick means that a poll is due now. The indication is used up here even when
  // receiving is not active.
  if (s.NewMessage) {
    s.NewMessage = 0;
    s.LastPollTick = 0;
  }
  if (!s.ReceiveActive) return;
  const uint32_t now = GetTickCount32();
  // The unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to 0x100 it
  // gives 512.
  if (s.LastPollTick != 0 && now - s.LastPollTick <= static_cast<uint32_t>(s.Settings.ReceivePoll)) return;
  // A tick of exactly 0 is stored as 1, since 0 would ask for another poll at once.
  s.LastPollTick = now ? now : 1;
  int ok = ModemReceiveMessages(&s.Handle, s.Link, s.PollCount, ModemOwnNumberOf(s), s.PollBuffer.get(),
                                kModemPollReadSize, s.TextMode, s.Acknowledge, &s.LastReceive, &s.Settings);
  ++s.PollCount;
  if (!ok) {
    s.ModemError = 1;
    // ModemAfterFile passes count as false for its second poll, so one file adds at most one poll
    // failure to the count that leads to the cap.
    if (count) ++s.ErrorCount;
  }
}

void ModemAfterFile(ModemLinkState& s) {
  // LastError was filled by Submit for this file. It is cleared right after this test, so an old
  // error 330 cannot start the search again after a later file.
  if (s.ModemError && !s.SMSC[0] && std::strstr(s.LastError, "CMS ERROR") && std::strstr(s.LastError, "330")) {
    LearnServiceCentre(s);
  }
  s.LastError[0] = '\0';
  if (!s.ModemError && !Stopping()) ModemPollPoint(s, true);
  RecoverFromModemError(s, false);
  // Mostly of use when the recovery has just cleared an error, as the first poll was skipped then.
  // Otherwise the ReceivePoll interval holds it back, unless a new-message indication came in the
  // meantime.
  if (!s.ModemError && !Stopping()) ModemPollPoint(s, false);
  if (ModemRequestedByOthers(s)) {
    DebugLog(kTag, "Releasing modem for other activities");
    // The error flag is the way to end the passes. It is set after the recovery; set earlier, it
    // would set off the quick test and could be cleared again by it.
    s.ModemError = 1;
  }
}

void ModemEndOfPass(ModemLinkState& s) {
  const time_t now = ClockNowSeconds();
  // At most one periodic test in 300 s. If it fails, RecoverFromModemError below tests once more,
  // unless the error cap is reached, before it turns to the hard reset.
  if (!s.ModemError && !Stopping() && now - s.LastTest > 300) {
    s.LastTest = now;
    s.ModemError = ModemTest(&s.Handle, s.Link, ModemOwnNumberOf(s), s.Acknowledge, &s.LastReceive, s.ModemOK,
                             &s.NewMessage)
                       ? 0
                       : 1;
  }
  RecoverFromModemError(s, true);
  if (ModemRequestedByOthers(s)) {
    // Unlike ModemAfterFile, which gives the modem up at once, the end of a pass holds on to it
    // until nothing has been received for longer than MMSModeSwitchTimeout.
    if (ClockNowSeconds() - s.LastReceive > s.Settings.MMSModeSwitchTimeout) {
      DebugLog(kTag, "Releasing modem for other activities");
      s.ModemError = 1;
    } else {
      DebugLog(kTag, "Waiting for SMS receive activity to slow down before releasing modem for other activities");
    }
  }
  if (!Stopping() && !s.ModemError) {
    bool answered = false;
    // A probe that fails in any way, not sent, not answered or not OK, does not condemn the modem
    // by itself; the full test decides.
    if (!ModemCommand(s, "ATE0V1\r", 5, false, &answered, true) || !answered || !ModemResponseOK(s.Reply)) {
      s.ModemError = ModemTest(&s.Handle, s.Link, ModemOwnNumberOf(s), s.Acknowledge, &s.LastReceive, 0,
                               &s.NewMessage)
                         ? 0
                         : 1;
      if (s.ModemError) DebugLog(kTag, "Modem Test Failed");
    }
  }
}

void CloseModem(ModemLinkState& s) {
  if (s.Handle.fd >= 0) {
    // The restore command is left out after a hard reset. Its reply is not waited for, as the
    // device is closed next.
    if (s.RestoreCommand[0] && !s.HardResetDone) {
      DebugLog(kTag, s.RestoreCommand);
      std::string command = std::string(s.RestoreCommand) + "\r";
      SendModemCommand(&s.Handle, command.c_str());
    }
    CloseModemHandle(&s.Handle);
    // Marks the modem as closed, so that a second call skips this block.
    s.Handle.fd = -1;
  }
  // Released only after the device is closed, so that the next holder does not meet a handle still
  // open here.
  ReleaseAllocation(s, true);
  if (s.HardResetDone) SleepMs(15000);
}

// ---- Back-off and last resorts ----------------------------------------------------------

time_t ModemNextTryTime(int32_t failures, const char* link, time_t now) {
  // A count below 1 is treated as the first failure. The reconnect rule gives a point in time, not
  // a duration: with now at 1000 and a rule that answers 9000, the result is 7000.
  time_t next = GetLinkReconnectTime(static_cast<uint32_t>(std::max<int32_t>(failures, 1)), link);
  return std::min(next, now + kLongestBackOffSeconds);
}

int ModemLastResort(const char* link, const ModemLinkSettings& settings, time_t first_failure, time_t now,
                    const ModemLastResortCalls& calls) {
  if (!settings.RebootOnModemError) return 0;
  // With the first failure at 1000, a call at 1599 only switches the USB device on again, and a
  // call at 1600 asks for the restart.
  if (now - first_failure >= kLastResortAfterSeconds) {
    if (settings.ResetUSBDevices && calls.SetUsbEnabled(link, 0)) {
      // Written before the restart, as the key is what tells ModemReEnableUsb afterwards to switch
      // the device back on. It is left out when switching off failed.
      IniWriteString(LinkSection(link).c_str(), "USBReEnable", "Yes", SmsgwIniPath().c_str());
    }
    calls.Restart();
    return 1;
  }
  if (settings.ResetUSBDevices) calls.SetUsbEnabled(link, 1);
  return 0;
}

int ModemReEnableUsb(const char* link, const ModemLastResortCalls& calls) {
  const std::string section = LinkSection(link);
  const std::string ini = SmsgwIniPath();
  char value[32] = "";
  IniGetString(section.c_str(), "USBReEnable", "", value, sizeof value, ini.c_str());
  if (!ParseYesNo(value)) return 0;
  DebugLogFormat(kTag, "Re-enabling modem:  %s ...", link);
  // A null value deletes the key. This comes before the switching on, so a device that cannot be
  // switched on is not tried again, with its waits, at every later try.
  IniWriteString(section.c_str(), "USBReEnable", nullptr, ini.c_str());
  if (calls.SetUsbEnabled(link, 1)) {
    SleepMs(15000);
    if (calls.SetUsbEnabled(link, 1)) SleepMs(15000);
  }
  return 1;
}

ModemLastResortCalls DefaultModemLastResortCalls() {
  return {[](const char* link, int32_t enable) { return SetUSBModemEnabled(link, enable); },
          [] { return RestartLocalServer(); }};
}

// ---- The branch ---------------------------------------------------------------------------

namespace {

class ModemBranch : public LinkBranch {
 public:
  ModemBranch() : s_(std::make_unique<ModemLinkState>()) {}

  void LoadSettings(LinkSenderState& state) override { BeginModemLinkState(s_.get(), state.LinkName); }
  int CheckReload(LinkSenderState& state) override { return CheckReloadModemSet(0, state.LinkName, &s_->Settings); }
  const char* RouteName() const override { return s_->Settings.RouteName; }
  void ApplyLinkDefaults(SMSMessageRecord& m) override {
    // A validity set in the message wins over the link's.
    if (!m.Validity[0]) CopyBounded(m.Validity, s_->Settings.Validity, sizeof m.Validity);
    if (s_->Settings.DisableDeliveryReceipt) {
      m.Flags &= ~(SMSFlagReceiptRequested | SMSFlagNonDeliveryReceiptRequested);
    }
  }
  void ChooseSender(const SMSMessageRecord& m, char* out, size_t out_size) override {
    // The link's PhoneNumber replaces even a sender given in the message. The number read from the
    // modem plays no part here.
    CopyBounded(out, s_->Settings.PhoneNumber[0] ? s_->Settings.PhoneNumber : m.Sender, out_size);
  }

  // Connect is the try of Run; the skeleton never calls it for a modem.
  int Connect(LinkSenderState&, char* error, size_t error_size) override {
    CopyBounded(error, "Modem Failure -- not connected", error_size);
    return 1;
  }

  int32_t Submit(LinkSenderState& state, LinkMessage& msg) override {
    bool refused = false;
    msg.AccountOwnSender = true;
    int32_t result = SubmitModemMessage(*s_, msg.Message, msg.FileName, state.SentInFolder == 0, msg.ErrorText,
                                        sizeof msg.ErrorText, &refused);
    if (refused) msg.ForcePermanent = true;
    // Kept in the branch's state because ModemAfterFile, which looks for CMS error 330, does not
    // get the message.
    if (result != 0) CopyBounded(s_->LastError, msg.ErrorText, sizeof s_->LastError);
    return result;
  }
  // A message fails for good once its tries pass the link's limit.
  bool IsPermanentFailure(LinkSenderState& state, LinkMessage& msg) override {
    // With a limit of 3, a message with RetryCount 2 may be tried again (3 is not above 3), and
    // one with RetryCount 3 has failed for good.
    return msg.Message.RetryCount + 1 > state.RetryLimit;
  }
  void AfterResult(LinkSenderState&, LinkMessage&, bool, bool success) override {
    if (success) {
      // Only a successful send zeroes the count, which also lifts the error cap and allows the
      // quick test again.
      s_->ErrorCount = 0;
      s_->LastSuccess = ClockNowSeconds();
      if (s_->DelayAfterSend > 0) SleepMs(static_cast<uint32_t>(s_->DelayAfterSend));
    } else {
      if (s_->Settings.DelayAfterError > 0) SleepMs(static_cast<uint32_t>(s_->Settings.DelayAfterError));
      ++s_->ErrorCount;
    }
  }

  void AfterFile(LinkSenderState& state) override {
    s_->ModemError = state.LinkDown;
    ModemAfterFile(*s_);
    state.LinkDown = s_->ModemError;
  }
  void EndOfPass(LinkSenderState& state, int) override {
    s_->ModemError = state.LinkDown;
    ModemEndOfPass(*s_);
    state.LinkDown = s_->ModemError;
    // Checked before the idle wait, so that changed settings end the passes without waiting first.
    RecheckLinkSettings(state, *this);
    if (!Stopping() && !state.LinkDown && !state.RunAgain) {
      IdleRead(state);
      // The next pass starts with a poll.
      ModemPollPoint(*s_, true);
      state.LinkDown = s_->ModemError;
    }
  }
  void Pace(LinkSenderState& state, uint32_t wait_ms) override { WakeOf(state).Wait(-1, static_cast<int>(wait_ms)); }

  void Run(LinkSenderState& state) override;

 private:
  // Waits up to 2 s (longer with a large skip queue) for the modem, a new
  // queue file or a stop; what the modem sent is read and its unsolicited
  // results handled.
  void IdleRead(LinkSenderState& state) {
    int wait_ms = 2000;
    // The integer division makes the wait grow in whole seconds: 25000 still gives 2 s, 30000
    // gives 3 s, and from 50000 up it stays at 5 s.
    if (state.Skip.Searchable > 20000) wait_ms = std::min<int>(state.Skip.Searchable / 10000, 5) * 1000;
    if (WakeOf(state).WaitFor(s_->Handle.fd, wait_ms) == LinkWake::Woken::Descriptor) {
      // An indication found here sets NewMessage, which makes the poll that follows in EndOfPass
      // run at once instead of waiting for its interval.
      ReceiveModemResponse(&s_->Handle, s_->Reply, sizeof s_->Reply, nullptr, nullptr, 1, s_->Link,
                           ModemOwnNumberOf(*s_), s_->Acknowledge, 0, &s_->LastReceive, &s_->NewMessage);
    }
  }

  void Report(LinkSenderState& state, const char* text) {
    WriteSMSOutLog("System", "", state.LinkName, text, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    SetSMSCLinkError(state.LinkName, text);
    WakeAllLinks();
    DebugLog(kTag, text);
  }

  // One try: allocate, open, initialise, queue passes, close. Returns false
  // when the modem was busy (no closing, no back-off).
  bool Try(LinkSenderState& state, LinkStateMachine& machine);
  void BackOff(LinkSenderState& state, LinkWake& wake);

  std::unique_ptr<ModemLinkState> s_;
  // Starts at 0, so the first busy modem is reported at once.
  int64_t last_busy_log_ = 0;
};

bool ModemBranch::Try(LinkSenderState& state, LinkStateMachine& machine) {
  ModemLinkState& s = *s_;
  // Cleared here and not in CloseModem, which still needs it at the end of the try for its 15 s
  // wait.
  s.HardResetDone = 0;
  machine.Move(LinkState::Connecting, "modem try");
  // Without the sharing entries the allocation stays null, and the later release and request
  // checks do nothing.
  if (Sharing().Bound()) {
    DebugLogFormat(kTag, "Before ModemAllocate - %s", s.Link);
    const int64_t asked = ClockNowSeconds();
    s.Allocation = Sharing().allocate(s.Link, 300, reinterpret_cast<volatile int32_t*>(&Runtime.ShutdownRequested));
    DebugLogFormat(kTag, "After ModemAllocate - %s - %s", s.Link, s.Allocation ? "OK" : "Failed");
    if (!s.Allocation) {
      machine.Move(LinkState::Disconnected, "Modem Busy or Unavailable");
      // Once a minute at most, and never a busy loop: an allocation that
      // gave up at once is asked again a second later.
      if (ClockNowSeconds() - last_busy_log_ >= kBusyLogIntervalSeconds) {
        last_busy_log_ = ClockNowSeconds();
        Report(state, "Modem Busy or Unavailable");
      }
      if (ClockNowSeconds() - asked < 1 && !Stopping()) WakeOf(state).Wait(-1, 1000);
      // FailureCount is not raised for a busy modem, so waiting for another user never leads to an
      // interface alert or a restart.
      return false;
    }
  }

  s.ModemError = 0;
  // Must come before the device is opened: a device that the last resort switched off has to be
  // switched on first.
  ModemReEnableUsb(s.Link, DefaultModemLastResortCalls());
  DebugLogFormat(kTag, "Re-initializing modem:  %s ...", s.Link);
  if (OpenDevice(s.Link, s.Link, ModemOwnNumberOf(s), &s.Handle) < 0) {
    s.Handle.fd = -1;
    s.ModemError = 1;
    ++state.FailureCount;
    Report(state, "Modem Failure -- Unable to access modem, ensure that it is powered on and passes diagnostic tests.");
    machine.Move(LinkState::Disconnected, "modem not opened");
    // Nothing was opened, so only the allocation is given back, without the pauses; the back-off
    // that follows provides the wait.
    ReleaseAllocation(s, false);
    return true;
  }
  char failure[300];
  if (!InitializeModem(s, failure, sizeof failure)) {
    s.ModemError = 1;
    ++state.FailureCount;
    Report(state, failure);
    machine.Move(LinkState::Disconnected, failure);
    // The device is open at this point, so the full closing is needed, unlike after a failed open.
    CloseModem(s);
    return true;
  }
  machine.Move(LinkState::Bound, "modem initialised");
  SetSMSCLinkError(state.LinkName, "");
  WakeAllLinks();
  state.FailureCount = 0;
  // The 600 s of the last resort count from the first failure of an unbroken row; one successful
  // initialisation starts them anew.
  s.FirstFailure = 0;
  if (state.InterfaceAlertRaised) {
    state.InterfaceAlertRaised = 0;
    RaiseInterfaceResolvedAlert(state.LinkName);
  }
  DebugLogFormat(kTag, "Modem initialization complete:  %s", s.Link);
  state.LinkDown = 0;
  state.SubmittedOnConnection = false;
  ModemPollPoint(s, true);
  // A failure of this first poll must reach the skeleton before its loop starts.
  state.LinkDown = s.ModemError;
  RunSynchronousLoop(state, *this);
  machine.Move(LinkState::Draining, Stopping() ? "stop requested" : state.RunAgain ? "settings changed" : "modem error");
  CloseModem(s);
  machine.Move(LinkState::Disconnected, "modem closed");
  return true;
}

void ModemBranch::BackOff(LinkSenderState& state, LinkWake& wake) {
  ModemLinkState& s = *s_;
  // No failure on record means the modem was up and its passes ended, so a second's pause is
  // enough before reopening it.
  if (state.FailureCount == 0) {
    if (!Stopping() && !state.RunAgain) wake.Wait(-1, 1000);
    return;
  }
  time_t now = ClockNowSeconds();
  if (s.FirstFailure == 0) s.FirstFailure = now;
  const time_t next = ModemNextTryTime(state.FailureCount, s.Link, now);
  // The alert is raised at the third failure in a row and once only; Try clears the mark and
  // reports the link as resolved when the modem is up again.
  if (state.FailureCount > 2 && !state.InterfaceAlertRaised) {
    state.InterfaceAlertRaised = 1;
    RaiseInterfaceErrorAlert(state.LinkName);
  }
  ModemLastResort(s.Link, s.Settings, s.FirstFailure, now, DefaultModemLastResortCalls());
  // Waits in steps of a second at most, so that a stop or changed settings end a back-off that may
  // last 6000 s.
  while (!Stopping() && !state.RunAgain && ClockNowSeconds() < next) {
    RecheckLinkSettings(state, *this);
    if (Stopping() || state.RunAgain) break;
    wake.Wait(-1, static_cast<int>(std::min<time_t>(next - ClockNowSeconds(), 1) * 1000));
  }
}

void ModemBranch::Run(LinkSenderState& state) {
  LinkStateMachine machine(state.LinkName);
  LinkWake wake;
  state.Wake = &wake;
  // Noted before the settings are loaded, so that a change made during the load still counts as
  // new.
  state.SettingsSeen = CurrentGatewayConfig();
  LoadSettings(state);
  // Started once for each run of the link, not for each try.
  if (s_->Settings.ReceiveMMS) StartInboundMMSThread(state.LinkName);
  state.FailureCount = 0;
  s_->FirstFailure = 0;
  while (!Stopping() && !state.RunAgain) {
    if (Try(state, machine)) BackOff(state, wake);
    RecheckLinkSettings(state, *this);
  }
  machine.Move(LinkState::Stopped, Stopping() ? "stop requested" : "settings changed");
  // The wake object lives on this function's stack, so the pointer must be gone before the
  // function returns.
  state.Wake = nullptr;
}

}  // namespace

std::unique_ptr<LinkBranch> MakeModemBranch() { return std::make_unique<ModemBranch>(); }
