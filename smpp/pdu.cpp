#include "smpp/pdu.h"

#include <cstring>

#include "common/text.h"

size_t AppendSmppCString(uint8_t* pdu, size_t capacity, size_t* at, const char* text,
                         size_t max_chars) {
  if (!pdu || !at || *at >= capacity) return 0;
  size_t length = text ? strnlen(text, max_chars) : 0;
  size_t room = capacity - *at - 1;  // keep one octet for the terminator
  if (length > room) length = room;
  if (length) memcpy(pdu + *at, text, length);
  pdu[*at + length] = 0;
  *at += length + 1;
  return length + 1;
}

void ReadSmppResponseMessageId(const uint8_t* pdu, uint32_t length, char* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = '\0';
  if (!pdu || length <= kSmppHeaderLength) return;
  const char* body = reinterpret_cast<const char*>(pdu + kSmppHeaderLength);
  CopyBoundedN(out, body, strnlen(body, length - kSmppHeaderLength), size);
}
