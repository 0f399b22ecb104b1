// What the HTTP SMSC links and the SDK client links compute without a
// socket: the user data header's ports and elements, the header without its
// concatenation elements, the long-message part names, the CDMA WAP
// segments, the request text from a URL template (every tag filled in one
// pass), its masked copy for the log, and the evaluation of the SMSC's
// reply (status, reply texts, keep-alive, the SMSC's message id).
//
// The link (gateway/links/httplink.*) does the sockets, the queue files and
// the settings; everything here is a pure function of its arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The longest request an HTTP link sends; a longer one fails for good
// rather than go out cut.
inline constexpr size_t kHttpLinkRequestMax = 8192;
// The most parts a long message may have (a part number is one octet).
inline constexpr uint32_t kHttpLinkMaxParts = 255;

// ---- The user data header ---------------------------------------------------------

struct UdhFacts {
  bool PortAddressed = false;  // a 16-bit application port element with a destination port
  uint16_t DestinationPort = 0;
  uint16_t SourcePort = 0;
  bool Concatenated = false;   // an element 0x00 or 0x08
  bool OtherElement = false;   // an element other than 0x00, 0x05 and 0x08
};

// Reads the header's length octet (capped at 99 octets), decodes that many
// octets (stopping at a non-hex character) and walks its elements.
UdhFacts InspectUdh(const char* udh_hex);

// The header without its concatenation elements (0x00, 0x08), as hex text
// with its new length first; "" when nothing is left. The length is capped
// at 149 octets; an element that runs past the end cuts the header there.
std::string UdhWithoutConcatenation(const char* udh_hex);

// The header's length in octets, from its first two hex digits plus the
// length octet itself; 0 for an empty header. The fill offset of 7-bit
// text after it.
int UdhOctets(const char* udh_hex);

// ---- Long-message part names -------------------------------------------------------

// "SAR-<prefix>-<ref hex>-<count>-<number>.<ext>" (any case), read from the
// end so that a prefix holding "-" stays whole. prefix receives "SAR-" and
// what follows up to the reference's "-". False when the name is not a part
// (not "SAR-", too few fields, a count or number of 0).
bool ParseSarPartName(const char* file_name, std::string* prefix, uint32_t* reference, uint32_t* count,
                      uint32_t* number);

// ---- CDMA WAP segments -------------------------------------------------------------

// CDMASizeLimit as used: values below 8 leave no room for data and count as
// 112, the default.
int32_t CdmaSizeLimit(int32_t configured);
// The number of segments for data_octets octets, at least 1.
uint32_t CdmaSegmentCount(size_t data_octets, int32_t size_limit);
// Segment index (from 0) of count as hex text: "00", the count, the index,
// in segment 0 the source and destination ports, then its share of the data
// (data_hex is the whole message's data).
std::string CdmaWapSegment(std::string_view data_hex, uint32_t index, uint32_t count, uint16_t source_port,
                           uint16_t destination_port, int32_t size_limit);

// ---- Tags ----------------------------------------------------------------------------

// A value percent-encoded for a URL: letters, digits and
// $ ' ( ) - . / : = @ [ ] ^ _ ` { | } ~ stay, every other byte becomes "%XX".
std::string UrlEncodeValue(std::string_view value);
// "@@UDHBin@@"/"@@DataBin@@": hex text with "%" before every pair (a last
// single digit gets a "0"); a value that is not hex is percent-encoded
// instead, so no text can split the request.
std::string HexAsPercentPairs(std::string_view hex);

// One tag's value as it goes into the request (already encoded).
struct TagValue {
  std::string Name;   // without the "@@", compared without regard to case
  std::string Value;
};

// The template with every "@@name@@" marker that names a value replaced by
// it, in one pass from left to right: a value's own text is never searched
// for markers again, so a text holding "@@SubmitPassword@@" is sent as
// those characters. A marker that names no value stays as it is.
std::string FillTemplate(std::string_view text, const std::vector<TagValue>& values);
// True when the template holds the marker "@@name@@" (any case).
bool TemplateHasTag(std::string_view text, std::string_view name);

// ---- The request ----------------------------------------------------------------------

struct HttpLinkTarget {
  std::string Host;  // the SMSC or SDK client
  uint16_t Port = 0;
  bool UseTls = false;
  bool ThroughProxy = false;   // a proxy without TLS takes the absolute URL
  std::string Banner;          // the gateway's User-Agent
  bool BasicAuth = false;
  std::string UserName, Password;
  bool KeepAlive = false;
};

// "host" or "host:port" as the Host header names the target: without the
// port when it is 80 without TLS or 443 with TLS.
std::string HostText(const HttpLinkTarget& target);
// The whole request: request line, User-Agent, Host, the Basic credentials
// when asked, Accept, Connection and the blank line; path_query is the
// filled template.
std::string BuildHttpLinkRequest(const HttpLinkTarget& target, std::string_view path_query);
// A copy for the log with every secret (as given, percent-encoded and the
// Basic credentials) shown as "****".
std::string MaskHttpLinkRequest(std::string_view request, const std::vector<std::string>& secrets);

// ---- The reply ------------------------------------------------------------------------

struct HttpReplyRules {
  bool CheckTexts = true;                  // the SDK links accept any 2xx
  std::vector<std::string> FailureTexts;   // ParseFailure, ParseFailure1, ...
  std::vector<std::string> SuccessTexts;   // ParseSuccess, ParseSuccess1, ...
  std::string IdPrefix = "MessageID=";
  bool KeepAliveAsked = false;
};

enum class HttpReplyOutcome { Accepted, Retry, Permanent };

struct HttpReplyResult {
  int Status = 0;
  HttpReplyOutcome Outcome = HttpReplyOutcome::Retry;
  bool KeepConnection = false;  // with KeepAliveAsked: the SMSC keeps it open
  std::string Error;            // the failure's text
  std::string SmscId;           // after IdPrefix, for an accepted reply
};

// Evaluates a whole reply (header block and body, NUL-terminated text of
// length bytes).
HttpReplyResult EvaluateHttpLinkReply(const char* reply, size_t length, const HttpReplyRules& rules);
// The SMSC's message id: the text after prefix (found anywhere, any case),
// blanks skipped, up to a blank, control character, "<" or ">", at most 149
// characters, without trailing ".", "," and ";".
std::string FindSmscMessageId(std::string_view reply, std::string_view prefix);
