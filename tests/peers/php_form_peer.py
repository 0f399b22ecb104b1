#!/usr/bin/env python3
"""A form-upload receiver on 127.0.0.1 for the MMSC's PHPMultipartPost route
tests: PHP's own built-in web server (php -S, Debian php-cli) parses each
multipart/form-data POST into $_POST and $_FILES, and a small PHP script
writes what PHP read to the log and answers "OK".

  php_form_peer.py --log LOG --lifetime S [--status CODE] [--tls CERT KEY]

With --tls, Python's ssl module takes the requests over TLS on the port
printed and hands each one to PHP in clear. Prints "READY <port>" once PHP
listens; ends by itself (and ends PHP) after
--lifetime seconds or on SIGTERM. Writes to LOG per request
"FORM <json>": {"post": $_POST, "files": [[name, type, size, content], ...]
for the MMSFile[] fields, "headers": the request headers}.
"""
import argparse
import os
import signal
import socket
import subprocess
import sys
import ssl
import tempfile
import threading
import time

SCRIPT = r"""<?php
$files = [];
if (isset($_FILES['MMSFile'])) {
  foreach ($_FILES['MMSFile']['name'] as $i => $name) {
    $files[] = [$name, $_FILES['MMSFile']['type'][$i], $_FILES['MMSFile']['size'][$i],
                file_get_contents($_FILES['MMSFile']['tmp_name'][$i])];
  }
}
$record = ['post' => $_POST, 'files' => $files, 'headers' => getallheaders()];
file_put_contents(getenv('FORM_LOG'), 'FORM ' . json_encode($record, JSON_UNESCAPED_SLASHES | JSON_UNESCAPED_UNICODE) . "\n", FILE_APPEND | LOCK_EX);
http_response_code((int)getenv('FORM_STATUS'));
echo "OK";
"""


def read_request(conn):
    """One request (head and Content-Length worth of body) as bytes."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip() or b"0")
    while len(body) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        body += chunk
    return head + b"\r\n\r\n" + body


def tls_front(cert, key, backend):
    """Listens for TLS on a port of its own; each request goes to PHP in
    clear and PHP's answer (it closes after each) goes back. One request and
    answer in turn per connection, so the TLS socket is never used by two
    threads at once."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)

    def serve_one(raw):
        try:
            conn = ctx.wrap_socket(raw, server_side=True)
        except (ssl.SSLError, OSError):
            raw.close()
            return
        try:
            request = read_request(conn)
            if request:
                with socket.create_connection(("127.0.0.1", backend)) as back:
                    back.sendall(request)
                    while True:
                        chunk = back.recv(65536)
                        if not chunk:
                            break
                        conn.sendall(chunk)
        except OSError:
            pass
        finally:
            conn.close()

    def accept_loop():
        while True:
            raw, _ = listener.accept()
            threading.Thread(target=serve_one, args=(raw,), daemon=True).start()
    threading.Thread(target=accept_loop, daemon=True).start()
    return listener.getsockname()[1]


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--log", required=True)
    ap.add_argument("--lifetime", type=float, default=200)
    ap.add_argument("--status", default="200")
    ap.add_argument("--tls", nargs=2)
    args = ap.parse_args()
    folder = tempfile.mkdtemp()
    router = os.path.join(folder, "router.php")
    with open(router, "w") as f:
        f.write(SCRIPT)
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    env = dict(os.environ, FORM_LOG=os.path.abspath(args.log), FORM_STATUS=args.status)
    php = subprocess.Popen(["php", "-S", "127.0.0.1:%d" % port, router], cwd=folder, env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(*_):
        php.terminate()
        php.wait()
        sys.exit(0)
    signal.signal(signal.SIGTERM, stop)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            time.sleep(0.05)
    if args.tls:
        port = tls_front(args.tls[0], args.tls[1], port)
    print("READY %d" % port, flush=True)
    try:
        php.wait(timeout=args.lifetime)
    except subprocess.TimeoutExpired:
        pass
    stop()


if __name__ == "__main__":
    main()
