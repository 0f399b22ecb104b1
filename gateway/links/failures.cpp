/*
 * Decides from the current configuration whether a result code is final, and keeps the ".ERR" copy
 * and raises the alerts for failures. The three reject checks share AnyEntry, which splits and
 * trims the list and leaves the comparison to a callback; CIMD and UCP compare decimal text, SMPP
 * normalised hexadecimal. Nothing is cached, so a changed configuration counts from the next call.
 */
#include "gateway/links/failures.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/text.h"
#include "gateway/core/settings.h"
#include "gateway/core/store/alerts.h"
#include "platform/files.h"

namespace {

bool IsDecimal(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsHex(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Walks the entries of a reject list (the current configuration's); each
// entry is trimmed. Returns 1 when match(entry) holds for one of them.
template <typename Match>
int32_t AnyEntry(const char* list, Match match) {
  const char* p = list;
  while (*p) {
    size_t n = std::strcspn(p, ",;");
    std::string entry(p, n);
    p += n;
    // Steps over the separator but never past the NUL, which has to stop the loop.
    if (*p) ++p;
    size_t start = 0;
    while (start < entry.size() && entry[start] == ' ') ++start;
    entry.erase(0, start);
    while (!entry.empty() && static_cast<unsigned char>(entry.back()) <= 0x20) entry.pop_back();
    // Empty entries, as in "1,,2", are dropped before the callback sees them.
    if (!entry.empty() && match(entry)) return 1;
  }
  return 0;
}

bool IsLinkOwnFailure(int32_t code) { return code == -1 || code == -2 || code == -3; }

int32_t IsDecimalRejectCode(const char* list, int32_t code) {
  char text[16];
  // The code is compared as unsigned text, so -1 reads "4294967295"; an entry "-1" is no decimal
  // number and matches nothing.
  std::snprintf(text, sizeof text, "%u", static_cast<uint32_t>(code));
  return AnyEntry(list, [&](const std::string& entry) {
    if (CompareTextNoCase(entry.c_str(), "All") == 0) return !IsLinkOwnFailure(code);
    return IsDecimal(entry) && entry == text;
  });
}

}  // namespace

int SaveErrorCopy(int fd, const char* file_path) {
  if (fd < 0 || !file_path || !*file_path) return 0;
  if (CurrentGatewayConfig()->Values.ErrorQRetainDays == 0) return 0;

  // The extension of the file's own name, never a dot of a folder.
  std::string copy_path = file_path;
  size_t slash = copy_path.rfind('/');
  size_t dot = copy_path.rfind('.');
  // A dot before the last slash belongs to a folder: "/q/a.b/msg" becomes "/q/a.b/msg.ERR", while
  // "/q/msg.req" becomes "/q/msg.ERR".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    if (CompareTextNoCase(copy_path.c_str() + dot, ".ERR") == 0) return 0;
    copy_path.erase(dot);
  }
  copy_path += ".ERR";

  std::string text;
  char buffer[32768];
  for (off_t offset = 0;;) {
    // pread takes its own offset, which is what leaves the caller's file position alone.
    ssize_t n = pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 0;
    if (n == 0) break;
    text.append(buffer, size_t(n));
    offset += n;
  }
  // Retry details are not part of the message.
  for (size_t at = 0; at < text.size();) {
    const char* found = FindNoCase(text.c_str() + at, "[ErrorDetail]");
    if (!found) break;
    size_t pos = size_t(found - text.c_str());
    // The marker counts only at the start of a line; the same words inside a message line are kept
    // and the search goes on one character later.
    if (pos == 0 || text[pos - 1] == '\n') {
      text.erase(pos);
      break;
    }
    at = pos + 1;
  }
  return WriteFileAtomic(copy_path.c_str(), text.data(), text.size());
}

int32_t IsSMPPRejectCode(int32_t command_status) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", static_cast<uint32_t>(command_status));
  // Held in a local so that the list stays valid while AnyEntry walks it.
  std::shared_ptr<const GatewayConfig> config = CurrentGatewayConfig();
  return AnyEntry(config->Values.SMPPRejectErrorCodes, [&](const std::string& entry) {
    if (CompareTextNoCase(entry.c_str(), "All") == 0) {
      return command_status != 0x58 && command_status != 0x14 && !IsLinkOwnFailure(command_status);
    }
    std::string number = entry;
    if (number.size() >= 2 && number[0] == '0' && (number[1] == 'x' || number[1] == 'X')) number.erase(0, 2);
    // One digit is always left, so "0x00000045" becomes "45" and "000" becomes "0", the form "%X"
    // gives.
    size_t zeros = 0;
    while (zeros + 1 < number.size() && number[zeros] == '0') ++zeros;
    number.erase(0, zeros);
    return IsHex(number) && CompareTextNoCase(number.c_str(), text) == 0;
  });
}

int32_t IsCIMDRejectCode(int32_t code) {
  return IsDecimalRejectCode(CurrentGatewayConfig()->Values.CIMDRejectErrorCodes, code);
}

int32_t IsUCPRejectCode(int32_t code) {
  return IsDecimalRejectCode(CurrentGatewayConfig()->Values.UCPRejectErrorCodes, code);
}

void RaiseInterfaceErrorAlert(const char* link_name) {
  char text[600];
  std::snprintf(text, sizeof text, "Error initializing SMSC Interface '%s'.  Interface is not available.",
                link_name ? link_name : "");
  RaiseAlert(AlertError, text);
}

void RaiseInterfaceResolvedAlert(const char* link_name) {
  char text[600];
  std::snprintf(text, sizeof text, "SMSC Interface '%s' successfully initiaized.  Error condition resolved.",
                link_name ? link_name : "");
  RaiseAlert(AlertInformation, text);
}
