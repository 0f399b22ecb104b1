// The npm package "smpp" as the tests' independent encoder and decoder of
// single PDUs. Standard input is a JSON list of cases:
//   { "command": "submit_sm", "params": { ...fields and optional parameters,
//     command_status, sequence_number... }, "hex": "<a PDU to decode>" }
// For case i it writes
//   ENCODED i <hex>       the package's octets for command and params
//   DECODED i OK          the package read hex and found every value of params
//   DECODED i MISMATCH <name> got=<value> want=<value>
// Octets are written {"hex": "..."} in JSON. Values pass the package's
// character-set and time filters untouched, so both sides see raw octets.
'use strict';

const path = require('path');
const { PDU } = require(path.join(__dirname, 'node_modules', 'smpp', 'lib', 'pdu'));

PDU.prototype._filter = function () {};

function materialise(params) {
  const result = {};
  for (const [key, value] of Object.entries(params || {})) {
    result[key] = value && typeof value === 'object' && typeof value.hex === 'string'
      ? Buffer.from(value.hex, 'hex') : value;
  }
  return result;
}

function show(value) {
  if (Buffer.isBuffer(value)) return `hex:${value.toString('hex').toUpperCase()}`;
  if (value && typeof value === 'object' && typeof value.hex === 'string') return `hex:${value.hex.toUpperCase()}`;
  return JSON.stringify(value);
}

let input = '';
process.stdin.on('data', (chunk) => { input += chunk; });
process.stdin.on('end', () => {
  const cases = JSON.parse(input);
  const lines = [];
  cases.forEach((c, i) => {
    const params = c.params || {};
    try {
      const pdu = new PDU(c.command, materialise(params));
      lines.push(`ENCODED ${i} ${pdu.toBuffer().toString('hex').toUpperCase()}`);
    } catch (e) {
      lines.push(`ENCODED ${i} ERROR ${e.message}`);
    }
    if (!c.hex) return;
    const read = PDU.fromBuffer(Buffer.from(c.hex, 'hex'));
    if (!read) {
      lines.push(`DECODED ${i} MISMATCH pdu got=unreadable want=${c.command}`);
      return;
    }
    if (read.command !== c.command) {
      lines.push(`DECODED ${i} MISMATCH command got=${read.command} want=${c.command}`);
      return;
    }
    for (const [key, want] of Object.entries(params)) {
      const got = read[key];
      if (show(got) !== show(want)) {
        lines.push(`DECODED ${i} MISMATCH ${key} got=${show(got)} want=${show(want)}`);
        return;
      }
    }
    lines.push(`DECODED ${i} OK`);
  });
  process.stdout.write(lines.join('\n') + '\n');
});
