// Frames of a wire protocol judged by tshark's dissectors: the bytes become
// one TCP segment of a capture (text2pcap) to a port that tshark is told to
// decode as the protocol, and tshark prints the named fields.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// The values of fields ("ucp.parm.AdC", ...) in the one frame of bytes,
// dissected as proto ("ucp", "cimd"); a field tshark did not show is empty,
// one it showed several times has its values separated by commas.
// An empty vector when a tool failed (*error says why).
std::vector<std::string> TsharkFields(const std::string& bytes, const std::string& proto,
                                      const std::vector<std::string>& fields, std::string* error);

}  // namespace testsupport
