/*
 * Checks a client's address against a mask list: each named check takes its list from the current
 * configuration when called and leaves the matching, and the answer for an empty list, to one
 * shared function.
 */
#include "mmsc/connections/clientlists.h"

#include "mmsc/core/mmscsettings.h"
#include "store/addresses.h"

bool IsAddressInMmscList(const char* list, const char* address, bool empty_allows) {
  // A missing address is refused first, so even an empty list that admits everyone does not admit
  // it.
  if (!address) return false;
  std::vector<std::string_view> entries = MmscListEntries(list);
  if (entries.empty()) return empty_allows;
  for (std::string_view entry : entries) {
    std::string mask(entry);
    if (AddressMatchesMask(mask.c_str(), address)) return true;
  }
  return false;
}

bool IsAdminClientAllowed(const char* address) {
  return IsAddressInMmscList(CurrentMmscConfig()->Values.AdminIPAddressList, address, true);
}

bool IsSMTPClientAllowed(const char* address) {
  return IsAddressInMmscList(CurrentMmscConfig()->Values.SMTPIPAddressList, address, true);
}

bool IsMMSCClientAllowed(const char* address) {
  return IsAddressInMmscList(CurrentMmscConfig()->Values.MMSCIPRestrict, address, true);
}

bool IsMSISDNGatewayAllowed(const char* address) {
  return IsAddressInMmscList(CurrentMmscConfig()->Values.MSISDNHeaderGateways, address, false);
}
