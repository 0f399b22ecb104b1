#!/usr/bin/env python3
"""An EAIF peer on 127.0.0.1 for the MMSC's outbound route tests: Python's
http.server (HTTP/1.1, keep-alive) that answers each POST with the next of
a list of scripted answers and records what it received.

  eaif_peer.py --log LOG --lifetime S [--answers FILE] [--tls CERT KEY]

Prints "READY <port>" once it listens; ends by itself after --lifetime
seconds. Writes to LOG per new connection "CONN <n>", per request
"REQ <hex of the request head>" and "BODY <hex of the body>".

FILE holds a JSON list of answers, taken in order (the last one repeats);
without it every request gets 204. An answer:
  {"status": 200, "headers": [[name, value], ...], "body": "text"}
  {"status": 200, "mms": SPEC}   body: the PDU of mms_pdu.py's JSON SPEC,
                                 type application/vnd.wap.mms-message
  {"raw": "text"}                these bytes as the whole answer, then close
  {"version": "HTTP/1.0", ...}   the status line's version
  {"hang": S}                    no answer: the connection is held (up to S
                                 seconds or until the client goes), then closed
Content-Length is added unless the answer's headers name it.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mms_pdu  # noqa: E402
import scripted_http  # noqa: E402


def record(log, head, body):
    log.write("REQ " + head.hex() + "\n")
    log.write("BODY " + body.hex() + "\n")


def body_for(answer):
    if "mms" in answer:
        return [["Content-Type", "application/vnd.wap.mms-message"]], mms_pdu.build(answer["mms"])
    return None


if __name__ == "__main__":
    scripted_http.serve(__doc__, [{"status": 204}], record, body_for)
