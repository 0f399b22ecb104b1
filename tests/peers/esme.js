#!/usr/bin/env node
// A scripted SMPP client (ESME) for the tests of the library's server
// functions, built on the npm package "smpp". It connects to 127.0.0.1,
// prints "CONNECTED", runs its script and writes one line per PDU to
// standard output:
//   RECV <command> id=<hex> seq=<n> status=<n> len=<n> hex=<octets>
//     (a submit_sm_resp also shows msgid=<message_id> before hex=)
//   SENT <command> id=<hex> seq=<n> status=<n>
//   CLOSED              (the connection ended)
//
// Usage: node esme.js --port N [--tls] [--time-limit SECONDS] [--script JSON]
//   --tls: the connection is TLS (the server's certificate is not checked).
//
// The script (all parts optional):
//   before_bind: [ step ]  sent before the bind.
//   bind: { command ("bind_transceiver"), system_id, password, system_type,
//     interface_version (0x34) }; "bind": null sends no bind.
//   after_bind: [ step ]  sent once the bind is answered with status 0.
//   A step: { send: "<command>", params, wait (ms before it) }.
//     A parameter given as { "hex": "..." } is sent as those octets.
//   deliver_answer: { status, message_id }  how deliver_sm is answered
//     (status 0 by default).
//   tlvs: { "<name>": { id, type } }  optional parameters the package does not
//     know ("cstring", "string", "int8", "int16", "buffer").
//
//   flood: { count, window, params }  after the bind (instead of after_bind),
//     count submit_sm with params, at most window unanswered at once, with
//     no per-PDU lines; at the end one line
//       FLOOD sent=<n> ok=<n> failed=<n> ms=<elapsed> rate=<ok per second>
//     and the client unbinds.
//
// It stops by itself: after the time limit (default 60 s), or when its
// standard input is a pipe and the parent closes it.
'use strict';

const fs = require('fs');
const {
  smpp, PDU, argument, hex8, addScriptTlvs, keepRawPdus, sendSteps,
} = require('./smpp_peer_common');

const port = parseInt(argument('--port', '2775'), 10);
const timeLimit = parseInt(argument('--time-limit', '60'), 10);
const script = JSON.parse(argument('--script', '{}'));
addScriptTlvs(script.tlvs);

function out(line) {
  process.stdout.write(line + '\n');
}

keepRawPdus();

const useTls = process.argv.includes('--tls');
const session = smpp.connect({ host: '127.0.0.1', port, tls: useTls, rejectUnauthorized: false }, () => {
  out('CONNECTED');
  sendSteps(session, script.before_bind || [], out, () => {
    if (script.bind === null) return;
    const bind = script.bind || {};
    const pdu = new PDU(bind.command || 'bind_transceiver', {
      system_id: bind.system_id || '',
      password: bind.password || '',
      system_type: bind.system_type || '',
      interface_version: bind.interface_version !== undefined ? bind.interface_version : 0x34,
    });
    session.send(pdu, (response) => {
      if (response.command_status) return;
      if (script.flood) flood(script.flood);
      else sendSteps(session, script.after_bind || [], out);
    }, (sent) => {
      out(`SENT ${sent.command} id=${hex8(sent.command_id)} seq=${sent.sequence_number} status=${sent.command_status}`);
    });
  });
});

// A windowed run of submit_sm for the benchmarks.
let flooding = false;
function flood(rule) {
  flooding = true;
  const count = rule.count || 1000;
  const window = rule.window || 1;
  const params = rule.params || { destination_addr: '447700900123', short_message: 'load' };
  let sent = 0, ok = 0, failed = 0, open = 0;
  const started = process.hrtime.bigint();
  const pump = () => {
    while (open < window && sent < count) {
      ++sent;
      ++open;
      session.submit_sm(params, (resp) => {
        --open;
        if (resp.command_status === 0) ++ok; else ++failed;
        if (ok + failed === count) {
          const ms = Number(process.hrtime.bigint() - started) / 1e6;
          out(`FLOOD sent=${sent} ok=${ok} failed=${failed} ms=${ms.toFixed(0)} rate=${(ok * 1000 / ms).toFixed(0)}`);
          session.unbind(() => session.close());
        } else {
          pump();
        }
      });
    }
  };
  pump();
}

session.on('pdu', (pdu) => {
  if (flooding && pdu.command === 'submit_sm_resp') return;
  const raw = pdu.raw ? pdu.raw.toString('hex').toUpperCase() : '';
  const msgid = pdu.command === 'submit_sm_resp' ? ` msgid=${pdu.message_id || ''}` : '';
  out(`RECV ${pdu.command} id=${hex8(pdu.command_id)} seq=${pdu.sequence_number} status=${pdu.command_status} len=${pdu.command_length}${msgid} hex=${raw}`);
  if (pdu.isResponse()) return;
  let response;
  if (pdu.command === 'deliver_sm') {
    const rule = script.deliver_answer || {};
    const options = {};
    if (rule.status) options.command_status = rule.status;
    response = pdu.response(options);
  } else if (pdu.command === 'unknown') {
    response = new PDU('generic_nack', { sequence_number: pdu.sequence_number, command_status: 3 });
  } else {
    response = pdu.response();
  }
  session.send(response, () => {
    out(`SENT ${response.command} id=${hex8(response.command_id)} seq=${response.sequence_number} status=${response.command_status}`);
    if (pdu.command === 'unbind') session.close();
  });
});
session.on('close', () => {
  out('CLOSED');
  process.exit(0);
});
session.on('error', (e) => out(`ERROR ${e.message}`));

setTimeout(() => process.exit(0), timeLimit * 1000).unref();
try {
  if (fs.fstatSync(0).isFIFO()) {
    process.stdin.on('end', () => process.exit(0));
    process.stdin.resume();
  }
} catch (e) {
  // No standard input: the time limit alone ends the peer.
}
