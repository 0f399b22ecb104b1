// The queue-file reader that the POP3 server renders from (and every queue
// consumer reads with): any file content gives a record whose texts end
// inside their fields, and the record renders as a mail.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/debuglog.h"
#include "common/heap.h"
#include "mmsc/connections/pop3render.h"
#include "platform/files.h"
#include "store/queuefile.h"
#include "store/storesettings.h"

// Stand-ins: no debug log, heap blocks from calloc, a store configuration
// with empty files.
uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }
void* GWmalloc(size_t size) { return std::calloc(1, size + 64); }
int GWfree(void* block) {
  std::free(block);
  return 1;
}
int ReadFileWithRetry(int fd, void* buffer, uint32_t count, uint32_t* transferred) {
  ssize_t n = read(fd, buffer, count);
  *transferred = n > 0 ? static_cast<uint32_t>(n) : 0;
  return n >= 0;
}
// The file routines of the INI reader and the queue store, which the
// reader never reaches here.
int ReadWholeFile(const char*, std::string*) { return 0; }
int WriteFileAtomic(const char*, const void*, size_t) { return 0; }
int GetFileCreationTimeOfFd(int, int64_t*) { return 0; }
std::shared_ptr<const StoreConfig> CurrentStoreConfig() {
  static std::shared_ptr<const StoreConfig> config = std::make_shared<StoreConfig>();
  return config;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int fd = memfd_create("queuefile", 0);
  if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  std::unique_ptr<SMSMessageRecord> m(new SMSMessageRecord());
  LoadSMSMessage(fd, m.get());
  if (!std::memchr(m->Sender, 0, sizeof m->Sender) || !std::memchr(m->Data, 0, sizeof m->Data) ||
      !std::memchr(m->UDH, 0, sizeof m->UDH) || !std::memchr(m->PhoneNumber, 0, sizeof m->PhoneNumber)) {
    std::abort();
  }
  std::string mail = RenderQueuedSMSMail(*m, "alice", "mmsc.test", nullptr);
  if (mail.find("\r\n\r\n") == std::string::npos) std::abort();
  return 0;
}
