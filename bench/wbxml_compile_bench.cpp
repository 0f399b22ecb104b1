// The XML-to-WBXML compilers beside libwbxml2's encoder (Debian's
// libwbxml2-dev) on the same documents in the same run: a service
// indication, a 2 KB OTA settings document and a SyncML message. Each
// benchmark reports documents per second (items_per_second); the ratio of
// ours to libwbxml2's goes in the notes of a change.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DOXEL_BUILD_BENCH=ON
//   cmake --build build-bench --target wbxml_compile_bench && build-bench/bin/wbxml_compile_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gateway/encoders/wbxmlcompile.h"

extern "C" {
#include <wbxml/wbxml.h>
#include <wbxml/wbxml_conv.h>
}

namespace {

// Runs the same XML documents through two encoders and counts the documents each finishes per
// second. The documents are built once at start-up, and each pair of registrations at the end
// gives one of them to a compiler function through Ours and to libwbxml2 through Libwbxml. Ours
// reuses one output buffer for all iterations, while Libwbxml creates a converter and receives a
// new result buffer each time, inside the timed loop.
const std::string kSi =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE si PUBLIC \"-//WAPFORUM//DTD SI 1.0//EN\" \"http://www.wapforum.org/DTD/si.dtd\">\n"
    "<si><indication href=\"http://www.example.com/news/today.wml\" si-id=\"news-4711\" "
    "created=\"2026-12-17T10:20:30Z\" si-expires=\"2026-12-18T10:20:30Z\" action=\"signal-high\">"
    "Today's headlines &amp; weather</indication></si>";

std::string OtaSettings() {
  std::string doc =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE CHARACTERISTIC-LIST SYSTEM \"/DTD/characteristic_list.xml\">\n"
      "<CHARACTERISTIC-LIST>";
  // The size is tested before each entry, so the last one may run past 1900; the fixed tail then
  // brings the document to about 2 KB. The counter gives each entry its own proxy address and
  // access point name.
  for (int i = 0; doc.size() < 1900; ++i) {
    std::string n = std::to_string(i);
    doc += "<CHARACTERISTIC TYPE=\"ADDRESS\"><PARM NAME=\"BEARER\" VALUE=\"GPRS\"/>"
           "<PARM NAME=\"PROXY\" VALUE=\"10.0.0." + n + "\"/><PARM NAME=\"GPRS_ACCESSPOINTNAME\" "
           "VALUE=\"internet" + n + ".example.net\"/><PARM NAME=\"PORT\" VALUE=\"9201\"/></CHARACTERISTIC>";
  }
  doc += "<CHARACTERISTIC TYPE=\"URL\" VALUE=\"http://wap.example.com/\"/>"
         "<CHARACTERISTIC TYPE=\"NAME\"><PARM NAME=\"NAME\" VALUE=\"Example WAP\"/></CHARACTERISTIC>"
         "</CHARACTERISTIC-LIST>";
  return doc;
}
const std::string kOta = OtaSettings();

const std::string kSyncML =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE SyncML PUBLIC \"-//SYNCML//DTD SyncML 1.1//EN\" "
    "\"http://www.syncml.org/docs/syncml_represent_v11_20020213.dtd\">\n"
    "<SyncML><SyncHdr><VerDTD>1.1</VerDTD><VerProto>SyncML/1.1</VerProto><SessionID>1</SessionID>"
    "<MsgID>1</MsgID><Target><LocURI>http://sync.example.com/sync</LocURI></Target><Source>"
    "<LocURI>IMEI:490154203237518</LocURI></Source><Meta><MaxMsgSize>8000</MaxMsgSize></Meta></SyncHdr>"
    "<SyncBody><Alert><CmdID>1</CmdID><Data>200</Data><Item><Target><LocURI>./contacts</LocURI></Target>"
    "<Source><LocURI>./C\\Contacts.cdb</LocURI></Source><Meta><Anchor><Last>20261216T101010Z</Last>"
    "<Next>20261217T101010Z</Next></Anchor></Meta></Item></Alert><Final/></SyncBody></SyncML>";

void Ours(benchmark::State& state, WbxmlCompiler compiler, const std::string& xml) {
  // Allocated outside the timed loop, with four output bytes for each input byte and 1024 to
  // spare: a document of 500 characters gets 3024.
  std::vector<uint8_t> out(xml.size() * 4 + 1024);
  uint32_t length = 0;
  for (auto _ : state) {
    uint32_t n = compiler(xml.c_str(), out.data(), static_cast<uint32_t>(out.size()), &length, true, true,
                          nullptr, nullptr);
    if (n == 0) state.SkipWithError("compile failed");
    // Makes the output count as used, so the optimiser cannot drop the work that produced it.
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void Libwbxml(benchmark::State& state, const std::string& xml) {
  for (auto _ : state) {
    WBXMLConvXML2WBXML* conv = nullptr;
    if (wbxml_conv_xml2wbxml_create(&conv) != WBXML_OK) {
      state.SkipWithError("no converter");
      break;
    }
    // Starts as null, so the free below does nothing if the run fails without setting it.
    WB_UTINY* wbxml = nullptr;
    WB_ULONG length = 0;
    // The cast drops const to match the parameter type; the length leaves out the terminating NUL.
    WBXMLError rc = wbxml_conv_xml2wbxml_run(conv, (WB_UTINY*)xml.data(), xml.size(), &wbxml, &length);
    if (rc != WBXML_OK) state.SkipWithError("libwbxml2 failed");
    benchmark::DoNotOptimize(wbxml);
    // The result belongs to the caller, so it is released in each pass, apart from the converter.
    std::free(wbxml);
    wbxml_conv_xml2wbxml_destroy(conv);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

// The second argument becomes part of the name, so the results to compare read Ours/si and
// Libwbxml/si.
BENCHMARK_CAPTURE(Ours, si, PushSICompile, kSi);
BENCHMARK_CAPTURE(Libwbxml, si, kSi);
BENCHMARK_CAPTURE(Ours, ota_2k, OTACompile, kOta);
BENCHMARK_CAPTURE(Libwbxml, ota_2k, kOta);
BENCHMARK_CAPTURE(Ours, syncml, SyncMLCompile, kSyncML);
BENCHMARK_CAPTURE(Libwbxml, syncml, kSyncML);

BENCHMARK_MAIN();
