// Arbitrary text through every XML-to-WBXML compiler. The first octet picks
// the compiler and the form of the input: the rest as it is, behind the
// compiler's root element, and repeated past 9000 characters (long names,
// long variables, long runs of "&#" or "<!"). The text and the output each
// sit in a heap block of exactly their size, so the address checker sees
// any octet read or written past them, and its leak check sees any element
// record that is not released.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gateway/encoders/omaprov.h"
#include "gateway/encoders/wbxmlcompile.h"
#include "gateway/encoders/wbxmltext.h"

// This target carries no debug log: its lines go nowhere.
uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

struct Member {
  WbxmlCompiler compile;
  const char* root;
};
const Member kMembers[] = {
    {OTACompile, "<CHARACTERISTIC-LIST"}, {OTASyncMLCompile, "<SyncSettings"},
    {OTAWVCompile, "<WVSettings"},        {PushSICompile, "<si"},
    {PushSLCompile, "<sl"},               {PushCOCompile, "<co"},
    {OMADRMCompile, "<o-ex:rights"},      {OMAROAPCompile, "<roap:roapTrigger"},
    {OMAEMNCompile, "<emn"},              {NokiaPoCCompile, "<characteristic"},
    {SyncMLCompile, "<SyncML"},
};
constexpr size_t kMemberCount = sizeof kMembers / sizeof kMembers[0];

// The provisioning compiler takes its settings from the mode's high bits
// (modes with a low nibble of F select it).
OmaProvSettings g_provisioning;
OmaProvSettings ProvisioningSettings() { return g_provisioning; }
const Member kProvisioning = {OTAOMACompile, "<wap-provisioning"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const bool provisioning = (mode & 0x0F) == 0x0F;
  const Member& m = provisioning ? kProvisioning : kMembers[mode % kMemberCount];
  g_provisioning = OmaProvSettings{(mode & 0x20) != 0, (mode & 0x40) != 0, (mode & 0x80) == 0, (mode & 0x10) != 0};
  SetOmaProvSettingsSource(ProvisioningSettings);
  std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  body.resize(std::strlen(body.c_str()));
  if (mode & 0x10) body = std::string(m.root) + " " + body;
  if ((mode & 0x20) && !body.empty())
    while (body.size() < 9100) body += body;

  char* xml = static_cast<char*>(std::malloc(body.size() + 1));
  std::memcpy(xml, body.c_str(), body.size() + 1);
  const bool utf8 = mode & 0x40;
  const uint32_t capacity = static_cast<uint32_t>(body.size() * 4 + 1024);
  uint8_t* out = static_cast<uint8_t*>(std::malloc(capacity));
  std::memset(out, 0xA5, capacity);
  uint32_t length = 0xFFFFFFFF;
  int code_page = 12345;
  uint32_t n = m.compile(xml, out, capacity, &length, utf8, true, nullptr, &code_page);
  Check(n == length && n <= capacity);
  Check(std::memcmp(xml, body.c_str(), body.size() + 1) == 0);  // the text is left as it was
  if (!std::strstr(body.c_str(), m.root)) {
    // No root: nothing written at all.
    Check(n == 0);
    for (uint32_t i = 0; i < capacity; ++i) Check(out[i] == 0xA5);
  }
  if (n > 0) {
    // The same document in exactly its room, and refused in one octet less.
    uint8_t* exact = static_cast<uint8_t*>(std::malloc(n));
    Check(m.compile(xml, exact, n, &length, utf8, true, nullptr, nullptr) == n);
    Check(std::memcmp(exact, out, n) == 0);
    Check(m.compile(xml, exact, n - 1, &length, utf8, true, nullptr, nullptr) == 0 && length == 0);
    std::free(exact);
  }
  std::free(out);

  // The text encoder alone over the same text, against a small table.
  static const char kTable[] = "home\0user\0MAXPTIME\0";
  WbxmlStringTable table{kTable, sizeof kTable - 1};
  std::vector<char> piece(body.begin(), body.end());
  piece.push_back(0);
  std::vector<uint8_t> room(piece.size() * 6 + 8);
  OctetWriter w(room.data(), static_cast<uint32_t>(room.size()));
  Check(EncodeWbxmlString(table, piece.data(), w, mode & 0x80, (mode & 8) ? 1252 : 0, utf8, true));
  std::free(xml);
  return 0;
}
