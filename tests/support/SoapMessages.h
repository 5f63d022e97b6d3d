// SOAP messages written by hand, for tests that serve an answer or post a
// request byte for byte: the envelope around a body, an operation element,
// the SOAPAction header value of an operation. Text handed in is inserted
// as given (escape it first where it must be escaped), so a test can also
// build what is deliberately wrong inside a well-formed envelope.
#pragma once

#include <string>
#include <string_view>

#include "korvane/SOAP_Velmora.h"

namespace korvane::test {

// The SOAPAction header value the contract's registration gives an
// operation: "<ServiceNamespace>/<operation>", in double quotes.
std::string QuotedActionOf(std::string_view operation);

// An XML declaration and <soap:Envelope> (declaring soap, xsi and xsd) with
// <soap:Header>header</soap:Header> when header is not empty, then
// <soap:Body>body</soap:Body>.
std::string SoapEnvelope(std::string_view body, std::string_view header = {});

// <operation xmlns="nameSpace">children</operation>
std::string OperationElement(std::string_view operation, std::string_view children,
                             std::string_view nameSpace = NS_send::ServiceNamespace);

// A document/literal request: the envelope around one operation element.
std::string RequestEnvelope(std::string_view operation, std::string_view children,
                            std::string_view nameSpace = NS_send::ServiceNamespace);

// The local name of the first element inside a request's Body: the
// operation called; empty when the request holds none.
std::string CalledOperation(std::string_view requestBody);

}  // namespace korvane::test
