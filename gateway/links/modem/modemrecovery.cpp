/*
 * Brings a modem that stopped answering back to a usable state, from mild AT commands up to
 * outside programs. ModemTest probes the modem and escalates until it replies, ModemHardReset
 * works through reset commands, and ModemWaitForPowerUp polls until network and storage are ready.
 * These share Talk, which sends a command and reads its answer into a Reply. The USB and machine
 * restart functions use no AT commands: they run a child process and judge its exit code. The
 * int32_t functions return 1 for success and 0 otherwise, and picking the next step is left to the
 * caller.
 */
#include "gateway/links/modem/modemrecovery.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/cmdline.h"
#include "common/debuglog.h"
#include "common/text.h"
#include "gateway/links/modem/modemchannel.h"
#include "gateway/links/modem/modemdevice.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "store/alerts.h"

namespace {

constexpr uint32_t kReplySize = 500;
// The timeout message in RestartLocalServer spells this out as 60 s; keep the two in step.
constexpr uint32_t kProgramWaitMs = 60000;

// What one command brought back.
enum class Asked { NotSent, Answered, Silent };

struct Reply {
  char text[kReplySize] = {};
  uint32_t length = 0;
  // The length is tested too, so a read that brought nothing is not taken for an OK.
  bool Ok() const { return length > 0 && ModemResponseOK(text); }
};

// The context of the readers: the link, its number and the receive flags
// passed through to the filter of unsolicited results.
struct Talk {
  ModemHandle* handle;
  const char* link;
  const char* own;
  int32_t acknowledge = 0;
  int32_t* last_receive = nullptr;
  int32_t* new_message = nullptr;

  uint32_t Read(Reply* reply, uint32_t seconds) {
    reply->length = ReceiveModemResponse(handle, reply->text, sizeof reply->text, nullptr, nullptr, seconds, link,
                                         own, acknowledge, 0, last_receive, new_message);
    return reply->length;
  }
  // Sends the command and reads its reply (10 s).
  Asked Ask(const char* command, Reply* reply, uint32_t seconds = 10) {
    // Clearing first keeps the answer to an earlier command from being read as the answer to this
    // one when the send fails.
    reply->length = 0;
    reply->text[0] = '\0';
    if (!SendModemCommand(handle, command)) return Asked::NotSent;
    return Read(reply, seconds) ? Asked::Answered : Asked::Silent;
  }
};

// The text after "+CFUN:" or "+COPS:" with its blanks skipped, or null.
const char* ValueAfter(const char* reply, const char* head) {
  if (!reply) return nullptr;
  const char* at = std::strstr(reply, head);
  // The first occurrence of the head counts: for "+CFUN: 1" the result points at the "1", inside
  // the caller's buffer.
  return at ? SkipBlanks(at + std::strlen(head)) : nullptr;
}

// The radio switched on when a "+CFUN:" reply says it is off.
bool SwitchRadioOn(Talk& talk, const Reply& cfun) {
  // False covers a radio that is already on as well as a refused command, so it does not by itself
  // mean trouble.
  if (!CfunRadioOff(cfun.text)) return false;
  Reply reply;
  if (talk.Ask("AT+CFUN=1\r", &reply) == Asked::Answered && reply.Ok()) {
    DebugLog("ModemPowerUp", "Powering Up Modem");
    return true;
  }
  return false;
}

// Whether a file holds the name of a directory's entry.
bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

bool CfunOffersReset(const char* reply) {
  // A second parameter after the first list is what shows that a reset can be asked for: "+CFUN:
  // (0,1,4),(0,1)" gives true and "+CFUN: (0,1)" gives false.
  const char* p = ValueAfter(reply, "+CFUN:");
  if (!p || *p != '(') return false;
  const char* close = std::strchr(p, ')');
  if (!close) return false;
  // Only the first line of the value counts.
  const char* line_end = std::strpbrk(p, "\r\n");
  // A bracket that closes on a later line does not belong to this value.
  if (line_end && line_end < close) return false;
  return *SkipBlanks(close + 1) == ',';
}

bool CfunRadioOff(const char* reply) {
  const char* p = ValueAfter(reply, "+CFUN:");
  // Only the first character is looked at: "+CFUN: 0" and "+CFUN: 4" count as off, "+CFUN: 1" as
  // on. A reply without the head gives false, so an unclear answer does not trigger switching.
  return p && *p != '1';
}

bool CopsRegistered(const char* reply) {
  const char* p = ValueAfter(reply, "+COPS:");
  if (!p) return false;
  while (*p >= '0' && *p <= '9') ++p;
  // The digits are the selection mode, and a comma after them means that an operator follows:
  // "+COPS: 0,0,"Net"" is registered and a bare "+COPS: 0" is not.
  return *SkipBlanks(p) == ',';
}

// Techniques are tried in order until one gets an OK. A refusal or silence leads to the next, but
// a command that cannot be sent ends the whole attempt. A result of 1 means the modem accepted a
// command; nothing here waits for it to come back up.
int32_t ModemHardReset(ModemHandle* handle, const char* link, const char* own_number) {
  const char* tag = "ModemHardReset";
  Talk talk{handle, link, own_number};
  Reply reply;
  // Techniques 3 and 4 have no test command before them, so they are logged only once they have
  // worked.
  auto accepted = [&](const char* technique) {
    DebugLog(tag, technique);
    DebugLog(tag, "Hard reset ok");
    return 1;
  };
  Asked a = talk.Ask("AT+CFUN=?\r", &reply);
  if (a == Asked::NotSent) return 0;
  if (reply.Ok() && CfunOffersReset(reply.text)) {
    DebugLog(tag, "Hard reset technique #1");
    a = talk.Ask("AT+CFUN=1,1\r", &reply);
    if (a == Asked::NotSent) return 0;
    if (reply.Ok()) {
      DebugLog(tag, "Hard reset ok");
      return 1;
    }
  }
  a = talk.Ask("AT*E2RESET=?\r", &reply);
  if (a == Asked::NotSent) return 0;
  if (reply.Ok()) {
    DebugLog(tag, "Hard reset technique #2");
    a = talk.Ask("AT*E2RESET\r", &reply);
    if (a == Asked::NotSent) return 0;
    if (reply.Ok()) {
      DebugLog(tag, "Hard reset ok");
      return 1;
    }
  }
  a = talk.Ask("AT!RESET\r", &reply);
  if (a == Asked::NotSent) return 0;
  if (reply.Ok()) return accepted("Hard reset technique #3");
  // The same command as technique 1, now sent without relying on the test reply, for modems that
  // accept it but do not announce it.
  a = talk.Ask("AT+CFUN=1,1\r", &reply);
  if (a == Asked::NotSent) return 0;
  if (reply.Ok()) return accepted("Hard reset technique #4");
  DebugLog(tag, "Fall back to soft reset");
  // The soft reset also returns 1, so the caller can tell it from a hard one only by the log.
  a = talk.Ask("AT+CFUN=1\r", &reply);
  if (a == Asked::Answered && reply.Ok()) {
    DebugLog(tag, "Soft reset ok");
    return 1;
  }
  return 0;
}

int32_t ModemPowerUp(ModemHandle* handle, const char* link, const char* own_number) {
  Talk talk{handle, link, own_number};
  Reply reply;
  if (talk.Ask("AT+CFUN?\r", &reply) != Asked::Answered) return 0;
  // A radio that was already on also gives 0; 1 means it was switched on just now.
  return SwitchRadioOn(talk, reply) ? 1 : 0;
}

int32_t ModemWaitForPowerUp(ModemHandle* handle, const char* link, const char* own_number) {
  const char* tag = "ModemWaitForPowerUp";
  // The result is ignored because 0 is also what a modem with its radio on gives.
  ModemPowerUp(handle, link, own_number);
  Talk talk{handle, link, own_number};
  Reply reply;
  bool registered = false;
  // Registration can take a while after power-up: with 5 s after each unregistered reply, 18
  // attempts sleep for up to 90 s. Silence or a failed send ends the wait at once.
  for (int attempt = 0; attempt < 18 && !registered; ++attempt) {
    DebugLog(tag, "AT+COPS?");
    if (talk.Ask("AT+COPS?\r", &reply) != Asked::Answered) {
      DebugLog(tag, "Modem not ready");
      return 0;
    }
    DebugLog(tag, reply.text);
    if (CopsRegistered(reply.text)) {
      registered = true;
    } else if (std::strstr(reply.text, "+COPS:")) {
      SleepMs(5000);
    }
  }
  if (!registered) {
    DebugLog(tag, "Modem not ready");
    return 0;
  }
  // A registered modem may still refuse storage commands for a time. Only "+CMS ERROR" is retried,
  // for up to 20 s of sleeping; another answer counts as ready.
  for (int attempt = 0; attempt < 10; ++attempt) {
    DebugLog(tag, "AT+CPMS?");
    if (talk.Ask("AT+CPMS?\r", &reply) != Asked::Answered) {
      DebugLog(tag, "Modem not ready");
      return 0;
    }
    DebugLog(tag, reply.text);
    if (!std::strstr(reply.text, "+CMS ERROR")) {
      DebugLog(tag, "Modem Ready");
      return 1;
    }
    SleepMs(2000);
  }
  DebugLog(tag, "Modem not ready");
  return 0;
}

int32_t ModemTest(ModemHandle* handle, const char* link, const char* own_number, int32_t acknowledge,
                  int32_t* last_receive, int32_t check_storage, int32_t* new_message) {
  DebugLogFormat("ModemTest", "%s", link ? link : "");
  Talk talk{handle, link, own_number, acknowledge, last_receive, new_message};
  Reply reply;
  // E0 turns the echo off and V1 asks for result codes in words. The reply checks rely on both, so
  // this is also the command that each recovery step ends with.
  bool passed = talk.Ask("ATE0V1\r", &reply) == Asked::Answered && reply.Ok();
  if (!passed) {
    // Out of a prompt or a data call: ESC, CR, "AT", then whatever comes.
    const char* tag = "ThreadProcessModem";
    DebugLog(tag, "OUT: \x1b");
    SendModemCommand(handle, "\x1b");
    SleepMs(100);
    DebugLog(tag, "OUT: \\r");
    SendModemCommand(handle, "\r");
    DebugLog(tag, "OUT: AT");
    SendModemCommand(handle, "AT\r");
    // Ten reads of up to 1 s each drain late output, so that it is not mistaken for the answer to
    // the next probe.
    for (int i = 0; i < 10; ++i) {
      if (talk.Read(&reply, 1)) DebugLogFormat(tag, "IN: %s", reply.text);
    }
    passed = talk.Ask("ATE0V1\r", &reply) == Asked::Answered && reply.Ok();
  }
  // The modem control lines belong to a serial descriptor, so other handle kinds skip this step.
  if (!passed && handle->kind == ModemHandleKind::Serial) {
    // A DTR drop makes most modems leave a call and return to command mode.
    int dtr = TIOCM_DTR;
    // A failure is only logged; the pauses and the last probe still follow. The first 5 s hold the
    // line low, the second give the modem time after it is raised.
    if (ioctl(handle->fd, TIOCMBIC, &dtr) != 0) DebugLog("ModemTest", "DTR cannot be dropped on this port");
    SleepMs(5000);
    ioctl(handle->fd, TIOCMBIS, &dtr);
    SleepMs(5000);
    passed = talk.Ask("ATE0V1\r", &reply) == Asked::Answered && reply.Ok();
  }
  if (passed && check_storage) {
    // Both the list of supported storages and the current selection must come back, as a modem can
    // answer plain commands while its message storage is not available.
    passed = talk.Ask("AT+CPMS=?\r", &reply) == Asked::Answered && std::strstr(reply.text, "+CPMS:") &&
             talk.Ask("AT+CPMS?\r", &reply) == Asked::Answered && std::strstr(reply.text, "+CPMS:");
  }
  // This also runs after a failed test and does not change the result. The long wait follows only
  // if the radio was off and has just been switched on.
  if (check_storage && talk.Ask("AT+CFUN?\r", &reply) == Asked::Answered && SwitchRadioOn(talk, reply)) {
    ModemWaitForPowerUp(handle, link, own_number);
  }
  DebugLog("ModemTest", passed ? "OK" : "Failed");
  return passed ? 1 : 0;
}

int32_t RestartLocalServer() {
  const char* tag = "RestartLocalServer";
  DebugLog(tag, "Entering RestartLocalServer");
  const char* command = std::getenv("OXEL_RESTART_COMMAND");
  std::vector<std::string> args = SplitCommandLine(command ? command : "");
  if (args.empty()) {
    DebugLog(tag, "A restart of the machine was wanted to recover from modem problems; OXEL_RESTART_COMMAND is "
                  "not set, so nothing was restarted");
    RaiseAlert(AlertError,
               "QorSMS wanted to restart the machine to recover from modem problems. No restart command is "
               "configured (OXEL_RESTART_COMMAND), so nothing was restarted: please check the modems.");
    return 0;
  }
  std::vector<const char*> argv;
  // The pointers refer to the strings in args, which must stay unchanged until RunProcess returns.
  // The closing null marks the end of the list.
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  ProcessSpec child;
  child.argv = argv.data();
  child.stdin_null = true;
  DebugLogFormat(tag, "Running the restart command %s", args[0].c_str());
  int status = -1;
  ProcessWaitResult r = RunProcess(child, kProgramWaitMs, &status);
  if (r == ProcessTimedOut) {
    DebugLog(tag, "The restart command did not end within 60 s");
    return 0;
  }
  if (r != ProcessExited) {
    // errno is read directly after RunProcess; another call in between could overwrite it.
    DebugLogFormat(tag, "The restart command could not be started, error %d", errno);
    return 0;
  }
  DebugLogFormat(tag, "The restart command exited with %d", status);
  return status == 0 ? 1 : 0;
}

// Goes from the tty's device number to its sysfs node and climbs from there. A tty under
// ".../usb1/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0" yields the id "1-2". On 0 the id is left untouched.
int FindUsbDeviceOfTty(const char* tty_path, const char* sys_root, std::string* id) {
  struct stat st {};
  if (!tty_path || stat(tty_path, &st) != 0 || !S_ISCHR(st.st_mode)) return 0;
  const std::string root = sys_root ? sys_root : "/sys";
  const std::string node = root + "/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
                           std::to_string(minor(st.st_rdev));
  char resolved[PATH_MAX];
  char resolved_root[PATH_MAX];
  // The root is resolved as well, because the prefix comparison below needs both paths free of
  // symbolic links.
  if (!realpath(node.c_str(), resolved) || !realpath(root.c_str(), resolved_root)) return 0;
  const std::string devices = std::string(resolved_root) + "/devices/";
  std::string dir = resolved;
  // Up from the tty to the first USB device: it has idVendor and devnum,
  // its interfaces (named with a ':') do not.
  while (dir.size() > devices.size() && dir.compare(0, devices.size(), devices) == 0) {
    const std::string name = dir.substr(dir.rfind('/') + 1);
    if (name.find(':') == std::string::npos && Exists(dir + "/idVendor") && Exists(dir + "/devnum")) {
      *id = name;
      return 1;
    }
    // Dropping the last path component moves to the parent. The loop ends at the devices
    // directory, so a tty that is not on USB gives 0.
    dir.resize(dir.rfind('/'));
  }
  return 0;
}

int32_t SetUSBModemEnabledWith(const char* friendly_name, int32_t enable, const char* sys_root,
                               const char* program) {
  const char* tag = enable ? "USBModemEnable" : "USBModemDisable";
  std::string path, why, id;
  // The name must denote a serial port and resolve to a path, since the USB lookup starts from a
  // tty.
  if (ModemDeviceKindOf(friendly_name) != ModemDeviceKind::SerialPort ||
      !ModemPortPath(friendly_name, friendly_name, &path, &why)) {
    DebugLogFormat(tag, "%s has no USB device", friendly_name ? friendly_name : "");
    return 0;
  }
  if (!FindUsbDeviceOfTty(path.c_str(), sys_root, &id)) {
    DebugLogFormat(tag, "No USB device found for %s (%s)", friendly_name, path.c_str());
    return 0;
  }
  if (!program || access(program, X_OK) != 0) {
    DebugLogFormat(tag, "The device program %s is missing", program ? program : "");
    return 0;
  }
  DebugLog(tag, id.c_str());
  const char* argv[] = {program, enable ? "ENABLE" : "DISABLE", id.c_str(), nullptr};
  ProcessSpec child;
  child.argv = argv;
  child.stdin_null = true;
  int status = -1;
  // A timeout or a failed start gives 0 without looking at status.
  if (RunProcess(child, kProgramWaitMs, &status) != ProcessExited) return 0;
  DebugLogFormat(tag, "oxeldevctl exited with %d", status);
  // Exit codes 0 and 1 both count as success; other codes give 0.
  return status == 0 || status == 1 ? 1 : 0;
}

int32_t SetUSBModemEnabled(const char* friendly_name, int32_t enable) {
  // The name is appended without a separator, so ProgramDirectory has to end in a slash.
  const std::string program = std::string(ProgramDirectory()) + "oxeldevctl";
  return SetUSBModemEnabledWith(friendly_name, enable, "/sys", program.c_str());
}
