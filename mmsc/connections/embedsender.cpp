// The sender marker in the subject of messages sent with a forced sender.

#include "mmsc/connections/embedsender.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/text.h"
#include "mmsc/core/mmscsettings.h"
#include "platform/acct/oxelacct.h"
#include "platform/ini.h"

namespace {

constexpr size_t kSubjectMax = 149;
constexpr size_t kSenderMax = 150;
constexpr size_t kTagMax = 39;        // without its ")"
constexpr size_t kMarkedSubjectMax = 40;
constexpr size_t kKeptPrefixMax = 5;

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (CharToLower(static_cast<unsigned char>(a[i])) != CharToLower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The subject without an earlier marker.
std::string WithoutMarker(std::string subject) {
  // Only the first marker is taken out. "Re: (FM:bob) Hello" has the prefix "Re: " and the rest
  // "Hello", and gives "Re: Hello".
  const char* marker = FindNoCase(subject.c_str(), "(FM:");
  if (!marker) return subject;
  size_t at = static_cast<size_t>(marker - subject.c_str());
  std::string prefix = subject.substr(0, at);
  size_t close = subject.find(')', at + 4);
  if (close == std::string::npos) return prefix;
  size_t rest_at = close + 1;
  while (rest_at < subject.size() && subject[rest_at] == ' ') ++rest_at;
  std::string_view rest = std::string_view(subject).substr(rest_at);
  std::string_view trimmed = prefix;
  while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.remove_suffix(1);
  // "Re: (FM:bob) Re: Hello" would otherwise become "Re: Re: Hello": the prefix has 4 characters,
  // the rest starts with its trimmed form "Re:", so the rest alone is returned.
  if (prefix.size() <= kKeptPrefixMax && rest.size() >= trimmed.size() &&
      EqualNoCase(rest.substr(0, trimmed.size()), trimmed)) {
    return std::string(rest);
  }
  return prefix + std::string(rest);
}

// The settings version for which EmbedSenderAddressEnabled was written, so
// that the file is written once until a reload shows the key.
struct EnabledWrite {
  std::mutex mutex;
  // Weak, so that this record does not keep replaced settings alive; once they are gone, lock()
  // gives null and matches no current settings.
  std::weak_ptr<const MmscConfig> written_for;
};

EnabledWrite& TheEnabledWrite() {
  // Never deleted, so the mutex stays usable while the process exits.
  static auto* w = new EnabledWrite;
  return *w;
}

void MarkEmbeddingEnabled(const std::shared_ptr<const MmscConfig>& config) {
  if (config->Values.EmbedSenderAddressEnabled) return;
  EnabledWrite& w = TheEnabledWrite();
  std::lock_guard<std::mutex> lock(w.mutex);
  // Checked under the lock, so threads that share the same settings write the file once between
  // them.
  if (w.written_for.lock() == config) return;
  char path[OXELACCT_PATH_SIZE] = "";
  if (!MMSCIniGetFilename(path) || !path[0]) return;
  // A failed write leaves written_for as it was, and the next call tries again.
  if (IniWriteString("MMSC", "EmbedSenderAddressEnabled", "Yes", path)) w.written_for = config;
}

}  // namespace

void EmbedSenderInSubject(const char* sender, const char* domain, char* subject, size_t subject_size) {
  if (!subject || subject_size == 0) return;
  // strnlen keeps the read inside the buffer even when the subject has no NUL.
  std::string text(subject, strnlen(subject, subject_size));
  if (text.size() > kSubjectMax) text.resize(kSubjectMax);
  text = WithoutMarker(std::move(text));

  std::string from(sender ? sender : "");
  if (from.size() > kSenderMax) from.resize(kSenderMax);
  size_t at = from.find('@');
  if (at != std::string::npos && EqualNoCase(std::string_view(from).substr(at + 1), domain ? domain : "")) {
    from.resize(at);
  }
  std::string marked = "(FM:" + from;
  if (marked.size() > kTagMax) marked.resize(kTagMax);
  marked += ')';
  // "(FM:bob)" takes 8 characters and the blank 1, which leaves 31 for the subject. A sender of 35
  // characters or more fills all 40 with the tag, and no subject follows.
  if (marked.size() < kMarkedSubjectMax) {
    marked += ' ';
    marked += text.substr(0, kMarkedSubjectMax - marked.size());
  }
  CopyBounded(subject, marked.c_str(), subject_size);
}

void ApplyEmbedSenderAddress(const char* sender, char* subject, size_t subject_size) {
  // One settings snapshot serves both the enabled mark and the domain, even if a reload comes in
  // between.
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  MarkEmbeddingEnabled(config);
  std::string domain = config->Values.EmbedSenderDefaultDomain;
  if (domain.empty()) domain = GetMMSCDomainName();
  EmbedSenderInSubject(sender, domain.c_str(), subject, subject_size);
}
