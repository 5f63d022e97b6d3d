#!/usr/bin/env python3
"""Our WSDL read by zeep, zeep's requests judged by the spyne stand-in.

zeep builds every request from nothing but the configured Send.wsdl; the
spyne server (spyne_gateway.py, in this process, on 127.0.0.1) validates it
against its own schema of the service. Every operation the WSDL describes is
called twice, once with filled values and once with empty ones (empty
strings, arrays and bytes, nil dates), and the echo must name the WSDL's
parameters in order with the values sent. So the WSDL, written for the
client, agrees with a second, independent description of the same service.

Usage: zeep_check.py PATH/TO/Send.wsdl. Exit status 0 when all agree.
"""

import datetime
import os
import sys
import threading
from wsgiref.simple_server import make_server

import requests
import zeep
from lxml import etree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import spyne_gateway  # noqa: E402

XS = "{http://www.w3.org/2001/XMLSchema}"
ZONE = datetime.timezone(datetime.timedelta(hours=1))
FULL_DATE = datetime.datetime(2026, 12, 22, 14, 5, 9, 250000, tzinfo=ZONE)

# type -> (value zeep sends, text spyne echoes), for full and for empty values
FULL = {
    XS + "string": ("x<&>ä", "x<&>ä"),
    XS + "int": (-7, "-7"),
    XS + "base64Binary": (b"\x00\xff", "00ff"),
    XS + "dateTime": (FULL_DATE, "2026-12-22T14:05:09.250000+01:00"),
    "ArrayOfString": ({"string": ["a", "<&>"]}, "[a;<&>]"),
}
EMPTY = {
    XS + "string": ("", ""),
    XS + "int": (0, "0"),
    XS + "base64Binary": (b"", ""),
    XS + "dateTime": (None, "<nil>"),
    "ArrayOfString": ({"string": []}, "[]"),
}


def type_key(element, namespace):
    qname = element.type.qname
    if qname is not None and qname.namespace == namespace:
        return qname.localname
    return qname.text if qname is not None else repr(element.type)


def serve(namespace):
    wsgi = spyne_gateway.FaultLogger(spyne_gateway.WsgiApplication(
        spyne_gateway.build_application(namespace)))
    server = make_server("127.0.0.1", 0, wsgi, handler_class=spyne_gateway.QuietHandler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    wsdl_path = sys.argv[1]
    namespace = etree.parse(wsdl_path).getroot().get("targetNamespace")
    # Only loopback: no proxy from the environment.
    session = requests.Session()
    session.trust_env = False
    client = zeep.Client(wsdl_path, transport=zeep.Transport(session=session))
    binding = client.wsdl.services["Send"].ports["SendSoap"].binding
    server = serve(namespace)
    service = client.create_service(f"{{{namespace}}}SendSoap",
                                    f"http://127.0.0.1:{server.server_port}/send.asmx")
    failures = []
    operations = list(binding._operations.values())
    for operation in operations:
        elements = operation.input.body.type.elements
        for label, table in (("full", FULL), ("empty", EMPTY)):
            kwargs, expected = {}, [operation.name, f'SOAPAction="{operation.soapaction}"']
            for name, element in elements:
                value, echo = table[type_key(element, namespace)]
                kwargs[name] = value
                expected.append(f"{name}={echo}")
            try:
                answer = getattr(service, operation.name)(**kwargs)
            except zeep.exceptions.Fault as fault:
                failures.append(f"{operation.name} ({label}): fault {fault.message}")
                continue
            if answer != "|".join(expected):
                failures.append(f"{operation.name} ({label}):\n  got      {answer}\n"
                                f"  expected {'|'.join(expected)}")
    server.shutdown()
    for failure in failures:
        print("MISMATCH", failure)
    print(f"{len(operations)} operations, {len(failures)} mismatches")
    return 1 if failures or len(operations) != len(spyne_gateway.OPERATIONS) else 0


if __name__ == "__main__":
    sys.exit(main())
