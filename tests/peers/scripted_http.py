"""The scripted HTTP/1.1 server of the route peers (eaif_peer.py,
mm7_vasp_peer.py): Python's http.server on 127.0.0.1 with keep-alive that
answers each POST with the next of a list of scripted answers (the last one
repeats) and records what it received.

  serve(description, default_answers, record, body_for)

parses --log LOG --lifetime S [--answers FILE] [--tls CERT KEY], prints
"READY <port>" once it listens and ends by itself after --lifetime seconds.
It writes "CONN <n>" per new connection; record(log, head, body) writes the
records of one request (head: the request line and header lines as bytes).
An answer:
  {"status": 200, "headers": [[name, value], ...], "body": "text"}
  {"raw": "text"}                these bytes as the whole answer, then close
  {"version": "HTTP/1.0", ...}   the status line's version
  {"hang": S}                    no answer: the connection is held (up to S
                                 seconds or until the client goes), then closed
body_for(answer) gives (extra headers, body bytes) for an answer of the
peer's own kind, or None. Content-Length is added unless the answer's
headers name it.
"""
import argparse
import http.server
import json
import ssl
import threading


def serve(description, default_answers, record, body_for):
    ap = argparse.ArgumentParser(description=description)
    ap.add_argument("--log", required=True)
    ap.add_argument("--lifetime", type=float, default=200)
    ap.add_argument("--answers")
    ap.add_argument("--tls", nargs=2)
    args = ap.parse_args()
    log = open(args.log, "a", buffering=1)
    answers = default_answers
    if args.answers:
        with open(args.answers) as f:
            answers = json.load(f)
    state = {"next": 0, "conns": 0}
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def setup(self):
            super().setup()
            with lock:
                state["conns"] += 1
                log.write("CONN %d\n" % state["conns"])

        def do_POST(self):
            head = (self.requestline + "\r\n" + str(self.headers)).encode("latin-1", "replace")
            length = int(self.headers.get("Content-Length", "0") or 0)
            body = self.rfile.read(length) if length else b""
            with lock:
                record(log, head, body)
                a = answers[min(state["next"], len(answers) - 1)]
                state["next"] += 1
            if "hang" in a:
                self.connection.settimeout(a["hang"])
                try:
                    while self.connection.recv(4096):
                        pass
                except OSError:
                    pass
                self.close_connection = True
                return
            if "raw" in a:
                self.wfile.write(a["raw"].encode("latin-1"))
                self.wfile.flush()
                self.close_connection = True
                return
            status = a.get("status", 200)
            headers = list(a.get("headers", []))
            data = a.get("body", "").encode("latin-1")
            own = body_for(a)
            if own is not None:
                extra, data = own
                headers += extra
            version = a.get("version", "HTTP/1.1")
            lines = ["%s %d %s" % (version, status, a.get("reason", "Whatever"))]
            lines += ["%s: %s" % (n, v) for n, v in headers]
            if status != 204 and not any(n.lower() == "content-length" for n, _ in headers):
                lines.append("Content-Length: %d" % len(data))
            self.wfile.write(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + data)
            self.wfile.flush()
            closes = any(n.lower() == "connection" and v.lower() == "close" for n, v in headers)
            if version == "HTTP/1.0" and not any(
                    n.lower() == "connection" and v.lower() == "keep-alive" for n, v in headers):
                closes = True
            self.close_connection = closes

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    if args.tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.tls[0], args.tls[1])
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Timer(args.lifetime, server.shutdown).start()
    print("READY %d" % server.server_address[1], flush=True)
    server.serve_forever()
