/*
 * Holds the table of MMS header fields and translates between their binary codes and their texts.
 * A caller first finds a row, by code through a direct index or by name through a search, and then
 * passes that row to the value functions to turn an octet into its word or a word into its octet.
 * The rows and value lists are constants fixed at compile time, so lookups share no changing state
 * and the returned pointers stay valid for the whole run.
 */
#include "gateway/encoders/mmsfields.h"

#include <strings.h>

namespace {

using V = MmsFieldValue;

// Shared by all the yes/no fields of the table, from Delivery-report to X-Mms-Adaptation-Allowed,
// so a change here reaches all of them. Note that Yes is the lower octet, 0x80, and No is 0x81;
// they cannot be treated as 1 and 0.
constexpr V kYesNo[] = {{0x80, "Yes"}, {0x81, "No"}};
constexpr V kMessageClass[] = {{0x80, "Personal"}, {0x81, "Advertisement"}, {0x82, "Informational"}, {0x83, "Auto"}};
constexpr V kMessageType[] = {
    {0x80, "m-send-req"},         {0x81, "m-send-conf"},        {0x82, "m-notification-ind"},
    {0x83, "m-notifyresp-ind"},   {0x84, "m-retrieve-conf"},    {0x85, "m-acknowledge-ind"},
    {0x86, "m-delivery-ind"},     {0x87, "m-read-rec-ind"},     {0x88, "m-read-orig-ind"},
    {0x89, "m-forward-req"},      {0x8A, "m-forward-conf"},     {0x8B, "m-mbox-store-req"},
    {0x8C, "m-mbox-store-conf"},  {0x8D, "m-mbox-view-req"},    {0x8E, "m-mbox-view-conf"},
    {0x8F, "m-mbox-upload-req"},  {0x90, "m-mbox-upload-conf"}, {0x91, "m-mbox-delete-req"},
    {0x92, "m-mbox-delete-conf"}, {0x93, "m-mbox-descr"}};
constexpr V kPriority[] = {{0x80, "low"}, {0x81, "normal"}, {0x82, "high"}};
// The octets have gaps: general results run from 0x80, transient errors from 0xC0 and permanent
// ones from 0xE0. A position therefore says nothing about the octet (0xE3 is entry 17, counted
// from 0), which is why each entry carries its own octet and the lookups search the list.
constexpr V kResponseStatus[] = {{0x80, "Ok"},
                                 {0x81, "Error-unspecified"},
                                 {0x82, "Error-service-denied"},
                                 {0x83, "Error-message-format-corrupt"},
                                 {0x84, "Error-sending-address-unresolved"},
                                 {0x85, "Error-message-not-found"},
                                 {0x86, "Error-network-problem"},
                                 {0x87, "Error-content-not-accepted"},
                                 {0x88, "Error-unsupported-message"},
                                 {0xC0, "Error-transient-failure"},
                                 {0xC1, "Error-transient-sending-address-unresolved"},
                                 {0xC2, "Error-transient-message-not-found"},
                                 {0xC3, "Error-transient-network-problem"},
                                 {0xC4, "Error-transient-partial-success"},
                                 {0xE0, "Error-permanent-failure"},
                                 {0xE1, "Error-permanent-service-denied"},
                                 {0xE2, "Error-permanent-message-format-corrupt"},
                                 {0xE3, "Error-permanent-sending-address-unresolved"},
                                 {0xE4, "Error-permanent-message-not-found"},
                                 {0xE5, "Error-permanent-content-not-accepted"},
                                 {0xE6, "Error-permanent-reply-charging-limitations-not-met"},
                                 {0xE7, "Error-permanent-reply-charging-request-not-accepted"},
                                 {0xE8, "Error-permanent-reply-charging-forwarding-denied"},
                                 {0xE9, "Error-permanent-reply-charging-not-supported"},
                                 {0xEA, "Error-permanent-address-hiding-not-supported"}};
// The lower octet is Hide here, so this list cannot be replaced by kYesNo, where the lower one is
// Yes.
constexpr V kSenderVisibility[] = {{0x80, "Hide"}, {0x81, "Show"}};
constexpr V kStatus[] = {{0x80, "Expired"},       {0x81, "Retrieved"},     {0x82, "Rejected"},
                         {0x83, "Deferred"},      {0x84, "Unrecognised"},  {0x85, "Indeterminate"},
                         {0x86, "Forwarded"},     {0x87, "Unreachable"}};
// The permanent errors are numbered differently in each status list: message-not-found is 0xE2
// here, 0xE3 in kStoreStatus and 0xE4 in kResponseStatus. The lists must stay separate, even
// though many texts are the same.
constexpr V kRetrieveStatus[] = {{0x80, "Ok"},
                                 {0xC0, "Error-transient-failure"},
                                 {0xC1, "Error-transient-message-not-found"},
                                 {0xC2, "Error-transient-network-problem"},
                                 {0xE0, "Error-permanent-failure"},
                                 {0xE1, "Error-permanent-service-denied"},
                                 {0xE2, "Error-permanent-message-not-found"},
                                 {0xE3, "Error-permanent-content-unsupported"}};
constexpr V kReadStatus[] = {{0x80, "Read"}, {0x81, "Deleted"}};
constexpr V kReplyCharging[] = {
    {0x80, "Requested"}, {0x81, "Requested-text"}, {0x82, "Accepted"}, {0x83, "Accepted-text"}};
constexpr V kMMState[] = {{0x80, "Draft"}, {0x81, "Sent"}, {0x82, "New"}, {0x83, "Retrieved"}, {0x84, "Forwarded"}};
// The row of 0xA4 gives the length of this list as a plain 3, so adding or removing an entry here
// means changing that number too.
constexpr V kMMFlags[] = {{0x80, "Add-token"}, {0x81, "Remove-token"}, {0x82, "Filter-token"}};
constexpr V kStoreStatus[] = {{0x80, "Success"},
                              {0xC0, "Error-transient-failure"},
                              {0xC1, "Error-transient-network-problem"},
                              {0xE0, "Error-permanent-failure"},
                              {0xE1, "Error-permanent-service-denied"},
                              {0xE2, "Error-permanent-message-format-corrupt"},
                              {0xE3, "Error-permanent-message-not-found"},
                              {0xE4, "Error-permanent-mmbox-full"}};
constexpr V kMboxTotals[] = {{0x80, "Message-total-token"}, {0x81, "Size-total-token"}};
constexpr V kMboxQuotas[] = {{0x80, "Message-quota-token"}, {0x81, "Size-quota-token"}};
constexpr V kRetrievalMode[] = {{0x80, "Manual"}};
constexpr V kContentClass[] = {{0x80, "text"},          {0x81, "image-basic"},  {0x82, "image-rich"},
                               {0x83, "video-basic"},   {0x84, "video-rich"},   {0x85, "megapixel"},
                               {0x86, "content-basic"}, {0x87, "content-rich"}};
// These texts contain spaces, and MmsFieldValueOctet compares the whole phrase, so a shortened
// form such as "corrupted" finds nothing.
constexpr V kCancelStatus[] = {{0x80, "Cancel Request Successfully received"}, {0x81, "Cancel Request corrupted"}};

using K = MmsValueKind;

// For fields without a list of words: values is null and the count 0, so both value functions run
// no loop for such a row and report that nothing was found.
constexpr MmsFieldRow Row(uint8_t code, const char* name, const char* mms_name, K kind, uint8_t since) {
  return MmsFieldRow{code, name, mms_name, kind, nullptr, 0, false, false, since};
}
// Takes the list by reference to an array, so its length N is deduced and cannot disagree with the
// list. number_when_unlisted is off unless a row asks for it; the rows for the response, message,
// retrieve and store statuses and the content class do.
template <size_t N>
constexpr MmsFieldRow Listed(uint8_t code, const char* name, const char* mms_name, K kind, const V (&values)[N],
                             uint8_t since, bool number_when_unlisted = false) {
  return MmsFieldRow{code, name, mms_name, kind, values, N, number_when_unlisted, false, since};
}
// Like Row, but with the second flag set. The row of 0xA4 needs that flag together with a value
// list, which none of the three helpers offers, so it is written out in full.
constexpr MmsFieldRow Words(uint8_t code, const char* name, const char* mms_name, K kind, uint8_t since) {
  return MmsFieldRow{code, name, mms_name, kind, nullptr, 0, false, true, since};
}

// The position of a row is its code minus 0x81, so codes whose value is of kind Ignored still need
// their row to keep the later ones in place. The two name columns can differ by more than the
// prefix, as with 0x90, "Read-reply" and "X-Mms-Read-Report"; the search by name accepts either.
constexpr MmsFieldRow kRows[] = {
    Row(0x81, "Bcc", "Bcc", K::Text, 0),
    Row(0x82, "Cc", "Cc", K::Text, 0),
    Row(0x83, "Content-Location", "X-Mms-Content-Location", K::Text, 0),
    Row(0x84, "Content-Type", "Content-Type", K::ContentType, 0),
    Row(0x85, "Date", "Date", K::Date, 0),
    Listed(0x86, "Delivery-report", "X-Mms-Delivery-Report", K::Token, kYesNo, 0),
    Row(0x87, "Delivery-time", "X-Mms-Delivery-Time", K::TimeValue, 0),
    Row(0x88, "Expiry", "X-Mms-Expiry", K::TimeValue, 0),
    Row(0x89, "From", "From", K::FromAddress, 0),
    Listed(0x8A, "Message-class", "X-Mms-Message-Class", K::Token, kMessageClass, 0),
    Row(0x8B, "Message-id", "Message-ID", K::Text, 0),
    Listed(0x8C, "Message-type", "X-Mms-Message-Type", K::Token, kMessageType, 0),
    Row(0x8D, "MMS-version", "X-Mms-MMS-Version", K::Version, 0),
    Row(0x8E, "Message-size", "X-Mms-Message-Size", K::LongInteger, 0),
    Listed(0x8F, "Priority", "X-Mms-Priority", K::Token, kPriority, 0),
    Listed(0x90, "Read-reply", "X-Mms-Read-Report", K::Token, kYesNo, 0),
    Listed(0x91, "Report-allowed", "X-Mms-Report-Allowed", K::Token, kYesNo, 0),
    Listed(0x92, "Response-status", "X-Mms-Response-Status", K::Token, kResponseStatus, 0, true),
    Row(0x93, "Response-text", "X-Mms-Response-Text", K::Text, 0),
    Listed(0x94, "Sender-visibility", "X-Mms-Sender-Visibility", K::Token, kSenderVisibility, 0),
    Listed(0x95, "Status", "X-Mms-Status", K::Token, kStatus, 0, true),
    Row(0x96, "Subject", "Subject", K::EncodedText, 0),
    Row(0x97, "To", "To", K::Text, 0),
    Row(0x98, "Transaction-id", "X-Mms-Transaction-Id", K::Text, 0),
    Listed(0x99, "X-Mms-Retrieve-Status", "X-Mms-Retrieve-Status", K::Token, kRetrieveStatus, 1, true),
    Words(0x9A, "X-Mms-Retrieve-Text", "X-Mms-Retrieve-Text", K::EncodedText, 1),
    Listed(0x9B, "X-Mms-Read-Status", "X-Mms-Read-Status", K::Token, kReadStatus, 1),
    Listed(0x9C, "X-Mms-Reply-Charging", "X-Mms-Reply-Charging", K::Token, kReplyCharging, 1),
    Row(0x9D, "X-Mms-Reply-Charging-Deadline", "X-Mms-Reply-Charging-Deadline", K::TimeValue, 1),
    Row(0x9E, "X-Mms-Reply-Charging-ID", "X-Mms-Reply-Charging-ID", K::Text, 1),
    Row(0x9F, "X-Mms-Reply-Charging-Size", "X-Mms-Reply-Charging-Size", K::LongInteger, 1),
    MmsFieldRow{0xA0, "X-Mms-Previously-Sent-By", "X-Mms-Previously-Sent-By", K::CountedAddress, nullptr, 0, false,
                true, 1},
    Row(0xA1, "X-Mms-Previously-Sent-Date", "X-Mms-Previously-Sent-Date", K::CountedDate, 1),
    Listed(0xA2, "X-Mms-Store", "X-Mms-Store", K::Token, kYesNo, 2),
    Listed(0xA3, "X-Mms-MM-State", "X-Mms-MM-State", K::Token, kMMState, 2),
    MmsFieldRow{0xA4, "X-Mms-MM-Flags", "X-Mms-MM-Flags", K::TokenText, kMMFlags, 3, false, true, 2},
    Listed(0xA5, "X-Mms-Store-Status", "X-Mms-Store-Status", K::Token, kStoreStatus, 2, true),
    Words(0xA6, "X-Mms-Store-Status-Text", "X-Mms-Store-Status-Text", K::EncodedText, 2),
    Listed(0xA7, "X-Mms-Stored", "X-Mms-Stored", K::Token, kYesNo, 2),
    Row(0xA8, "X-Mms-Attributes", "X-Mms-Attributes", K::Ignored, 2),
    Listed(0xA9, "X-Mms-Totals", "X-Mms-Totals", K::Token, kYesNo, 2),
    Listed(0xAA, "X-Mms-Mbox-Totals", "X-Mms-Mbox-Totals", K::TokenInteger, kMboxTotals, 2),
    Listed(0xAB, "X-Mms-Quotas", "X-Mms-Quotas", K::Token, kYesNo, 2),
    Listed(0xAC, "X-Mms-Mbox-Quotas", "X-Mms-Mbox-Quotas", K::TokenInteger, kMboxQuotas, 2),
    Row(0xAD, "X-Mms-Message-Count", "X-Mms-Message-Count", K::IntegerValue, 2),
    Row(0xAE, "Content", "Content", K::Ignored, 2),
    Row(0xAF, "X-Mms-Start", "X-Mms-Start", K::IntegerValue, 2),
    Row(0xB0, "Additional-headers", "Additional-headers", K::Ignored, 2),
    Listed(0xB1, "X-Mms-Distribution-Indicator", "X-Mms-Distribution-Indicator", K::Token, kYesNo, 2),
    Row(0xB2, "X-Mms-Element-Descriptor", "X-Mms-Element-Descriptor", K::Ignored, 2),
    Row(0xB3, "X-Mms-Limit", "X-Mms-Limit", K::IntegerValue, 2),
    Listed(0xB4, "X-Mms-Recommended-Retrieval-Mode", "X-Mms-Recommended-Retrieval-Mode", K::Token, kRetrievalMode,
           3),
    // The mode's explanatory text is written under the mode's own name.
    Words(0xB5, "X-Mms-Recommended-Retrieval-Mode", "X-Mms-Recommended-Retrieval-Mode-Text", K::EncodedText, 3),
    Words(0xB6, "X-Mms-Status-Text", "X-Mms-Status-Text", K::EncodedText, 3),
    Row(0xB7, "X-Mms-Applic-ID", "X-Mms-Applic-ID", K::Text, 3),
    Row(0xB8, "X-Mms-Reply-Applic-ID", "X-Mms-Reply-Applic-ID", K::Text, 3),
    Row(0xB9, "X-Mms-Aux-Applic-Info", "X-Mms-Aux-Applic-Info", K::Text, 3),
    Listed(0xBA, "X-Mms-Content-Class", "X-Mms-Content-Class", K::Token, kContentClass, 3, true),
    Listed(0xBB, "X-Mms-DRM-Content", "X-Mms-DRM-Content", K::Token, kYesNo, 3),
    Listed(0xBC, "X-Mms-Adaptation-Allowed", "X-Mms-Adaptation-Allowed", K::Token, kYesNo, 3),
    Row(0xBD, "X-Mms-Replace-ID", "X-Mms-Replace-ID", K::Text, 3),
    Row(0xBE, "X-Mms-Cancel-ID", "X-Mms-Cancel-ID", K::Text, 3),
    Listed(0xBF, "X-Mms-Cancel-Status", "X-Mms-Cancel-Status", K::Token, kCancelStatus, 3),
};

// Runs in the compiler through the static_assert below. Row 31, for example, must have the code
// 0x81 + 31 = 0xA0.
constexpr bool RowsInCodeOrder() {
  for (size_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i)
    if (kRows[i].code != 0x81 + i) return false;
  return true;
}
// FindMmsFieldByCode indexes the table without comparing the code it finds there, so a row out of
// place would silently give the wrong field. This stops the build instead. It checks the order
// only, not where the table ends.
static_assert(RowsInCodeOrder(), "one row per code from 0x81, in order");

constexpr std::string_view kPrefix = "X-Mms-";

// The sizes are compared first, so "Status" does not match the start of "Status-Text", and
// strncasecmp gets a length because a string_view need not end in a zero. The test for empty keeps
// a null data pointer away from it.
bool SameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || strncasecmp(a.data(), b.data(), a.size()) == 0);
}

// Removes the prefix once, in any case: "x-mms-status" gives "status". A name that is nothing but
// the prefix is returned unchanged, so the result is empty only when the name was.
std::string_view WithoutPrefix(std::string_view name) {
  if (name.size() > kPrefix.size() && SameNoCase(name.substr(0, kPrefix.size()), kPrefix))
    return name.substr(kPrefix.size());
  return name;
}

}  // namespace

std::span<const MmsFieldRow> MmsFieldRows() { return kRows; }

const MmsFieldRow* FindMmsFieldByCode(uint8_t code) {
  // These limits are the codes of the first and last row and are what keeps the index inside the
  // table. A row added at the end stays out of reach until 0xBF is raised with it.
  if (code < 0x81 || code > 0xBF) return nullptr;
  // Code 0x8C, for example, gives index 11, the row of Message-type.
  return &kRows[code - 0x81];
}

// Prefixes are dropped on both sides, so "Priority" and "X-Mms-Priority" find the same row, and so
// do "Read-reply" and "Read-Report". Returns null for an empty or unknown name.
const MmsFieldRow* FindMmsFieldByName(std::string_view name) {
  std::string_view bare = WithoutPrefix(name);
  if (bare.empty()) return nullptr;
  // The first match wins, which matters for "X-Mms-Recommended-Retrieval-Mode": 0xB4 and 0xB5 both
  // have it as their name, and the search gives 0xB4. The text field 0xB5 is found only by its
  // second name, the one ending in "-Text".
  for (const MmsFieldRow& row : kRows)
    if (SameNoCase(bare, WithoutPrefix(row.name)) || SameNoCase(bare, WithoutPrefix(row.mms_name))) return &row;
  return nullptr;
}

// Returns null when the octet is not in the row's list, and for a row without a list. With the row
// of Priority, 0x82 gives "high" and 0x83 gives null.
const char* MmsFieldValueText(const MmsFieldRow& row, uint8_t octet) {
  for (size_t i = 0; i < row.value_count; ++i)
    if (row.values[i].octet == octet) return row.values[i].text;
  return nullptr;
}

// The reverse of MmsFieldValueText, ignoring case: with the row of Priority, "HIGH" gives 0x82.
// The result is an int so that -1, for a text not in the list, stays apart from every possible
// octet; test for it before narrowing the result to a byte.
int MmsFieldValueOctet(const MmsFieldRow& row, std::string_view text) {
  for (size_t i = 0; i < row.value_count; ++i)
    if (SameNoCase(text, row.values[i].text)) return row.values[i].octet;
  return -1;
}
