// The texts of the CIMD2 library's result codes: the error codes (parameter
// 900) of the SMSC's answers, and the library's own.
#pragma once

// The text for code; "Unknown error %d" for a code without one (valid until
// the same thread asks for another unknown code).
const char* CimdErrorText(int code);
