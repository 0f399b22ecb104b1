#!/usr/bin/env python3
"""A page of a web site as a browser reads it: one GET with Python's
http.client, the HTML read with html.parser.

  site_page.py PORT TARGET [Name: value ...]
      Prints "STATUS <code>", "VERSION <HTTP/1.x of the reply>", each header
      as "H <name>: <value>", and for an HTML page its text pieces joined by
      "|" as "TEXT ..." and each form input as "INPUT <name>=<value>";
      any other body as "BODY <hex>". Ends with "CLOSED" when the server
      closed the connection after the reply, else "OPEN".
"""
import http.client
import html.parser
import sys


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.texts = []
        self.inputs = []

    def handle_starttag(self, tag, attrs):
        if tag == "input":
            a = dict(attrs)
            self.inputs.append("%s=%s" % (a.get("name", ""), a.get("value", "")))

    def handle_data(self, data):
        if data.strip():
            self.texts.append(data.strip())


def main():
    port, target = int(sys.argv[1]), sys.argv[2]
    headers = {}
    for h in sys.argv[3:]:
        name, value = h.split(":", 1)
        headers[name.strip()] = value.strip()
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    conn.request("GET", target, headers=headers)
    r = conn.getresponse()
    body = r.read()
    print("STATUS %d" % r.status)
    print("VERSION HTTP/%s" % ("1.1" if r.version == 11 else "1.0"))
    for name, value in r.getheaders():
        print("H %s: %s" % (name, value))
    if (r.getheader("Content-Type") or "").startswith("text/html"):
        p = Page()
        p.feed(body.decode("utf-8", "replace"))
        p.close()
        print("TEXT " + "|".join(p.texts))
        for i in p.inputs:
            print("INPUT " + i)
    else:
        print("BODY " + body.hex())
    # The site answers one request per connection.
    sock = conn.sock
    closed = True
    if sock is not None:
        sock.settimeout(60)
        try:
            closed = sock.recv(1) == b""
        except OSError:
            closed = True
    print("CLOSED" if closed or r.will_close else "OPEN")


if __name__ == "__main__":
    main()
