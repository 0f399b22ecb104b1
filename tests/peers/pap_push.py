#!/usr/bin/env python3
"""A push initiator and a reader of PAP answers for the gateway's tests.

  post HOST PORT PATH BODY_FILE CONTENT_TYPE [USER:PASSWORD]
      Posts the file with http.client and prints the answer as read.
  read
      Reads an answer (status line, headers, body) from stdin and prints it.

Printed: "status=<code>", "element=<push-response|badmessage-response>",
"push_id=", "code=", "desc=" (from xml.etree), one a line.
"""
import base64
import http.client
import sys
import xml.etree.ElementTree as ET


def report(status, body):
    print("status=%s" % status)
    root = ET.fromstring(body)
    assert root.tag == "pap", root.tag
    element = root[0]
    print("element=%s" % element.tag)
    if element.tag == "push-response":
        print("push_id=%s" % element.get("push-id"))
        result = element.find("response-result")
        print("code=%s" % result.get("code"))
        print("desc=%s" % (result.get("desc") or ""))
    else:
        print("code=%s" % element.get("code"))
        print("desc=%s" % element.get("desc"))


def post(host, port, path, body_file, content_type, login=None):
    with open(body_file, "rb") as f:
        body = f.read()
    headers = {"Content-Type": content_type}
    if login:
        headers["Authorization"] = "Basic " + base64.b64encode(login.encode()).decode()
    conn = http.client.HTTPConnection(host, int(port), timeout=60)
    conn.request("POST", path, body=body, headers=headers)
    answer = conn.getresponse()
    data = answer.read()
    assert answer.getheader("Content-type") == "application/xml"
    assert int(answer.getheader("Content-length")) == len(data)
    report(answer.status, data)


def read():
    data = sys.stdin.buffer.read()
    head, _, body = data.partition(b"\r\n\r\n")
    status = head.split(b"\r\n")[0].split()[1].decode()
    report(status, body)


def main():
    if sys.argv[1] == "post":
        post(*sys.argv[2:])
    elif sys.argv[1] == "read":
        read()
    else:
        sys.exit("unknown command")


if __name__ == "__main__":
    main()
