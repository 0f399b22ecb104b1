// The service indication that announces an external user's message page,
// built by the delivery branch, beside libwbxml2's encoder (Debian's
// libwbxml2-dev) compiling the same document from its XML, in one run.
// Prints each side's documents per second and the ratio ours / libwbxml2.
//
//   pagepush_bench [documents]      (default 20000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mmsc/delivery/externaltexts.h"

extern "C" {
#include <wbxml/wbxml.h>
#include <wbxml/wbxml_conv.h>
}

namespace {

const char kAddress[] = "http://mmsc.example.com:8080/20261217/15/0A1B2C3D.WML?id=%2b447700900123";
const char kText[] = "Ann Example - Holiday pictures from the beach";

double PerSecond(long n, std::chrono::steady_clock::duration d) {
  double s = std::chrono::duration<double>(d).count();
  return s > 0 ? n / s : 0;
}

}  // namespace

int main(int argc, char** argv) {
  long n = argc > 1 ? std::atol(argv[1]) : 20000;
  if (n <= 0) n = 20000;
  size_t sink = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < n; ++i) sink += ServiceIndicationHex(kAddress, kText).size();
  auto ours = std::chrono::steady_clock::now() - t0;

  std::string xml = std::string("<?xml version=\"1.0\"?>\n<!DOCTYPE si PUBLIC \"-//WAPFORUM//DTD SI 1.0//EN\" "
                                "\"http://www.wapforum.org/DTD/si.dtd\">\n<si><indication href=\"") +
                    kAddress + "\">" + kText + "</indication></si>";
  t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < n; ++i) {
    WBXMLConvXML2WBXML* conv = nullptr;
    if (wbxml_conv_xml2wbxml_create(&conv) != WBXML_OK) return 1;
    WB_UTINY* wbxml = nullptr;
    WB_ULONG length = 0;
    if (wbxml_conv_xml2wbxml_run(conv, (WB_UTINY*)xml.data(), xml.size(), &wbxml, &length) != WBXML_OK) return 1;
    sink += length;
    std::free(wbxml);
    wbxml_conv_xml2wbxml_destroy(conv);
  }
  auto peer = std::chrono::steady_clock::now() - t0;
  double a = PerSecond(n, ours), b = PerSecond(n, peer);
  std::printf("documents %ld\nours %.0f/s\nlibwbxml2 %.0f/s\nratio %.2f\n(%zu)\n", n, a, b, b > 0 ? a / b : 0.0,
              sink);
  return 0;
}
