/*
 * Turns the text of SMSGW.INI into typed records, one per link, and answers the getters from them.
 * Two tables tie a key to its section, default text, parsing shape and record field;
 * LoadSmppSettings walks both, then derives the character set from the loaded text.
 * SmppSettingsFor hands out the cached record while path and file stamp still match, and otherwise
 * Load reads the file and replaces the entry under g_cache_lock. Records are const and shared, so
 * a caller that holds one keeps a consistent view while another thread replaces it.
 * GetSMPP34Server goes round this cache and keeps its value in SmppLibrary.
 */
#include "smpp/settings.h"

#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <span>
#include <string_view>

#include "common/text.h"
#include "platform/acct/oxelacct.h"
#include "platform/ini.h"
#include "platform/names.h"
#include "platform/paths.h"
#include "smpp/library.h"
#include "smpp/options.h"

namespace {

// ---- the values' shapes -----------------------------------------------------

// Leading decimal digits, 0 when there are none; held at INT_MAX.
int NumberValue(std::string_view value) {
  long long n = 0;
  for (char c : value) {
    // Signs and blanks are not skipped: "12abc" gives 12, while "-5" and " 7" give 0.
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
    // Tested after each digit, so n is at most INT_MAX before the next multiplication and the long
    // long cannot overflow, however long the digit run is: "99999999999" gives 2147483647.
    if (n > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(n);
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Writes through an untyped pointer, so kind must match the real type of the field. Other kinds
// leave the field as it is; the text shapes assign their std::string themselves.
void Store(SettingFieldKind kind, void* field, int64_t value) {
  switch (kind) {
    case SettingFieldKind::Bool: *static_cast<bool*>(field) = value != 0; break;
    case SettingFieldKind::Int32: *static_cast<int32_t*>(field) = static_cast<int32_t>(value); break;
    case SettingFieldKind::UInt32: *static_cast<uint32_t*>(field) = static_cast<uint32_t>(value); break;
    default: break;
  }
}

// Every shape takes any text: a value the rule cannot read gives what the
// rule says (0, off, unset), as it always has.
bool FlagShape(std::string_view text, SettingFieldKind kind, size_t, void* field, std::string*) {
  // The view need not end in a zero, so it is copied into a string before a function that takes a
  // C string sees it.
  Store(kind, field, ParseYesNo(std::string(text).c_str()));
  return true;
}
bool NumberShape(std::string_view text, SettingFieldKind kind, size_t, void* field, std::string*) {
  Store(kind, field, NumberValue(text));
  return true;
}
// CommandTimeout: 0 gives 120, so the wait is never 0.
bool TimeoutShape(std::string_view text, SettingFieldKind kind, size_t, void* field, std::string*) {
  const int seconds = NumberValue(text);
  // "0" and "abc" both read as 0 and become 120; "30" stays 30.
  Store(kind, field, seconds == 0 ? 120 : seconds);
  return true;
}
// A hex octet, -1 when empty.
bool HexOctetShape(std::string_view text, SettingFieldKind kind, size_t, void* field, std::string*) {
  // The mask keeps the low octet, so "1F4" gives F4 (244). The value -1 lies outside 0-255, which
  // lets callers tell an unset key from a written 0.
  Store(kind, field, text.empty() ? -1 : static_cast<int64_t>(HexToInt(std::string(text).c_str()) & 0xFF));
  return true;
}
// NullRemap: the octet of the first two hex digits, 0 without two.
bool NullRemapShape(std::string_view text, SettingFieldKind kind, size_t, void* field, std::string*) {
  const bool two = text.size() >= 2 && IsHexDigit(text[0]) && IsHexDigit(text[1]);
  // "1A" gives 1 * 16 + 10 = 26, and so does "1A2B". "A" is too short and "0x1A" has an x in
  // second place, so both give 0.
  Store(kind, field, two ? HexDigitValue(text[0]) * 16 + HexDigitValue(text[1]) : 0);
  return true;
}
bool NotificationShape(std::string_view text, SettingFieldKind kind, size_t, void* field, std::string*) {
  // The stored value is the bit itself, so the field has to be an integer: Store would reduce it
  // to true in a Bool field.
  Store(kind, field, ParseYesNo(std::string(text).c_str()) ? 0x10 : 0);
  return true;
}
// An address type or plan: 0-255, kSmppAutomatic when empty.
bool TonNpiShape(std::string_view text, SettingFieldKind kind, size_t, void* field, std::string*) {
  // A written 255 cannot be told from an unset key, since kSmppAutomatic is the same number.
  // Larger numbers wrap: 300 gives 44.
  Store(kind, field, text.empty() ? kSmppAutomatic : NumberValue(text) & 0xFF);
  return true;
}
bool RouteTagShape(std::string_view text, SettingFieldKind kind, size_t, void* field, std::string*) {
  const int tag = ParseSmppOptionTag(std::string(text).c_str(), nullptr);
  // A negative result is stored as 0, the value of an unset tag, so callers have one value to test
  // for "no tag".
  Store(kind, field, tag < 0 ? 0 : tag);
  return true;
}
bool TextShape(std::string_view text, SettingFieldKind, size_t, void* field, std::string*) {
  static_cast<std::string*>(field)->assign(text);
  return true;
}
// AddressRange and DefaultSMPPOptions are cut to 499 characters.
bool LongTextShape(std::string_view text, SettingFieldKind, size_t, void* field, std::string*) {
  // A text shorter than the limit passes whole. Both keys use kAddressRangeMax here, which works
  // because kDefaultSmppOptionsMax is also 499; if the two limits ever differ, each key needs its
  // own shape.
  static_cast<std::string*>(field)->assign(text.substr(0, kAddressRangeMax));
  return true;
}

// ---- the table ------------------------------------------------------------------

using Row = SettingRow<SmppSettings>;

// section null: the link's own section ([SMPP] for the link "").
Row Key(const char* section, const char* key, const char* def, SettingParser shape,
                  SettingField<SmppSettings> field, TakesEffect when = TakesEffect::Live) {
  Row row;
  row.section = section;
  row.key = key;
  row.type = SettingType::Custom;
  row.def = def;
  row.when = when;
  // An empty value counts as a missing key, so "CommandTimeout=" takes the row's default.
  row.flags = kSettingEmptyIsMissing;
  row.parse = shape;
  row.field = field;
  return row;
}

// The one name serves as the INI key text and as the record member, so renaming a member of
// SmppSettings also renames the setting in the file. __VA_OPT__ adds the comma only when a
// TakesEffect argument follows; without one the default Live applies.
#define SMPP_KEY(section, key, def, shape, ...) \
  Key(section, #key, def, shape, SettingFieldOf<&SmppSettings::key>() __VA_OPT__(, ) __VA_ARGS__)

// Rows with a null section follow the link; rows that name a section give the same value in every
// link's record. Defaults are written as INI text and agree with the member initializers in
// SmppSettings, for example "" under HexOctetShape and -1 for UnicodeDCS. Change both together.
const Row kLinkRows[] = {
    SMPP_KEY(nullptr, GSMPack, "No", FlagShape),
    SMPP_KEY(nullptr, GSMPackReceive, "No", FlagShape),
    SMPP_KEY(nullptr, WDPAdaptation, "No", FlagShape),
    SMPP_KEY(nullptr, UseTLV, "No", FlagShape),
    SMPP_KEY(nullptr, PriorityFlag, "0", NumberShape),
    SMPP_KEY(nullptr, InsertSenderAsCallbackNum, "No", FlagShape),
    SMPP_KEY(nullptr, IgnoreReceiptTLV, "No", FlagShape),
    SMPP_KEY(nullptr, GenerateUserMessageReference, "No", FlagShape),
    SMPP_KEY(nullptr, CommandTimeout, "120", TimeoutShape),
    SMPP_KEY(nullptr, NullRemap, "", NullRemapShape),
    SMPP_KEY(nullptr, DefaultDelReceipt, "No", FlagShape),
    SMPP_KEY(nullptr, DefaultNonDelReceipt, "No", FlagShape),
    SMPP_KEY(nullptr, IntermediateNotification, "No", NotificationShape),
    SMPP_KEY(nullptr, LongSMSAlt, "No", FlagShape),
    SMPP_KEY(nullptr, GSMPackLongSMSWithMessageClass, "No", FlagShape),
    SMPP_KEY(nullptr, LongSMSPacked, "No", FlagShape),
    SMPP_KEY(nullptr, AddressRange, "", LongTextShape),
    SMPP_KEY(nullptr, RemapMessageClassDCS, "Yes", FlagShape),
    SMPP_KEY(nullptr, UnicodeDCS, "", HexOctetShape),
    SMPP_KEY(nullptr, TextDCS, "", HexOctetShape),
    SMPP_KEY(nullptr, BinaryDCS, "", HexOctetShape),
    SMPP_KEY(nullptr, DefaultPID, "", HexOctetShape),
    SMPP_KEY(nullptr, TruncateText, "0", NumberShape),
    SMPP_KEY(nullptr, SMSCCharset, "", TextShape),
    SMPP_KEY(nullptr, SMSCCharsetDefault, "No", FlagShape),
    SMPP_KEY(nullptr, SMSCCharsetReceiveTextOverride, "No", FlagShape),
    SMPP_KEY(nullptr, EMSServiceType, "", TextShape),
    SMPP_KEY(nullptr, ServiceType, "", TextShape),
    SMPP_KEY(nullptr, DefaultSMPPOptions, "", LongTextShape),
    SMPP_KEY(kSmppSection, DeliveryReceiptFlag, "0", NumberShape),
    SMPP_KEY(kSmppSection, DisableDeliveryReceipt, "No", FlagShape),
    SMPP_KEY(kSmppSection, SMSCRouteTLV, "", RouteTagShape),
    SMPP_KEY(kGatewaySection, TrackSMPPReceipts, "Yes", FlagShape),
    SMPP_KEY(kGatewaySection, MaxSMPPShortCodeLen, "5", NumberShape),
    SMPP_KEY(kGatewaySection, IgnoreReceiptedMessageID, "No", FlagShape),
    SMPP_KEY(kGatewaySection, FixSMPPReceipts, "Yes", FlagShape),
    SMPP_KEY(kGatewaySection, SMPPSeqRandom, "No", FlagShape),
};

// The link's section, then [SMPP] when the value there is empty.
const Row kLinkOrSmppRows[] = {
    SMPP_KEY(nullptr, ValidityPeriod, "", TextShape),
    SMPP_KEY(nullptr, SourceTON, "", TonNpiShape),
    SMPP_KEY(nullptr, SourceNPI, "", TonNpiShape),
    SMPP_KEY(nullptr, DestTON, "", TonNpiShape),
    SMPP_KEY(nullptr, DestNPI, "", TonNpiShape),
    SMPP_KEY(nullptr, BindTON, "", TonNpiShape, TakesEffect::NextConnection),
    SMPP_KEY(nullptr, BindNPI, "", TonNpiShape, TakesEffect::NextConnection),
};

#undef SMPP_KEY

// Worked out once per load, so that users of the record compare an enum value instead of text. The
// text itself stays in SMSCCharset, also when it matches no name here.
SmscCharset CharsetOf(const std::string& value) {
  if (CompareTextNoCase(value.c_str(), "IA5") == 0) return SmscCharset::IA5;
  if (CompareTextNoCase(value.c_str(), "iso-8859-1") == 0) return SmscCharset::Latin1;
  if (CompareTextNoCase(value.c_str(), "Telstra") == 0) return SmscCharset::Telstra;
  if (CompareTextNoCase(value.c_str(), "Roman8") == 0) return SmscCharset::Roman8;
  return SmscCharset::None;
}

bool IsEmpty(const char* text) { return !text || text[0] == '\0'; }

// find_first_not_of also gives npos for an empty string, so empty text counts as blank too.
bool IsBlank(const std::string& text) { return text.find_first_not_of(" \t") == std::string::npos; }

// ---- the snapshots --------------------------------------------------------------

struct CachedSettings {
  // A record is current only while both path and stamp match; a move of the shared folder
  // therefore forces a new read even if the stamps happen to be equal.
  std::string path;
  IniFileStamp stamp;
  std::shared_ptr<const SmppSettings> settings;
};

// Guards the map, not the reading: files are stamped and parsed outside it, so a slow read for one
// link does not hold up the others.
std::mutex g_cache_lock;

// Per link, under g_cache_lock; never freed (links are few and live as long
// as the process).
std::map<std::string, CachedSettings>& Cache() {
  static auto* cache = new std::map<std::string, CachedSettings>;
  return *cache;
}

// The SMSGW.INI that the account library reads for the library.
std::string GatewayIniPath() {
  const std::string folder = SharedDataDirectory();
  // Without a folder the path stays empty, since the bare name would point at a file unrelated to
  // the shared folder. No separator is added here, so one of the two parts must bring it.
  return folder.empty() ? folder : folder + kGatewayIniName;
}

// Reads the file without consulting the cache. The caller must not hold g_cache_lock, because it
// is taken below and is not recursive. Two threads may load the same link at once: the later one
// replaces the entry, and each returns the record it built.
std::shared_ptr<const SmppSettings> Load(const std::string& key, const std::string& path) {
  SettingsFile file = ReadSettingsFile(path.c_str(), nullptr);
  auto settings = std::make_shared<const SmppSettings>(LoadSmppSettings(file, key.c_str()));
  std::lock_guard<std::mutex> lock(g_cache_lock);
  // The stamp comes from the file as it was read, not from an earlier look at it, so it belongs to
  // the contents of this record. A replaced record lives on until its last holder lets go.
  Cache()[key] = CachedSettings{path, file.ini.Stamp(), settings};
  return settings;
}

}  // namespace

// Works on a file already read and touches neither the cache nor its lock.
SmppSettings LoadSmppSettings(const SettingsFile& file, const char* link) {
  SmppSettings s;
  const char* section = IsEmpty(link) ? kSmppSection : link;
  const SettingsFile* files[] = {&file};
  LoadSettingsRecord(std::span<const Row>(kLinkRows), std::span<const SettingsFile* const>(files), section,
                     nullptr, &s, nullptr);
  for (const Row& row : kLinkOrSmppRows) {
    std::string value;
    // The section is chosen key by key, so a link can set its own SourceTON and still take
    // SourceNPI from [SMPP]. With a blank BindTON in the link's section and BindTON=1 in [SMPP],
    // the result is 1.
    const bool empty = !file.ini.Find(section, row.key, &value) || IsBlank(value);
    const char* from = empty && !IsEmpty(link) ? kSmppSection : section;
    LoadSettingRow(row, row.field.kind, row.field.width, row.field.at(s), std::span<const SettingsFile* const>(files),
                   from, nullptr, nullptr);
  }
  // Must follow the table load, which fills SMSCCharset; before it the text is still empty and the
  // result would be None.
  s.Charset = CharsetOf(s.SMSCCharset);
  // A copy, because the record outlives the file object of the caller.
  s.Ini = file.ini;
  return s;
}

std::shared_ptr<const SmppSettings> SmppSettingsFor(const char* link) {
  // Null is sorted out before a std::string is built from it, which would be undefined. Null and
  // "" thus share one cache entry.
  const std::string key = IsEmpty(link) ? std::string() : std::string(link);
  const std::string path = GatewayIniPath();
  // Taken on each call and before the lock, so the file is looked at without making other threads
  // wait.
  const IniFileStamp now = IniStampOf(path.c_str());
  {
    std::lock_guard<std::mutex> lock(g_cache_lock);
    auto found = Cache().find(key);
    if (found != Cache().end() && found->second.path == path && found->second.stamp == now) {
      return found->second.settings;
    }
  }
  // The inner block has released the lock by now, which Load needs in order to take it. A first
  // call, a changed path and a changed stamp all end up here.
  return Load(key, path);
}

std::shared_ptr<const SmppSettings> ReloadSmppSettings(const char* link) {
  // Skips the stamp comparison, so the file is read even if the cached record looks current. Later
  // SmppSettingsFor calls then find the new record.
  return Load(IsEmpty(link) ? std::string() : std::string(link), GatewayIniPath());
}

namespace {

// The snapshot of a getter's link.
std::shared_ptr<const SmppSettings> Of(const char* link) { return SmppSettingsFor(link); }

// A text setting into a caller's buffer, cut to size - 1.
void CopyText(const std::string& value, char* out, size_t size) {
  // With size 0 there is no room even for the terminating zero, so nothing is written.
  if (!out || size == 0) return;
  CopyBoundedN(out, value.data(), value.size(), size);
}

}  // namespace

// Each getter fetches the snapshot anew, so two calls in a row can answer from different ones if
// the file changes in between. Code that needs values that agree should hold one SmppSettingsFor
// result and read its fields.
int GetGSMPack(const char* link) { return Of(link)->GSMPack; }
int GetGSMPackReceive(const char* link) { return Of(link)->GSMPackReceive; }
int GetWDPAdaptation(const char* link) { return Of(link)->WDPAdaptation; }
int GetUseTLV(const char* link) { return Of(link)->UseTLV; }
int GetPriorityFlag(const char* link) { return Of(link)->PriorityFlag; }
int GetInsertSenderAsCallbackNum(const char* link) { return Of(link)->InsertSenderAsCallbackNum; }
int GetIgnoreReceiptTLV(const char* link) { return Of(link)->IgnoreReceiptTLV; }
int GetGenerateUserMessageReference(const char* link) { return Of(link)->GenerateUserMessageReference; }
int GetCommandTimeout(const char* link) { return Of(link)->CommandTimeout; }
int GetNullRemap(const char* link) { return Of(link)->NullRemap; }
int GetDefaultDelReceipt(const char* link) { return Of(link)->DefaultDelReceipt; }
int GetDefaultNonDelReceipt(const char* link) { return Of(link)->DefaultNonDelReceipt; }
int GetIntermediateNotification(const char* link) { return Of(link)->IntermediateNotification; }
int GetLongSMSAlt(const char* link) { return Of(link)->LongSMSAlt; }
int GetGSMPackLongSMSWithMessageClass(const char* link) { return Of(link)->GSMPackLongSMSWithMessageClass; }
int GetLongSMSPacked(const char* link) { return Of(link)->LongSMSPacked; }
// The temporary shared_ptr lives until the end of the full expression, so the string stays valid
// while CopyText reads it.
void GetAddressRange(const char* link, char* out, size_t size) { CopyText(Of(link)->AddressRange, out, size); }
int GetRemapMessageClassDCS(const char* link) { return Of(link)->RemapMessageClassDCS; }
int GetUnicodeDCS(const char* link) { return Of(link)->UnicodeDCS; }
int GetTextDCS(const char* link) { return Of(link)->TextDCS; }
int GetBinaryDCS(const char* link) { return Of(link)->BinaryDCS; }
int GetDefaultPID(const char* link) { return Of(link)->DefaultPID; }
int GetTruncateText(const char* link) { return Of(link)->TruncateText; }
void GetSMSCCharset(const char* link, char* out, size_t size) { CopyText(Of(link)->SMSCCharset, out, size); }
SmscCharset GetSmscCharsetKind(const char* link) { return Of(link)->Charset; }
int GetSMSCCharsetDefault(const char* link) { return Of(link)->SMSCCharsetDefault; }
int GetSMSCCharsetReceiveTextOverride(const char* link) { return Of(link)->SMSCCharsetReceiveTextOverride; }
void GetEMSServiceType(const char* link, char* out, size_t size) { CopyText(Of(link)->EMSServiceType, out, size); }
void GetServiceType(const char* link, char* out, size_t size) { CopyText(Of(link)->ServiceType, out, size); }
void GetDefaultSMPPOptions(const char* link, char* out, size_t size) {
  CopyText(Of(link)->DefaultSMPPOptions, out, size);
}
void GetValidityPeriod(const char* link, char* out, size_t size) { CopyText(Of(link)->ValidityPeriod, out, size); }
int GetSourceTON(const char* link) { return Of(link)->SourceTON; }
int GetSourceNPI(const char* link) { return Of(link)->SourceNPI; }
int GetDestTON(const char* link) { return Of(link)->DestTON; }
int GetDestNPI(const char* link) { return Of(link)->DestNPI; }
int GetBindTON(const char* link) { return Of(link)->BindTON; }
int GetBindNPI(const char* link) { return Of(link)->BindNPI; }
// The row names [SMPP] itself, so any link's record would do; "" merely spares the caller a link
// name. NumberValue limits the result to 2147483647 although the field is unsigned.
uint32_t GetDeliveryReceiptFlag() { return Of("")->DeliveryReceiptFlag; }
int GetDisableDeliveryReceipt() { return Of("")->DisableDeliveryReceipt; }

int GetSMPP34Server() {
  // Pairs with the release store below: a thread that sees the flag set also sees the value stored
  // before it, which is why the value itself can be read relaxed.
  if (SmppLibrary.Smpp34ServerRead.load(std::memory_order_acquire)) {
    return SmppLibrary.Smpp34Server.load(std::memory_order_relaxed);
  }
  // Two threads that come here first both read the same key; either value
  // is the one kept.
  char value[100] = "";
  SMSIniGetProfileString(kSmppSection, "SMPP34Server", "", value, sizeof value);
  int on = value[0] && ParseYesNo(value) ? 1 : 0;
  SmppLibrary.Smpp34Server.store(on, std::memory_order_relaxed);
  // Must come after the value's store. The other way round, a thread could see the flag and return
  // a value not yet set.
  SmppLibrary.Smpp34ServerRead.store(1, std::memory_order_release);
  return on;
}

int GetSMSCRouteTLV() { return Of("")->SMSCRouteTLV; }
// The table takes this key from [SMSGW], whatever link is passed.
int GetTrackSMPPReceipts() { return Of("")->TrackSMPPReceipts; }
int GetMaxSMPPShortCodeLen() { return Of("")->MaxSMPPShortCodeLen; }
int GetIgnoreReceiptedMessageID() { return Of("")->IgnoreReceiptedMessageID; }
int GetFixSMPPReceipts() { return Of("")->FixSMPPReceipts; }
int GetSMPPSeqRandom() { return Of("")->SMPPSeqRandom; }
