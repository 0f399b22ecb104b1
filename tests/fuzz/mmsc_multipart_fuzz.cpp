// Any octets through the three multipart converters: WSP entries to MIME
// (mail routes and form uploads) and MIME entities to WSP, with the results
// fed back the other way. Nothing reads outside its input.
#include "mmsc/delivery/multipartconv.h"

#include <string>

#include "tests/fuzz/mmsc_mail_stubs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  const uint8_t* octets = reinterpret_cast<const uint8_t*>(input.data());
  MimeEntity mime;
  WspEntity wsp;
  switch (data[0] % 3) {
    case 0:
      if (ConvertWspMultipartToMime(octets, input.size(), &mime, data[0] & 4 ? "b" : nullptr, data[0] & 8,
                                    data[0] & 16)) {
        std::string entity = "Content-Type: " + mime.ContentType + "\r\n" + mime.Headers + "\r\n" + mime.Body;
        ConvertMimeMultipartToWsp(entity.data(), entity.size(), &wsp, nullptr, nullptr);
      }
      break;
    case 1:
      ConvertWspMultipartToMimeCharset(octets, input.size(), &mime, data[0] & 4 ? "b" : nullptr);
      break;
    default:
      ConvertMimeMultipartToWsp(input.data(), input.size(), &wsp, "reply", data[0] & 4 ? "app" : nullptr);
      break;
  }
  return 0;
}
