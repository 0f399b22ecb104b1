// The npm package node-pdu as an independent reader and writer of SMS PDUs
// (3GPP TS 23.040) for the modem tests.
//   node pdu_peer.js parse HEX...        one JSON line per PDU (SMSC field first)
//   node pdu_peer.js submit NUMBER TEXT  an SMS-SUBMIT, SMSC field first
// Texts are given and printed as hex of their UTF-8 octets, so blanks and
// any character travel on a command line.
const pdu = require('node-pdu');

function hexText(text) { return Buffer.from(text, 'utf8').toString('hex').toUpperCase(); }
function phone(address) {
  if (!address || address.phone === null) return '';
  const international = address.type && address.type.getValue() === 0x91;
  return (international ? '+' : '') + address.phone;
}

const [mode, ...args] = process.argv.slice(2);
if (mode === 'parse') {
  for (const hex of args) {
    const out = pdu.parse(hex);
    const record = {
      kind: out instanceof pdu.Deliver ? 'deliver' : out instanceof pdu.Report ? 'report' : 'submit',
      address: phone(out.address),
      smsc: phone(out.serviceCenterAddress),
      dcs: out.dataCodingScheme.getValue(),
      pid: out.protocolIdentifier.getValue(),
    };
    if (out instanceof pdu.Report) {
      record.reference = out.reference;
      record.status = out.status;
    } else {
      record.text = hexText(out.data.getText());
    }
    if (out instanceof pdu.Submit) {
      record.validity = out.validityPeriod ? out.validityPeriod.interval : null;
      record.reference = out.messageReference;
    }
    console.log(JSON.stringify(record));
  }
} else if (mode === 'submit') {
  const submit = new pdu.Submit(args[0], Buffer.from(args[1], 'hex').toString('utf8'));
  console.log(submit.toString());
} else {
  console.error('usage: pdu_peer.js parse HEX... | submit NUMBER TEXTHEX');
  process.exit(2);
}
