// The PDU tables against the npm package "smpp" as an independent codec:
// for every PDU kind a record and the peer's parameters side by side. The
// peer encodes its parameters and our decoder must give the record; our
// encoder writes the record and the peer must read its parameters back (and,
// where both write the same, the octets must be the peer's). Then what
// broken PDUs decode to, and what the encoder refuses.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "smpp/pducodec.h"
#include "tests/smpp/smpppdu.h"
#include "tests/smpp/smpppeers.h"
#include "tests/support/testsupport.h"

namespace {

using smpptest::FromHex;
using smpptest::Hex;
using smpptest::Octets;

// A record as text, for failure messages.
struct RecordPrinter {
  std::ostringstream out;
  // The cast matters: a uint8_t goes into a stream as a character, so 0x34 would show as '4'
  // instead of 52.
  void Int8(uint8_t v, size_t, const char* name) { out << name << '=' << unsigned(v) << ' '; }
  void Int16(uint16_t v, size_t, const char* name) { out << name << '=' << v << ' '; }
  void Int32(uint32_t v, size_t, const char* name) { out << name << '=' << v << ' '; }
  void CString(const std::string& v, size_t, const char* name) { out << name << "=\"" << v << "\" "; }
  // Message octets may hold zeros and unprintable values, so they are shown in hex.
  void OctetsLen8(const std::string& v, size_t, const char* name) { out << name << "=" << Hex(v) << ' '; }
};

template <class Record>
std::string Text(const Record& r) {
  RecordPrinter p;
  // std::hex stays set on a stream until it is undone, so std::dec follows the command id at once;
  // without it the status and the sequence number would come out in hex too.
  p.out << "header=" << r.Header.CommandLength << '/' << std::hex << r.Header.CommandId << std::dec << '/'
        << r.Header.CommandStatus << '/' << r.Header.SequenceNumber << ' ';
  // Visit calls the printer method that fits the type of a field and passes the field's name
  // along. The header is written before it and the optional parameters after it, by hand.
  Record::Visit(r, p);
  for (const SmppTlv& t : r.Tlvs) p.out << "tlv" << std::hex << t.Tag << std::dec << '=' << Hex(t.Value) << ' ';
  return p.out.str();
}

// One case with its record type erased: the two functions hold the typed record, so a single
// vector can carry binds, messages and bare headers alike.
struct Golden {
  std::string what;
  std::string command;  // the package's name for it
  // Pasted unquoted into the peer's input by RunPeer, so it must be a complete JSON object; line
  // breaks between its members do no harm.
  std::string params;   // its JSON
  std::function<std::vector<uint8_t>()> encode;
  std::function<void(const std::vector<uint8_t>&)> check_decoded;
  // False skips the comparison of octets alone; both directions of decoding are still checked.
  bool same_octets = true;
};

// Takes the record by value and both closures keep their own copy, so a caller may go on changing
// the same variable for its next case without touching the ones already stored.
template <class Record>
Golden Case(std::string what, std::string command, std::string params, Record record, bool same_octets = true) {
  Golden g;
  g.what = std::move(what);
  g.command = std::move(command);
  g.params = std::move(params);
  g.same_octets = same_octets;
  // An empty result means that the encoder refused the record; the test asserts on that before it
  // compares anything.
  g.encode = [record] { return EncodeSmppPdu(record); };
  g.check_decoded = [record](const std::vector<uint8_t>& peer) {
    const SmppDecoded<Record> got = DecodeSmppPdu<Record>(peer);
    EXPECT_TRUE(got.Ok()) << SmppCodecErrorText(got.Error) << " at " << got.ErrorAt;
    Record want = record;
    // Header() leaves CommandLength at 0, while a decoded header carries the length from the wire.
    // The expectation therefore takes the size of the peer's PDU, 16 for a bare header, or the
    // comparison of whole records would fail on that field.
    want.Header.CommandLength = static_cast<uint32_t>(peer.size());
    EXPECT_EQ(got.Pdu, want) << "\n got: " << Text(got.Pdu) << "\nwant: " << Text(want);
  };
  return g;
}

// The argument order differs from the field order: Header(id, 18, 0x45) becomes {0, id, 0x45, 18},
// with the status before the sequence number. The length stays 0 because the record's author does
// not know it.
SmppRecordHeader Header(uint32_t id, uint32_t sequence, uint32_t status = 0) { return {0, id, status, sequence}; }

SmppTlv Tlv(uint16_t tag, std::string value) { return SmppTlv{tag, std::move(value)}; }

std::vector<Golden> GoldenCases() {
  std::vector<Golden> cases;
  {
    // One record serves the three bind kinds; what a later case does not reassign, such as
    // system_id and password, carries over and must be repeated in its JSON.
    SmppBind b;
    b.Header = Header(kSmppBindTransmitter, 1);
    b.system_id = "user";
    b.password = "secret";
    b.system_type = "VMA";
    // JSON has no hex numbers, so the peer's side states the same value in decimal: 0x34 is 52.
    b.interface_version = 0x34;
    b.addr_ton = 1;
    b.addr_npi = 1;
    b.address_range = "^44";
    cases.push_back(Case("bind_transmitter", "bind_transmitter",
                         R"({"sequence_number":1,"system_id":"user","password":"secret","system_type":"VMA",
                             "interface_version":52,"addr_ton":1,"addr_npi":1,"address_range":"^44"})",
                         b));
    b.Header = Header(kSmppBindReceiver, 2);
    b.system_type = "";
    b.address_range = "";
    cases.push_back(Case("bind_receiver", "bind_receiver",
                         R"({"sequence_number":2,"system_id":"user","password":"secret","system_type":"",
                             "interface_version":52,"addr_ton":1,"addr_npi":1,"address_range":""})",
                         b));
    // The highest sequence number with bit 31 clear, 2147483647 in the JSON; it shows that both
    // codecs carry the full 31 bits.
    b.Header = Header(kSmppBindTransceiver, 0x7FFFFFFF);
    b.interface_version = 0x50;
    b.addr_ton = 0;
    b.addr_npi = 0;
    cases.push_back(Case("bind_transceiver", "bind_transceiver",
                         R"({"sequence_number":2147483647,"system_id":"user","password":"secret","system_type":"",
                             "interface_version":80,"addr_ton":0,"addr_npi":0,"address_range":""})",
                         b));
  }
  {
    SmppBindResp r;
    // A response's command id is the request's id with the response bit set, so the table needs no
    // constants of its own for the bind responses.
    r.Header = Header(kSmppBindTransceiver | kSmppResponseBit, 3);
    r.system_id = "QorSMS";
    // A parameter's value is kept as raw octets, not as a number, so the peer's 52 stands here as
    // the single octet 0x34.
    r.Tlvs = {Tlv(kSmppTagScInterfaceVersion, Octets({0x34}))};
    cases.push_back(Case("bind_transceiver_resp with sc_interface_version", "bind_transceiver_resp",
                         R"({"sequence_number":3,"system_id":"QorSMS","sc_interface_version":52})", r));
    r.Header = Header(kSmppBindTransmitter | kSmppResponseBit, 4);
    r.system_id = "SMSC";
    // The record is reused; without this the version parameter would be sent again, and the next
    // JSON does not name it.
    r.Tlvs.clear();
    cases.push_back(Case("bind_transmitter_resp", "bind_transmitter_resp",
                         R"({"sequence_number":4,"system_id":"SMSC"})", r));
    r.Header = Header(kSmppBindReceiver | kSmppResponseBit, 5);
    cases.push_back(Case("bind_receiver_resp", "bind_receiver_resp",
                         R"({"sequence_number":5,"system_id":"SMSC"})", r));
    // A refused bind carries no system_id, not even an empty one, so it is built from the record
    // type that has no body. The status 0x0D is 13 in the JSON.
    SmppHeaderOnly refused;
    refused.Header = Header(kSmppBindTransmitter | kSmppResponseBit, 6, 0x0D);
    cases.push_back(Case("a refused bind: its response's header alone", "bind_transmitter_resp",
                         R"({"sequence_number":6,"command_status":13})", refused));
  }
  {
    SmppSubmitSm s;
    s.Header = Header(kSmppSubmitSm, 10);
    s.service_type = "CMT";
    s.source_addr_ton = 5;
    s.source_addr_npi = 0;
    s.source_addr = "Oxel";
    s.dest_addr_ton = 1;
    s.dest_addr_npi = 1;
    s.destination_addr = "447700900123";
    s.esm_class = 0x40;
    s.protocol_id = 0x7F;
    s.priority_flag = 1;
    s.schedule_delivery_time = "";
    // Sixteen characters, the full length of an SMPP time; the final R marks it as relative, here
    // one day.
    s.validity_period = "000001000000000R";
    s.registered_delivery = 0x11;
    s.replace_if_present_flag = 1;
    s.data_coding = 8;
    s.sm_default_msg_id = 0;
    // Zeros stand in the middle and at the end on purpose: short_message must be taken by its
    // length octet, here 10, and a codec that stopped at a zero or trimmed the end would lose
    // octets.
    s.short_message = Octets({0x05, 0x00, 0x03, 0x2A, 0x02, 0x01, 0x00, 0x41, 0x00, 0x00});
    // Multi-octet numbers are written high octet first: 0x01 0x02 is 258 in the JSON, where the
    // reverse order would give 513.
    s.Tlvs = {Tlv(kSmppTagUserMessageReference, Octets({0x01, 0x02})), Tlv(0x0201, Octets({3}))};
    cases.push_back(Case("submit_sm with a header, a NUL in its text and parameters", "submit_sm", "", s));
    // Replaces the empty params passed to Case. This has to happen before RunPeer, since an empty
    // string would leave nothing after "params": and spoil the JSON of the whole run.
    cases.back().params = R"({"sequence_number":10,"service_type":"CMT","source_addr_ton":5,"source_addr_npi":0,
        "source_addr":"Oxel","dest_addr_ton":1,"dest_addr_npi":1,"destination_addr":"447700900123",
        "esm_class":64,"protocol_id":127,"priority_flag":1,"schedule_delivery_time":"",
        "validity_period":"000001000000000R","registered_delivery":17,"replace_if_present_flag":1,
        "data_coding":8,"sm_default_msg_id":0,"short_message":{"hex":"0500032A020100410000"},
        "user_message_reference":258,"privacy_indicator":3})";
    // The addresses and protocol_id 127 carry over from the case before. The JSON leaves out
    // fields that are zero or empty here, such as source_addr_npi and validity_period, so this
    // case also relies on the peer filling those with the same defaults.
    s.Header = Header(kSmppSubmitSm, 11);
    s.service_type = "";
    s.esm_class = 0;
    s.priority_flag = 0;
    s.validity_period = "";
    s.registered_delivery = 0;
    s.replace_if_present_flag = 0;
    s.data_coding = 0;
    s.short_message = "";
    // Ports and reference are two octets, high one first: 0x23F0 is 9200, 0x0B84 is 2948 and
    // 0x012C is 300. The payload of 300 octets is more than the single length octet of
    // short_message could count, and needs both octets of a parameter's length.
    s.Tlvs = {Tlv(kSmppTagSourcePort, Octets({0x23, 0xF0})), Tlv(kSmppTagDestinationPort, Octets({0x0B, 0x84})),
              Tlv(kSmppTagSarMsgRefNum, Octets({0x01, 0x2C})), Tlv(kSmppTagSarTotalSegments, Octets({2})),
              Tlv(kSmppTagSarSegmentSeqnum, Octets({1})), Tlv(kSmppTagMessagePayload, std::string(300, 'x'))};
    cases.push_back(Case("submit_sm with its user data in message_payload", "submit_sm",
                         R"({"sequence_number":11,"service_type":"","source_addr_ton":5,"source_addr":"Oxel",
                             "dest_addr_ton":1,"dest_addr_npi":1,"destination_addr":"447700900123","protocol_id":127,
                             "short_message":{"hex":""},"source_port":9200,"dest_port":2948,
                             "sar_msg_ref_num":300,"sar_total_segments":2,"sar_segment_seqnum":1,
                             "message_payload":{"hex":")" +
                             Hex(std::string(300, 'x')) + R"("}})",
                         s));
  }
  {
    SmppDeliverSm d;
    d.Header = Header(kSmppDeliverSm, 12);
    d.source_addr_ton = 1;
    d.source_addr_npi = 1;
    d.source_addr = "4477002";
    d.destination_addr = "4477001";
    d.esm_class = 4;
    d.short_message = "id:S-77 stat:DELIVRD";
    // The count of 5 takes in the literal's terminating zero: the id is a C string on the wire and
    // the record keeps that zero as part of the value, while the peer's JSON gives the bare
    // "S-77".
    d.Tlvs = {Tlv(kSmppTagReceiptedMessageId, std::string("S-77", 5)), Tlv(kSmppTagMessageState, Octets({2}))};
    cases.push_back(Case("deliver_sm carrying a receipt", "deliver_sm",
                         R"({"sequence_number":12,"source_addr_ton":1,"source_addr_npi":1,"source_addr":"4477002",
                             "destination_addr":"4477001","esm_class":4,
                             "short_message":{"hex":")" + Hex(std::string("id:S-77 stat:DELIVRD")) + R"("},
                             "receipted_message_id":"S-77","message_state":2})",
                         d));
    d.Header = Header(kSmppDeliverSm, 13);
    d.esm_class = 0;
    d.data_coding = 0xF5;
    // 255 is the most that the one-octet length can state; TheEncoderRefusesWhatItWouldHaveToCut
    // shows that 256 is refused.
    d.short_message = std::string(255, '\xFF');
    // its_session_info goes to the peer as two octets in hex, whereas ussd_service_op is a number
    // there: 0x11 is 17.
    d.Tlvs = {Tlv(0x1383, Octets({0x01, 0x02})), Tlv(0x0501, Octets({0x11}))};
    cases.push_back(Case("deliver_sm with the longest short_message", "deliver_sm",
                         R"({"sequence_number":13,"source_addr_ton":1,"source_addr_npi":1,"source_addr":"4477002",
                             "destination_addr":"4477001","data_coding":245,"short_message":{"hex":")" +
                             Hex(std::string(255, '\xFF')) + R"("},"its_session_info":{"hex":"0102"},"ussd_service_op":17})",
                         d));
  }
  {
    SmppDataSm m;
    m.Header = Header(kSmppDataSm, 14);
    m.service_type = "WAP";
    m.source_addr_ton = 1;
    m.source_addr_npi = 1;
    m.source_addr = "4477001";
    m.dest_addr_ton = 1;
    m.dest_addr_npi = 1;
    m.destination_addr = "4477002";
    m.registered_delivery = 1;
    m.data_coding = 4;
    // data_sm has no short_message, so its user data travels as a parameter; the zero within the
    // payload must survive here as well.
    m.Tlvs = {Tlv(kSmppTagSourcePort, Octets({0x23, 0xF0})), Tlv(kSmppTagDestinationPort, Octets({0x0B, 0x84})),
              Tlv(kSmppTagMessagePayload, Octets({0x01, 0x00, 0xFF}))};
    cases.push_back(Case("data_sm", "data_sm",
                         R"({"sequence_number":14,"service_type":"WAP","source_addr_ton":1,"source_addr_npi":1,
                             "source_addr":"4477001","dest_addr_ton":1,"dest_addr_npi":1,"destination_addr":"4477002",
                             "registered_delivery":1,"data_coding":4,"source_port":9200,"dest_port":2948,
                             "message_payload":{"hex":"0100FF"}})",
                         m));
  }
  {
    // The three message responses share one layout and one record type; the command id in the
    // header tells them apart.
    SmppMessageResp r;
    r.Header = Header(kSmppSubmitSmResp, 15);
    r.message_id = "5A3B-0001";
    cases.push_back(Case("submit_sm_resp", "submit_sm_resp", R"({"sequence_number":15,"message_id":"5A3B-0001"})", r));
    r.Header = Header(kSmppDeliverSmResp, 16);
    r.message_id = "";
    cases.push_back(Case("deliver_sm_resp", "deliver_sm_resp", R"({"sequence_number":16,"message_id":""})", r));
    r.Header = Header(kSmppDataSmResp, 17);
    r.message_id = "R1";
    cases.push_back(Case("data_sm_resp", "data_sm_resp", R"({"sequence_number":17,"message_id":"R1"})", r));
    // The peer sends an error response as its header alone; ours keeps its
    // empty message_id, which the peer reads as well.
    r.Header = Header(kSmppSubmitSmResp, 18, 0x45);
    // Ours is 17 octets, the header and one terminator, against the peer's 16, hence the false
    // below. check_decoded still demands that our decoder takes the bare header without a fault
    // and yields an empty message_id. The status 0x45 is 69 in the JSON.
    r.message_id = "";
    cases.push_back(Case("a refused submit_sm_resp", "submit_sm_resp",
                         R"({"sequence_number":18,"command_status":69})", r, false));
  }
  {
    const struct {
      const char* command;
      uint32_t id;
      uint32_t status;
    } headers[] = {
        {"enquire_link", kSmppEnquireLink, 0}, {"enquire_link_resp", kSmppEnquireLinkResp, 0},
        {"unbind", kSmppUnbind, 0},            {"unbind_resp", kSmppUnbindResp, 0},
        {"generic_nack", kSmppGenericNack, 3},
    };
    // Starts above the numbers of the cases before it, and the loop counts up, so the five headers
    // get 20 to 24.
    uint32_t sequence = 20;
    for (const auto& h : headers) {
      SmppHeaderOnly r;
      r.Header = Header(h.id, sequence);
      r.Header.CommandStatus = h.status;
      cases.push_back(Case(h.command, h.command,
                           "{\"sequence_number\":" + std::to_string(sequence) +
                               (h.status ? ",\"command_status\":" + std::to_string(h.status) : std::string()) + "}",
                           r));
      ++sequence;
    }
  }
  return cases;
}

// One run of the peer over all cases; its lines by "ENCODED i" / "DECODED i".
std::vector<std::string> RunPeer(const std::vector<Golden>& cases, std::vector<std::string>* ours) {
  // Builds one JSON array for a single peer process, as starting node for each case would be slow.
  // The position in the array is the index that the peer's answer lines carry, and ours is filled
  // in the same order.
  std::string input = "[";
  for (size_t i = 0; i < cases.size(); ++i) {
    ours->push_back(Hex(cases[i].encode()));
    if (i) input += ",";
    input += "{\"command\":\"" + cases[i].command + "\",\"params\":" + cases[i].params + ",\"hex\":\"" +
             ours->back() + "\"}";
  }
  input += "]";
  testsupport::ProcessResult r =
      testsupport::RunProcess({"node", testsupport::PeersDir() + "/smpp_codec_peer.js"}, input, 60000);
  // An ASSERT cannot be used in a function that returns a value. After a failed run the lines that
  // are there are still returned, and cases without an answer fail later on "(no line)".
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string LineOf(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const std::string& line : lines) {
    // rfind with position 0 tries the match at the start of the line and nowhere else; what
    // follows the prefix is the answer.
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  }
  // Holds characters that are not hex digits, so for an ENCODED line it fails the digit check in
  // the test and shows up in the message.
  return "(no line)";
}

TEST(SmppPduCodecTest, EveryPduKindBothWaysAgainstThePeer) {
  const std::vector<Golden> cases = GoldenCases();
  std::vector<std::string> ours;
  const std::vector<std::string> lines = RunPeer(cases, &ours);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    // The trailing space ends the number: without it the prefix "DECODED 1" would also match the
    // line of case 10.
    const std::string index = std::to_string(i) + " ";
    ASSERT_FALSE(ours[i].empty()) << "our encoder refused the record";
    EXPECT_EQ(LineOf(lines, "DECODED " + index), "OK") << "ours: " << ours[i];
    const std::string peer_hex = LineOf(lines, "ENCODED " + index);
    // Anything but hex digits is an error text or a missing line, so stop here before FromHex is
    // given it.
    ASSERT_EQ(peer_hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << peer_hex;
    cases[i].check_decoded(FromHex(peer_hex));
    if (cases[i].same_octets) {
      EXPECT_EQ(ours[i], peer_hex);
    }
  }
}

// Every PDU of the table cut short at every length: a fault, never a read
// past what is there (the sanitizers watch), and what was there is kept.
TEST(SmppPduCodecTest, CutPdusAreFaultsAndReadNothingPastTheirEnd) {
  SmppSubmitSm s;
  s.Header = Header(kSmppSubmitSm, 1);
  s.source_addr = "4477001";
  s.destination_addr = "4477002";
  s.short_message = "hello";
  s.Tlvs = {Tlv(kSmppTagMessageState, Octets({2}))};
  // 57 octets: a header of 16, then 31 up to and including the length octet of the text, 5 of text
  // and 5 for the parameter (tag 2, length 2, value 1).
  const std::vector<uint8_t> whole = EncodeSmppPdu(s);
  ASSERT_FALSE(whole.empty());
  for (size_t n = 0; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    // A copy of exactly n octets, so a read past them is a sanitizer error.
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(n));
    const SmppDecoded<SmppSubmitSm> d = DecodeSmppPdu<SmppSubmitSm>(cut);
    // command_length still says 57 here, so every shorter copy is at fault, even one that ends
    // neatly between two fields.
    EXPECT_FALSE(d.Ok());
    // Header, empty service_type, ton and npi, and "4477001" with its terminator make 27 octets.
    // From there on source_addr is complete and must be kept in spite of the fault.
    if (n >= 16 + 1 + 2 + 8) {
      EXPECT_EQ(d.Pdu.source_addr, "4477001");
    }
    // The same octets with command_length saying n.
    if (n >= 16) {
      // Overwrites the first word of the header, command_length, so that the length agrees and the
      // decoder has to find the cut in the fields themselves. Below 16 octets there is no whole
      // header to correct.
      WriteSmppWord(cut.data(), static_cast<uint32_t>(n));
      // Without its last parameter the PDU is whole again.
      EXPECT_EQ(DecodeSmppPdu<SmppSubmitSm>(cut).Ok(), n == whole.size() - 5);
    }
  }
  EXPECT_TRUE(DecodeSmppPdu<SmppSubmitSm>(whole).Ok());
}

TEST(SmppPduCodecTest, FaultsOfBrokenPdus) {
  // Builds a PDU around a raw body, so that it can be broken in ways the encoder would not
  // produce. length_change is added to the true size in unsigned arithmetic: a change of -1 on a
  // bare header wraps round to 15, one below the header's size.
  auto pdu = [](uint32_t id, const std::string& body, uint32_t length_change = 0) {
    std::vector<uint8_t> p(16 + body.size());
    if (!body.empty()) memcpy(p.data() + 16, body.data(), body.size());
    WriteSmppHeader(p.data(), SmppPduHeader{static_cast<uint32_t>(p.size()) + length_change, id, 0, 1});
    return p;
  };
  // The explicit count of 4 keeps the zero after the three characters; a string built from the
  // literal alone would stop before it and leave the field unterminated.
  const std::string addresses = std::string("CMT\0", 4) + Octets({1, 1}) + std::string("123\0", 4) + Octets({1, 1}) +
                                std::string("456\0", 4);
  // The nine octets between destination_addr and the text: three flags, two empty times, four more
  // one-octet fields. What a case appends therefore starts with sm_length.
  const std::string fixed = Octets({0, 0, 0}) + std::string("\0\0", 2) + Octets({0, 0, 0, 0});
  struct Case {
    const char* what;
    std::vector<uint8_t> pdu;
    SmppCodecError error;
    // May be empty, in which case the error code is all that is compared.
    std::function<void(const SmppSubmitSm&)> check;
  };
  // Three cases by their octets: a length of 50 with two octets left yields "hi" and a fault. In
  // the overrun, 0x0427 is complete and kept, while 0x0424 claims 0x64 (100) octets, has one, and
  // is dropped. With the stray zero read as part of a tag, the parameter would turn into tag
  // 0x0004 with length 0x2700, so the decoder has to step over that zero to find 0x0427.
  const std::vector<Case> cases = {
      {"a whole PDU", pdu(kSmppSubmitSm, addresses + fixed + Octets({2, 'h', 'i'})), SmppCodecError::None,
       [](const SmppSubmitSm& s) { EXPECT_EQ(s.short_message, "hi"); }},
      {"sm_length past the PDU is cut to it", pdu(kSmppSubmitSm, addresses + fixed + Octets({50, 'h', 'i'})),
       SmppCodecError::OctetsPastEnd, [](const SmppSubmitSm& s) { EXPECT_EQ(s.short_message, "hi"); }},
      {"an unterminated address ends at the PDU's end", pdu(kSmppSubmitSm, std::string("\0\1\1", 3) + "12345"),
       SmppCodecError::UnterminatedString,
       [](const SmppSubmitSm& s) {
         // The address takes whatever is left in the PDU, which leaves nothing for the fields
         // after it; they keep their empty defaults.
         EXPECT_EQ(s.source_addr, "12345");
         EXPECT_EQ(s.destination_addr, "");
       }},
      {"an address longer than its field", pdu(kSmppSubmitSm, std::string("\0\1\1", 3) + std::string(150, '1') + '\0'),
       SmppCodecError::StringTooLong, [](const SmppSubmitSm& s) { EXPECT_EQ(s.source_addr.size(), 150u); }},
      {"a parameter running past the PDU ends the parameters",
       pdu(kSmppSubmitSm, addresses + fixed + Octets({0, 0x04, 0x27, 0, 1, 2, 0x04, 0x24, 0x00, 0x64, 'a'})),
       SmppCodecError::TlvOverrun, [](const SmppSubmitSm& s) { EXPECT_EQ(s.Tlvs.size(), 1u); }},
      {"octets after the last parameter", pdu(kSmppSubmitSm, addresses + fixed + Octets({0, 0x04, 0x27})),
       SmppCodecError::TlvOverrun, nullptr},
      {"a stray terminator before the parameters is passed over",
       pdu(kSmppSubmitSm, addresses + fixed + Octets({0, 0x00, 0x04, 0x27, 0x00, 0x01, 0x02})),
       SmppCodecError::StrayOctet, [](const SmppSubmitSm& s) { EXPECT_EQ(FindSmppTlv(s.Tlvs, 0x0427)->Value, Octets({2})); }},
      {"command_length beyond the octets", pdu(kSmppSubmitSm, addresses, 40), SmppCodecError::LengthMismatch, nullptr},
      {"command_length below the header", pdu(kSmppSubmitSm, "", static_cast<uint32_t>(-1)), SmppCodecError::ShortPdu,
       nullptr},
      {"another command", pdu(kSmppDataSm, addresses), SmppCodecError::WrongCommand, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SmppDecoded<SmppSubmitSm> d = DecodeSmppPdu<SmppSubmitSm>(c.pdu);
    EXPECT_EQ(d.Error, c.error) << SmppCodecErrorText(d.Error);
    // Runs after a fault too: the decoder reports the error and still hands over what it could
    // read.
    if (c.check) c.check(d.Pdu);
  }
  // A response with an error status may come as its header alone; a request
  // may not.
  EXPECT_TRUE(DecodeSmppPdu<SmppMessageResp>(pdu(kSmppSubmitSmResp, "")).Ok());
  // The length of 16 is correct here, so the fault comes from the first body field and not from
  // the header checks.
  EXPECT_EQ(DecodeSmppPdu<SmppBind>(pdu(kSmppBindTransmitter, "")).Error, SmppCodecError::FieldPastEnd);
}

TEST(SmppPduCodecTest, TheEncoderRefusesWhatItWouldHaveToCut) {
  SmppSubmitSm s;
  s.Header = Header(kSmppSubmitSm, 1);
  uint8_t buffer[512];
  // A value the encoder would not give, so the 0 expected after the refusal must have been written
  // by it.
  uint32_t length = 99;
  s.source_addr = std::string(kSmppAddressMax + 1, '1');
  EXPECT_EQ(EncodeSmppPdu(s, buffer, sizeof buffer, &length), SmppCodecError::ValueTooLong);
  EXPECT_EQ(length, 0u);
  // Short enough, but the zero inside would end the field at "a" for a reader, so this is refused
  // with the same error as a value over the limit.
  s.source_addr = std::string("a\0b", 3);
  EXPECT_EQ(EncodeSmppPdu(s, buffer, sizeof buffer, &length), SmppCodecError::ValueTooLong);
  // Each step first repairs the fault of the one before, so that a refusal has a single possible
  // cause.
  s.source_addr = "1";
  s.short_message = std::string(256, 'x');
  EXPECT_EQ(EncodeSmppPdu(s, buffer, sizeof buffer, &length), SmppCodecError::ValueTooLong);
  s.short_message = "";
  // 600 octets are a valid parameter; it is the 512-octet buffer that cannot take them.
  s.Tlvs = {Tlv(kSmppTagMessagePayload, std::string(600, 'x'))};
  EXPECT_EQ(EncodeSmppPdu(s, buffer, sizeof buffer, &length), SmppCodecError::BufferTooSmall);
  // 65536 is one more than the two-octet length can state. It would not fit the buffer either, and
  // the test fixes which error is reported: the value's, since no larger buffer would help.
  s.Tlvs = {Tlv(kSmppTagMessagePayload, std::string(0x10000, 'x'))};
  EXPECT_EQ(EncodeSmppPdu(s, buffer, sizeof buffer, &length), SmppCodecError::ValueTooLong);
  s.Tlvs.clear();
  EXPECT_EQ(EncodeSmppPdu(s, buffer, sizeof buffer, &length), SmppCodecError::None);
  // 34 octets: the header, empty service_type, ton and npi, "1" with its terminator, 3 for the
  // empty destination with ton and npi, 3 flags, 2 empty times, 4 more fields and a zero
  // sm_length.
  EXPECT_EQ(length, 16u + 1 + 2 + 2 + 1 + 2 + 3 + 2 + 4 + 1);
}

}  // namespace
