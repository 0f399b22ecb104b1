/*
 * Turns a codec fault code into a short fixed English text for messages; the strings are literals,
 * so the caller never frees them.
 */
#include "smpp/pducodec.h"

const char* SmppCodecErrorText(SmppCodecError error) {
  switch (error) {
    case SmppCodecError::None: return "no fault";
    case SmppCodecError::ShortPdu: return "PDU shorter than its header";
    case SmppCodecError::LengthMismatch: return "command_length is not the PDU's length";
    case SmppCodecError::WrongCommand: return "unexpected command_id";
    case SmppCodecError::FieldPastEnd: return "field past the end of the PDU";
    case SmppCodecError::UnterminatedString: return "text without its terminator";
    case SmppCodecError::StringTooLong: return "field longer than its maximum";
    case SmppCodecError::OctetsPastEnd: return "length past the end of the PDU";
    case SmppCodecError::StrayOctet: return "stray octet before the optional parameters";
    // Also covers one to three octets left after the last parameter, too few for a tag and length.
    case SmppCodecError::TlvOverrun: return "optional parameter past the end of the PDU";
    case SmppCodecError::ValueTooLong: return "value too long for its field";
    case SmppCodecError::BufferTooSmall: return "PDU too long";
  }
  // Reached only by a value outside the enumerators.
  return "unknown fault";
}
