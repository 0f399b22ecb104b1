#!/usr/bin/python3
"""Python's smtplib and email as the MMSC SMTP server's client and reader.

  smtp_mail_client.py send PORT FROM RCPT[,RCPT...] FILE
      sends the message text of FILE (read as bytes, sent as it is) with
      smtplib on 127.0.0.1:PORT; prints one JSON object: the reply to each
      RCPT ("rcpt": {address: [code, text]}) and to DATA ("data": [code,
      text]), or "error" when the whole dialogue failed
  smtp_mail_client.py parse FILE
      reads FILE with email.parser (policy compat32) and prints one JSON
      object: "headers" (each header's name and value, in order), "body"
"""
import email.parser
import json
import smtplib
import sys


def send(port, sender, rcpts, path):
    with open(path, "rb") as f:
        message = f.read()
    out = {"rcpt": {}}
    with smtplib.SMTP("127.0.0.1", int(port), timeout=60) as s:
        s.ehlo("client.test")
        s.mail(sender)
        accepted = 0
        for r in rcpts.split(","):
            code, text = s.rcpt(r)
            out["rcpt"][r] = [code, text.decode("latin-1")]
            accepted += code == 250
        if accepted:
            code, text = s.data(message)
            out["data"] = [code, text.decode("latin-1")]
        s.quit()
    print(json.dumps(out))


def parse(path):
    with open(path, "rb") as f:
        message = email.parser.BytesParser().parse(f)
    body = message.get_payload(decode=False)
    print(json.dumps({"headers": [[k, str(v)] for k, v in message.items()],
                      "body": body if isinstance(body, str) else ""}))


def main():
    if sys.argv[1] == "send":
        send(*sys.argv[2:6])
    else:
        parse(sys.argv[2])


if __name__ == "__main__":
    main()
