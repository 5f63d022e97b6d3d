#!/usr/bin/env python3
"""The sandbox's inbox read by zeep, an independent SOAP client.

Starts korvane-sandbox on 127.0.0.1 (--port 0), puts awkward messages into
its inbox through the JSON API, builds a zeep client from the sandbox's own
service description (?WSDL) and reads them back through each of the six
receiving operations. The answers are split with a reader of the line format
written here from its description (one line per message, fields split by
";", text last, backslash escapes for backslash, ";", CR and LF), so the
format is checked against what a client author would write.

Usage: zeep_inbox.py PATH/TO/korvane-sandbox. Exit status 0 when all agree.
"""

import json
import subprocess
import sys
import threading

import requests
import zeep
from lxml import etree

PASSWORD = "zeep-Pw0rd"
WSDL = "{http://schemas.xmlsoap.org/wsdl/}"
SENT = [
    ("+49 170 1", "Ja; passt;"),
    ("+491702", "zwei\r\nZeilen\nund\rCR"),
    ("Paketdienst", "\\; ist kein Trenner, \\n kein Umbruch, \\"),
    ("+491703", "\"Anführung\" und 'so' <&>"),
    ("+491704", "Привет, 你好, مرحبا, 👍"),
    ("+491705", ""),
]
ESCAPES = {"\\": "\\", ";": ";", "r": "\r", "n": "\n"}


def read_lines(answer):
    """The answer's messages as lists of fields."""
    if not answer:
        return []
    lines, fields, field, i = [], [], "", 0
    while i < len(answer):
        c = answer[i]
        if c == "\\":
            field += ESCAPES[answer[i + 1]]
            i += 1
        elif c == ";":
            fields.append(field)
            field = ""
        elif c == "\n":
            lines.append(fields + [field])
            fields, field = [], ""
        else:
            field += c
        i += 1
    lines.append(fields + [field])
    return lines


def main():
    sandbox = subprocess.Popen(
        [sys.argv[1], "--port", "0", "--user", "demo", "--password", PASSWORD],
        stdout=subprocess.PIPE, text=True, encoding="utf-8")
    failures = []
    try:
        first = sandbox.stdout.readline()
        # The log goes on after the first line; read it so the pipe never fills.
        threading.Thread(target=sandbox.stdout.read, daemon=True).start()
        endpoint = first.rsplit(" ", 1)[-1].strip()
        base = endpoint.rsplit("/", 1)[0]
        session = requests.Session()
        session.trust_env = False  # loopback only: no proxy from the environment
        for sender, text in SENT:
            reply = session.post(base + "/api/v1/inbox",
                                 data=json.dumps({"from": sender, "text": text,
                                                  "received": "2030-01-31 10:00"}),
                                 headers={"Content-Type": "application/json"})
            if reply.status_code != 201:
                failures.append(f"POST {text!r}: {reply.status_code} {reply.text}")
        own = session.get(base + "/api/v1/account").json()["number"]
        # The served description documents the answer of each receiving operation.
        wsdl = etree.fromstring(session.get(endpoint + "?WSDL").content)
        for op in ("RecivedSMS", "RecivedSMS2", "GetRecivedSMS", "GetRecivedSMS2",
                   "GetNewRecivedSMS", "GetNewRecivedSMS2"):
            doc = wsdl.findtext(f"{WSDL}portType/{WSDL}operation[@name='{op}']/{WSDL}documentation")
            if not doc or "id;received;from;to;text" not in doc or "\\; a semicolon" not in doc:
                failures.append(f"the WSDL does not document {op}'s answer: {doc!r}")
        client = zeep.Client(endpoint + "?WSDL", transport=zeep.Transport(session=session))
        service = client.service
        expected = [[sender, own, text] for sender, text in SENT]

        def check(label, answer, want):
            got = [[f[2], f[3], f[4]] for f in read_lines(answer or "")]
            if any(len(f) != 5 for f in read_lines(answer or "")):
                failures.append(f"{label}: not five fields a line: {answer!r}")
            if got != want:
                failures.append(f"{label}: got {got!r}, want {want!r}")

        check("GetNewRecivedSMS", service.GetNewRecivedSMS("demo", PASSWORD), expected)
        check("GetNewRecivedSMS2 after", service.GetNewRecivedSMS2("demo", PASSWORD), [])
        for op in ("RecivedSMS", "RecivedSMS2"):
            check(op, getattr(service, op)("demo", PASSWORD, "2030-01-31"), expected)
        for op in ("GetRecivedSMS", "GetRecivedSMS2"):
            check(op, getattr(service, op)("demo", PASSWORD, "31.01.2030"), expected)
        try:
            service.GetNewRecivedSMS("demo", "falsch")
            failures.append("a wrong password got no fault")
        except zeep.exceptions.Fault as fault:
            if not fault.message.startswith("Wrong user name or password."):
                failures.append(f"wrong password: {fault.message}")
    finally:
        sandbox.terminate()
        sandbox.wait(timeout=60)
    for failure in failures:
        print("FAIL", failure)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
