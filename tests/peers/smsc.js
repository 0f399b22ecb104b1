#!/usr/bin/env node
// A scripted SMSC for the SMPP library's tests, built on the npm package
// "smpp". It listens on 127.0.0.1, prints "LISTENING <port>", and writes one
// line per PDU to standard output:
//   RECV <command> id=<hex> seq=<n> status=<n> len=<n> hex=<octets>
//   SENT <command> id=<hex> seq=<n> status=<n>
//   CLOSED              (the client's connection ended)
//
// Usage: node smsc.js [--port N] [--time-limit SECONDS] [--script JSON]
//                     [--tls-cert PEM --tls-key PEM]
// With a certificate and its key it speaks SMPP over TLS.
//
// The script (all parts optional):
//   answer: { "<command>": rule }  how requests are answered; "bind" stands
//     for the three bind commands. A rule: { status, delay (ms), never,
//     close (close the connection instead), message_id, seq (the sequence
//     number of the answer, for a peer that does not echo it), nack (answer
//     with generic_nack), first (the rule holds for the first N requests of
//     the command over the SMSC's life; later ones get the plain answer),
//     hold (answers wait until N are held on the session, then go out newest
//     first), drop_after (the session is closed once the SMSC has read N
//     requests of the command) }. Without a rule a request gets its response with
//     status 0 (submit_sm and data_sm a message_id "M<seq>"); unbind is
//     answered and the connection closed.
//   after_bind: [ step ]  sent once the bind is answered.
//   before_answer: { "<command>": [ step ] }  sent before that answer.
//   A step: { send: "<command>", count, params, wait (ms before it) }.
//     A parameter given as { "hex": "..." } is sent as those octets (a
//     short_message, a message_payload or a TLV of type buffer).
//   tlvs: { "<name>": { id, type } }  optional parameters the package does not
//     know, by name ("cstring", "string", "int8", "int16", "buffer").
//
// Each submit_sm read also gives a line
//   SUBMIT dest=<destination_addr> msg=<short_message as hex>
// so tests can count the messages themselves, a line
//   TEXT <the text as a JSON string>
// with the text as a reader sees it (for the run script's log: as the
// package decodes it, or octets it leaves undecoded as Latin-1; control
// characters escaped),
// and a line
//   PENDING <n>
// with the number of submit_sm of the session read and not answered yet.
//
// --exit-after N ends the SMSC, as a crash would, once N submit_sm have been
// accepted and their responses written (a restart on the same --port goes
// on from there). --quiet writes no per-PDU lines, only "ACCEPTED <n>" at
// every 1000th accepted submit_sm and at every multiple of --report-every,
// and "BOUND <command>" for each bind it accepts.
//
// --receipts sends a delivery receipt (deliver_sm, esm_class 4, "id:<message
// id> ... stat:DELIVRD ...") for every accepted submit_sm that asked for one,
// on the submitting session when it is a transceiver, else on a receiver
// session.
//
// --receipts-at-next-bind holds each of those receipts until the next
// receiver or transceiver bind after its submit, and sends it on that new
// session: a receipt for a gateway that was restarted in between.
//
// The script's long_messages: [ { source_addr, destination_addr, text,
// parts, order, reference, wait } ] are sent after the first receiver or
// transceiver bind as concatenated deliver_sm (esm_class 0x40, a header
// 050003<reference><parts><part> before each piece of the text, data_coding
// 0), the text cut into `parts` pieces of nearly equal length (default 3),
// the parts in the given order of part numbers (default 1, 2, ...).
//
// It stops by itself: after the time limit (default 60 s), or when its
// standard input is a pipe and the parent closes it.
'use strict';

const fs = require('fs');
const {
  smpp, PDU, argument, hex8, addScriptTlvs, keepRawPdus, later, sendSteps,
} = require('./smpp_peer_common');

const port = parseInt(argument('--port', '0'), 10);
const timeLimit = parseInt(argument('--time-limit', '60'), 10);
const script = JSON.parse(argument('--script', '{}'));
const tlsCert = argument('--tls-cert', '');
const tlsKey = argument('--tls-key', '');
const exitAfter = parseInt(argument('--exit-after', '0'), 10);
const quiet = process.argv.includes('--quiet');
const reportEvery = parseInt(argument('--report-every', '1000'), 10) || 1000;
let accepted = 0;
const receipts = process.argv.includes('--receipts');
const receiptsAtNextBind = process.argv.includes('--receipts-at-next-bind');
const receivers = new Set();
// Receipts held for the next receiver bind: functions of the new session.
let heldReceipts = [];
let longMessagesSent = false;

function stamp(date) {
  const two = (n) => String(n).padStart(2, '0');
  return two(date.getFullYear() % 100) + two(date.getMonth() + 1) + two(date.getDate()) +
    two(date.getHours()) + two(date.getMinutes());
}

function sendReceipt(session, submit, messageId) {
  if (receiptsAtNextBind) {
    heldReceipts.push((fresh) => sendReceiptOn(fresh, submit, messageId));
    return;
  }
  const target = receivers.has(session) ? session : receivers.values().next().value;
  if (!target) return;
  sendReceiptOn(target, submit, messageId);
}

function sendReceiptOn(target, submit, messageId) {
  const message = submit.short_message && submit.short_message.message !== undefined
    ? String(submit.short_message.message) : String(submit.short_message || '');
  const now = stamp(new Date());
  const text = `id:${messageId} sub:001 dlvrd:001 submit date:${now} done date:${now} stat:DELIVRD err:000 text:${message.substring(0, 20)}`;
  const deliver = new PDU('deliver_sm', {
    source_addr: submit.destination_addr,
    source_addr_ton: submit.dest_addr_ton,
    source_addr_npi: submit.dest_addr_npi,
    destination_addr: submit.source_addr,
    dest_addr_ton: submit.source_addr_ton,
    dest_addr_npi: submit.source_addr_npi,
    esm_class: 4,
    short_message: text,
    receipted_message_id: messageId,
    message_state: 2,
  });
  target.send(deliver, null, (sent) => {
    out(`SENT ${sent.command} id=${hex8(sent.command_id)} seq=${sent.sequence_number} status=${sent.command_status}`);
  });
}
const answers = script.answer || {};
addScriptTlvs(script.tlvs);

// The concatenated parts of one long message, in the script's order.
function sendLongMessage(session, long) {
  const text = String(long.text || '');
  const parts = long.parts || 3;
  const size = Math.ceil(text.length / parts);
  const order = long.order || Array.from({ length: parts }, (_, i) => i + 1);
  const reference = (long.reference || 1) & 0xFF;
  for (const number of order) {
    const piece = text.substring((number - 1) * size, number * size);
    const deliver = new PDU('deliver_sm', {
      source_addr: long.source_addr || '',
      source_addr_ton: long.source_addr_ton || 0,
      destination_addr: long.destination_addr || '',
      esm_class: 0x40,
      data_coding: 0,
      short_message: { udh: Buffer.from([0x05, 0x00, 0x03, reference, parts, number]), message: piece },
    });
    session.send(deliver, null, (sent) => {
      out(`SENT ${sent.command} id=${hex8(sent.command_id)} seq=${sent.sequence_number} status=${sent.command_status}`);
    });
  }
}

// What a new receiver or transceiver session gets once its bind is answered.
function afterReceiverBind(session) {
  const held = heldReceipts;
  heldReceipts = [];
  for (const send of held) send(session);
  if (!longMessagesSent && script.long_messages) {
    longMessagesSent = true;
    for (const long of script.long_messages) later(long.wait || 0, () => sendLongMessage(session, long));
  }
}

// The short message as text for a person reading the log.
function readableText(pdu) {
  const sm = pdu.short_message;
  if (sm && typeof sm.message === 'string') return sm.message;
  if (sm && Buffer.isBuffer(sm.message)) return sm.message.toString('latin1');
  if (Buffer.isBuffer(sm)) return sm.toString('latin1');
  return String(sm || '');
}

function out(line) {
  if (!quiet) process.stdout.write(line + '\n');
}

// A submit_sm answered with status 0 and its response written.
function countAccepted() {
  accepted += 1;
  if (quiet && (accepted % reportEvery === 0 || accepted % 1000 === 0)) {
    process.stdout.write(`ACCEPTED ${accepted}\n`);
  }
  if (exitAfter > 0 && accepted >= exitAfter) process.exit(0);
}

keepRawPdus();

// Requests read per command over the SMSC's life.
const seen = {};

function ruleFor(command, ordinal) {
  if (command.startsWith('bind_')) return answers[command] || answers.bind || {};
  const rule = answers[command] || {};
  if (rule.first !== undefined && ordinal > rule.first) return {};
  return rule;
}

function answer(session, pdu) {
  const rule = ruleFor(pdu.command, pdu.ordinal);
  if (rule.drop_after && pdu.ordinal === rule.drop_after) later(100, () => session.close());
  if (rule.never) return;
  const reply = () => {
    if (rule.close) {
      session.close();
      return;
    }
    let response;
    if (rule.nack || pdu.command === 'unknown') {
      response = new PDU('generic_nack', {
        sequence_number: pdu.sequence_number,
        command_status: rule.status !== undefined ? rule.status : 3,
      });
    } else {
      const options = { sequence_number: pdu.sequence_number };
      if (rule.status) options.command_status = rule.status;
      if (pdu.command === 'submit_sm' || pdu.command === 'data_sm') {
        options.message_id = rule.message_id !== undefined ? rule.message_id : `M${pdu.sequence_number}`;
      }
      if (pdu.command.startsWith('bind_')) options.system_id = 'smsc';
      response = pdu.response(options);
    }
    if (rule.seq !== undefined) response.sequence_number = rule.seq;
    if (pdu.command === 'submit_sm') session.pendingSubmits -= 1;
    session.send(response, () => {
      out(`SENT ${response.command} id=${hex8(response.command_id)} seq=${response.sequence_number} status=${response.command_status}`);
      if (pdu.command === 'unbind') session.close();
      if (pdu.command === 'bind_transceiver' || pdu.command === 'bind_receiver') {
        if (!response.command_status) {
          receivers.add(session);
          afterReceiverBind(session);
        }
      }
      if (pdu.command === 'submit_sm' && !response.command_status) {
        if (receipts && (pdu.registered_delivery & 1)) sendReceipt(session, pdu, response.message_id);
        countAccepted();
      }
      if (quiet && pdu.command.startsWith('bind_') && !response.command_status) {
        process.stdout.write(`BOUND ${pdu.command}\n`);
      }
      if (pdu.command.startsWith('bind_') && !response.command_status && script.after_bind) {
        sendSteps(session, script.after_bind, out);
      }
    });
  };
  const before = (script.before_answer || {})[pdu.command];
  const go = () => later(rule.delay || 0, () => {
    if (before) sendSteps(session, before, out, reply);
    else reply();
  });
  if (!rule.hold) {
    go();
    return;
  }
  session.held.push(go);
  if (session.held.length >= rule.hold) {
    const held = session.held.reverse();
    session.held = [];
    for (const answerOne of held) answerOne();
  }
}

const serverOptions = tlsCert && tlsKey
  ? { cert: fs.readFileSync(tlsCert), key: fs.readFileSync(tlsKey) }
  : {};
const server = smpp.createServer(serverOptions, (session) => {
  session.pendingSubmits = 0;
  session.held = [];
  session.on('pdu', (pdu) => {
    if (!pdu.isResponse()) {
      seen[pdu.command] = (seen[pdu.command] || 0) + 1;
      pdu.ordinal = seen[pdu.command];
    }
    const raw = pdu.raw ? pdu.raw.toString('hex').toUpperCase() : '';
    out(`RECV ${pdu.command} id=${hex8(pdu.command_id)} seq=${pdu.sequence_number} status=${pdu.command_status} len=${pdu.command_length} hex=${raw}`);
    if (pdu.command === 'submit_sm') {
      const text = pdu.short_message && pdu.short_message.message !== undefined
        ? Buffer.from(String(pdu.short_message.message)) : Buffer.from(pdu.short_message || '');
      out(`SUBMIT dest=${pdu.destination_addr} msg=${text.toString('hex').toUpperCase()}`);
      out(`TEXT ${JSON.stringify(readableText(pdu))}`);
      session.pendingSubmits += 1;
      out(`PENDING ${session.pendingSubmits}`);
    }
    if (!pdu.isResponse()) answer(session, pdu);
  });
  session.on('close', () => {
    receivers.delete(session);
    out('CLOSED');
  });
  session.on('error', (e) => out(`ERROR ${e.message}`));
});

server.listen(port, '127.0.0.1', () => {
  process.stdout.write(`LISTENING ${server.address().port}\n`);
});

setTimeout(() => process.exit(0), timeLimit * 1000).unref();
try {
  if (fs.fstatSync(0).isFIFO()) {
    process.stdin.on('end', () => process.exit(0));
    process.stdin.resume();
  }
} catch (e) {
  // No standard input: the time limit alone ends the peer.
}
