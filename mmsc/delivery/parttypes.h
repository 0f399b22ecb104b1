// The content types of a submitted MMS PDU's body parts, walked without
// reading past the PDU: a pure routine for the block-list check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Calls visit(part number from 1, content type) for each body part of a
// multipart PDU, in order, until visit returns true (the walk then returns
// true). A PDU whose body is not multipart is one part of the message's own
// content type. The walk stops (false) at the end of the PDU, at a header
// field or a part whose lengths run past it, or at a sum that wraps; the
// entry count is read as a uintvar.
bool VisitMmsPartTypes(const uint8_t* pdu, size_t length,
                       const std::function<bool(unsigned part, const std::string& type)>& visit);
