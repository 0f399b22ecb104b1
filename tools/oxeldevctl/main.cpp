// The oxeldevctl program: switches one USB device off and on, for the
// gateway's recovery of a USB modem that stopped answering.
//
//   oxeldevctl DISABLE <id>   de-authorises the device (sysfs "authorized" 0):
//                             the kernel unbinds its drivers, the modem's tty
//                             goes away
//   oxeldevctl ENABLE <id>    authorises it again (1) and resets it through
//                             usbdevfs, so it comes back as after plugging in
//
// <id> is the device's name under /sys/bus/usb/devices ("1-4", "2-1.3"):
// only a device, never an interface ("1-4:1.0") or a root hub ("usb1"), and
// nothing but that one device is touched.
//
// Exit status: 0 done, 1 nothing to do (already so), 2 with a message on
// the error stream (an id that is not a USB device, no permission, a bad
// command line).
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/commandline.h"

namespace {

constexpr char kUsage[] =
    "Usage: oxeldevctl [--root DIR] ENABLE|DISABLE <id>\n"
    "Switches the USB device <id> (its name under /sys/bus/usb/devices, e.g. 1-4.2) off or on.\n"
    "  DISABLE     de-authorise the device (its drivers let go of it)\n"
    "  ENABLE      authorise it again and reset it\n"
    "  --root DIR  for tests: DIR stands for /, its sys/ and dev/ are used\n"
    "  --help      this text\n"
    "Exit status: 0 done, 1 nothing to do, 2 failed (the reason on the error stream).\n";

constexpr int kDone = 0;
constexpr int kNothingToDo = 1;
constexpr int kFailed = 2;
// The character devices of usbdevfs.
constexpr unsigned kUsbDeviceMajor = 189;

int Fail(const std::string& text) {
  std::fprintf(stderr, "oxeldevctl: %s\n", text.c_str());
  return kFailed;
}

bool EqualNoCase(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// "<bus>-<port>[.<port>...]": the name of a USB device below a root hub.
bool IsDeviceName(const std::string& id) {
  size_t i = 0;
  auto digits = [&]() {
    size_t start = i;
    while (i < id.size() && id[i] >= '0' && id[i] <= '9') ++i;
    return i > start && i - start <= 3;
  };
  if (!digits() || i >= id.size() || id[i] != '-') return false;
  ++i;
  if (!digits()) return false;
  while (i < id.size() && id[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  return i == id.size();
}

bool ReadSmall(const std::string& path, std::string* text) {
  FILE* f = std::fopen(path.c_str(), "re");
  if (!f) return false;
  char buffer[64] = {};
  size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
  std::fclose(f);
  text->assign(buffer, n);
  while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
  return true;
}

// Writes the value to a sysfs attribute; "" or the reason it could not.
std::string WriteAttribute(const std::string& path, const char* value) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    return (errno == EACCES || errno == EPERM ? "no permission to write " : "cannot write ") + path + ": " +
           std::strerror(errno);
  }
  const size_t n = std::strlen(value);
  ssize_t w = write(fd, value, n);
  int error = errno;
  close(fd);
  if (w != static_cast<ssize_t>(n)) {
    return (error == EACCES || error == EPERM ? "no permission to write " : "cannot write ") + path + ": " +
           std::strerror(error);
  }
  return "";
}

// Resets the device through its usbdevfs node, when that node is a USB
// device. 1 reset, 0 no such device node, -1 failed (reason in *why).
int Reset(const std::string& root, const std::string& device_dir, std::string* why) {
  std::string bus, dev;
  if (!ReadSmall(device_dir + "/busnum", &bus) || !ReadSmall(device_dir + "/devnum", &dev)) return 0;
  char node[512];
  std::snprintf(node, sizeof node, "%s/dev/bus/usb/%03d/%03d", root.c_str(), std::atoi(bus.c_str()),
                std::atoi(dev.c_str()));
  struct stat st {};
  if (lstat(node, &st) != 0 || !S_ISCHR(st.st_mode) || major(st.st_rdev) != kUsbDeviceMajor) {
    std::printf("%s is not a USB device node: not reset\n", node);
    return 0;
  }
  int fd = open(node, O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = std::string(errno == EACCES || errno == EPERM ? "no permission to open " : "cannot open ") + node +
           ": " + std::strerror(errno);
    return -1;
  }
  int r = ioctl(fd, USBDEVFS_RESET, 0);
  int error = errno;
  close(fd);
  if (r != 0) {
    *why = std::string("cannot reset ") + node + ": " + std::strerror(error);
    return -1;
  }
  std::printf("reset %s\n", node);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The verb and the id; everything else goes to the option check, which
  // answers --help and refuses what it does not know.
  std::string root;
  const char* verb = nullptr;
  const char* id = nullptr;
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--root") == 0 && i + 1 < argc) {
      root = argv[++i];
    } else if (std::strncmp(a, "--root=", 7) == 0) {
      root = a + 7;
    } else if (!verb && (EqualNoCase(a, "ENABLE") || EqualNoCase(a, "DISABLE"))) {
      verb = a;
    } else if (verb && !id && a[0] != '-') {
      id = a;
    } else {
      rest.push_back(argv[i]);
    }
  }
  static const ProgramOption kOptions[] = {{"--root", true}};
  int usage_status = CheckProgramOptions(static_cast<int>(rest.size()), rest.data(), kUsage, kOptions);
  if (usage_status >= 0) return usage_status;
  if (!verb || !id) {
    std::fprintf(stderr, "%s\n%s", verb ? "missing the device id" : "missing ENABLE or DISABLE", kUsage);
    return kUsageExitStatus;
  }
  const bool enable = EqualNoCase(verb, "ENABLE");
  const std::string wanted = id;
  const std::string device_dir = root + "/sys/bus/usb/devices/" + wanted;
  std::string vendor;
  if (!IsDeviceName(wanted) || !ReadSmall(device_dir + "/idVendor", &vendor)) {
    return Fail("not a USB device: " + wanted);
  }
  std::string authorized;
  if (!ReadSmall(device_dir + "/authorized", &authorized)) {
    return Fail("cannot read " + device_dir + "/authorized: " + std::strerror(errno));
  }
  const bool was_on = authorized != "0";
  if (!enable) {
    if (!was_on) {
      std::printf("%s is already disabled\n", wanted.c_str());
      return kNothingToDo;
    }
    std::string why = WriteAttribute(device_dir + "/authorized", "0");
    if (!why.empty()) return Fail(why);
    std::printf("disabled %s\n", wanted.c_str());
    return kDone;
  }
  bool changed = false;
  if (!was_on) {
    std::string why = WriteAttribute(device_dir + "/authorized", "1");
    if (!why.empty()) return Fail(why);
    std::printf("enabled %s\n", wanted.c_str());
    changed = true;
  }
  std::string why;
  int reset = Reset(root, device_dir, &why);
  if (reset < 0) return Fail(why);
  if (reset > 0) changed = true;
  if (!changed) std::printf("%s is already enabled\n", wanted.c_str());
  return changed ? kDone : kNothingToDo;
}
