// Answers that are not SOAP at all, as servers, proxies and portals send
// them: korvane-cli's exit status, its two lines on standard error (what
// failed, then what came instead) and the same in --json, for each.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/cli/CliProcess.h"
#include "tests/support/CaseName.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/SoapMessages.h"

namespace korvane::test {
namespace {

using nlohmann::json;

// A whole HTTP reply with a Content-Type of the case's ("" for none).
std::string Page(int status, std::string_view reason, std::string_view contentType,
                 std::string_view body) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    if (!contentType.empty()) out += "Content-Type: " + std::string(contentType) + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    return out.append(body);
}

// An ASP.NET error page as such a server sends it outside the web service,
// padded to a size that shows the grouping of its digits.
std::string RuntimeErrorPage() {
    std::string page =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
        "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\r\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n<head>\r\n"
        "    <title>Runtime Error</title>\r\n</head>\r\n<body>&nbsp;<!-- ";
    const std::string end = " --></body>\r\n</html>\r\n";
    page.append(4888 - page.size() - end.size(), 'x');
    return page + end;
}

std::string ProxyPage(int status, const std::string& reason) {
    const std::string line = std::to_string(status) + " " + reason;
    return "<html>\r\n<head><title>" + line + "</title></head>\r\n<body>\r\n<center><h1>" + line +
           "</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n";
}

std::string Size(const std::string& body) { return std::to_string(body.size()); }

const std::string kCaptivePortal =
    "<!DOCTYPE html><html lang=\"de\"><head><meta charset=\"utf-8\">"
    "<title>\n  WLAN-Anmeldung \xE2\x80\xAE &lt;b&gt;\n</title></head><body><form></body></html>";

const std::string kWrongRoot =
    "Dokumentelement http://schemas.xmlsoap.org/soap/envelope/:Envelope erwartet, ";
const std::string kDtdRefused =
    "Ungültige SOAP-Antwort: eine Dokumenttyp-Deklaration (DTD) ist in SOAP-Nachrichten nicht "
    "erlaubt";

const std::string kEnvelopeWithDtd = "<!DOCTYPE soap:Envelope [<!ENTITY e \"x\">]>" +
                                     LoopbackServer::ResultEnvelope("QueryBalance", "1", "urn:x");

struct NotSoapCase {
    const char* name;
    std::string reply;
    int exitCode;
    std::string kind;     // in --json; "" for a fault
    std::string message;  // the first line; {url} stands for the endpoint
    std::string detail;   // the second line and "detail"; "" for none
    int status;           // "status" in --json; 0 for none
};

void PrintTo(const NotSoapCase& c, std::ostream* os) { *os << c.name; }

class NotSoap : public ::testing::TestWithParam<NotSoapCase> {};

TEST_P(NotSoap, SaysWhatCameInstead) {
    const NotSoapCase& c = GetParam();
    LoopbackServer server([&c](const RecordedRequest&) { return Reply{c.reply}; });
    const CliResult run =
        RunCli({"--json", "--endpoint", server.URL(), "QueryBalance", "User=a", "Password=b"});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;

    std::string message = c.message;
    if (const auto at = message.find("{url}"); at != std::string::npos)
        message.replace(at, 5, server.URL());
    std::string err = "korvane-cli: " + message + "\n";
    if (!c.detail.empty()) err += "korvane-cli: " + c.detail + "\n";
    if (c.kind.empty()) err += "faultcode: soap:Server\n";
    EXPECT_EQ(run.err, err);

    const json object = json::parse(run.out);
    if (c.kind.empty()) {
        EXPECT_EQ(object["fault"]["string"], message) << object;
        return;
    }
    const json& error = object["error"];
    EXPECT_EQ(error["kind"], c.kind) << object;
    EXPECT_EQ(error["message"], message) << object;
    if (c.detail.empty()) {
        EXPECT_FALSE(error.contains("detail")) << object;
    } else {
        EXPECT_EQ(error["detail"], c.detail) << object;
    }
    if (c.status == 0) {
        EXPECT_FALSE(error.contains("status")) << object;
    } else {
        EXPECT_EQ(error["status"], c.status) << object;
    }
}

const NotSoapCase kNotSoapCases[] = {
    {"XhtmlErrorPageWithDoctype",
     Page(500, "Internal Server Error", "text/html; charset=utf-8", RuntimeErrorPage()), 1,
     "answer", kWrongRoot + "http://www.w3.org/1999/xhtml:html gefunden",
     "HTTP 500 Internal Server Error, text/html, 4 888 bytes, title 'Runtime Error'", 500},
    // A proxy's 502 and 504: the request went on and no answer came back
    // from behind it, so it may have been carried out (exit status 4).
    {"BadGatewayPage", Page(502, "Bad Gateway", "text/html", ProxyPage(502, "Bad Gateway")), 4,
     "http", "Bad Gateway (502) - '{url}'",
     "HTTP 502 Bad Gateway, text/html, " + Size(ProxyPage(502, "Bad Gateway")) +
         " bytes, title '502 Bad Gateway'",
     502},
    {"ServiceUnavailablePage",
     Page(503, "Service Unavailable", "text/html", ProxyPage(503, "Service Unavailable")), 1,
     "http", "Service Unavailable (503) - '{url}'",
     "HTTP 503 Service Unavailable, text/html, " + Size(ProxyPage(503, "Service Unavailable")) +
         " bytes, title '503 Service Unavailable'",
     503},
    {"GatewayTimeoutPage",
     Page(504, "Gateway Time-out", "text/html", ProxyPage(504, "Gateway Time-out")), 4, "http",
     "Gateway Time-out (504) - '{url}'",
     "HTTP 504 Gateway Time-out, text/html, " + Size(ProxyPage(504, "Gateway Time-out")) +
         " bytes, title '504 Gateway Time-out'",
     504},
    {"PlainText500", Page(500, "Internal Server Error", "text/plain", "Internal Server Error"), 1,
     "answer", "Document is empty (line 1)", "HTTP 500 Internal Server Error, text/plain, 21 bytes",
     500},
    {"Empty500", Page(500, "Internal Server Error", "", ""), 1, "answer", "Ungültige SOAP-Antwort",
     "HTTP 500 Internal Server Error, 0 bytes", 500},
    // A captive portal answers 200; its title's terminal control is escaped
    // and its markup stays text.
    {"LoginPageWith200", Page(200, "OK", "text/html;charset=UTF-8", kCaptivePortal), 1, "answer",
     kWrongRoot + ":html gefunden",
     "HTTP 200 OK, text/html, " + std::to_string(kCaptivePortal.size()) +
         " bytes, title 'WLAN-Anmeldung \\u202e <b>'",
     200},
    // What stays as it was: a fault in a 500, and a DTD in an envelope.
    {"FaultIn500",
     Page(500, "Internal Server Error", "text/xml",
          LoopbackServer::FaultEnvelope("soap:Server", "Konto gesperrt")),
     3, "", "Konto gesperrt", "", 0},
    {"EnvelopeWithDtd", Page(200, "OK", "text/xml", kEnvelopeWithDtd), 1, "answer", kDtdRefused,
     "HTTP 200 OK, text/xml, " + Size(kEnvelopeWithDtd) + " bytes", 200},
};

INSTANTIATE_TEST_SUITE_P(Cli, NotSoap, ::testing::ValuesIn(kNotSoapCases), korvane::test::CaseName);

}  // namespace
}  // namespace korvane::test
