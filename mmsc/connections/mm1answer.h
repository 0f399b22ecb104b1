// The reading of the answer another MMS centre gives to an m-send-req
// posted by an MM1 route: the outcome, the remote message id (from the
// m-send-conf body or the vendor header) and the debug lines. Works on the
// bytes alone, so any answer can be read safely.
#pragma once

#include <cstddef>

#include "mmsc/connections/eaifanswer.h"

// Reads a complete HTTP answer (length bytes, need not end in NUL) to an
// m-send-req; via_gateway: it came through a WAP gateway, where an answer
// without Content-Type is always a rejection.
EaifAnswer ReadMm1Answer(const char* response, size_t length, bool via_gateway);
