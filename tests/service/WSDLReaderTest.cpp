// WSDL mode: the proxy fetches the service description first, then posts
// to the address, with the actions and namespace, that it states.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "korvane/Errors.h"
#include "tests/service/ServiceTestSupport.h"
#include "tests/support/CaseName.h"

namespace {

using korvane::test::CanonicalXml;
using korvane::test::El;
using korvane::test::LoopbackServer;
using korvane::test::RecordedRequest;
using korvane::test::Reply;

// Serves `wsdl` for GET and a result envelope for every POST.
class WSDLMode : public korvane::test::LoopbackTest {
  protected:
    // Declared before the server whose handler reads it, so it outlives the server at teardown. A
    // test fills it after the server has started, because the text embeds the server's own URL,
    // and before the first proxy call, because the handler serves whatever it holds when the GET
    // arrives.
    std::string wsdl;
    LoopbackServer server{[this](const RecordedRequest& r) {
        if (r.method == "GET") {
            return Reply{LoopbackServer::HttpReply(200, "OK", wsdl), Reply::Then::KeepAlive};
        }
        // The response element is named after the operation found in the request body, so this one
        // handler answers any operation. The answer stays in the service namespace even when the
        // description puts the request body in another one.
        return Reply{LoopbackServer::HttpReply(
                         200, "OK",
                         LoopbackServer::ResultEnvelope(korvane::test::CalledOperation(r.body),
                                                        "per WSDL", NS_send::ServiceNamespace)),
                     Reply::Then::KeepAlive};
    }};
    // The path differs from the addresses the descriptions state, so a POST that went to the
    // description's own URL would show up in the recorded target.
    std::string Location() const { return server.URL("/send.asmx?WSDL"); }
};

// The text of the EWSDLError a QueryBalance call through `proxy` fails
// with; a test failure when the call does not fail.
std::string WSDLErrorOfQueryBalance(NS_send::SendSoap& proxy) {
    // Only EWSDLError is turned into text. Any other exception leaves the helper and fails the
    // calling test, so a transport or parse error cannot pass for a description error.
    try {
        proxy.QueryBalance("anna", "geheim");
    } catch (const korvane::EWSDLError& e) {
        return e.what();
    }
    ADD_FAILURE() << "no error";
    // The empty text also fails the caller's comparison, so a test cannot go on as if it had seen
    // the expected message.
    return {};
}

// A small description of one operation, QueryBalance, with the given port
// content (its address) and binding details. The service also has a SOAP
// 1.2 port elsewhere, which must not be taken for SendSoap.
std::string SmallWSDL(const std::string& portContent, const std::string& soapActionAttribute,
                      const std::string& bodyNamespaceAttribute, const std::string& elsewhere,
                      const std::string& serviceName = "Send",
                      const std::string& portName = "SendSoap") {
    // The arguments are spliced in as raw XML: an attribute argument is either a complete
    // name="value" or empty, which leaves the attribute out, and character references such as
    // &#13; reach the parser intact. The SOAP 1.2 port stands before SendSoap, so a reader that
    // simply took the first port would post to `elsewhere`.
    return R"(<?xml version="1.0" encoding="utf-8"?>
<wsdl:definitions xmlns:wsdl="http://schemas.xmlsoap.org/wsdl/"
    xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/"
    xmlns:soap12="http://schemas.xmlsoap.org/wsdl/soap12/"
    xmlns:tns="urn:wsdl-test" targetNamespace="urn:wsdl-test">
  <wsdl:portType name="SendSoap">
    <wsdl:operation name="QueryBalance"/>
  </wsdl:portType>
  <wsdl:binding name="SendSoap" type="tns:SendSoap">
    <soap:binding transport="http://schemas.xmlsoap.org/soap/http" style="document"/>
    <wsdl:operation name="QueryBalance">
      <soap:operation )" +
           soapActionAttribute + R"( style="document"/>
      <wsdl:input><soap:body use="literal" )" +
           bodyNamespaceAttribute + R"(/></wsdl:input>
      <wsdl:output><soap:body use="literal"/></wsdl:output>
    </wsdl:operation>
  </wsdl:binding>
  <wsdl:binding name="SendSoap12" type="tns:SendSoap">
    <soap12:binding transport="http://schemas.xmlsoap.org/soap/http" style="document"/>
  </wsdl:binding>
  <wsdl:service name=")" +
           serviceName + R"(">
    <wsdl:port name="SendSoap12" binding="tns:SendSoap12">
      <soap12:address location=")" +
           elsewhere + R"("/>
    </wsdl:port>
    <wsdl:port name=")" +
           portName + R"(" binding="tns:SendSoap">)" + portContent + R"(</wsdl:port>
  </wsdl:service>
</wsdl:definitions>)";
}

TEST_F(WSDLMode, FetchesTheDescriptionThenPostsWhereItSays) {
    // Address, action and body namespace all differ from what the proxy is created with or would
    // use by default, so each later check can only pass if the value came from the description.
    wsdl = SmallWSDL("<soap:address location=\"" + server.URL("/gateway/other.asmx") + "\"/>",
                     "soapAction=\"urn:wsdl-action/Balance\"", "namespace=\"urn:wsdl-body\"",
                     server.URL("/soap12.asmx"));
    auto proxy = NS_send::CreateSendSoapProxy(true, Location());
    ASSERT_NE(proxy, nullptr);
    // Creating the proxy sends nothing. A description that cannot be fetched therefore shows up as
    // an error of the first call, which is where the failure tests look for it.
    EXPECT_EQ(server.Requests().size(), 0u) << "the WSDL is fetched on the first call";

    EXPECT_EQ(proxy->QueryBalance("anna", "geheim"), "per WSDL");
    // The second call shows that the description is kept: two calls make 1 GET + 2 POSTs = 3
    // requests, where fetching each time would make 4.
    EXPECT_EQ(proxy->QueryBalance("anna", "geheim"), "per WSDL");

    auto requests = server.Requests();
    // An ASSERT, since the indexes 0 to 2 used below need all three requests to exist.
    ASSERT_EQ(requests.size(), 3u) << "one GET, then the two calls";
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/send.asmx?WSDL");
    EXPECT_EQ(requests[0].body, "");
    for (int i : {1, 2}) {
        const auto& post = requests[i];
        EXPECT_EQ(post.method, "POST");
        EXPECT_EQ(post.target, "/gateway/other.asmx");
        // The quotes are part of the header value: SOAP 1.1 sends the action as a quoted string,
        // while the description states it bare.
        EXPECT_EQ(post.Header("soapaction"), "\"urn:wsdl-action/Balance\"");
        // Both sides go through CanonicalXml, so the check is on the XML content and not on the
        // exact bytes. The shape check after it covers how the body is written.
        EXPECT_EQ(
            CanonicalXml(post.body),
            CanonicalXml(korvane::test::RequestEnvelope(
                "QueryBalance", El("User", "anna") + El("Password", "geheim"), "urn:wsdl-body")));
        korvane::test::ExpectDocumentStyleShape(post.body, "urn:wsdl-body");
    }
}

TEST_F(WSDLMode, BodyWithoutNamespaceUsesTheServiceNamespace) {
    // The empty third argument leaves soap:body with no namespace attribute, and SmallWSDL
    // declares no messages that could name a schema element, so the description gives no body
    // namespace at all.
    wsdl = SmallWSDL("<soap:address location=\"" + server.URL("/a.asmx") + "\"/>",
                     "soapAction=\"urn:x/QueryBalance\"", "", server.URL("/soap12.asmx"));
    auto proxy = NS_send::CreateSendSoapProxy(true, Location());
    EXPECT_EQ(proxy->QueryBalance("anna", "geheim"), "per WSDL");
    // Request 0 is the GET for the description and request 1 the call. at() throws when the POST
    // was not made, where [] would read past the end.
    auto post = server.Requests().at(1);
    EXPECT_EQ(post.target, "/a.asmx");
    korvane::test::ExpectDocumentStyleShape(post.body, NS_send::ServiceNamespace);
}

// Descriptions that do not give an address for service Send, port SendSoap,
// and have no other SOAP 1.1 port to take: the message lists the pairs.
struct MissingEndpoint {
    const char* name;
    // Raw XML placed inside the SendSoap port; empty means a port without any address.
    const char* portContent;
    // The end of the error message, in document order. The SOAP 1.2 port is listed too, although
    // it is not a candidate for the call.
    const char* pairs;
    // Found by GoogleTest through argument-dependent lookup, so a failing case is shown by its
    // name and not as the raw bytes of the struct.
    friend void PrintTo(const MissingEndpoint& c, std::ostream* os) { *os << c.name; }
};

class WSDLWithoutEndpoint : public WSDLMode,
                            public ::testing::WithParamInterface<MissingEndpoint> {};

TEST_P(WSDLWithoutEndpoint, FailsNamingServicePortLocationAndThePairsFound) {
    const auto& c = GetParam();
    wsdl = SmallWSDL(c.portContent, "soapAction=\"urn:x/QueryBalance\"", "",
                     server.URL("/soap12.asmx"));
    auto proxy = NS_send::CreateSendSoapProxy(true, Location());
    // The whole text is compared, so a change to the wording, the quoting or the order of the
    // pairs in the library has to be made here as well.
    EXPECT_EQ(WSDLErrorOfQueryBalance(*proxy),
              "URL-Endpunkt für Service/Port 'Send'/'SendSoap' kann nicht von WSDL '" + Location() +
                  "' gelesen werden; Service/Port in der WSDL: " + c.pairs);
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u) << "no POST without an endpoint";
    EXPECT_EQ(requests[0].method, "GET");
}

// Both cases list the same pairs, since a port is named whether or not it has a usable address.
// The second case declares the http prefix on the element itself because SmallWSDL does not
// declare it.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, WSDLWithoutEndpoint,
    ::testing::Values(MissingEndpoint{"PortWithoutSoapAddress", "",
                                      "'Send'/'SendSoap12', 'Send'/'SendSoap'"},
                      MissingEndpoint{"PortWithOnlyHttpAddress",
                                      "<http:address xmlns:http=\"http://schemas.xmlsoap.org/wsdl/"
                                      "http/\" location=\"http://127.0.0.1:9/\"/>",
                                      "'Send'/'SendSoap12', 'Send'/'SendSoap'"}),
    korvane::test::CaseName);

// Another server's names: a description whose only SOAP 1.1 port is not
// Send/SendSoap is read for that port; with two such ports, the one asked
// for by name, and none without a name.
struct PortChoiceCase {
    // Also steers the test: a name containing "TwoPorts" adds the second service to the
    // description, so a new case with two SOAP 1.1 ports must carry that word.
    const char* name;
    const char* service;       // asked for
    const char* port;          // asked for
    const char* expectedPath;  // where the call goes; nullptr: it fails
    friend void PrintTo(const PortChoiceCase& c, std::ostream* os) { *os << c.name; }
};

class WSDLPortChoice : public WSDLMode, public ::testing::WithParamInterface<PortChoiceCase> {};

// Services "Versand" (ports "VersandSoap", "VersandSoap12") and, with
// `second`, "Zweit" (port "ZweitSoap").
std::string OtherServersWSDL(const std::string& base, bool second) {
    // Both SOAP 1.1 ports use binding B, so the action is urn:t/QueryBalance whichever port is
    // taken and only the path tells the choice apart. There is no portType or message here; the
    // calls get by with the binding and the addresses.
    std::string text = R"(<?xml version="1.0"?>
<wsdl:definitions xmlns:wsdl="http://schemas.xmlsoap.org/wsdl/"
    xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/"
    xmlns:soap12="http://schemas.xmlsoap.org/wsdl/soap12/"
    xmlns:tns="urn:t" targetNamespace="urn:t">
  <wsdl:binding name="B" type="tns:P">
    <soap:binding transport="http://schemas.xmlsoap.org/soap/http" style="document"/>
    <wsdl:operation name="QueryBalance">
      <soap:operation soapAction="urn:t/QueryBalance"/>
    </wsdl:operation>
  </wsdl:binding>
  <wsdl:service name="Versand">
    <wsdl:port name="VersandSoap12" binding="tns:B12">
      <soap12:address location=")" +
                       base + R"(/v12.asmx"/></wsdl:port>
    <wsdl:port name="VersandSoap" binding="tns:B">
      <soap:address location=")" +
                       base + R"(/versand.asmx"/></wsdl:port>
  </wsdl:service>)";
    // With the second service there are two SOAP 1.1 ports, so being the only one no longer
    // decides and the name has to match.
    if (second) {
        text += R"(
  <wsdl:service name="Zweit">
    <wsdl:port name="ZweitSoap" binding="tns:B">
      <soap:address location=")" +
                base + R"(/zweit.asmx"/></wsdl:port>
  </wsdl:service>)";
    }
    return text + "\n</wsdl:definitions>";
}

TEST_P(WSDLPortChoice, TakesTheNamedOrTheOnlySoap11Port) {
    const auto& c = GetParam();
    const bool second = std::string_view(c.name).find("TwoPorts") != std::string_view::npos;
    // The empty path gives the bare base URL, to which the description appends /v12.asmx,
    // /versand.asmx or /zweit.asmx.
    wsdl = OtherServersWSDL(server.URL(""), second);
    // The braces pass default transport options; they are needed only to reach the service and
    // port parameters behind them.
    auto proxy = NS_send::CreateSendSoapProxy(true, Location(), {}, c.service, c.port);
    // A null path marks the cases that must fail. The others end at the return below, so the error
    // check after it is never reached by a call that is meant to succeed.
    if (c.expectedPath) {
        EXPECT_EQ(proxy->QueryBalance("anna", "geheim"), "per WSDL");
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].target, c.expectedPath);
        EXPECT_EQ(requests[1].Header("soapaction"), "\"urn:t/QueryBalance\"");
        return;
    }
    // The list of pairs is fixed and includes 'Zweit', so this branch fits only descriptions with
    // the second service. A failing case with a single service would need another list.
    EXPECT_EQ(WSDLErrorOfQueryBalance(*proxy),
              "URL-Endpunkt für Service/Port '" + std::string(c.service) + "'/'" + c.port +
                  "' kann nicht von WSDL '" + Location() +
                  "' gelesen werden; Service/Port in der WSDL: "
                  "'Versand'/'VersandSoap12', 'Versand'/'VersandSoap', 'Zweit'/'ZweitSoap'");
    EXPECT_EQ(server.Requests().size(), 1u) << "nothing posted";
}

// In the first two cases the name asked for matches no port, yet /versand.asmx is the only SOAP
// 1.1 address and is taken. In the last case the name does match a port, but a SOAP 1.2 one, which
// does not count, and two SOAP 1.1 ports remain, so the call fails.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, WSDLPortChoice,
    ::testing::Values(
        PortChoiceCase{"OnlySoap11PortUnderOtherNames", "Send", "SendSoap", "/versand.asmx"},
        PortChoiceCase{"OnlySoap11PortWhenOnlyThePortDiffers", "Versand", "SendSoap",
                       "/versand.asmx"},
        PortChoiceCase{"TwoPortsTheNamedOne", "Zweit", "ZweitSoap", "/zweit.asmx"},
        PortChoiceCase{"TwoPortsTheOtherNamedOne", "Versand", "VersandSoap", "/versand.asmx"},
        PortChoiceCase{"TwoPortsNoneNamed", "Send", "SendSoap", nullptr},
        PortChoiceCase{"TwoPortsSoap12Named", "Versand", "VersandSoap12", nullptr}),
    korvane::test::CaseName);

// An operation with no soapAction attribute sends the empty action, not the
// one the registration would give.
TEST_F(WSDLMode, OperationWithoutSoapActionSendsTheEmptyAction) {
    // The empty second argument drops soapAction from soap:operation altogether, which is a
    // different input from an attribute with an empty value.
    wsdl = SmallWSDL("<soap:address location=\"" + server.URL("/a.asmx") + "\"/>", "", "",
                     server.URL("/soap12.asmx"));
    auto proxy = NS_send::CreateSendSoapProxy(true, Location());
    EXPECT_EQ(proxy->QueryBalance("anna", "geheim"), "per WSDL");
    // The header is still sent, holding just the two quotes.
    EXPECT_EQ(server.Requests().at(1).Header("soapaction"), "\"\"");
}

// A description on disk, named by path or by file: URL, is read from there;
// nothing is fetched.
TEST_F(WSDLMode, LocalDescriptionIsReadFromTheFile) {
    const std::string dir = ::testing::TempDir();
    // The blanks in the name are there to test decoding: the URL form below must turn %20 back
    // into a blank to find the file.
    const std::string path = dir + "/Send mit Leerzeichen.wsdl";
    {
        // The enclosing block destroys the stream, which flushes and closes the file before a
        // proxy reads it.
        std::ofstream out(path, std::ios::binary);
        out << SmallWSDL("<soap:address location=\"" + server.URL("/lokal.asmx") + "\"/>",
                         "soapAction=\"urn:x/QueryBalance\"", "", server.URL("/soap12.asmx"));
    }
    for (const std::string& location :
         {path, "file://" + std::string(path).replace(path.find(' '), 1, "%20"),
          "FILE://localhost" + path}) {
        SCOPED_TRACE(location);
        // The server keeps its requests over the whole loop, so each pass compares with the count
        // it started from. Each pass also makes a new proxy, so the file is read again for each
        // spelling.
        const std::size_t before = server.Requests().size();
        auto proxy = NS_send::CreateSendSoapProxy(true, location);
        EXPECT_EQ(proxy->QueryBalance("anna", "geheim"), "per WSDL");
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), before + 1) << "only the POST";
        EXPECT_EQ(requests.back().method, "POST");
        // The recorded GET count stays at zero, so this path can only have come from the file.
        EXPECT_EQ(requests.back().target, "/lokal.asmx");
    }
    std::remove(path.c_str());
}

TEST_F(WSDLMode, LocalDescriptionThatCannotBeReadFails) {
    const std::string path = ::testing::TempDir() + "/keine-solche.wsdl";
    // Creation succeeds although the file does not exist, as with a fetched description: the file
    // is opened on the first call, and the error then carries the system's text for ENOENT.
    auto proxy = NS_send::CreateSendSoapProxy(true, path);
    EXPECT_EQ(WSDLErrorOfQueryBalance(*proxy),
              "WSDL '" + path + "' kann nicht gelesen werden: " + std::strerror(ENOENT));
    // A file URL with a host other than localhost is refused already at creation, as a URL error
    // and not as a WSDL error, because the location itself cannot be used.
    EXPECT_THROW(NS_send::CreateSendSoapProxy(true, "file://elsewhere/Send.wsdl"),
                 korvane::EInvalidURL);
}

// The answer the description's schema declares: its response element by
// name, and the result child wherever it stands among siblings.
TEST_F(WSDLMode, AnswerIsJudgedByTheDeclaredResponse) {
    // The operation, its request element and its response element have unrelated names:
    // QueryBalance, Saldo and SaldoAntwortResponse with the child Betrag. An answer can only be
    // judged rightly by following binding, portType, message and schema element in turn.
    wsdl = R"(<?xml version="1.0"?>
<wsdl:definitions xmlns:wsdl="http://schemas.xmlsoap.org/wsdl/"
    xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/"
    xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:s="urn:s"
    xmlns:tns="urn:t" targetNamespace="urn:t">
  <wsdl:types>
    <xs:schema targetNamespace="urn:s" elementFormDefault="qualified">
      <xs:element name="Saldo"><xs:complexType><xs:sequence>
        <xs:element name="User" type="xs:string"/><xs:element name="Password" type="xs:string"/>
      </xs:sequence></xs:complexType></xs:element>
      <xs:element name="SaldoAntwortResponse"><xs:complexType><xs:sequence>
        <xs:element name="Betrag" type="xs:string"/>
      </xs:sequence></xs:complexType></xs:element>
    </xs:schema>
  </wsdl:types>
  <wsdl:message name="In"><wsdl:part name="p" element="s:Saldo"/></wsdl:message>
  <wsdl:message name="Out"><wsdl:part name="p" element="s:SaldoAntwortResponse"/></wsdl:message>
  <wsdl:portType name="P">
    <wsdl:operation name="QueryBalance">
      <wsdl:input message="tns:In"/><wsdl:output message="tns:Out"/>
    </wsdl:operation>
  </wsdl:portType>
  <wsdl:binding name="B" type="tns:P">
    <soap:binding transport="http://schemas.xmlsoap.org/soap/http" style="document"/>
    <wsdl:operation name="QueryBalance"><soap:operation soapAction="urn:t/Q"/></wsdl:operation>
  </wsdl:binding>
  <wsdl:service name="Send"><wsdl:port name="SendSoap" binding="tns:B">
    <soap:address location=")" +
           server.URL("/a.asmx") + R"("/></wsdl:port></wsdl:service>
</wsdl:definitions>)";
    std::string answer;
    // A server of its own, since the fixture's handler always answers with the standard envelope.
    // It captures both strings by reference, so each later assignment to `answer` changes what the
    // next POST gets.
    LoopbackServer gateway([&](const RecordedRequest& r) {
        if (r.method == "GET") return Reply{LoopbackServer::HttpReply(200, "OK", wsdl)};
        return Reply{LoopbackServer::HttpReply(200, "OK", answer)};
    });
    const std::string location = gateway.URL("/send.asmx?WSDL");
    // The description was written with the fixture server's address, as the gateway's port is
    // known only once it runs. Replacing it before the first call sends the POST to the gateway;
    // left as it was, the fixture server would answer it.
    std::string::size_type at = wsdl.find(server.URL("/a.asmx"));
    wsdl.replace(at, server.URL("/a.asmx").size(), gateway.URL("/a.asmx"));

    // Waehrung stands first and is not in the schema, so taking the first child would give "EUR".
    // The expected "7.00" shows that the result child is found by its declared name.
    answer = korvane::test::SoapEnvelope(
        "<SaldoAntwortResponse xmlns=\"urn:s\"><Waehrung>EUR</Waehrung><Betrag>7.00</Betrag>"
        "</SaldoAntwortResponse>");
    EXPECT_EQ(NS_send::CreateSendSoapProxy(true, location)->QueryBalance("a", "b"), "7.00");

    // What the registration would declare is another operation's answer here.
    answer = LoopbackServer::ResultEnvelope("QueryBalance", "7.00", "urn:s");
    // The envelope is in urn:s like the declared response, so the element name is the only thing
    // wrong with it. The new proxy reads the description again and keeps nothing from the call
    // before.
    try {
        NS_send::CreateSendSoapProxy(true, location)->QueryBalance("a", "b");
        ADD_FAILURE() << "no error";
    } catch (const korvane::EInvalidAnswer& e) {
        // Detail() is compared, not what(), so the check covers just the reason and no surrounding
        // text.
        EXPECT_EQ(e.Detail(),
                  "Antwortelement SaldoAntwortResponse erwartet, QueryBalanceResponse gefunden");
    }
}

// A description whose QueryBalance input message has one part with
// `partAttributes`, and whose binding's soap:body has `bodyAttributes`. The
// schema's namespace is urn:schema, the definitions' urn:definitions.
std::string WSDLWithInputPart(const std::string& endpoint, const std::string& partAttributes,
                              const std::string& bodyAttributes) {
    // The part is always named "parameters", which a parts attribute in `bodyAttributes` must
    // match. The prefixes s and xs are bound at the root, so `partAttributes` may use them; any
    // other prefix is undeclared unless the part declares it itself.
    return R"(<?xml version="1.0" encoding="utf-8"?>
<wsdl:definitions xmlns:wsdl="http://schemas.xmlsoap.org/wsdl/"
    xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/"
    xmlns:xs="http://www.w3.org/2001/XMLSchema"
    xmlns:tns="urn:definitions" xmlns:s="urn:schema" targetNamespace="urn:definitions">
  <wsdl:types>
    <xs:schema targetNamespace="urn:schema" elementFormDefault="qualified">
      <xs:element name="QueryBalance"/>
    </xs:schema>
  </wsdl:types>
  <wsdl:message name="QueryBalanceIn">
    <wsdl:part name="parameters" )" +
           partAttributes + R"(/>
  </wsdl:message>
  <wsdl:portType name="SendSoap">
    <wsdl:operation name="QueryBalance"><wsdl:input message="tns:QueryBalanceIn"/></wsdl:operation>
  </wsdl:portType>
  <wsdl:binding name="SendSoap" type="tns:SendSoap">
    <soap:binding transport="http://schemas.xmlsoap.org/soap/http" style="document"/>
    <wsdl:operation name="QueryBalance">
      <soap:operation soapAction="urn:x/QueryBalance" style="document"/>
      <wsdl:input><soap:body use="literal" )" +
           bodyAttributes + R"(/></wsdl:input>
    </wsdl:operation>
  </wsdl:binding>
  <wsdl:service name="Send">
    <wsdl:port name="SendSoap" binding="tns:SendSoap"><soap:address location=")" +
           endpoint + R"("/></wsdl:port>
  </wsdl:service>
</wsdl:definitions>)";
}

struct BodyNamespaceCase {
    const char* name;
    // Holds element= or type=, and may hold an xmlns as well, which then applies to the part's own
    // attribute values.
    const char* partAttributes;
    const char* bodyAttributes;
    const char* expected;  // nullptr: the service namespace
    friend void PrintTo(const BodyNamespaceCase& c, std::ostream* os) { *os << c.name; }
};

class WSDLBodyNamespace : public WSDLMode,
                          public ::testing::WithParamInterface<BodyNamespaceCase> {};

TEST_P(WSDLBodyNamespace, RequestElementIsInTheNamespaceTheDescriptionGives) {
    const auto& c = GetParam();
    wsdl = WSDLWithInputPart(server.URL("/a.asmx"), c.partAttributes, c.bodyAttributes);
    auto proxy = NS_send::CreateSendSoapProxy(true, Location());
    EXPECT_EQ(proxy->QueryBalance("anna", "geheim"), "per WSDL");
    // The null case is resolved here and not in the table, so the cases that fall back follow the
    // build's namespace whatever it is.
    const std::string expected = c.expected ? c.expected : NS_send::ServiceNamespace;
    korvane::test::ExpectDocumentStyleShape(server.Requests().at(1).body, expected);
}

// The sources are tried in order. With element="s:QueryBalance" and namespace="urn:body" the
// result is urn:schema; with type="xs:string" the same soap:body gives urn:body; with the
// undeclared prefix "nope" and no soap:body namespace, the service namespace is left. An unusable
// element name does not make the call fail.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, WSDLBodyNamespace,
    ::testing::Values(
        // Document/literal: the element's namespace, whatever soap:body says.
        BodyNamespaceCase{"SchemaElement", "element=\"s:QueryBalance\"", "", "urn:schema"},
        BodyNamespaceCase{"SchemaElementOverSoapBody", "element=\"s:QueryBalance\"",
                          "namespace=\"urn:body\"", "urn:schema"},
        BodyNamespaceCase{"PartNamedBySoapBody", "element=\"s:QueryBalance\"",
                          "parts=\"parameters\"", "urn:schema"},
        BodyNamespaceCase{"UnprefixedElementInTheDefaultNamespace",
                          "xmlns=\"urn:default\" element=\"QueryBalance\"", "", "urn:default"},
        // No element named: soap:body's namespace, else the build's.
        BodyNamespaceCase{"TypedPartTakesSoapBody", "type=\"xs:string\"", "namespace=\"urn:body\"",
                          "urn:body"},
        BodyNamespaceCase{"UndeclaredPrefix", "element=\"nope:QueryBalance\"", "", nullptr},
        // A name ending in a colon has no prefix: not urn:schema.
        BodyNamespaceCase{"TrailingColonIsNoPrefix", "element=\"s:\"", "", nullptr}),
    korvane::test::CaseName);

// What a description says can never become a header line or a usage error:
// a SOAP action with a line break, an address that is no usable URL. Each
// fails as a WSDL error before anything is posted.
struct UnusableCase {
    const char* name;
    // Line breaks are written as character references. A literal line break in an attribute value
    // is normalized to a blank by an XML parser, so only &#13;&#10; delivers a real CR and LF to
    // the reader.
    const char* soapAction;  // the attribute's text as written in the XML
    const char* endpoint;    // PORT: the server's port
    // A part of the message that must occur in it, enough to tell which check refused the
    // description.
    const char* mustSay;
    friend void PrintTo(const UnusableCase& c, std::ostream* os) { *os << c.name; }
};

class WSDLUnusable : public WSDLMode, public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(WSDLUnusable, FailsAsAWSDLErrorBeforeAnyPost) {
    const auto& c = GetParam();
    std::string endpoint = c.endpoint;
    if (auto pos = endpoint.find("PORT"); pos != std::string::npos) {
        endpoint.replace(pos, 4, std::to_string(server.Port()));
    }
    wsdl = SmallWSDL("<soap:address location=\"" + endpoint + "\"/>",
                     "soapAction=\"" + std::string(c.soapAction) + "\"", "",
                     server.URL("/soap12.asmx"));
    auto proxy = NS_send::CreateSendSoapProxy(true, Location());
    const std::string error = WSDLErrorOfQueryBalance(*proxy);
    EXPECT_NE(error.find(c.mustSay), std::string::npos) << error;
    auto requests = server.Requests();
    // The one request is the GET. The refusal must come before the POST is built, since a CR LF in
    // the action would otherwise end the SOAPAction header and start another.
    ASSERT_EQ(requests.size(), 1u) << "nothing posted";
    EXPECT_EQ(requests[0].method, "GET");
}

// The expected text has \r and \n as visible backslash escapes, so the message itself stays on one
// line. In the address cases the action is valid and in the action cases the address is, so each
// case has one cause. 99999 is above 65535, the highest port number.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, WSDLUnusable,
    ::testing::Values(
        UnusableCase{"ActionWithLineBreak", "urn:a&#13;&#10;X-Injected: yes",
                     "http://127.0.0.1:PORT/a.asmx",
                     "SOAPAction 'urn:a\\r\\nX-Injected: yes' der Operation 'QueryBalance'"},
        UnusableCase{"ActionWithTab", "urn:a&#9;b", "http://127.0.0.1:PORT/a.asmx",
                     "Steuerzeichen"},
        UnusableCase{"AddressWithLineBreak", "urn:a",
                     "http://127.0.0.1:PORT/a&#13;&#10;X-Injected: yes", "Steuerzeichen"},
        UnusableCase{"AddressWithFtpScheme", "urn:a", "ftp://127.0.0.1:PORT/a",
                     "nur Schemata 'http' und 'https'"},
        UnusableCase{"AddressWithBadPort", "urn:a", "http://127.0.0.1:99999/a",
                     "Ungültige URL 'http://127.0.0.1:99999/a' - ungültige Portnummer"}),
    korvane::test::CaseName);

TEST_F(WSDLMode, DescriptionThatIsNotXmlFails) {
    wsdl = "<html><body>Keine WSDL";
    auto proxy = NS_send::CreateSendSoapProxy(true, Location());
    // The elements are never closed, so parsing fails before any description is looked at. The
    // error type is that of a malformed answer, not EWSDLError.
    EXPECT_THROW(proxy->QueryBalance("anna", "geheim"), korvane::EInvalidAnswer);
}

// A description past a reader limit fails as any unreadable one, before
// anything is posted.
TEST_F(WSDLMode, DescriptionPastAReaderLimitFailsBeforeAnyPost) {
    std::string attributes;
    // The names a0 to a69999 are all different, because a repeated attribute would make the XML
    // malformed and fail for another reason. The description is otherwise complete, so the limit
    // is the only thing that can stop it.
    for (int i = 0; i < 70000; ++i) attributes += " a" + std::to_string(i) + "=\"\"";
    wsdl = SmallWSDL("<soap:address location=\"" + server.URL("/a.asmx") + "\"" + attributes + "/>",
                     "soapAction=\"urn:a\"", "", server.URL("/soap12.asmx"));
    auto proxy = NS_send::CreateSendSoapProxy(true, Location());
    try {
        proxy->QueryBalance("anna", "geheim");
        ADD_FAILURE() << "no error";
    } catch (const korvane::EXmlLimitExceeded& e) {
        // The reader stops at 256 attributes for one element, far below the 70000 given. The text
        // speaks of a SOAP answer because descriptions and answers share the same reader errors.
        EXPECT_STREQ(e.what(), "Ungültige SOAP-Antwort: ein Element hat mehr als 256 Attribute");
    }
    ASSERT_EQ(server.Requests().size(), 1u) << "nothing posted";
}

TEST_F(WSDLMode, DescriptionNotFoundIsAStatusError) {
    // Answers each request with 404, so the error can only stem from the fetch of the description;
    // the HTTP status is reported as such and not wrapped in a WSDL error.
    LoopbackServer missing([](const RecordedRequest&) {
        return Reply{LoopbackServer::HttpReply(404, "Not Found", "")};
    });
    auto proxy = NS_send::CreateSendSoapProxy(true, missing.URL("/send.asmx?WSDL"));
    EXPECT_THROW(proxy->QueryBalance("anna", "geheim"), korvane::EHTTPStatusError);
}

std::string ReadFile(const std::string& path) {
    // Binary mode keeps the line ends as they are on disk. A file that cannot be opened gives an
    // empty string, which the caller notices when its search for the address finds nothing.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The build's own service description, its address moved to this server:
// every operation goes out exactly as it does without the WSDL.
TEST_F(WSDLMode, OwnDescriptionGivesTheSameRequestsAsTheRegistration) {
    wsdl = ReadFile(KORVANE_WSDL_FILE);
    // Includes the attribute name and both quotes, so only a complete location value matches, not
    // a longer URL that begins with the default endpoint.
    const std::string address = "location=\"" + std::string(NS_send::DefaultEndpointURL) + "\"";
    auto pos = wsdl.find(address);
    ASSERT_NE(pos, std::string::npos)
        << KORVANE_WSDL_FILE << " has no soap:address at the default endpoint";
    wsdl.replace(pos, address.size(), "location=\"" + server.URL("/send.asmx") + "\"");

    // Both proxies post to the same server and path, so their requests can be compared directly;
    // they differ only in where action and namespace come from.
    auto viaWSDL = NS_send::CreateSendSoapProxy(true, Location());
    auto direct = NS_send::CreateSendSoapProxy(false, server.URL("/send.asmx"));
    for (const auto& op : NS_send::SendSoapInfo().operations) {
        SCOPED_TRACE(std::string(op.name));
        const std::size_t before = server.Requests().size();
        // The WSDL proxy must call first, since the comparison below takes the second to last
        // request as its POST and the last one as the direct proxy's.
        EXPECT_EQ(viaWSDL->Invoke(op, korvane::test::SampleArgs(op)), "per WSDL");
        EXPECT_EQ(direct->Invoke(op, korvane::test::SampleArgs(op)), "per WSDL");
        auto requests = server.Requests();
        // At least two, not exactly two: the first pass also records the GET, so it adds three
        // requests and later passes add two. Counting from the end finds the two POSTs in either
        // case.
        ASSERT_GE(requests.size(), before + 2);
        const auto& a = requests[requests.size() - 2];
        const auto& b = requests.back();
        EXPECT_EQ(a.method, "POST");
        EXPECT_EQ(a.target, b.target);
        EXPECT_EQ(a.Header("soapaction"), b.Header("soapaction"));
        EXPECT_EQ(CanonicalXml(a.body), CanonicalXml(b.body));
    }
    auto requests = server.Requests();
    // The description is fetched before the first POST, and the count below shows that one fetch
    // serves all operations called through the same proxy.
    EXPECT_EQ(requests[0].method, "GET");
    int gets = 0;
    for (const auto& r : requests) gets += r.method == "GET";
    EXPECT_EQ(gets, 1);
}

}  // namespace
