// OMA DRM messages (".dm"): forward lock, or combined delivery with an ODRL
// rights object written as XML or compiled to WBXML. Pure text building; the
// files are the caller's (gateway/media/mmsfiles.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the request processor takes from a send-MMS request.
struct DrmPackageOptions {
  int32_t MMSForwardLock = 0;  // not read here: every packaged message is locked
  int32_t DRMRestrict = 0;     // write a rights object
  int32_t DRMRestrictTextXML = 0;  // the rights as XML, else WBXML
  int32_t DRMPermissionPlay = 0;
  int32_t DRMPermissionDisplay = 0;
  int32_t DRMPermissionExecute = 0;
  int32_t DRMPermissionPrint = 0;
  int32_t DRMConstraintCount = 0;  // 0: none
  // ODRL date-time and duration texts, passed through; empty: none.
  char DRMConstraintStart[51] = "";
  char DRMConstraintEnd[51] = "";
  char DRMConstraintInterval[51] = "";
};

// The boundary line's text without its CRLF: "--drm-boundary-" and the id
// as eight upper-case hex digits.
std::string DrmBoundary(uint32_t id);

// The content's name as it goes into the Content-ID and the rights' uid:
// control characters (which would end or add a header line) become "_".
std::string DrmContentName(const std::string& file_name);

// The rights object, one line of XML: one uid "cid:<name>@<id>" and, in the
// order play, display, execute, print, each permission that is set with the
// same constraint (empty when there is none). Texts are escaped for XML.
std::string BuildDrmRightsXml(const DrmPackageOptions& options, const std::string& content_name,
                              uint32_t id);

// Everything of the message in front of the content's octets: the boundary,
// the rights part when rights is given (wbxml says which type it has), the
// content part's headers (with a Content-ID when DRMRestrict is set) and the
// empty line. The tail follows the content.
std::string BuildDrmMessageHead(const DrmPackageOptions& options, const std::string& media_type,
                                const std::string& content_name, uint32_t id, const std::string* rights,
                                bool wbxml);
std::string BuildDrmMessageTail(uint32_t id);

// Whether content of this media type is packaged at all: text/* and
// application/smil never are.
bool IsDrmPackageableType(const std::string& media_type);
