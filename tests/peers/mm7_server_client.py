#!/usr/bin/env python3
"""A service provider's side of the MMSC's MM7 server: builds MM7 requests
as a provider writes them (xml.etree for the SOAP text, Python's email
package for the multipart/related body) and reads the MMSC's answers
namespace-aware with xml.etree.

  mm7_server_client.py build OUT     reads a JSON request from stdin, writes
                                     the HTTP body to OUT and prints its
                                     Content-Type value
  mm7_server_client.py read ANSWER   prints the answer as JSON

A request: {"kind": "SubmitReq" | "DeliverReq" | "MultiMediaSubmit" |
  "MultiMediaDeliver" | "submitRequest" | "deliverRequest" |
  "DeliveryReportReq" | "ReadReplyReq", "txid": "...", "to": [...],
  "cc": [...], "bcc": [...], "display": [...] (To addresses with
  displayOnly="true"), "sender": "...", "subject": "...", "message_id": "...",
  "status": "...", "recipient": "...", "one_line": true, "text": "body text"}
Addresses with "@" travel as RFC2822Address, others as Number.

The answer read: {"root": local name of the Body's first element,
  "txid": the TransactionID (or Transaction-ID) text, "fields": {local name:
  text} of every element below it}.
"""
import email.mime.multipart
import email.mime.text
import email.policy
import json
import sys
import xml.etree.ElementTree as ET

ENV = "http://schemas.xmlsoap.org/soap/envelope/"
MM7 = "http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-2"


def address(parent, value, display=False):
    tag = "RFC2822Address" if "@" in value else "Number"
    e = ET.SubElement(parent, "{%s}%s" % (MM7, tag))
    if display:
        e.set("displayOnly", "true")
    e.text = value


def soap(req):
    kind = req["kind"]
    ET.register_namespace("env", ENV)
    env = ET.Element("{%s}Envelope" % ENV)
    header = ET.SubElement(env, "{%s}Header" % ENV)
    tx = ET.SubElement(header, "{%s}TransactionID" % MM7)
    tx.text = req.get("txid", "")
    body = ET.SubElement(env, "{%s}Body" % ENV)
    r = ET.SubElement(body, "{%s}%s" % (MM7, kind))
    ET.SubElement(r, "{%s}MM7Version" % MM7).text = "5.5.0"
    if kind in ("DeliveryReportReq", "ReadReplyReq"):
        ET.SubElement(r, "{%s}MessageID" % MM7).text = req.get("message_id", "")
        rc = ET.SubElement(r, "{%s}Recipient" % MM7)
        address(rc, req.get("recipient", ""))
        s = ET.SubElement(r, "{%s}Sender" % MM7)
        address(s, req.get("sender", ""))
        ET.SubElement(r, "{%s}MMStatus" % MM7).text = req.get("status", "Retrieved")
    else:
        if req.get("sender"):
            si = ET.SubElement(r, "{%s}SenderIdentification" % MM7)
            ET.SubElement(si, "{%s}VASPID" % MM7).text = "acme"
            sa = ET.SubElement(si, "{%s}SenderAddress" % MM7)
            address(sa, req["sender"])
        rs = ET.SubElement(r, "{%s}Recipients" % MM7)
        for name in ("to", "cc", "bcc"):
            values = req.get(name, [])
            display = req.get("display", []) if name == "to" else []
            if not values and not display:
                continue
            block = ET.SubElement(rs, "{%s}%s" % (MM7, name.capitalize()))
            for v in values:
                address(block, v)
            for v in display:
                address(block, v, True)
        if req.get("subject") is not None:
            ET.SubElement(r, "{%s}Subject" % MM7).text = req["subject"]
        ET.SubElement(r, "{%s}Content" % MM7).set("href", "cid:mms_cid")
    text = ET.tostring(env, encoding="unicode")
    if req.get("one_line"):
        return '<?xml version="1.0" ?>' + text
    return '<?xml version="1.0" ?>\r\n' + text.replace("><", ">\r\n<")


def pap(req, out):
    control = ET.Element("pap")
    message = ET.SubElement(control, "push-message", {"push-id": req.get("push_id", "")})
    for a in req.get("to", []):
        ET.SubElement(message, "address", {"address-value": a})
    text = ('<?xml version="1.0"?>\r\n<!DOCTYPE pap PUBLIC "-//WAPFORUM//DTD PAP 2.0//EN" '
            '"http://www.wapforum.org/DTD/pap_2.0.dtd">\r\n' + ET.tostring(control, encoding="unicode"))
    outer = email.mime.multipart.MIMEMultipart("related", boundary="=_pap_boundary_1")
    outer.set_param("type", "application/xml")
    part = email.mime.text.MIMEText(text, "xml", "utf-8")
    del part["Content-Transfer-Encoding"]
    part.set_payload(text)
    outer.attach(part)
    mail = email.mime.text.MIMEText(req.get("text", "hello"), "plain", "us-ascii")
    for name, value in req.get("headers", []):
        mail[name] = value
    outer.attach(mail)
    data = outer.as_bytes(policy=email.policy.HTTP)
    open(out, "wb").write(data.partition(b"\r\n\r\n")[2])
    print(outer["Content-Type"].replace("\r\n", "").replace("\n", ""))


def build(out):
    req = json.load(sys.stdin)
    if req["kind"] == "PAP":
        pap(req, out)
        return
    text = soap(req)
    if req["kind"] in ("DeliveryReportReq", "ReadReplyReq"):
        open(out, "wb").write(text.encode())
        print("text/xml; charset=utf-8")
        return
    outer = email.mime.multipart.MIMEMultipart("related", boundary=req.get("boundary", "=_mm7_boundary_1"))
    outer.set_param("type", "text/xml")
    part = email.mime.text.MIMEText(text, "xml", "utf-8")
    del part["Content-Transfer-Encoding"]
    part.set_payload(text.encode().decode("utf-8"))
    part["Content-ID"] = "<mm7_msg>"
    outer.attach(part)
    content = email.mime.text.MIMEText(req.get("text", "hello"), "plain", "us-ascii")
    content["Content-ID"] = "<mms_cid>"
    outer.attach(content)
    data = outer.as_bytes(policy=email.policy.HTTP)
    head, _, body = data.partition(b"\r\n\r\n")
    open(out, "wb").write(body)
    print(outer["Content-Type"].replace("\r\n", "").replace("\n", ""))


def local(tag):
    return tag.split("}", 1)[-1]


def read(path):
    root = ET.fromstring(open(path, "rb").read())
    if root.tag == "pap":
        response = root.find("push-response")
        result = response.find("response-result")
        print(json.dumps({"root": "push-response", "txid": response.get("push-id", ""),
                          "fields": dict(result.attrib)}, sort_keys=True))
        return
    txid = ""
    fields = {}
    first = None
    for e in root.iter():
        name = local(e.tag)
        if name in ("TransactionID", "Transaction-ID"):
            txid = e.text or ""
        if name == "Body" and len(e):
            first = e[0]
    if first is not None:
        for e in first.iter():
            if e is not first and len(e) == 0:
                fields[local(e.tag)] = e.text or ""
    print(json.dumps({"root": local(first.tag) if first is not None else "", "txid": txid, "fields": fields},
                     sort_keys=True))


def main():
    if sys.argv[1] == "build":
        build(sys.argv[2])
    else:
        read(sys.argv[2])


if __name__ == "__main__":
    main()
