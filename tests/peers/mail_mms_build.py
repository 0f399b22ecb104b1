#!/usr/bin/env python3
"""Mails built with Python's email package for the MMSC's mail-to-MMS intake.

Usage: mail_mms_build.py <case> <output file> [attachment file]
The output is the stored wire form: CR LF line ends and dot-stuffing.
"""
import sys
from email import policy
from email.header import Header
from email.message import EmailMessage
from email.mime.application import MIMEApplication
from email.mime.audio import MIMEAudio
from email.mime.image import MIMEImage
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

JPEG = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00" + bytes(range(64)) + b"\xff\xd9"
AMR = b"#!AMR\n" + bytes(40)


def headers(msg, subject="Pictures"):
    msg["From"] = "Alice Example <alice@mail.test>"
    msg["To"] = "+4470000001@mmsc.test"
    msg["Subject"] = subject if isinstance(msg, EmailMessage) else Header(subject, "utf-8")
    return msg


def build(case, extra):
    if case == "iso-qp":
        msg = MIMEText("Gr\u00fc\u00dfe aus K\u00f6ln\n.hidden dot\n", "plain", "iso-8859-1")
        return headers(msg, "Gr\u00fc\u00dfe")
    if case == "image-text-audio":
        msg = headers(MIMEMultipart("mixed"))
        msg.attach(MIMEImage(JPEG, "jpeg", name="photo.jpg"))
        msg.attach(MIMEText("The photo\n", "plain", "utf-8"))
        msg.attach(MIMEAudio(AMR, "amr", name="voice.amr"))
        return msg
    if case == "nested-alternative":
        msg = headers(MIMEMultipart("mixed"))
        alt = MIMEMultipart("alternative")
        alt.attach(MIMEText("plain words\n", "plain", "utf-8"))
        alt.attach(MIMEText("<p>html words</p>\n", "html", "utf-8"))
        msg.attach(alt)
        msg.attach(MIMEImage(b"GIF89a" + bytes(20), "gif", name="a.gif"))
        return msg
    if case == "mms-attachment":
        msg = headers(MIMEMultipart("mixed"))
        msg.attach(MIMEText("see attached\n", "plain", "utf-8"))
        with open(extra, "rb") as f:
            part = MIMEApplication(f.read(), "vnd.wap.mms-message", name="message.mms")
        msg.attach(part)
        return msg
    if case == "folded-subject":
        msg = EmailMessage()
        headers(msg, "\u041f\u0440\u0438\u0432\u0435\u0442 " * 12)
        msg.set_content("body\n")
        return msg
    raise SystemExit("unknown case " + case)


def main():
    msg = build(sys.argv[1], sys.argv[3] if len(sys.argv) > 3 else None)
    smtp = policy.SMTP if isinstance(msg, EmailMessage) else policy.compat32.clone(linesep="\r\n")
    data = msg.as_bytes(policy=smtp)
    lines = data.split(b"\r\n")
    wire = b"\r\n".join(b"." + l if l.startswith(b".") else l for l in lines)
    with open(sys.argv[2], "wb") as f:
        f.write(wire)


if __name__ == "__main__":
    main()
