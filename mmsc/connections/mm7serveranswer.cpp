/*
 * Turns the outcome of a handled request into the XML document the provider reads.
 * BuildMm7ServerAnswer picks one of four builders by the kind of the request, and each builder
 * treats an empty Error as success and anything else as failure with that text as detail. The
 * transaction id is escaped once, up front, and passed to the builders ready for use, while they
 * escape the other variable texts themselves through X. Line breaks are taken out last, from the
 * finished document, so the builders need not care about them.
 */
#include "mmsc/connections/mm7serveranswer.h"

#include <vector>

#include "common/xmlescape.h"
#include "mmsc/connections/mm7xml.h"

namespace {

constexpr char kSoapEnvelope[] = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr char kSoapEncoding[] = "http://schemas.xmlsoap.org/soap/encoding/";
constexpr char kRel5Namespace[] = "http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-0";

// Escapes markup characters and drops control characters, which XML 1.0 mostly does not permit
// even when escaped.
std::string X(const std::string& text) { return XmlEscaped(text, kXmlDropControls); }

// Providers on the schemas named by OldIds get the id in encoded form, and Report decodes it again
// when they send it back. The buffer allows six output characters for each input character plus
// the NUL.
std::string IdText(const std::string& id, bool old_ids) {
  if (!old_ids) return id;
  std::vector<char> out(id.size() * 6 + 1);
  EncodeMM7Id(id.c_str(), out.data(), out.size());
  return out.data();
}

// The element name follows both result and kind: a failed DeliverReq gives VASPErrorRsp, and every
// other failure RSErrorRsp. On success Kind None gives SubmitRsp, because SubmitReq is stored as
// None. The transaction argument is already escaped; a second pass would turn "&amp;" into
// "&amp;amp;".
std::string ThreeGpp(const Mm7Outcome& o, const Mm7AccountSettings& s, const std::string& transaction) {
  const bool ok = o.Error.empty();
  std::string name;
  if (!ok) {
    name = o.Kind == Mm7RequestKind::DeliverReq ? "VASPErrorRsp" : "RSErrorRsp";
  } else if (o.Kind == Mm7RequestKind::ReadReplyReq) {
    name = "ReadReplyRsp";
  } else if (o.Kind == Mm7RequestKind::DeliveryReportReq) {
    name = "DeliveryReportRsp";
  } else if (o.Kind == Mm7RequestKind::DeliverReq) {
    name = "DeliverRsp";
  } else {
    name = "SubmitRsp";
  }
  const std::string ns = X(s.Schema);
  std::string a = "<?xml version=\"1.0\" ?>\r\n";
  a += std::string("<env:Envelope xmlns:env=\"") + kSoapEnvelope + "\">\r\n<env:Header>\r\n";
  a += "<TransactionID xmlns=\"" + ns + "\" env:mustUnderstand=\"1\">" + transaction + "</TransactionID>\r\n";
  a += "</env:Header>\r\n<env:Body>\r\n";
  a += "<" + name + " xmlns=\"" + ns + "\">\r\n";
  a += "<MM7Version>" + X(s.Version) + "</MM7Version>\r\n<Status>\r\n";
  if (ok) {
    a += "<StatusCode>1000</StatusCode>\r\n<StatusText>Success</StatusText>\r\n";
  } else {
    a += "<StatusCode>4003</StatusCode>\r\n<StatusText>Unsupported Operation</StatusText>\r\n";
    a += "<Details>" + X(o.Error) + "</Details>\r\n";
  }
  a += "</Status>\r\n";
  // Sent for a DeliverReq whether it succeeded or failed, but only when the account has a service
  // code.
  if (o.Kind == Mm7RequestKind::DeliverReq && !s.ServiceCode.empty()) {
    a += "<ServiceCode>" + X(s.ServiceCode) + "</ServiceCode>";
  }
  // Only a submission returns an id: delivery and report answers have other kinds. NoMessageId
  // leaves it out for schemas listed there.
  if (ok && o.Kind == Mm7RequestKind::None && !o.MessageId.empty() && !s.NoMessageId()) {
    a += "<MessageID>" + X(IdText(o.MessageId, s.OldIds())) + "</MessageID>\r\n";
  }
  a += "</" + name + ">\r\n</env:Body>\r\n</env:Envelope>\r\n";
  return a;
}

// Takes no account settings, so the version is fixed and the message id goes out unencoded,
// whatever schema the account has.
std::string Ericsson(const Mm7Outcome& o, const std::string& transaction) {
  const bool ok = o.Error.empty();
  const bool deliver = o.Kind == Mm7RequestKind::MultiMediaDeliver;
  const std::string element = deliver ? "MultiMediaDeliverResponse" : "MultiMediaSubmitResponse";
  // Writes value as it is, so each caller passes a constant or text that was already escaped.
  auto line = [](const char* name, const std::string& value) {
    return std::string("<") + name + " xsi:type=\"xsd:string\">" + value + "</" + name + ">\r\n";
  };
  std::string a = "<?xml version='1.0' encoding='UTF-8'?>\r\n";
  a += std::string("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"") + kSoapEnvelope +
       "\" xmlns:xsi=\"http://www.w3.org/1999/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/1999/XMLSchema\">\r\n";
  a += "<SOAP-ENV:Header>\r\n";
  a += std::string("<MM7Header SOAP-ENV:encodingStyle=\"") + kSoapEncoding + "\" xmlns:ns1=\"urn:xml-MM7Header\">\r\n";
  a += line("Transaction-ID", transaction);
  a += "</MM7Header>\r\n</SOAP-ENV:Header>\r\n<SOAP-ENV:Body>\r\n";
  a += "<" + element + " SOAP-ENV:encodingStyle=\"" + kSoapEncoding + "\" xmlns=\"" +
       (deliver ? "urn:MM7Deliver.Res" : "urn:MM7Submit.Res") + "\">\r\n";
  a += line("Version", "5.3.0");
  a += line("Message-Type", deliver ? "MM7Deliver.Res" : "MM7Submit.Res");
  if (ok && !deliver && !o.MessageId.empty()) a += line("Message-ID", X(o.MessageId));
  a += line("Request-Status", ok ? "1000" : "4003");
  a += line("Request-Status-Text", ok ? std::string("OK") : "Unsupported request -" + X(o.Error));
  a += "</" + element + ">\r\n</SOAP-ENV:Body>\r\n</SOAP-ENV:Envelope>\r\n";
  return a;
}

// The namespace is the fixed kRel5Namespace, not the account's Schema; of the settings only the
// version and the id encoding have an effect here. A successful deliverRequest gets no Message-ID.
std::string Early(const Mm7Outcome& o, const Mm7AccountSettings& s, const std::string& transaction) {
  const bool ok = o.Error.empty();
  const bool deliver = o.Kind == Mm7RequestKind::DeliverRequest;
  const std::string element = deliver ? "mm7:deliverResponse" : "mm7:submitResponse";
  std::string a = "<?xml version='1.0' encoding='UTF-8'?>\r\n";
  a += std::string("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"") + kSoapEnvelope +
       "\" xmlns:xsi=\"http://www.w3.org/1999/XMLSchema-instance\" "
       "xmlns:env=\"http://schemas.xmlsoap.org/soap/soap-envelope\" "
       "xmlns:xsd=\"http://www.w3.org/1999/XMLSchema\">\r\n";
  a += "<SOAP-ENV:Header>\r\n";
  a += std::string("<mm7:Transaction-ID xmlns:mm7=\"") + kRel5Namespace + "\" SOAP-ENV:mustUnderstand=\"1\">" +
       transaction + "</mm7:Transaction-ID>\r\n";
  a += "</SOAP-ENV:Header>\r\n<SOAP-ENV:Body>\r\n";
  a += "<" + element + " xmlns=\"" + kRel5Namespace + "\" xmlns:mm7=\"" + kRel5Namespace + "\">\r\n";
  a += "<MM7-Version>" + X(s.Version) + "</MM7-Version>\r\n";
  if (ok) {
    a += "<Request-Status>1000</Request-Status>\r\n<Status-Text>Success - OK</Status-Text>\r\n";
  } else {
    a += "<Request-Status>4003</Request-Status>\r\n<Status-Text>Unsupported Operation - " + X(o.Error) +
         "</Status-Text>\r\n";
  }
  if (ok && !deliver && !o.MessageId.empty()) {
    a += "<Message-ID>" + X(IdText(o.MessageId, s.OldIds())) + "</Message-ID>\r\n";
  }
  a += "</" + element + ">\r\n</SOAP-ENV:Body>\r\n</SOAP-ENV:Envelope>\r\n";
  return a;
}

// PAP ties the answer to the request by push-id instead of the transaction id, so "unknown" stands
// in when the request had none. The message id is given only on success.
std::string Pap(const Mm7Outcome& o, const Mm7AccountSettings& s) {
  std::string a = "<?xml version=\"1.0\"?>\r\n";
  a += "<!DOCTYPE pap PUBLIC \"-//WAPFORUM//DTD PAP 2.0//EN\" \"http://www.wapforum.org/DTD/pap_2.0.dtd\">\r\n";
  a += "<pap>\r\n";
  a += "<push-response push-id=\"" + X(o.PushId.empty() ? std::string("unknown") : o.PushId) + "\">\r\n";
  if (!o.Error.empty()) {
    a += "<response-result code=\"2000\" desc=\"" + X(o.Error) + "\"/>\r\n";
  } else {
    a += "<response-result code=\"1000\" message-id=\"" + X(IdText(o.MessageId, s.OldIds())) + "\"/>\r\n";
  }
  a += "</push-response>\r\n</pap>\r\n";
  return a;
}

}  // namespace

std::string BuildMm7ServerAnswer(const Mm7Outcome& outcome, const Mm7AccountSettings& settings) {
  // A request refused early may have no transaction id; "unknown" keeps the element from being
  // empty.
  const std::string transaction = X(outcome.TransactionId.empty() ? std::string("unknown") : outcome.TransactionId);
  std::string answer;
  switch (outcome.Kind) {
    case Mm7RequestKind::MultiMediaDeliver:
    case Mm7RequestKind::MultiMediaSubmit:
      answer = Ericsson(outcome, transaction);
      break;
    case Mm7RequestKind::DeliverRequest:
    case Mm7RequestKind::SubmitRequest:
      answer = Early(outcome, settings, transaction);
      break;
    case Mm7RequestKind::Pap:
      answer = Pap(outcome, settings);
      break;
    // Covers the 3GPP kinds and also None, which is what a request refused before its kind was
    // found still has.
    default:
      answer = ThreeGpp(outcome, settings, transaction);
      break;
  }
  if (outcome.OneLine) {
    // RemoveLineBreaks edits a NUL-terminated buffer in place, hence the copy with an added NUL.
    // The result is then read back up to that NUL.
    std::vector<char> text(answer.begin(), answer.end());
    text.push_back('\0');
    RemoveLineBreaks(text.data());
    answer = text.data();
  }
  return answer;
}
