// What the scripted SMPP peers of the tests (smsc.js, esme.js) share: the
// npm package "smpp" from this folder, command-line arguments, raw PDU
// octets kept for the tests, and scripted steps sent one after another.
'use strict';

const path = require('path');
const smpp = require(path.join(__dirname, 'node_modules', 'smpp'));
const { PDU } = require(path.join(__dirname, 'node_modules', 'smpp', 'lib', 'pdu'));
const defs = require(path.join(__dirname, 'node_modules', 'smpp', 'lib', 'defs'));

function argument(name, fallback) {
  const at = process.argv.indexOf(name);
  return at >= 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

function hex8(n) {
  return (n >>> 0).toString(16).toUpperCase().padStart(8, '0');
}

// Optional parameters the package does not know, named by the script:
// { "<name>": { id, type } } with a type of "cstring", "string", "int8",
// "int16" or "buffer".
function addScriptTlvs(tlvs) {
  for (const [name, tlv] of Object.entries(tlvs || {})) {
    smpp.addTLV(name, { id: tlv.id, type: defs.types.tlv[tlv.type] });
  }
}

// Keep the raw octets of every PDU read, so the tests see exactly what the
// library sent.
function keepRawPdus() {
  PDU.fromStream = function (stream, commandLength) {
    const rest = stream.read(commandLength - 4);
    if (!rest) return false;
    const head = Buffer.alloc(4);
    head.writeUInt32BE(commandLength, 0);
    const raw = Buffer.concat([head, rest]);
    const pdu = new PDU(raw);
    pdu.raw = raw;
    return pdu;
  };
}

// JSON has no octets: { "hex": "..." } stands for them.
function materialise(params) {
  const result = {};
  for (const [key, value] of Object.entries(params || {})) {
    result[key] = value && typeof value === 'object' && typeof value.hex === 'string'
      ? Buffer.from(value.hex, 'hex') : value;
  }
  return result;
}

function later(ms, action) {
  if (ms > 0) setTimeout(action, ms);
  else action();
}

// Sends the steps in order ({ send, params, wait (ms before it), count }),
// writes a SENT line through out for each PDU sent, then calls done.
function sendSteps(session, steps, out, done) {
  let index = 0;
  const next = () => {
    if (index >= steps.length) {
      if (done) done();
      return;
    }
    const step = steps[index++];
    later(step.wait || 0, () => {
      const count = step.count || 1;
      for (let i = 0; i < count; ++i) {
        const pdu = new PDU(step.send, materialise(step.params));
        session.send(pdu, null, (sent) => {
          out(`SENT ${sent.command} id=${hex8(sent.command_id)} seq=${sent.sequence_number} status=${sent.command_status}`);
        });
      }
      next();
    });
  };
  next();
}

module.exports = { smpp, PDU, defs, argument, hex8, addScriptTlvs, keepRawPdus, materialise, later, sendSteps };
