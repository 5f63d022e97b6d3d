// korvane-sandbox on the wire: requests the gateway would refuse get a SOAP
// fault that says why, oversized bodies 413, and the sandbox goes on
// serving; the service description it hands out drives a proxy in WSDL
// mode; it answers as an HTTP proxy for the gateway's own address; it shows
// every message on its output and its page, never the password; and it
// stops cleanly on SIGINT and SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>

#include <curl/curl.h>
#include <libxml/xmlschemas.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "korvane/Errors.h"
#include "service/soap/AnswerReader.h"
#include "service/soap/WSDLReader.h"
#include "service/xml/XmlDocument.h"
#include "service/xml/XmlHandles.h"
#include "tests/sandbox/RawHttp.h"
#include "tests/sandbox/SandboxTestSupport.h"
#include "tests/support/CaseName.h"
#include "tests/support/TempFiles.h"
#include "tests/support/XmlSchemaHandles.h"

namespace korvane::test {
namespace {

// Builds the eight SendText parameters in the order the service demands. The argument replaces
// parameters 3 and 4 as a pair, so a row can swap them: MisorderedParameters passes Sender first
// and expects a refusal at parameter 3 of 8. The result is a bare fragment; RequestEnvelope has to
// wrap it.
std::string SendTextParams(std::string_view caption = "<Caption/><Sender>Korvane</Sender>") {
    return P("User", kUser) + P("Password", kPassword) + std::string(caption) +
           P("Recipient", "+49 170 1") + P("SMSText", "Hallo") + P("SmsTyp", "6") + "<SendDate/>";
}

// A Korvane request (its SendDate is an xsd:dateTime) with this SendDate element.
std::string KorvaneWithDate(std::string_view sendDate) {
    // Recipient wraps its number in a string element because this operation takes an
    // ArrayOfString; the row ArrayWithoutItems passes bare text and is refused for it. The date
    // goes in verbatim, so the caller passes the complete element, with its xsi:nil attribute
    // where one is wanted.
    return RequestEnvelope("Korvane", P("User", kUser) + P("Password", kPassword) +
                                          "<Caption/><Sender/>" +
                                          P("Recipient", P("string", "+49 170 1")) + "<SMSText/>" +
                                          P("SmsTyp", "6") + std::string(sendDate));
}

// One refused request and the fault it must get. Rows are filled by position, so a new field
// belongs at the end with a default value; otherwise the existing rows shift or stop compiling.
struct BadRequest {
    const char* name;
    std::string body;
    // nullopt means that no SOAPAction header is sent at all, which gets a different fault from a
    // header with the wrong value.
    std::optional<std::string> soapAction;
    std::string expected;  // part of the faultstring
    std::string contentType = "text/xml; charset=utf-8";
    // Compared for equality, unlike the faultstring, of which a row gives only a part. The default
    // fits a request that is itself wrong; the mustUnderstand row needs its own code.
    std::string faultCode = "soap:Client";
};

std::vector<BadRequest> BadRequests() {
    const std::string ns = NS_send::ServiceNamespace;
    const std::string sendText = QuotedActionOf("SendText");
    const std::string soap11 = "http://schemas.xmlsoap.org/soap/envelope/";
    return {
        {"NotXml", "Hallo Gateway", sendText, "The request is not well-formed XML"},
        {"EmptyBody", "", sendText, "The request has no body"},
        {"DocumentType",
         "<?xml version=\"1.0\"?><!DOCTYPE e [<!ENTITY x \"boom\">]>" +
             RequestEnvelope("SendText", SendTextParams()),
         sendText, "A document type declaration (<!DOCTYPE ...>) is not allowed"},
        {"Soap12Envelope",
         "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body/></e:Envelope>",
         sendText, "The root element must be the SOAP 1.1 <Envelope>"},
        {"NoBody", "<soap:Envelope xmlns:soap=\"" + soap11 + "\"><soap:Header/></soap:Envelope>",
         sendText, "The Envelope has no Body element."},
        {"EmptySoapBody",
         "<soap:Envelope xmlns:soap=\"" + soap11 + "\"><soap:Body/></soap:Envelope>", sendText,
         "The Body is empty"},
        {"UnknownOperation", RequestEnvelope("SendFax", P("User", kUser)),
         QuotedActionOf("SendFax"),
         "Unknown operation <SendFax>. The service's operations are: SendSimpleSMS2, "},
        {"OperationOutsideNamespace",
         RequestEnvelope("SendText", SendTextParams(), "http://example.org/"), sendText,
         "must be in the service namespace: <SendText xmlns=\"" + ns + "\">"},
        {"NoSoapAction", RequestEnvelope("SendText", SendTextParams()), std::nullopt,
         "The SOAPAction header is missing; a request for SendText carries SOAPAction: " +
             sendText},
        {"SoapActionOfAnotherOperation", RequestEnvelope("SendText", SendTextParams()),
         QuotedActionOf("SendText2"), "does not match the operation element <SendText>"},
        // Strings may be left out (taken as empty); an xsd:int may not.
        {"MissingParameter",
         RequestEnvelope("StornoOpenJob", P("User", kUser) + P("Password", kPassword)),
         QuotedActionOf("StornoOpenJob"),
         "StornoOpenJob: the element <JobId> (parameter 3 of 3) is missing"},
        {"ExtraParameter", RequestEnvelope("SendText", SendTextParams() + "<Priority>1</Priority>"),
         sendText, "SendText: unexpected element <Priority>"},
        {"MisorderedParameters",
         RequestEnvelope("SendText", SendTextParams("<Sender>Korvane</Sender><Caption/>")),
         sendText, "SendText: parameter 5 of 8 must be <Recipient>, found <Caption>"},
        {"XsiTypeContradictingTheDeclaredType",
         RequestEnvelope("SendText",
                         SendTextParams("<Caption xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                                        "xsi:type=\"xsd:base64Binary\">SGFsbG8=</Caption>")),
         sendText,
         "SendText: parameter <Caption> is declared xsd:string "
         "({http://www.w3.org/2001/XMLSchema}string), but its xsi:type is 'xsd:base64Binary' "
         "({http://www.w3.org/2001/XMLSchema}base64Binary)."},
        {"XsiTypeWithAColonButNoPrefix",
         RequestEnvelope("SendText", SendTextParams("<Caption xsi:type=\":string\"/>")), sendText,
         "but its xsi:type is ':string'"},
        {"XsiTypeWithAnUnboundPrefix",
         RequestEnvelope("SendText", SendTextParams("<Caption xsi:type=\"q:string\"/>")), sendText,
         "but its xsi:type is 'q:string' ({}string)."},
        {"ParameterOutsideNamespace",
         RequestEnvelope("QueryBalance", "<User xmlns=\"\">demo</User>" + P("Password", kPassword)),
         QuotedActionOf("QueryBalance"),
         "the parameter element <User> (no namespace) must be in the"},
        {"IntThatIsNoNumber",
         RequestEnvelope("StornoOpenJob",
                         P("User", kUser) + P("Password", kPassword) + P("JobId", "zwölf")),
         QuotedActionOf("StornoOpenJob"), "StornoOpenJob: parameter <JobId> must be an xsd:int"},
        {"IntWithTwoSigns",
         RequestEnvelope("StornoOpenJob",
                         P("User", kUser) + P("Password", kPassword) + P("JobId", "+-1001")),
         QuotedActionOf("StornoOpenJob"), "StornoOpenJob: parameter <JobId> must be an xsd:int"},
        {"IntOutOfRange",
         RequestEnvelope("StornoOpenJob",
                         P("User", kUser) + P("Password", kPassword) + P("JobId", "2147483648")),
         QuotedActionOf("StornoOpenJob"), "must be an xsd:int (a whole number from -2147483648"},
        {"ByteArrayThatIsNoBase64",
         RequestEnvelope("SendBinData", P("User", kUser) + P("Password", kPassword) +
                                            P("Recipient", "+49 170 1") + "<strMsg/>" +
                                            P("MsgType", "1") + P("binTyp", "1") +
                                            P("Data", "***") + "<sendDate xsi:nil=\"true\"/>"),
         QuotedActionOf("SendBinData"), "parameter <Data> must be xsd:base64Binary"},
        {"DateThatIsNoDate",
         RequestEnvelope("Korvane", P("User", kUser) + P("Password", kPassword) +
                                        "<Caption/><Sender/>" +
                                        P("Recipient", P("string", "+49 170 1")) + "<SMSText/>" +
                                        P("SmsTyp", "6") + P("SendDate", "morgen")),
         QuotedActionOf("Korvane"), "parameter <SendDate> must be an xsd:dateTime"},
        {"DateBeyondTheClock",
         RequestEnvelope("Korvane", P("User", kUser) + P("Password", kPassword) +
                                        "<Caption/><Sender/>" +
                                        P("Recipient", P("string", "+49 170 1")) + "<SMSText/>" +
                                        P("SmsTyp", "6") + P("SendDate", "9999-12-31T23:59:59")),
         QuotedActionOf("Korvane"),
         "SendDate '9999-12-31T23:59:59' lies outside the years 1678 to 2261"},
        // A date typed xsd:dateTime is absent only as an empty nil element.
        {"DateThatIsEmpty", KorvaneWithDate("<SendDate></SendDate>"), QuotedActionOf("Korvane"),
         "Korvane: parameter <SendDate> must be an xsd:dateTime such as 2030-01-31T12:00:00, or "
         "empty with xsi:nil=\"true\" when there is no date, found ''."},
        {"DateThatIsBlank", KorvaneWithDate("<SendDate> </SendDate>"), QuotedActionOf("Korvane"),
         "parameter <SendDate> must be an xsd:dateTime"},
        {"DateThatIsNilWithContent",
         KorvaneWithDate("<SendDate xsi:nil=\"true\">2030-01-31T12:00:00</SendDate>"),
         QuotedActionOf("Korvane"),
         "Korvane: parameter <SendDate> is marked xsi:nil=\"true\" and must then be empty, found "
         "'2030-01-31T12:00:00'."},
        // Faults quote what was sent; bytes that are no XML characters must
        // not make the fault itself unreadable.
        {"SoapActionThatIsNotUtf8",
         RequestEnvelope("QueryBalance", P("User", kUser) + P("Password", kPassword)),
         std::string("\"\xff\x01\""),
         "The SOAPAction header \"\xEF\xBF\xBD\xEF\xBF\xBD\" does not match"},
        {"BrokenXmlThatIsNotUtf8",
         "<soap:Envelope xmlns:soap=\"" + soap11 + "\"><a\xf3></b></soap:Envelope>", sendText,
         "not well-formed XML: Input is not proper UTF-8"},
        {"ArrayWithoutItems",
         RequestEnvelope("Korvane", P("User", kUser) + P("Password", kPassword) +
                                        "<Caption/><Sender/>" + P("Recipient", "+49 170 1") +
                                        "<SMSText/>" + P("SmsTyp", "6") +
                                        "<SendDate xsi:nil=\"true\"/>"),
         QuotedActionOf("Korvane"), "parameter <Recipient> is an ArrayOfString"},
        {"NotSoapContentType", RequestEnvelope("SendText", SendTextParams()), sendText,
         "send Content-Type: text/xml; charset=utf-8", "application/json"},
        // 70 000 attributes on one element (about 1 MiB) are refused before
        // the parser compares them pairwise.
        {"ElementWithSeventyThousandAttributes",
         RequestEnvelope(
             "SendText", SendTextParams() +
                             [] {
                                 std::string tag = "<Note";
                                 for (int i = 0; i < 70000; ++i)
                                     tag += " a" + std::to_string(i) + "=\"\"";
                                 return tag + "/>";
                             }()),
         sendText,
         "The request passes a reader limit: Ungültige SOAP-Antwort: ein Element hat mehr als 256 "
         "Attribute"},
        {"HeaderThatMustBeUnderstood",
         "<soap:Envelope xmlns:soap=\"" + soap11 +
             "\"><soap:Header><Session xmlns=\"urn:x\" soap:mustUnderstand=\"1\"/></soap:Header>"
             "<soap:Body/></soap:Envelope>",
         sendText, "marked mustUnderstand", "text/xml; charset=utf-8", "soap:MustUnderstand"},
    };
}

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// BadRequest. Without it a failure would print the row as raw bytes.
void PrintTo(const BadRequest& bad, std::ostream* os) { *os << bad.name; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one that SandboxFixture already has.
class SandboxBadRequestTest : public SandboxFixture,
                              public ::testing::WithParamInterface<BadRequest> {};

TEST_P(SandboxBadRequestTest, IsAFaultThatSaysWhyAndTheSandboxGoesOn) {
    const BadRequest& bad = GetParam();
    std::optional<std::string_view> action;
    if (bad.soapAction) action = *bad.soapAction;
    const RawReply reply = PostSoap(sandbox_->Port(), bad.body, action, bad.contentType);
    EXPECT_EQ(reply.status, 500) << reply.head;

    // The fault as the service library reads it.
    try {
        korvane::soap::ReadAnswer(reply.body, "Result;Return");
        ADD_FAILURE() << "no fault: " << reply.body;
    } catch (const korvane::ERemotableException& e) {
        EXPECT_EQ(e.FaultCode(), bad.faultCode);
        EXPECT_NE(std::string(e.what()).find(bad.expected), std::string::npos) << e.what();
    }
    EXPECT_EQ(proxy_->QueryBalance(kUser, kPassword), "100.00");
}

// The rows are built when googletest registers the tests, before a sandbox runs, so a row cannot
// contain the port.
INSTANTIATE_TEST_SUITE_P(Gateway, SandboxBadRequestTest, ::testing::ValuesIn(BadRequests()),
                         korvane::test::CaseName);

using SandboxProtocolTest = SandboxFixture;

// The two ways to say "no date" depend on the parameter's type: an xsd:dateTime has to be an empty
// nil element, while a string date may just be empty. The rows DateThatIsEmpty and DateThatIsBlank
// hold the opposite case, where a dateTime without nil is refused.
TEST_F(SandboxProtocolTest, NoDateIsANilDateTimeOrAnEmptyTextDate) {
    const RawReply nil = PostSoap(sandbox_->Port(), KorvaneWithDate("<SendDate xsi:nil=\"true\"/>"),
                                  QuotedActionOf("Korvane"));
    EXPECT_EQ(nil.status, 200) << nil.body;
    // SendText's date is a string: empty means now.
    const RawReply empty = PostSoap(sandbox_->Port(), RequestEnvelope("SendText", SendTextParams()),
                                    QuotedActionOf("SendText"));
    EXPECT_EQ(empty.status, 200) << empty.body;
    // An answer that names a SendDate would belong to a job put off to a later time.
    EXPECT_EQ(empty.body.find("SendDate="), std::string::npos) << "sent at once";
}

// A client generated from a web service of the gateway's kind leaves out a
// null string (here Caption and Sender) and may type each value with the
// type it is declared with.
TEST_F(SandboxProtocolTest, TakesAbsentStringsAsEmptyAndXsiTypesThatMatch) {
    const std::string params = P("User", kUser) + P("Password", kPassword) +
                               "<Recipient xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                               "xsi:type=\"xsd:string\">+49 170 1</Recipient>" +
                               P("SMSText", "ohne Absender") + P("SmsTyp", "6");
    const RawReply reply =
        PostSoap(sandbox_->Port(), RequestEnvelope("SendText", params), QuotedActionOf("SendText"));
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_NE(reply.body.find("OK JobId=1001"), std::string::npos) << reply.body;
}

// The served description, as the gateway's kind of server publishes it:
// reference types optional, dates nillable, no prefix bound twice, and a
// schema that a strict loader compiles on its own.
TEST_F(SandboxProtocolTest, ServedDescriptionPublishesParametersAsTheGatewaysKindDoes) {
    const RawReply reply = Get(sandbox_->Port(), "/send.asmx?WSDL");
    ASSERT_EQ(reply.status, 200);
    const korvane::soap::XmlDocPtr doc = korvane::soap::ParseXml(reply.body);
    const xmlNode* types = nullptr;
    for (const xmlNode* child : korvane::soap::Elements(xmlDocGetRootElement(doc.get()))) {
        if (korvane::soap::LocalName(child) == "types") types = child;
    }
    ASSERT_TRUE(types);
    const xmlNode* schema = korvane::soap::FirstElementChild(types);
    ASSERT_TRUE(schema);
    for (const xmlNs* declared = schema->nsDef; declared; declared = declared->next) {
        ADD_FAILURE() << "xs:schema declares xmlns:"
                      << (declared->prefix ? reinterpret_cast<const char*>(declared->prefix) : "")
                      << " again";
    }
    const auto prop = [](const xmlNode* node, const char* name) {
        const korvane::soap::XmlCharPtr value(
            xmlGetProp(node, reinterpret_cast<const xmlChar*>(name)));
        return std::string(value ? reinterpret_cast<const char*>(value.get()) : "");
    };
    int checked = 0;
    for (const xmlNode* element : korvane::soap::Elements(schema)) {
        const std::string name = prop(element, "name");
        if (korvane::soap::LocalName(element) != "element" || name.ends_with("Response")) continue;
        const xmlNode* sequence =
            korvane::soap::FirstElementChild(korvane::soap::FirstElementChild(element));
        for (const xmlNode* param = sequence ? korvane::soap::FirstElementChild(sequence) : nullptr;
             param; param = korvane::soap::NextElementSibling(param)) {
            const std::string type = prop(param, "type");
            const bool valueType = type == "xs:int" || type == "xs:dateTime";
            EXPECT_EQ(prop(param, "minOccurs"), valueType ? "1" : "0")
                << name << "/" << prop(param, "name");
            if (type == "xs:dateTime") {
                EXPECT_EQ(prop(param, "nillable"), "true") << name;
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 100);

    const korvane::soap::XmlDocPtr alone(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    xmlNode* copy = xmlDocCopyNode(const_cast<xmlNode*>(schema), alone.get(), 1);
    xmlDocSetRootElement(alone.get(), copy);
    // As a WSDL tool takes the schema out: with the declarations in scope.
    for (const xmlNode* outer = schema->parent; outer && outer->type == XML_ELEMENT_NODE;
         outer = outer->parent) {
        for (const xmlNs* declared = outer->nsDef; declared; declared = declared->next) {
            if (!xmlSearchNs(alone.get(), copy, declared->prefix)) {
                xmlNewNs(copy, declared->href, declared->prefix);
            }
        }
    }
    XmlSchemaParserCtxtPtr parser(xmlSchemaNewDocParserCtxt(alone.get()));
    xmlSchemaSetParserStructuredErrors(
        parser.get(), +[](void*, xmlErrorPtr error) { ADD_FAILURE() << error->message; }, nullptr);
    EXPECT_TRUE(XmlSchemaPtr(xmlSchemaParse(parser.get())));
}

// POSTs body in chunked transfer coding (no Content-Length); the status.
long PostChunked(int port, const std::string& body) {
    // Read position for the upload callback. It refers to the caller's string without copying it,
    // which is enough because curl_easy_perform returns only when the transfer is over.
    struct Source {
        const std::string& body;
        // Bytes handed to libcurl so far. It never passes body.size(), so the subtraction in the
        // callback cannot wrap around.
        std::size_t sent = 0;
    } source{body};
    // Both unique_ptrs carry libcurl's own release function, so handle and header list are freed
    // on return.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    // libcurl keeps the pointer and does not copy the list, so the list has to live until the
    // transfer has ended.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(curl_slist_append(nullptr, "Transfer-Encoding: chunked"),
                          "Content-Type: text/xml; charset=utf-8"),
        curl_slist_free_all);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/send.asmx";
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    // Ignores any proxy set in the environment, so that the request goes straight to the sandbox's
    // port.
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    // With no post fields and no size set, libcurl takes the body from the read callback; together
    // with the Transfer-Encoding header it sends chunks and announces no length.
    curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_READDATA, &source);
    // The plus sign turns the lambda into a plain function pointer. curl_easy_setopt is variadic
    // and would otherwise be handed a closure object.
    curl_easy_setopt(
        curl.get(), CURLOPT_READFUNCTION,
        +[](char* buffer, std::size_t size, std::size_t count, void* data) {
            auto* s = static_cast<Source*>(data);
            // Copies what fits into the buffer or what is left, whichever is less. For the body
            // "klein" the first call copies 5 bytes and the next returns 0, which libcurl takes as
            // the end of the upload.
            std::size_t n = std::min(size * count, s->body.size() - s->sent);
            std::memcpy(buffer, s->body.data() + s->sent, n);
            s->sent += n;
            return n;
        });
    // Discards the answer's body, which libcurl would otherwise print to standard output. It must
    // report the full size as taken, because a smaller number aborts the transfer as a write
    // error.
    curl_easy_setopt(
        curl.get(), CURLOPT_WRITEFUNCTION,
        +[](char*, std::size_t size, std::size_t count, void*) { return size * count; });
    // The result code does not decide the outcome: a server may answer and close before it has
    // read the whole upload, and libcurl can then report an error although a status has arrived.
    // Where no answer came at all, the status stays 0 and the caller's comparison fails.
    curl_easy_perform(curl.get());
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    return status;
}

TEST_F(SandboxProtocolTest, OversizedBodyGets413AndTheSandboxGoesOn) {
    const std::string huge(1024 * 1024 + 1, 'x');
    try {
        SendText("+49 170 1", huge);
        ADD_FAILURE() << "the oversized request was taken";
    } catch (const korvane::EHTTPStatusError& e) {
        EXPECT_EQ(e.Status(), 413);
    }
    // Without a Content-Length the cap holds as well.
    EXPECT_EQ(PostChunked(sandbox_->Port(),
                          RequestEnvelope("SendText", std::string(2 * 1024 * 1024, 'x'))),
              413);
    EXPECT_EQ(PostChunked(sandbox_->Port(), "klein"), 500);
    EXPECT_TRUE(sandbox_->WaitForOutput("-> 413, body over 1048576 bytes"));
    EXPECT_EQ(JobIdOf(SendText("+49 170 1", "danach")), 1001);
}

TEST_F(SandboxProtocolTest, ServiceDescriptionPointsAtTheSandboxAndDrivesWsdlMode) {
    for (const char* query : {"?WSDL", "?wsdl"}) {
        const RawReply reply = Get(sandbox_->Port(), std::string("/send.asmx") + query);
        ASSERT_EQ(reply.status, 200) << query;
        const korvane::soap::WSDLPort port = korvane::soap::ReadWSDLPort(
            reply.body, NS_send::DefaultService, NS_send::DefaultPort, query);
        EXPECT_EQ(port.endpoint, sandbox_->EndpointURL());
        EXPECT_EQ(port.operations.size(), NS_send::SendSoapInfo().operations.size());
    }

    auto wsdlProxy = NS_send::CreateSendSoapProxy(true, sandbox_->EndpointURL() + "?WSDL");
    ASSERT_TRUE(wsdlProxy);
    EXPECT_EQ(
        JobIdOf(wsdlProxy->SendText(kUser, kPassword, "", "", "+49 170 1", "per WSDL", "18", "")),
        1001);
    EXPECT_EQ(wsdlProxy->QueryBalance(kUser, kPassword), "99.91");
}

// Sets an environment variable for the test's own process, and restores it.
class ScopedEnv {
  public:
    // Keeps the pointer to the name, which must therefore outlive the object, as a string literal
    // does. The old value is copied before setenv runs, because setenv may invalidate what getenv
    // returned.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    // Runs also when an ASSERT leaves the test early, so later tests see the environment as it
    // was. A variable that was unset is removed again, which is not the same as setting it to an
    // empty value.
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

  private:
    const char* name_;
    // nullopt when the variable was not set before.
    std::optional<std::string> old_;
};

TEST_F(SandboxProtocolTest, AnswersAsHttpProxyForTheGatewaysOwnAddress) {
    // Set before either client is created and kept to the end of the test. Both clients are given
    // no endpoint and use the gateway's own address, so without this variable their requests would
    // leave the machine.
    ScopedEnv proxyVariable("http_proxy", "http://127.0.0.1:" + std::to_string(sandbox_->Port()));

    auto direct = NS_send::CreateSendSoapProxy(false, "");  // the build's endpoint
    ASSERT_TRUE(direct);
    EXPECT_EQ(
        JobIdOf(direct->SendText(kUser, kPassword, "", "", "+49 170 1", "über Proxy", "6", "")),
        1001);
    // The description fetched through the proxy names the gateway's address,
    // so WSDL mode stays on the proxy too.
    auto wsdl = NS_send::CreateSendSoapProxy(true, "");
    ASSERT_TRUE(wsdl);
    // The message sent by the first client is already paid for here, so both clients reached the
    // same account.
    EXPECT_EQ(wsdl->QueryBalance(kUser, kPassword), "99.91");
    EXPECT_TRUE(sandbox_->WaitForOutput("GET " + std::string(NS_send::DefaultWSDLLocation) +
                                        " -> service description for " +
                                        NS_send::DefaultEndpointURL));

    // It is not a general proxy.
    const RawReply other = Exchange(sandbox_->Port(),
                                    "GET http://www.example.org/index.html HTTP/1.1\r\n"
                                    "Host: www.example.org\r\nConnection: close\r\n\r\n");
    // A proxy request for a foreign host is refused with 502 and not passed on. The same path
    // asked of the sandbox directly is only an unknown page, hence 404 on the next line.
    EXPECT_EQ(other.status, 502);
    EXPECT_EQ(Get(sandbox_->Port(), "/index.html").status, 404);
}

TEST_F(SandboxProtocolTest, ShowsEveryMessageOnItsOutputAndPageButNeverThePassword) {
    SendText("+49 170 1", "erste\r\n<b>Zeile</b> & ü");
    SendText("+49 170 2", "zweite");
    EXPECT_THROW(proxy_->SendText(kUser, "falsch", "", "", "+49 170 3", "dritte", "6", ""),
                 korvane::ERemotableException);

    ASSERT_TRUE(sandbox_->WaitForOutput("dritte"));
    const std::string out = sandbox_->Output();
    EXPECT_NE(out.find(" SendText to=\"+49 170 1\" text=\"erste\\r\\n<b>Zeile</b> & ü\" -> OK "
                       "JobId=1001 Recipients=1 Cost=0.09 Balance=99.91\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(" SendText to=\"+49 170 3\" text=\"dritte\" -> fault: Wrong user name or "
                       "password."),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find(kPassword), std::string::npos);

    const RawReply page = Get(sandbox_->Port(), "/");
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.head.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
    EXPECT_EQ(page.body.find("http-equiv=\"refresh\""), std::string::npos) << "no reloading";
    EXPECT_EQ(page.body.find("<b>Zeile"), std::string::npos) << "request text is markup";
    EXPECT_NE(page.body.find("zweite"), std::string::npos) << page.body;
    EXPECT_EQ(page.body.find(kPassword), std::string::npos);

    const RawReply api = Get(sandbox_->Port(), "/api/v1/messages");
    ASSERT_EQ(api.status, 200);
    EXPECT_EQ(api.body.find(kPassword), std::string::npos);
    const auto messages = nlohmann::json::parse(api.body).at("messages");
    ASSERT_EQ(messages.size(), 3u) << api.body;
    EXPECT_EQ(messages[0].at("text"), "dritte") << "newest first";
    EXPECT_EQ(messages[1].at("text"), "zweite");
    EXPECT_EQ(messages[2].at("text"), "erste\r\n<b>Zeile</b> & ü");
}

// Covers the path alone and the path inside a proxy-form target, where it follows the host name,
// and at the end the description under the same path.
TEST_F(SandboxProtocolTest, EndpointPathMatchesInAnyCase) {
    const std::string body =
        RequestEnvelope("QueryBalance", P("User", kUser) + P("Password", kPassword));
    for (const char* target :
         {"/Send.asmx", "/SEND.ASMX", "http://www.velmora.example/SEND.asmx"}) {
        const RawReply reply = PostSoap(sandbox_->Port(), body, QuotedActionOf("QueryBalance"),
                                        "text/xml; charset=utf-8", target);
        EXPECT_EQ(reply.status, 200) << target << ": " << reply.head;
        // The brackets pin the whole content of an element; without them a longer number such as
        // 1100.00 would match too.
        EXPECT_NE(reply.body.find(">100.00<"), std::string::npos) << target;
    }
    EXPECT_EQ(Get(sandbox_->Port(), "/SEND.asmx?wsdl").status, 200);
}

// A proxy-form request target with credentials: a log line that names the
// target masks them, whatever characters the password holds (a raw space
// too, which ends a URL in text but not in a request line).
TEST_F(SandboxProtocolTest, LogMasksCredentialsInAProxyFormTarget) {
    const std::string body =
        RequestEnvelope("QueryBalance", P("User", kUser) + P("Password", kPassword));
    for (const char c : {'\'', '"', '<', '>', '/', '?', '#', ' '}) {
        const std::string target =
            std::string("http://demo:pa") + c + "ss99@www.velmora.example/send.asmx";
        SCOPED_TRACE(target);
        // A wrong action: the refusal's log line names the target.
        PostSoap(sandbox_->Port(), body, "\"urn:wrong\"", "text/xml; charset=utf-8", target);
        // Lines are written in order; this one comes after the refusal's.
        ASSERT_EQ(Get(sandbox_->Port(), "/send.asmx?wsdl").status, 200);
        ASSERT_TRUE(sandbox_->WaitForOutput("GET /send.asmx?wsdl"));
        if (c != '/' && c != '?' && c != '#') {
            EXPECT_NE(sandbox_->Output().find("POST http://***@www.velmora.example/send.asmx"),
                      std::string::npos)
                << sandbox_->Output();
        }
    }
    EXPECT_EQ(sandbox_->Output().find("ss99"), std::string::npos) << sandbox_->Output();
}

// One way to give the sandbox its password without putting it among the arguments.
struct PasswordSource {
    const char* name;
    std::optional<std::string> fileContent;  // given as --password-file
    // Entries of the form NAME=value for the sandbox's environment.
    std::vector<std::string> environment;
    std::string password;  // the one the account then takes
};

void PrintTo(const PasswordSource& source, std::ostream* os) { *os << source.name; }

class SandboxPasswordTest : public ::testing::TestWithParam<PasswordSource> {};

TEST_P(SandboxPasswordTest, ThePasswordNeedNotBeOnTheCommandLine) {
    const PasswordSource& source = GetParam();
    std::optional<TempFile> file;
    std::vector<std::string> args{"--user", kUser};
    if (source.fileContent) {
        file.emplace(*source.fileContent);
        args.insert(args.end(), {"--password-file", file->Path()});
    }
    SandboxProcess sandbox(args, source.environment);
    ASSERT_NE(sandbox.Port(), 0) << sandbox.FirstLine();
    auto proxy = NS_send::CreateSendSoapProxy(false, sandbox.EndpointURL());
    EXPECT_EQ(proxy->QueryBalance(kUser, source.password), "100.00");
    EXPECT_THROW(proxy->QueryBalance(kUser, "demo"), korvane::ERemotableException);
    EXPECT_EQ(sandbox.Stop(SIGTERM), 0);
    EXPECT_EQ(sandbox.Output().find(source.password), std::string::npos);
}

// Only the first line of the file counts, without its LF or CRLF, while spaces inside it stay. A
// file that has no line end is taken whole, and a file wins over the environment variable.
INSTANTIATE_TEST_SUITE_P(
    Sources, SandboxPasswordTest,
    ::testing::Values(
        PasswordSource{"File", "aus-der-Datei\n", {}, "aus-der-Datei"},
        PasswordSource{"FileFirstLineOnly", "erste-Zeile\r\nzweite Zeile\n", {}, "erste-Zeile"},
        PasswordSource{"FileWithoutLineEnd", "ohne Zeilenende", {}, "ohne Zeilenende"},
        PasswordSource{"Environment",
                       std::nullopt,
                       {"KORVANE_SANDBOX_PASSWORD=aus-der-Umgebung"},
                       "aus-der-Umgebung"},
        PasswordSource{"FileBeatsEnvironment",
                       "aus-der-Datei\n",
                       {"KORVANE_SANDBOX_PASSWORD=aus-der-Umgebung"},
                       "aus-der-Datei"}),
    CaseName);

// A bad command line: exit 2, one line that says what is wrong, then the usage.
struct BadCommandLine {
    const char* name;
    std::vector<std::string> args;
    // The text after the program name and colon, which the test puts in front.
    std::string message;
};

class SandboxCommandLineTest : public ::testing::TestWithParam<BadCommandLine> {};

// RunProcess reports an exit code, so every row needs a mistake that ends the program before it
// begins to serve.
TEST_P(SandboxCommandLineTest, IsAUsageErrorThatSaysWhatIsWrong) {
    const ProcessResult run = RunProcess(KORVANE_SANDBOX_PATH, GetParam().args);
    EXPECT_EQ(run.exitCode, 2);
    // Compares the whole first line. If there is no line break, find returns npos and substr
    // yields the entire text, so a missing usage does not disturb this check.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "korvane-sandbox: " + GetParam().message);
    EXPECT_NE(run.err.find("usage: korvane-sandbox"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

// Near misses matter here: "8o8o" starts with a digit and would pass as 8 if reading stopped at
// the first letter. "--port" at the end has no value at all, whereas "--db=" has an empty one, and
// the messages differ. Both spellings, with a space and with an equals sign, are covered.
INSTANTIATE_TEST_SUITE_P(
    Options, SandboxCommandLineTest,
    ::testing::Values(
        BadCommandLine{"PortTooLarge", {"--port", "70000"}, "--port takes 0 to 65535, not '70000'"},
        BadCommandLine{"PortNotANumber", {"--port=8o8o"}, "--port takes 0 to 65535, not '8o8o'"},
        BadCommandLine{"ValueMissing", {"--port"}, "--port needs a value"},
        BadCommandLine{"KeepNothing", {"--keep", "0"}, "--keep takes 1 to 100000000, not '0'"},
        BadCommandLine{"BalanceInWords",
                       {"--balance", "zehn"},
                       "--balance takes an amount in euro such as 100.00, not 'zehn'"},
        BadCommandLine{"StoreWithoutName", {"--db="}, "--db needs a file name"},
        BadCommandLine{"LatencyBackwards",
                       {"--latency", "500-100"},
                       "--latency takes milliseconds from 0 to 600000, the second not below the "
                       "first (250 or 100-500)"},
        BadCommandLine{"FaultRateAboveOne",
                       {"--fault-rate", "1.5"},
                       "--fault-rate takes a share from 0 to 1 (0.25 is 25 %)"},
        BadCommandLine{"DropRateNotANumber",
                       {"--drop-rate", "viel"},
                       "--drop-rate takes a share from 0 to 1, not 'viel'"},
        BadCommandLine{"StatusOutOfRange",
                       {"--status", "99"},
                       "--status takes an HTTP status from 200 to 599"},
        BadCommandLine{"UnknownOption", {"--frob", "1"}, "unknown option '--frob'"}),
    CaseName);

// Covers a file that cannot be opened and a file given together with --password. Both end with
// exit code 2, like other mistakes on the command line.
TEST(SandboxStartTest, APasswordFileThatCannotBeReadIsAUsageError) {
    const ProcessResult missing =
        RunProcess(KORVANE_SANDBOX_PATH, {"--port", "0", "--password-file", "/nonexistent/pw"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("cannot read --password-file '/nonexistent/pw'"), std::string::npos)
        << missing.err;
    // This file can be read, so only the clash of the two options is left as a reason to refuse.
    const TempFile file("geheim\n");
    const ProcessResult both = RunProcess(
        KORVANE_SANDBOX_PATH, {"--port", "0", "--password", "x", "--password-file", file.Path()});
    EXPECT_EQ(both.exitCode, 2);
    EXPECT_NE(both.err.find("exclude each other"), std::string::npos) << both.err;
}

TEST_F(SandboxProtocolTest, TheApiAnswersJsonOverHttpAlsoForBadInput) {
    SendText("+49 170 1", "eins");
    // The second parameter is valid, so the error has to come from limit and must name it. %2B
    // stands for the plus sign and %20 for a space.
    const RawReply bad = Get(sandbox_->Port(), "/api/v1/messages?limit=x&to=%2B49%20170%201");
    EXPECT_EQ(bad.status, 400);
    EXPECT_NE(bad.head.find("Content-Type: application/json"), std::string::npos) << bad.head;
    EXPECT_EQ(nlohmann::json::parse(bad.body).at("error"),
              "limit must be a whole number from 0 to 10000, not 'x'");
    // Query values arrive decoded.
    const RawReply one = Get(sandbox_->Port(), "/api/v1/messages?to=%2B49%20170%201");
    EXPECT_EQ(nlohmann::json::parse(one.body).at("total"), 1) << one.body;

    // Content-Length is written by hand and must match the JSON text, which is 16 bytes long.
    // Change both together.
    const RawReply set = Exchange(sandbox_->Port(),
                                  "POST /api/v1/account HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: "
                                  "close\r\nContent-Type: application/json\r\n"
                                  "Content-Length: 16\r\n\r\n{\"balance\": 1.5}");
    EXPECT_EQ(set.status, 200) << set.body;
    // The value set through the API is the one SOAP reports, now with two decimals: both work on
    // the same account.
    EXPECT_EQ(proxy_->QueryBalance(kUser, kPassword), "1.50");
    EXPECT_TRUE(sandbox_->WaitForOutput("POST /api/v1/account -> 200"));

    const RawReply put = Exchange(sandbox_->Port(),
                                  "PUT /api/v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: "
                                  "close\r\nContent-Type: application/json\r\n"
                                  "Content-Length: 0\r\n\r\n");
    // The path exists but not for this method, so the answer is 405, and its Allow header has to
    // name the methods that do work.
    EXPECT_EQ(put.status, 405);
    EXPECT_NE(put.head.find("Allow: GET, DELETE"), std::string::npos) << put.head;
}

class SandboxStopTest : public ::testing::TestWithParam<int> {};

TEST_P(SandboxStopTest, StopsCleanly) {
    // A process of its own, since the test ends it; the fixture's sandbox plays no part here.
    SandboxProcess sandbox;
    ASSERT_NE(sandbox.Port(), 0) << sandbox.FirstLine();
    // An answered request proves that the process is serving before the signal is sent.
    ASSERT_EQ(Get(sandbox.Port(), "/").status, 200);
    EXPECT_EQ(sandbox.Stop(GetParam()), 0);
    // The message must be the very last output, so nothing may be logged after it.
    EXPECT_TRUE(sandbox.Output().ends_with("korvane-sandbox stopped\n")) << sandbox.Output();
}

INSTANTIATE_TEST_SUITE_P(Signals, SandboxStopTest, ::testing::Values(SIGINT, SIGTERM),
                         CaseNameBy([](int signal) {
                             // Knows only the two signals listed. A third would also be named
                             // SIGTERM, and googletest rejects duplicate names.
                             return signal == SIGINT ? "SIGINT" : "SIGTERM";
                         }));

// The first sandbox has to stay alive until the second has given up, since it is what keeps the
// port busy.
TEST(SandboxStartTest, ABusyPortIsReportedWithTheWayOut) {
    SandboxProcess first;
    ASSERT_NE(first.Port(), 0) << first.FirstLine();
    const ProcessResult second =
        RunProcess(KORVANE_SANDBOX_PATH, {"--port", std::to_string(first.Port())});
    // 1 stands for a failure at start, as against 2 for a wrong command line.
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_NE(second.err.find("--port 0 for a free one"), std::string::npos) << second.err;
}

}  // namespace
}  // namespace korvane::test
