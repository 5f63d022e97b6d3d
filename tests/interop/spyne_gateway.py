#!/usr/bin/env python3
"""An independent stand-in for the gateway, built on spyne, that judges requests.

Spyne derives an XML Schema from the operation table below and has lxml
validate every request body against it, so an element with a wrong name,
namespace, order or value text comes back as a SOAP fault
(Client.SchemaValidationError) instead of reaching an operation. Each
operation answers with an echo of the SOAP action and of every argument as
spyne decoded it:

    Op|SOAPAction=<header>|Name=value|Name=value...

strings as they arrived, ints in decimal, string arrays as [a;b] (a nil item
as <nil>), bytes in lower-case hex, dates in Python's ISO 8601 form
(microseconds when there is a fraction, "Z" as +00:00; a nil date as <nil>).

The table is written down here on its own, not read from the client's
operation table, so the two are compared rather than copied.

Usage: spyne_gateway.py [NAMESPACE [WSDL]]. Binds 127.0.0.1 on a port the
system picks, prints "PORT <n>" on stdout and serves until stdin closes or it
is killed. A request that faults is written to stderr, so a failing test
shows the exact bytes the client sent. With WSDL (a file), a GET of
<path>?WSDL answers with that document, its soap:address pointed at
<path> on this server, so a client in WSDL mode finds its way here.
"""

import io
import sys
import threading
from wsgiref.simple_server import WSGIRequestHandler, make_server

from lxml import etree

from spyne import Application, ByteArray, DateTime, Integer32, Array, ServiceBase, Unicode, rpc
from spyne.protocol.soap import Soap11
from spyne.server.wsgi import WsgiApplication

DEFAULT_NAMESPACE = "http://www.velmora.example/Korvane"

# Every parameter element must be present exactly once; strings may be empty
# but not nil, a date may be nil.
STR = Unicode(min_occurs=1, max_occurs=1, nillable=False)
INT = Integer32(min_occurs=1, max_occurs=1, nillable=False)
STR_ARRAY = Array(Unicode(nillable=True), type_name="ArrayOfString").customize(
    min_occurs=1, max_occurs=1, nillable=False
)
BYTES = ByteArray(min_occurs=1, max_occurs=1, nillable=False)
DATE = DateTime(min_occurs=1, max_occurs=1, nillable=True)

SIMPLE_SMS = [("User", STR), ("Password", STR), ("Recipient", STR), ("SMSText", STR)]
SEND_TEXT = [("User", STR), ("Password", STR), ("Caption", STR), ("Sender", STR),
             ("Recipient", STR), ("SMSText", STR), ("SmsTyp", STR), ("SendDate", STR)]
KORVANE = [("User", STR), ("Password", STR), ("Caption", STR), ("Sender", STR),
           ("Recipient", STR_ARRAY), ("SMSText", STR), ("SmsTyp", INT), ("SendDate", DATE)]
USER_PASSWORD = [("User", STR), ("Password", STR)]
JOBS_WITH_SEPARATOR = [("User", STR), ("Password", STR), ("StartDate", STR), ("EndDate", STR),
                       ("Trennzeichen", STR), ("JobId", STR)]

OPERATIONS = [
    ("SendSimpleSMS2", SIMPLE_SMS),
    ("SendSimpleSMS3", [("ID", STR), ("USERNAME", STR), ("PASSWORD", STR), ("DESTADDR", STR),
                        ("SOURCEADDR", STR), ("MESSAGE", STR)]),
    ("SendSimpleSMS4", [("USER", STR), ("PASS", STR), ("VON", STR), ("AN", STR), ("TEXT", STR)]),
    ("SendSimpleSMS", SIMPLE_SMS),
    ("SendText", SEND_TEXT),
    ("SendText2", SEND_TEXT),
    ("Korvane", KORVANE),
    ("Korvane2", KORVANE),
    ("Velmo", [("serial", STR), ("password", STR), ("caption", STR), ("Msg", STR),
               ("Sender", STR), ("bRecipient", BYTES), ("SendDate", DATE), ("SmsTyp", INT)]),
    ("SendBinURL", [("User", STR), ("Password", STR), ("Recipient", STR), ("MsgType", INT),
                    ("binTyp", INT), ("URL", STR), ("sendDate", DATE)]),
    ("SendBinData", [("User", STR), ("Password", STR), ("Recipient", STR), ("strMsg", STR),
                     ("MsgType", INT), ("binTyp", INT), ("Data", BYTES), ("sendDate", DATE)]),
    ("SendBinData2", [("User", STR), ("Password", STR), ("Recipient", STR), ("strMsg", STR),
                      ("MsgType", INT), ("binTyp", INT), ("Data", STR), ("sendDate", STR)]),
    ("SendUDH", [("User", STR), ("Password", STR), ("Recipient", STR), ("Sender", STR),
                 ("Data", STR), ("sendDate", STR)]),
    ("WapPush", [("User", STR), ("Password", STR), ("Recipient", STR), ("Text", STR),
                 ("Url", STR), ("sendDate", STR)]),
    ("SendMMS", [("User", STR), ("Password", STR), ("Recipient", STR), ("Sender", STR),
                 ("Data", STR), ("SendDate", STR)]),
    ("QueryBalance", USER_PASSWORD),
    ("QueryBalance2", USER_PASSWORD),
    ("RecivedSMS2", [("User", STR), ("Password", STR), ("strLastDate", STR)]),
    ("RecivedSMS", [("User", STR), ("Password", STR), ("strLastDate", STR)]),
    ("GetRecivedSMS2", [("User", STR), ("Password", STR), ("SearchDate", STR)]),
    ("GetRecivedSMS", [("User", STR), ("Password", STR), ("SearchDate", STR)]),
    ("GetNewRecivedSMS2", USER_PASSWORD),
    ("GetNewRecivedSMS", USER_PASSWORD),
    ("GetJobs", [("User", STR), ("Password", STR), ("StartDate", STR), ("EndDate", STR)]),
    ("GetJobs1", JOBS_WITH_SEPARATOR),
    ("GetGetJobsWithStatusResult", JOBS_WITH_SEPARATOR),
    ("StornoOpenJob", [("User", STR), ("Password", STR), ("JobId", INT)]),
]

NIL = "<nil>"


def echo_value(kind, value):
    if value is None:
        # The schema admits nil only for dates and array items; spyne also
        # hands an empty string or an empty base64 text over as None.
        return NIL if kind is DATE else ""
    if kind is INT:
        return str(value)
    if kind is STR_ARRAY:
        return "[" + ";".join(NIL if item is None else item for item in value) + "]"
    if kind is BYTES:
        # spyne hands base64Binary over as a sequence of byte chunks
        return b"".join(value).hex()
    if kind is DATE:
        return value.isoformat()
    return value


def make_operation(name, params):
    kinds = [kind for _, kind in params]
    names = [param for param, _ in params]

    def operation(ctx, *args):
        action = ctx.transport.req_env.get("HTTP_SOAPACTION", "<none>")
        fields = [name, "SOAPAction=" + action]
        fields += [f"{n}={echo_value(k, v)}" for n, k, v in zip(names, kinds, args)]
        return "|".join(fields)

    operation.__name__ = name
    return rpc(*kinds, _args=names, _returns=Unicode)(operation)


def build_application(namespace):
    members = {name: make_operation(name, params) for name, params in OPERATIONS}
    service = type("SendSoap", (ServiceBase,), members)
    return Application([service], tns=namespace, name="Send",
                       in_protocol=Soap11(validator="lxml"), out_protocol=Soap11())


class FaultLogger:
    """Writes the request body of every exchange that ends in a fault to stderr."""

    def __init__(self, app):
        self.app = app

    def __call__(self, environ, start_response):
        length = int(environ.get("CONTENT_LENGTH") or 0)
        body = environ["wsgi.input"].read(length)
        status_seen = []

        def recording_start(status, headers, exc_info=None):
            status_seen.append(status)
            return start_response(status, headers, exc_info)

        environ["wsgi.input"] = io.BytesIO(body)
        result = b"".join(self.app(environ, recording_start))
        if status_seen and not status_seen[0].startswith("200"):
            sys.stderr.write(f"spyne_gateway: {status_seen[0]} for request "
                             f"(SOAPAction {environ.get('HTTP_SOAPACTION')!r}):\n")
            sys.stderr.write(body.decode("utf-8", "backslashreplace") + "\n")
            sys.stderr.write("answer: " + result.decode("utf-8", "backslashreplace") + "\n")
            sys.stderr.flush()
        return [result]


class WsdlFile:
    """Serves a WSDL document on GET ?WSDL; everything else goes on to app."""

    SOAP_ADDRESS = "{http://schemas.xmlsoap.org/wsdl/soap/}address"

    def __init__(self, app, path):
        self.app = app
        self.path = path

    def __call__(self, environ, start_response):
        if environ["REQUEST_METHOD"] != "GET" or environ.get("QUERY_STRING", "").lower() != "wsdl":
            return self.app(environ, start_response)
        document = etree.parse(self.path)
        endpoint = f"http://127.0.0.1:{environ['SERVER_PORT']}{environ.get('PATH_INFO', '/')}"
        for address in document.iter(self.SOAP_ADDRESS):
            address.set("location", endpoint)
        body = etree.tostring(document, xml_declaration=True, encoding="utf-8")
        start_response("200 OK", [("Content-Type", "text/xml; charset=utf-8"),
                                  ("Content-Length", str(len(body)))])
        return [body]


class QuietHandler(WSGIRequestHandler):
    def log_message(self, format, *args):
        pass


def main():
    namespace = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_NAMESPACE
    wsgi = FaultLogger(WsgiApplication(build_application(namespace)))
    if len(sys.argv) > 2:
        wsgi = WsdlFile(wsgi, sys.argv[2])
    server = make_server("127.0.0.1", 0, wsgi, handler_class=QuietHandler)
    print(f"PORT {server.server_port}", flush=True)

    # The parent closing our stdin (or dying) ends the server.
    def watch_stdin():
        sys.stdin.read()
        server.shutdown()

    threading.Thread(target=watch_stdin, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
