// The texts of the UCP/EMI library's result codes: the error codes of the
// SMSC's negative results, and the library's own.
#pragma once

// The text for code; "Unknown error %d" for a code without one. The text
// stays valid until the same thread asks for another unknown code.
const char* UcpErrorText(int code);
