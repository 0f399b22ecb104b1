#!/usr/bin/env python3
"""An MM7 service provider on 127.0.0.1 for the MMSC's MM7 route tests:
Python's http.server (HTTP/1.1, keep-alive) that answers each POST with the
next of a list of scripted answers and records what it received, read the
way a provider reads it: Python's email package splits the multipart/related
body, xml.etree reads the SOAP part namespace-aware, and xmllint --noout
judges the SOAP part as XML.

  mm7_vasp_peer.py --log LOG --lifetime S [--answers FILE] [--tls CERT KEY]

Prints "READY <port>" once it listens; ends by itself after --lifetime
seconds. Writes to LOG per new connection "CONN <n>", per request
"REQ <hex of the request head>", "BODY <hex of the body>" and
"SOAP <json>" with what it read:
  {"xmllint": "ok" or the complaint, "kind": the request element's local
   name, "ns": its namespace, "envelope": the envelope's namespace,
   "txid": the TransactionID text, "fields": [[path, text, attributes], ...]
   for every element below the request element (local names joined by "/"),
   "parts": [[content type, content id, length of the payload], ...] of the
   multipart body (empty for a text/xml one), "part_headers": each part's
   header lines as [[name, value], ...], "raw_soap": the SOAP text (or an
   application/xml PAP control entity, read the same way from its
   push-message)}

FILE holds a JSON list of answers, taken in order (the last one repeats);
without it every request gets a SubmitRsp with StatusCode 1000. An answer:
  {"status": 200, "headers": [[name, value], ...], "body": "text"}
  {"status": 200, "mm7": {"kind": "SubmitRsp", "code": 1000, "id": "...",
                          "text": "...", "details": "..."}}   a SOAP answer
  {"raw": "text"}                these bytes as the whole answer, then close
  {"version": "HTTP/1.0", ...}   the status line's version
  {"hang": S}                    no answer: the connection is held (up to S
                                 seconds or until the client goes), then closed
Content-Length is added unless the answer's headers name it.
"""
import email.parser
import email.policy
import json
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scripted_http  # noqa: E402

SOAP_ENV = "http://schemas.xmlsoap.org/soap/envelope/"
MM7_NS = "http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-2"


def local(tag):
    return tag.split("}", 1)[1] if tag.startswith("{") else tag


def namespace(tag):
    return tag[1:].split("}", 1)[0] if tag.startswith("{") else ""


def xmllint(data):
    with tempfile.NamedTemporaryFile(suffix=".xml", delete=False) as f:
        f.write(data)
        name = f.name
    try:
        r = subprocess.run(["xmllint", "--noout", name], capture_output=True, timeout=60)
        return "ok" if r.returncode == 0 else r.stderr.decode("utf-8", "replace").replace(name, "soap")
    finally:
        os.unlink(name)


def read_request(content_type, body):
    """What a provider reads from a request: the SOAP part and the parts."""
    out = {"parts": []}
    soap = body
    if content_type.lower().startswith("multipart/"):
        message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
            b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n" + body)
        soap = None
        for part in message.iter_parts():
            payload = part.get_payload(decode=True)
            if payload is None:
                payload = part.as_bytes()
            out["parts"].append([part.get_content_type(), part.get("Content-ID", ""), len(payload)])
            out.setdefault("part_headers", []).append([[k, str(v)] for k, v in part.items()])
            if soap is None and part.get_content_type() in ("text/xml", "application/xml"):
                soap = payload
        if soap is None:
            soap = b""
    out["raw_soap"] = soap.decode("utf-8", "replace")
    out["xmllint"] = xmllint(soap)
    try:
        root = ET.fromstring(soap)
    except ET.ParseError as e:
        out["error"] = str(e)
        return out
    out["envelope"] = namespace(root.tag)
    header = root.find("{%s}Header" % namespace(root.tag))
    if header is not None:
        for child in header:
            if local(child.tag) == "TransactionID":
                out["txid"] = child.text or ""
    body_el = root.find("{%s}Body" % namespace(root.tag))
    request = None
    if body_el is not None and len(body_el):
        request = body_el[0]
    elif local(root.tag) == "pap" and len(root):
        request = root[0]  # a PAP control entity: its push-message
    if request is not None:
        out["kind"] = local(request.tag)
        out["ns"] = namespace(request.tag)
        fields = []

        def walk(el, path):
            for child in el:
                p = path + "/" + local(child.tag) if path else local(child.tag)
                fields.append([p, (child.text or "").strip(), dict(child.attrib)])
                walk(child, p)
        walk(request, "")
        out["fields"] = fields
    return out


def soap_answer(answer):
    kind = answer.get("kind", "SubmitRsp")
    lines = ['<?xml version="1.0" encoding="UTF-8"?>',
             '<env:Envelope xmlns:env="%s">' % SOAP_ENV,
             '<env:Header><mm7:TransactionID xmlns:mm7="%s" env:mustUnderstand="1">x</mm7:TransactionID>'
             '</env:Header>' % MM7_NS,
             '<env:Body>', '<%s xmlns="%s">' % (kind, MM7_NS), '<MM7Version>5.5.0</MM7Version>',
             '<Status>', '<StatusCode>%s</StatusCode>' % answer.get("code", 1000)]
    if "text" in answer:
        lines.append('<StatusText>%s</StatusText>' % answer["text"])
    if "details" in answer:
        lines.append('<Details>%s</Details>' % answer["details"])
    lines.append('</Status>')
    if "id" in answer:
        lines.append('<MessageID>%s</MessageID>' % answer["id"])
    lines += ['</%s>' % kind, '</env:Body>', '</env:Envelope>']
    return "\r\n".join(lines).encode("utf-8")


def record(log, head, body):
    content_type = ""
    for line in head.decode("latin-1").split("\n")[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-type":
            content_type = value.strip()
    try:
        seen = read_request(content_type, body)
    except Exception as e:  # a request it cannot read is recorded, not fatal
        seen = {"error": repr(e)}
    log.write("REQ " + head.hex() + "\n")
    log.write("BODY " + body.hex() + "\n")
    log.write("SOAP " + json.dumps(seen) + "\n")


def body_for(answer):
    if "mm7" in answer:
        return [["Content-Type", 'text/xml; charset="utf-8"']], soap_answer(answer["mm7"])
    return None


if __name__ == "__main__":
    scripted_http.serve(__doc__, [{"status": 200, "mm7": {"kind": "SubmitRsp", "code": 1000}}], record, body_for)
