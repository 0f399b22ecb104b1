/*
 * Builds the text that surrounds one DRM-packaged content: a head with an optional rights object,
 * then the caller's octets, then a tail. BuildDrmRightsXml and BuildDrmMessageHead need the same
 * id and content name, because the uid in the rights points at the content part through its
 * Content-ID. Boundaries depend on the id alone, so head and tail match when both get the same
 * one.
 */
#include "gateway/encoders/drmmessage.h"

#include <cstdio>

#include "common/text.h"
#include "common/xmlescape.h"

namespace {

// Pads with zeros to eight digits, so 0x1A2B gives "00001A2B".
std::string Hex8(uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", id);
  return text;
}

}  // namespace

std::string DrmBoundary(uint32_t id) { return "--drm-boundary-" + Hex8(id); }

std::string DrmContentName(const std::string& file_name) {
  std::string name = file_name;
  for (char& c : name) {
    // Without the cast, bytes from 128 up (UTF-8 names) would be negative where char is signed and
    // would be replaced as control characters.
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '_';
  }
  return name;
}

std::string BuildDrmRightsXml(const DrmPackageOptions& o, const std::string& content_name, uint32_t id) {
  std::string constraint = "<o-ex:constraint>";
  if (o.DRMConstraintCount != 0) {
    // The count is printed as unsigned: -1 would come out as 4294967295.
    constraint += "<o-dd:count>" + std::to_string(static_cast<uint32_t>(o.DRMConstraintCount)) + "</o-dd:count>";
  }
  if (o.DRMConstraintStart[0] || o.DRMConstraintEnd[0]) {
    constraint += "<o-dd:datetime>";
    if (o.DRMConstraintStart[0]) constraint += "<o-dd:start>" + XmlEscaped(o.DRMConstraintStart) + "</o-dd:start>";
    if (o.DRMConstraintEnd[0]) constraint += "<o-dd:end>" + XmlEscaped(o.DRMConstraintEnd) + "</o-dd:end>";
    constraint += "</o-dd:datetime>";
  }
  if (o.DRMConstraintInterval[0]) {
    constraint += "<o-dd:interval>" + XmlEscaped(o.DRMConstraintInterval) + "</o-dd:interval>";
  }
  constraint += "</o-ex:constraint>";

  std::string xml =
      "<o-ex:rights xmlns:o-ex=\"http://odrl.net/1.1/ODRL-EX\" xmlns:o-dd=\"http://odrl.net/1.1/ODRL-DD\""
      " xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#/\">"
      "<o-ex:context><o-dd:version>1.0</o-dd:version></o-ex:context>"
      "<o-ex:agreement><o-ex:asset><o-ex:context><o-dd:uid>cid:";
  xml += XmlEscaped(content_name) + "@" + Hex8(id);
  xml += "</o-dd:uid></o-ex:context></o-ex:asset><o-ex:permission>";
  const struct {
    int32_t set;
    const char* name;
  } permissions[] = {{o.DRMPermissionPlay, "play"},
                     {o.DRMPermissionDisplay, "display"},
                     {o.DRMPermissionExecute, "execute"},
                     {o.DRMPermissionPrint, "print"}};
  for (const auto& p : permissions) {
    // The constraint was built once above, so a count of 3 appears under each permission that is
    // set.
    if (!p.set) continue;
    xml += std::string("<o-dd:") + p.name + ">" + constraint + "</o-dd:" + p.name + ">";
  }
  xml += "</o-ex:permission></o-ex:agreement></o-ex:rights>";
  return xml;
}

std::string BuildDrmMessageHead(const DrmPackageOptions& o, const std::string& media_type,
                                const std::string& content_name, uint32_t id, const std::string* rights,
                                bool wbxml) {
  std::string boundary = DrmBoundary(id);
  std::string head = boundary + "\r\n";
  if (rights) {
    head += wbxml ? "Content-type: application/vnd.oma.drm.rights+wbxml\r\n"
                  : "Content-type: application/vnd.oma.drm.rights+xml\r\n";
    head += "Content-Transfer-Encoding: binary\r\n\r\n";
    head += *rights;
    head += "\r\n" + boundary + "\r\n";
  }
  // The cleaning here keeps a line break inside the media type from starting a header line of its
  // own.
  head += "Content-type: " + DrmContentName(media_type) + "\r\n";
  head += "Content-Transfer-Encoding: binary\r\n";
  // The name is written as given, so callers pass one that has been through DrmContentName.
  if (o.DRMRestrict) head += "Content-ID: <" + content_name + "@" + Hex8(id) + ">\r\n";
  head += "\r\n";
  return head;
}

// The leading CRLF separates the boundary from the content's last octet; the "--" after it marks
// the end of the multipart body.
std::string BuildDrmMessageTail(uint32_t id) { return "\r\n" + DrmBoundary(id) + "--\r\n"; }

bool IsDrmPackageableType(const std::string& media_type) {
  // "text/" is matched as a prefix, while application/smil is compared as a whole; both ignore
  // case.
  if (TextStartsWithNoCase(media_type.c_str(), "text/")) return false;
  return CompareTextNoCase(media_type.c_str(), "application/smil") != 0;
}
